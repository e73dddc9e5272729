// Drops and copy on the canvas: a colour becomes the scene's background; filter names, files,
// a URL, image bytes or text become graphics laid end to end on a new top track at the drop
// point, as one undo step. Everything on a drag's pasteboard is outside input: the kit checks
// property lists and file URLs, image bytes are decoded within the imaging layer's limits
// before they are kept, text is capped and read by our own readers.
#include "Classes/canvas/TQCanvas.h"
#include "Classes/views/TQPastedGraphics.h"

#include "Classes/model/TQFilterCatalogue.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicPasteboard.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQText.h"
#include "Classes/model/TQTextReaders.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tq {

namespace {

// Filter names one drop may carry; a longer list is no drop of the library's.
constexpr qsizetype kMaxDroppedFilterNames = 256;
const QString kAttributedStringKey = QStringLiteral("attributedString");
const QString kOriginKey = QStringLiteral("origin");

QString text(const QString &english) { return localizedString(Bundle::main(), english); }

// The drop's decisive type: the first the canvas takes that the drag offers.
QString decisiveType(const Pasteboard &pasteboard) { return pasteboard.availableTypeFromArray(TQCanvas::draggedTypes()); }

// Names that make a filter, in order; at most kMaxDroppedFilterNames are read.
QStringList droppedFilterNames(const Pasteboard &pasteboard)
{
    QStringList names;
    const std::optional<QStringList> list = pasteboard.stringListForType(TQFilterNamesPboardType);
    if (!list || list->size() > kMaxDroppedFilterNames)
        return names;
    for (const QString &name : *list)
        if (TQFilterCatalogue::shared().sharedFilterWithName(name))
            names.append(name);
    return names;
}

Color colorFromQColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return Color(float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), float(rgb.alphaF()));
}

} // namespace

QStringList TQCanvas::draggedTypes()
{
    QStringList types{NSColorPboardType, TQFilterNamesPboardType, NSFilenamesPboardType, NSURLPboardType};
    types << imagePasteboardTypes() << textPasteboardTypes();
    return types;
}

unsigned TQCanvas::draggingEntered(const DraggingInfo &info)
{
    const Pasteboard &pasteboard = info.draggingPasteboard();
    const QString type = decisiveType(pasteboard);
    if (type.isEmpty() || !myScene)
        return kDragOperationNone;
    if (type == NSColorPboardType)
        return kDragOperationGeneric;
    if (type == TQFilterNamesPboardType) {
        for (const QString &name : droppedFilterNames(pasteboard)) {
            ConstFilterPtr filter = TQFilterCatalogue::shared().sharedFilterWithName(name);
            if (filter && tqCanBeEffectsStackRoot(*filter))
                return kDragOperationCopy;
        }
        return kDragOperationNone;
    }
    if (type == NSFilenamesPboardType) {
        for (const QString &path : pasteboard.filenames())
            if (const int operation = myScene->dragOperationForURL(QUrl::fromLocalFile(path)); operation != kTQDragOperationNone)
                return unsigned(operation);
        return kDragOperationNone;
    }
    if (type == NSURLPboardType) {
        const std::optional<QUrl> url = pasteboard.url();
        if (!url) {
            logMessage(QStringLiteral("No URL found on dragging pasteboard"));
            return kDragOperationNone;
        }
        return unsigned(myScene->dragOperationForURL(*url));
    }
    if (imagePasteboardTypes().contains(type) || textPasteboardTypes().contains(type))
        return kDragOperationCopy;
    return kDragOperationNone;
}

bool TQCanvas::performDragOperation(const DraggingInfo &info)
{
    if (!myScene || !myScene->managedObjectContext())
        return false;
    // A drop is one undo group: one that fails partway takes back what it inserted on the way
    // and leaves no undo step.
    myRefusedImports.clear();
    bool dropped = false;
    {
        UndoGroupScope group(myScene->managedObjectContext()->undoManager());
        dropped = insertDroppedGraphics(info);
        group.setSucceeded(dropped);
    }
    // Files the drop could not import are told in one alert after the drop has returned.
    if (!myRefusedImports.isEmpty() && myRefusedImportsHandler)
        myRefusedImportsHandler(myRefusedImports, !dropped);
    myRefusedImports.clear();
    return dropped;
}

void TQCanvas::noteRefusedImport(const QUrl &url, const Error &error)
{
    myRefusedImports << (error.isNull() ? QStringLiteral("The file \u201c%1\u201d cannot be imported.").arg(url.fileName())
                                        : error.localizedDescription());
}

