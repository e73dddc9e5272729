#pragma once
// Writing a graphic to the kit's pasteboard (Platform/Kit/Pasteboard.h). The model makes the
// flavours (TQGraphic::pasteboardFlavourForType) and stays free of the kit; whoever copies
// (the canvas, the timeline) links the kit and writes them through this one function.
#include "Classes/model/TQGraphic.h"

namespace tq {

// True when the pasteboard took the flavour; false without one or when the pasteboard
// refused it.
template <typename PasteboardT>
bool tqWriteFlavourToPasteboard(const std::optional<TQPasteboardFlavour> &flavour, PasteboardT &pasteboard, const QString &type)
{
    if (!flavour)
        return false;
    switch (flavour->kind) {
    case TQPasteboardFlavour::PropertyList: return pasteboard.setPropertyList(flavour->value, type);
    case TQPasteboardFlavour::String: return pasteboard.setString(flavour->value.toString(), type);
    case TQPasteboardFlavour::Data: return pasteboard.setData(flavour->value.toByteArray(), type);
    case TQPasteboardFlavour::URL: return pasteboard.setURL(flavour->value.toUrl());
    }
    return false;
}

// True when the pasteboard took the graphic's content of that type; false when the graphic
// has nothing of that type or the pasteboard refused it.
template <typename PasteboardT>
bool tqWriteGraphicToPasteboard(TQGraphic &graphic, PasteboardT &pasteboard, const QString &type)
{
    return tqWriteFlavourToPasteboard(graphic.pasteboardFlavourForType(type), pasteboard, type);
}

// The graphic a copied clip's archive (its clip dictionary's "archivedObject") holds, made in
// the context; null, logged and with nothing left inserted for a damaged archive or one of
// something that is no graphic.
TQGraphic *tqGraphicFromClipArchive(const QByteArray &archive, ManagedObjectContext *context);

} // namespace tq
