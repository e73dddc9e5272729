#pragma once
// Writing a graphic to the kit's pasteboard (Platform/Kit/Pasteboard.h). The model makes the
// flavours (TQGraphic::pasteboardFlavourForType) and stays free of the kit; whoever copies
// (the canvas, the timeline) links the kit and writes them through this one function.
#include "Classes/model/TQGraphic.h"

namespace tq {

// True when the pasteboard took the flavour; false without one or when the pasteboard
// refused it.
template <typename PasteboardT>
[[nodiscard]] bool tqWriteFlavourToPasteboard(const std::optional<TQPasteboardFlavour> &flavour, PasteboardT &pasteboard, const QString &type)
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

// Declares `types` and writes the flavour of each that `flavourForType` gives (a type without
// one stays declared, unfilled). All or nothing: a flavour the pasteboard refuses empties it
// again, so that a paste never takes a part of what was copied for the whole; false then, and
// false when the types cannot be declared.
template <typename PasteboardT, typename FlavourForType>
[[nodiscard]] bool tqWriteFlavoursToPasteboard(const QStringList &types, PasteboardT &pasteboard, FlavourForType &&flavourForType)
{
    if (!pasteboard.declareTypes(types))
        return false;
    for (const QString &type : types) {
        const std::optional<TQPasteboardFlavour> flavour = flavourForType(type);
        if (flavour && !tqWriteFlavourToPasteboard(flavour, pasteboard, type)) {
            // Declaring nothing cannot be refused by a pasteboard that declared the types.
            (void)pasteboard.declareTypes({});
            return false;
        }
    }
    return true;
}

// True when the pasteboard took the graphic's content of that type; false when the graphic
// has nothing of that type or the pasteboard refused it.
template <typename PasteboardT>
[[nodiscard]] bool tqWriteGraphicToPasteboard(TQGraphic &graphic, PasteboardT &pasteboard, const QString &type)
{
    return tqWriteFlavourToPasteboard(graphic.pasteboardFlavourForType(type), pasteboard, type);
}

// The graphic a copied clip's archive (its clip dictionary's "archivedObject") holds, made in
// the context; null, logged and with nothing left inserted for a damaged archive or one of
// something that is no graphic.
TQGraphic *tqGraphicFromClipArchive(const QByteArray &archive, ManagedObjectContext *context);

} // namespace tq