bool TQCanvas::insertDroppedGraphics(const DraggingInfo &info)
{
    TQScene *scene = myScene;
    ManagedObjectContext *context = scene->managedObjectContext();
    UndoManager *undo = context->undoManager();
    const Pasteboard &pasteboard = info.draggingPasteboard();
    const QString type = decisiveType(pasteboard);
    const size_t tracksBefore = scene->sortedGraphicTracks().size();

    if (type == NSColorPboardType) {
        const std::optional<QColor> color = pasteboard.color();
        if (!color || !color->isValid())
            return false;
        scene->setBackgroundColor(QVariant::fromValue(colorFromQColor(*color)));
        if (undo)
            undo->setActionName(text(QStringLiteral("Set Background Color")));
        return true;
    }

    std::vector<TQGraphic *> graphics;
    if (type == TQFilterNamesPboardType) {
        for (const QString &name : droppedFilterNames(pasteboard)) {
            auto *filter = qobject_cast<TQImageFilter *>(context->insertNewObject(QStringLiteral("ImageFilter")));
            if (!filter)
                continue;
            filter->setFilterName(name);
            graphics.push_back(filter);
        }
    } else if (type == NSURLPboardType) {
        const std::optional<QUrl> url = pasteboard.url();
        if (!url) {
            logMessage(QStringLiteral("No URL found on dragging pasteboard"));
            return false;
        }
        Error error;
        TQGraphic *graphic = scene->importGraphicsFromURL(*url, &error);
        if (!graphic) {
            noteRefusedImport(*url, error);
            return false;
        }
        graphics.push_back(graphic);
    } else if (type == NSFilenamesPboardType) {
        // Files that cannot be imported are skipped; the import inserts nothing for them.
        for (const QString &path : pasteboard.filenames()) {
            Error error;
            if (TQGraphic *graphic = scene->importGraphicsFromURL(QUrl::fromLocalFile(path), &error))
                graphics.push_back(graphic);
            else
                noteRefusedImport(QUrl::fromLocalFile(path), error);
        }
    } else if (imagePasteboardTypes().contains(type)) {
        TQImage *image = tqInsertPastedImage(pasteboard, type, *scene);
        if (!image)
            return false;
        graphics.push_back(image);
    } else if (textPasteboardTypes().contains(type)) {
        TQText *textGraphic = tqInsertPastedText(pasteboard, type, *scene);
        if (!textGraphic)
            return false;
        graphics.push_back(textGraphic);
    }
    if (graphics.empty())
        return false;

    TQGraphicsTrack *track = scene->insertNewTopTrack();
    if (!track)
        return false;
    const Point dropPoint = info.draggingLocation();
    if (TQGraphicAttribute *origin = track->graphicAttributeForKey(kOriginKey))
        origin->setCurrentValue(QVariant::fromValue(dropPoint));
    else
        track->setOrigin(dropPoint);
    for (TQGraphic *graphic : graphics)
        track->insertObjectInGraphicsSortedByTimeAtIndex(graphic, int(track->graphicsSortedByTime().size()));
    if (mySelectionManager)
        mySelectionManager->setSelectedGraphicsTracks({toVariant(track)});
    for (TQGraphic *graphic : graphics) {
        graphic->prepareForRendering();
        graphic->posterImage();
    }
    if (undo)
        undo->setActionName(text(QStringLiteral("Add Graphics")));

    // The first clip of an empty scene may set the scene's size and rate; asked after the drop
    // has returned, never inside it. The answer is an undo step of its own.
    if (tracksBefore == 0)
        if (auto *clip = qobject_cast<TQMovieClip *>(graphics.back()))
            askToUseVideoProperties(clip, track);
    setNeedsDisplay();
    return true;
}

void TQCanvas::askToUseVideoProperties(TQMovieClip *clip, TQGraphicsTrack *track)
{
    QPointer<TQMovieClip> guardedClip(clip);
    QPointer<TQGraphicsTrack> guardedTrack(track);
    QPointer<TQCanvas> canvas(this);
    Alert::runModalAfterCurrentEvent(
        tqConfigureVideoPropertiesAlert,
        [canvas, guardedClip, guardedTrack](int response) {
            if (response != kAlertFirstButtonReturn || !canvas || !guardedClip || !guardedTrack || !canvas->scene())
                return;
            canvas->scene()->sizeToMovieClip(guardedClip);
            if (TQGraphicAttribute *origin = guardedTrack->graphicAttributeForKey(kOriginKey))
                origin->setCurrentValue(QVariant::fromValue(Point(0, 0)));
            else
                guardedTrack->setOrigin(Point(0, 0));
            if (ManagedObjectContext *context = canvas->scene()->managedObjectContext())
                if (UndoManager *undo = context->undoManager())
                    undo->setActionName(text(QStringLiteral("Use Video Properties")));
            canvas->setNeedsDisplay();
        });
}

void TQCanvas::copy()
{
    if (!mySelectionManager)
        return;
    const QVariantList tracks = mySelectionManager->selectedGraphicsTracks();
    if (tracks.size() != 1)
        return;
    auto *track = qobject_cast<TQGraphicsTrack *>(objectFromVariant(tracks.first()));
    if (!track)
        return;
    TQGraphic *graphic = track->currentLeafFilter();
    if (!graphic)
        graphic = track;
    if (!tqWriteFlavoursToPasteboard(graphic->writablePasteboardTypes(), Pasteboard::generalPasteboard(),
                                     [graphic](const QString &type) { return graphic->pasteboardFlavourForType(type); }))
        logWarning(QStringLiteral("“%1” could not be copied: the clipboard refused it.").arg(graphic->name()));
}

