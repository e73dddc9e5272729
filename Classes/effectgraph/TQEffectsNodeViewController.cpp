/*
 * Links an effect graph view with the scene's graphics in both directions. Graphics reach the view
 * through two bindings whose transformer wraps them in nodes; the view's edits come back as
 * delegate calls, which work on the graphics in the scene's managed object context and name the
 * undo step. The scene is asked of the window at each call and not kept. A reset runs as a pair:
 * will-reset unbinds and empties the view, did-reset binds it again.
 */
#include "Classes/effectgraph/TQEffectsNodeViewController.h"

#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQFilterCatalogue.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicNodeItem.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQText.h"
#include "Classes/model/TQTextReaders.h"
#include "Classes/model/TQTimedValue.h"
#include "Classes/views/TQPastedGraphics.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Kit/ArrayController.h"
#include "Platform/Kit/Binding.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/ValueTransformer.h"
#include "Platform/Store/ManagedObjectContext.h"

namespace tq {

namespace {

const QString kAttributedStringKey = QStringLiteral("attributedString");
const QStringList kDeleteCommands{QStringLiteral("delete:"), QStringLiteral("deleteBackward:"), QStringLiteral("deleteForward:")};

// The English text is the key into the strings table, so placeholders such as %@ stay in it and
// callers fill them in after the lookup.
QString text(const QString &english) { return localizedString(Bundle::main(), english); }

class GraphicsToNodeItems : public ValueTransformer {
public:
    // Keeps the order of the list but not always its length: a graphic for which nodeForGraphic
    // gives no node is left out, so positions in the two lists need not match.
    QVariant transformedValue(const QVariant &value) const override
    {
        TQNodeItemList nodes;
        for (const QVariant &v : value.toList())
            if (TQNodeItemPtr n = TQGraphicNodeItem::nodeForGraphic(tqGraphicFromVariant(v)))
                nodes.push_back(std::move(n));
        return tqVariantListFromNodes(nodes);
    }
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override
    {
        QVariantList graphics;
        for (const TQNodeItemPtr &n : tqNodesFromVariantList(value.toList()))
            if (TQGraphic *g = tqGraphicOfNode(n.get()))
                graphics << toVariant(g);
        return graphics;
    }
};

// The graphic at the other end of a node's main input.
TQGraphic *filterParentOf(TQGraphic *g)
{
    return g ? g->filterParentGraphic() : nullptr;
}

} // namespace

// Bindings name their transformer, so this must run before bindGraph. The check keeps the first
// instance when further controllers are made.
void tqRegisterGraphicsToNodeItemsTransformer()
{
    if (!ValueTransformer::valueTransformerForName(kTQGraphicsToNodeItemsTransformerName))
        ValueTransformer::setValueTransformer(std::make_shared<GraphicsToNodeItems>(), kTQGraphicsToNodeItemsTransformerName);
}

// The order decides what a pasteboard with several types becomes: one that offers both a file name
// and an image is imported as a file, because NSFilenamesPboardType stands before the image types.
QStringList TQEffectsNodeViewController::dragTypes()
{
    QStringList types{TQFilterNamesPboardType, NSFilenamesPboardType, NSURLPboardType};
    types << imagePasteboardTypes() << textPasteboardTypes();
    return types;
}

TQEffectsNodeViewController::TQEffectsNodeViewController(TQNodeTreeView *graph, TQEffectsGraphWindow window, ArrayController *rootGraphics,
                                                         ArrayController *graphicsAndFilters, QObject *parent)
    : QObject(parent), myGraph(graph), myWindow(std::move(window)), myRootGraphics(rootGraphics), myGraphicsAndFilters(graphicsAndFilters)
{
    tqRegisterGraphicsToNodeItemsTransformer();
    if (!myGraph)
        return;
    myGraph->setDelegate(this);
    bindGraph();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // An undone or redone edit does not pass through the delegate methods, so the graph learns of
    // it here. No sender is given, so an undo in another document marks this graph too.
    for (const QString &name : {kUndoManagerDidUndoChangeNotification, kUndoManagerDidRedoChangeNotification, kTQGraphicFiltersDidChangeNotification})
        center.addObserver(name, nullptr, [this](const Notification &) { filtersDidChange(); }, this);
    // A renamed graphic's box shows its new name.
    center.addObserver(kTQGraphicAttributedValueChangedNotification, nullptr, [this](const Notification &n) {
        const auto *graphic = qobject_cast<const TQGraphic *>(n.object);
        if (graphic && n.userInfo.value(QStringLiteral("key")).toString() == QLatin1String("name") && graphic->scene() == scene())
            filtersDidChange();
    }, this);
    if (myWindow.document) {
        center.addObserver(kTQDocumentWillResetNotification, myWindow.document, [this](const Notification &) { documentWillReset(); }, this);
        center.addObserver(kTQDocumentDidResetNotification, myWindow.document, [this](const Notification &) { documentDidReset(); }, this);
    }
    myGraph->registerForDraggedTypes(dragTypes());
}

TQEffectsNodeViewController::~TQEffectsNodeViewController()
{
    // The observers capture this, so they must go before the object does. The delegate is cleared
    // only while it is still this controller, as the view may have been given another since.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (myGraph && myGraph->delegate() == this)
        myGraph->setDelegate(nullptr);
}

TQNodeTreeView *TQEffectsNodeViewController::graphView() const { return myGraph; }

TQScene *TQEffectsNodeViewController::scene() const { return myWindow.scene ? myWindow.scene() : nullptr; }

// Both bindings read selectedObjects, of different controllers: the selection of the first
// supplies the root boxes, that of the second the selected boxes.
void TQEffectsNodeViewController::bindGraph()
{
    if (!myGraph)
        return;
    if (myRootGraphics)
        myGraph->bindNodes(kTQRootNodesBinding, myRootGraphics, QStringLiteral("selectedObjects"), kTQGraphicsToNodeItemsTransformerName);
    if (myGraphicsAndFilters)
        myGraph->bindNodes(kTQSelectedNodesBinding, myGraphicsAndFilters, QStringLiteral("selectedObjects"), kTQGraphicsToNodeItemsTransformerName);
}

void TQEffectsNodeViewController::unbindGraph()
{
    if (!myGraph)
        return;
    unbind(myGraph, kTQRootNodesBinding);
    unbind(myGraph, kTQSelectedNodesBinding);
}

void TQEffectsNodeViewController::documentWillReset()
{
    if (!myGraph)
        return;
    // Unbinding first keeps the emptying inside the view: the transformer also works backwards, so
    // a view still bound could pass its empty selection on to the controllers.
    unbindGraph();
    myGraph->setSelectedNodes({});
    myGraph->setRootNodes({});
    // The last subview first, until none is left: nothing the graph shows outlives the reset.
    while (!myGraph->children().isEmpty()) {
        // Taking the parent away is what ends the loop: deleteLater waits for the event loop, and
        // until then the object would still be listed in children().
        QObject *last = myGraph->children().last();
        if (auto *w = qobject_cast<QWidget *>(last)) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else {
            last->setParent(nullptr);
            last->deleteLater();
        }
    }
    myGraph->tile();
}

void TQEffectsNodeViewController::documentDidReset() { bindGraph(); }

void TQEffectsNodeViewController::filtersDidChange()
{
    if (myGraph)
        myGraph->setNeedsTile(true);
}

// Null when there is no scene or no context; the callers here then go on without naming a step.
UndoManager *TQEffectsNodeViewController::undoManagerForNodeTreeView(TQNodeTreeView &)
{
    TQScene *s = scene();
    ManagedObjectContext *context = s ? s->managedObjectContext() : nullptr;
    return context ? context->undoManager() : nullptr;
}

TQNodeItemPtr TQEffectsNodeViewController::nodeTreeViewCreateNodeForPasteboard(TQNodeTreeView &, const Pasteboard &pasteboard)
{
    TQScene *s = scene();
    ManagedObjectContext *context = s ? s->managedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    const QString type = pasteboard.availableTypeFromArray(dragTypes());
    TQGraphic *made = nullptr;
    if (type == TQFilterNamesPboardType) {
        // The first name decides; it must make a filter.
        const std::optional<QStringList> names = pasteboard.stringListForType(TQFilterNamesPboardType);
        // These checks come before insertNewObject, so a refused drop leaves no stray filter in
        // the context. A list of 257 names is refused whole, not cut to 256.
        if (!names || names->isEmpty() || names->size() > kTQMaxDroppedFilterNames ||
            !TQFilterCatalogue::shared().sharedFilterWithName(names->front()))
            return nullptr;
        auto *filter = qobject_cast<TQImageFilter *>(context->insertNewObject(QStringLiteral("ImageFilter")));
        if (filter)
            filter->setFilterName(names->front());
        made = filter;
    } else if (type == NSURLPboardType || type == NSFilenamesPboardType) {
        std::optional<QUrl> url;
        if (type == NSURLPboardType) {
            url = pasteboard.url();
        } else if (const QStringList paths = pasteboard.filenames(); !paths.isEmpty()) {
            url = QUrl::fromLocalFile(paths.front());   // only the first file
        }
        if (!url)
            return nullptr;
        made = s->importGraphicsFromURLScaleLargeGraphics(*url, true);
    } else if (imagePasteboardTypes().contains(type)) {
        made = tqInsertPastedImage(pasteboard, type, *s);
    } else if (textPasteboardTypes().contains(type)) {
        // A text that cannot be read still makes its node, holding no text.
        made = tqInsertTextGraphic(tqReadPastedText(pasteboard, type).value_or(TQAttributedString()), *s);
    }
    return TQGraphicNodeItem::nodeForGraphic(made);
}

void TQEffectsNodeViewController::nodeTreeViewDidInsertNodeItem(TQNodeTreeView &view, const TQNodeItemPtr &node)
{
    TQGraphic *g = tqGraphicOfNode(node.get());
    if (!g)
        return;
    // The graphic is prepared before its poster image is updated, and the track it lies on, if
    // any, goes through the same two steps.
    g->prepareForRendering();
    g->updatePosterImage();
    if (TQGraphic *track = g->track()) {
        track->prepareForRendering();
        track->updatePosterImage();
    }
    if (UndoManager *undo = undoManagerForNodeTreeView(view))
        undo->setActionName(text(QStringLiteral("Insert %@")).replace(QLatin1String("%@"), g->name()));
    if (auto *filter = qobject_cast<TQImageFilter *>(g))
        filter->setDefaultGraphicsForMissingAttributeValues();
    // Comes last, so that the default graphics just given to a filter are processed together with
    // its insertion.
    processChanges();
}

void TQEffectsNodeViewController::processChanges()
{
    // The window's selection levels read the new effects now, so that a click on a new box
    // can select it at once.
    TQScene *s = scene();
    if (ManagedObjectContext *context = s ? s->managedObjectContext() : nullptr)
        context->processPendingChanges();
}

// The connection is already made when this is called; what remains is to name the undo step and
// process the pending changes.
void TQEffectsNodeViewController::nodeTreeViewDidConnectItem(TQNodeTreeView &view, const TQNodeItemPtr &, const QString &, const TQNodeItemPtr &)
{
    if (UndoManager *undo = undoManagerForNodeTreeView(view))
        undo->setActionName(text(QStringLiteral("Change filter connection")));
    processChanges();
}

unsigned TQEffectsNodeViewController::nodeTreeViewDragOperationForNodeItem(TQNodeTreeView &, const TQNodeItemPtr &, const DraggingInfo &)
{
    return kDragOperationCopy;
}

namespace {

// Needs at least one node: an empty list would read "Delete 0 effects", which is why
// nodeTreeViewValidateCommand handles that case itself.
QString deleteTitle(const TQNodeItemList &nodes)
{
    if (nodes.size() == 1)
        return text(QStringLiteral("Delete %@")).replace(QLatin1String("%@"), nodes.front()->nodeTitle());
    return text(QStringLiteral("Delete %d effects")).replace(QLatin1String("%d"), QString::number(nodes.size()));
}

} // namespace

bool TQEffectsNodeViewController::nodeTreeViewDeleteNodes(TQNodeTreeView &view, const TQNodeItemList &nodes)
{
    if (nodes.empty())
        return false;
    // Editing in progress ends first: when it cannot, nothing is deleted.
    if (myWindow.commitEditing && !myWindow.commitEditing())
        return false;
    // Taken before the loop, since the title of a single node is asked of the node whose graphic
    // is about to go.
    const QString name = deleteTitle(nodes);
    // One step however many go, taken back whole if a delete fails on the way.
    UndoManager *undo = undoManagerForNodeTreeView(view);
    UndoGroupScope group(undo);
    // The set answers whether a graphic is going; the vector keeps the order of the nodes. Two
    // nodes of the same graphic lead to one deletion.
    QSet<TQGraphic *> deleting;
    std::vector<TQGraphic *> graphics;
    for (const TQNodeItemPtr &n : nodes)
        if (TQGraphic *g = tqGraphicOfNode(n.get()); g && !deleting.contains(g)) {
            deleting.insert(g);
            graphics.push_back(g);
        }
    // Example, all through main inputs: A feeds B, B feeds C, C feeds D, and B and C are deleted.
    // For B the parent A survives, so C is now fed by A; C then finds A as its parent, and D is
    // fed by A too. In the other order, the walk from C passes B, which is also going, and reaches
    // A as well.
    for (TQGraphic *g : graphics) {
        const std::vector<TQTimedValue *> users = g->timedValuesThatHaveMeAsGraphicValue();
        if (!users.empty()) {
            // The nearest surviving graphic up the chain feeds the users; a damaged circle ends.
            QSet<TQGraphic *> seen{g};
            TQGraphic *replacement = filterParentOf(g);
            while (replacement && deleting.contains(replacement) && !seen.contains(replacement)) {
                seen.insert(replacement);
                replacement = filterParentOf(replacement);
            }
            // The walk stops at a survivor, at the end of the chain or at a graphic met before.
            // Only the last case leaves a doomed graphic here: with A and B feeding each other and
            // both going, the walk from A goes to B and back to A, and the users get no graphic.
            if (replacement && (deleting.contains(replacement) || seen.contains(replacement)))
                replacement = nullptr;
            for (TQTimedValue *k : users)
                k->setGraphicValue(replacement);
        }
        // The users found above have their new value by now, so the deletion does not leave them
        // pointing at this graphic.
        if (ManagedObjectContext *context = g->managedObjectContext())
            context->deleteObject(g);
    }
    if (undo)
        undo->setActionName(name);
    return true;
}

std::optional<bool> TQEffectsNodeViewController::nodeTreeViewValidateCommand(TQNodeTreeView &view, const QString &command, QString *title)
{
    // No value means the command is not this controller's to judge; true or false tells whether it
    // is available.
    if (!kDeleteCommands.contains(command))
        return std::nullopt;
    const TQNodeItemList &selected = view.selectedNodes();
    if (title)
        *title = selected.empty() ? text(QStringLiteral("Delete")) : deleteTitle(selected);
    return !selected.empty();
}

} // namespace tq