// Paste ------------------------------------------------------------------------------------------

bool TQCanvas::canPaste() const
{
    if (!myScene || !myScene->managedObjectContext())
        return false;
    const Pasteboard &general = Pasteboard::generalPasteboard();
    if (general.types().contains(TQGraphicClipDictionaryPboardType))
        return true;
    const QString type = decisiveType(general);
    // A colour is the background's, not a graphic; filter names need one that heads a stack.
    return !type.isEmpty() && type != NSColorPboardType && (type != TQFilterNamesPboardType || !droppedFilterNames(general).isEmpty());
}

TQGraphic *TQCanvas::pastedCopiedGraphic() const
{
    const Pasteboard &general = Pasteboard::generalPasteboard();
    const std::optional<QVariant> dictionary = general.propertyListForType(TQGraphicClipDictionaryPboardType, QMetaType::fromType<QVariantMap>());
    const QByteArray archive = dictionary ? dictionary->toMap().value(QStringLiteral("archivedObject")).toByteArray() : QByteArray();
    ManagedObjectContext *context = myScene ? myScene->managedObjectContext() : nullptr;
    TQGraphic *graphic = tqGraphicFromClipArchive(archive, context);
    // A copied track, effect or transition is no graphic of a track of its own.
    if (!graphic || (graphic->canBeFilterRootGraphic() && !graphic->isTransition()))
        return graphic;
    const QString name = graphic->name();
    context->deleteObject(graphic);
    logWarning(QStringLiteral("The copied %1 cannot lie on a track of its own; nothing is pasted").arg(name));
    return nullptr;
}

bool TQCanvas::paste()
{
    if (!canPaste())
        return false;
    TQScene *scene = myScene;
    UndoManager *undo = scene->managedObjectContext()->undoManager();
    const double now = scene->time();
    myRefusedImports.clear();
    bool pasted = false;
    {
        UndoGroupScope group(undo);
        TQGraphicsTrack *track = nullptr;
        if (Pasteboard::generalPasteboard().types().contains(TQGraphicClipDictionaryPboardType)) {
            if (TQGraphic *graphic = pastedCopiedGraphic()) {
                graphic->setUniqueNameFromName(graphic->name(), scene);
                track = scene->insertNewTopTrack();
                if (track) {
                    track->insertObjectInGraphicsSortedByTimeAtIndex(graphic, 0);
                    graphic->prepareForRendering();
                    graphic->posterImage();
                }
            }
        } else {
            // As a drop at the scene's origin would bring it; the drop lays it out from 0.
            const DraggingInfo info(QGuiApplication::clipboard()->mimeData(), Point(0, 0), kDragOperationCopy);
            if (insertDroppedGraphics(info) && !scene->sortedGraphicTracks().empty())
                track = qobject_cast<TQGraphicsTrack *>(scene->sortedGraphicTracks().front());
        }
        if (track) {
            // Laid end to end from the current time, where the user sees them.
            for (TQGraphic *graphic : track->graphicsSortedByTime())
                graphic->setStartTime(graphic->startTime() + now, 0);
            if (mySelectionManager)
                mySelectionManager->setSelectedGraphicsTracks({toVariant(track)});
            const std::vector<TQGraphic *> graphics = track->graphicsSortedByTime();
            const QString what = graphics.size() == 1 ? graphics.front()->name()
                                                      : text(QStringLiteral("%d clips")).replace(QStringLiteral("%d"), QString::number(graphics.size()));
            if (undo)
                undo->setActionName(text(QStringLiteral("Paste %@")).replace(QStringLiteral("%@"), what));
            pasted = true;
        }
        group.setSucceeded(pasted);
    }
    if (!myRefusedImports.isEmpty() && myRefusedImportsHandler)
        myRefusedImportsHandler(myRefusedImports, !pasted);
    myRefusedImports.clear();
    setNeedsDisplay();
    return pasted;
}

void TQCanvas::selectAll(QObject *)
{
    if (!mySelectionManager || !myScene)
        return;
    // As a rubber band around the whole scene selects the tracks, and as clicks on each would
    // select the graphics shown now in clip mode.
    QVariantList tracks, shown;
    for (ManagedObject *object : myScene->sortedGraphicTracks()) {
        tracks << toVariant(object);
        if (auto *track = qobject_cast<TQGraphicsTrack *>(object))
            if (TQGraphic *current = track->currentGraphic())
                shown << toVariant(current);
    }
    // The graphics first: selecting clips selects their tracks only.
    if (myAttributeMode == TQClipAttributeMode)
        setSelectedGraphics(shown);
    mySelectionManager->setSelectedGraphicsTracks(tracks);
    setNeedsDisplay();
}

} // namespace tq
