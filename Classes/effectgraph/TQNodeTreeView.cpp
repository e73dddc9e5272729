/*
 * Keeps the effect graph's root and selected node lists and shows them as child views: a box per
 * node reached and a connection per link, placed on a grid of rows and columns. Changes to the
 * roots or sizes ask for a tiling in a later run loop turn; tile() walks from the roots through
 * inputs and users, makes missing views, removes or fades unused ones, then hands over to
 * layoutSubviews(). The selection lives twice, in mySelectedNodes and in the boxes' flags, and two
 * sync methods carry it either way. Box, connection, fact and neighbour caches hold raw pointers
 * or model answers, so they are cleared or rebuilt around passes.
 */
#include "Classes/effectgraph/TQNodeTreeView.h"

#include "Classes/effectgraph/TQNodeConnectionView.h"
#include "Classes/effectgraph/TQNodeItemView.h"
#include "Platform/Base/Log.h"
#include "Platform/Kit/Binding.h"
#include "Platform/Kit/DragSource.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Kit/ValueTransformer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>

namespace tq {

// Each node travels as a QVariant around its TQNodeItemPtr, so tqNodesFromVariantList gets back
// the pointers that were put in.
QVariantList tqVariantListFromNodes(const TQNodeItemList &nodes)
{
    QVariantList list;
    list.reserve(qsizetype(nodes.size()));
    for (const TQNodeItemPtr &n : nodes)
        list << QVariant::fromValue(n);
    return list;
}

// Entries that hold no node pointer, or a null one, are dropped, so the result can be shorter than
// the list and its indexes need not match.
TQNodeItemList tqNodesFromVariantList(const QVariantList &list)
{
    TQNodeItemList nodes;
    nodes.reserve(size_t(list.size()));
    for (const QVariant &v : list)
        if (TQNodeItemPtr n = v.value<TQNodeItemPtr>())
            nodes.push_back(std::move(n));
    return nodes;
}

// The view side of the two bindings: shows the bound list, and pushes the selection when a
// setter asks (never on a fold of the boxes' states).
class NodeListEndpoint : public BindingEndpoint {
public:
    // Registers itself in the view's map, where updateBindingsTargetForBinding finds it; a second
    // endpoint for the same binding replaces the first entry.
    NodeListEndpoint(TQNodeTreeView &view, QString binding) : myView(&view), myBinding(std::move(binding))
    {
        view.myEndpoints.insert(myBinding, this);
    }
    ~NodeListEndpoint() override
    {
        // The entry is removed only while it is still this endpoint's own. bindNodes makes a new
        // endpoint before tq::bind runs, so an older one destroyed after that must not take the
        // newer entry with it.
        if (myView && myView->myEndpoints.value(myBinding) == this)
            myView->myEndpoints.remove(myBinding);
    }
    // An invalid value passes too: write() turns it into an empty list, which clears the roots or
    // the selection.
    bool accepts(const QVariant &value) const override { return !value.isValid() || value.canConvert<QVariantList>(); }
    void write(const QVariant &value) override
    {
        if (!myView)
            return;
        const TQNodeItemList nodes = tqNodesFromVariantList(value.toList());
        // Raised around the setters so that updateBindingsTargetForBinding returns at once; a list
        // that comes from the model would otherwise be pushed back to it.
        ++myView->myBindingUpdateDepth;
        if (myBinding == kTQRootNodesBinding)
            myView->setRootNodes(nodes);
        else
            myView->setSelectedNodes(nodes);
        --myView->myBindingUpdateDepth;
    }
    QVariant read() const override
    {
        // Reads the stored lists directly. Going through selectedNodes() would fold in the boxes'
        // flags and could announce a change in the middle of a read.
        if (!myView)
            return {};
        return tqVariantListFromNodes(myBinding == kTQRootNodesBinding ? myView->myRootNodes : myView->mySelectedNodes);
    }
    QString describe() const override { return QStringLiteral("TQNodeTreeView %1").arg(myBinding); }
    // Passes no value, it just reports that there is a new one; the list itself is available from
    // read().
    void push()
    {
        if (changed)
            changed();
    }

private:
    QPointer<TQNodeTreeView> myView;
    QString myBinding;
};

// Keeps the answers of factsOf for one pass. Scopes nest, as when tile() calls layoutSubviews(),
// and the cache is emptied when the outermost one ends, so a later pass asks the model afresh.
class TQNodeTreeView::FactsScope {
public:
    explicit FactsScope(TQNodeTreeView &view) : myView(view) { ++myView.myFactsDepth; }
    ~FactsScope()
    {
        if (--myView.myFactsDepth == 0)
            myView.myFacts.clear();
    }

private:
    TQNodeTreeView &myView;
    // The nodes keep what they find of the model for the pass, too.
    TQNodeStillScope myStill;
};

namespace {

// inputs runs parallel to inputKeys: whatever the node answers for key i is pushed at place i,
// null included, because createMissingViewsForItem uses one index for both.
TQNodeTreeView::NodeFacts askNode(const TQNodeItem &node)
{
    TQNodeTreeView::NodeFacts facts;
    facts.inputKeys = node.nodeInputKeys();
    for (const QString &key : facts.inputKeys)
        facts.inputs.push_back(node.nodeConnectedToInputKey(key));
    facts.users = node.nodesConnectedToOutput();
    return facts;
}

} // namespace

// Outside a FactsScope the answer sits in one shared slot that the next call overwrites, so use
// the reference before asking about another node. Inside a scope a node is asked once and found by
// its identifier afterwards.
const TQNodeTreeView::NodeFacts &TQNodeTreeView::factsOf(const TQNodeItemPtr &node) const
{
    static const NodeFacts none;
    if (!node)
        return none;
    if (myFactsDepth == 0) {
        myUncachedFacts = askNode(*node);
        return myUncachedFacts;
    }
    const ManagedObjectID id = node->nodeIdentifer();
    auto it = myFacts.find(id);
    if (it == myFacts.end())
        it = myFacts.insert(id, askNode(*node));
    return *it;
}

TQNodeTreeView::TQNodeTreeView(QWidget *parent) : TQView(parent) { init(); }

TQNodeTreeView::TQNodeTreeView(const Rect &frame, QWidget *parent) : TQView(frame, parent) { init(); }

void TQNodeTreeView::init()
{
    myRootNodes.reserve(10);
    mySelectedNodes.reserve(10);
    // Rows grow downwards: layoutSubviews puts the smallest row at y = 0, which is the top edge
    // only in flipped coordinates.
    setFlipped(true);
    // drawRect covers all it is asked to draw with the base colour: whatever lies behind the
    // graph need not be painted first (at every tiling and drag step).
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TQNodeTreeView::~TQNodeTreeView()
{
    unbindAll(this);
    // The delayed tile and enableAnimations calls capture this view, so they must not outlive it.
    RunLoop::main().cancelPreviousPerformRequests(this);
    if (myFrameAnimation)
        myFrameAnimation->stop();
    // Its end handler captures this view as well and would call removeObsoleteViews().
    if (myRemovalAnimation)
        myRemovalAnimation->stop();
    myDelegate = nullptr;
}

// The transformer is kept by name in the options; updateBindingsTargetForBinding looks it up again
// to compare the model's value with the selection.
bool TQNodeTreeView::bindNodes(const QString &binding, Object *observable, const QString &keyPath, const QString &transformerName)
{
    BindingOptions options;
    options.valueTransformerName = transformerName;
    return tq::bind(this, binding, std::make_unique<NodeListEndpoint>(*this, binding), observable, keyPath, options);
}

// Key-value face ----------------------------------------------------------------------------

QVariant TQNodeTreeView::valueForKey(const QString &key) const
{
    // Both lists are answered as stored, without folding in the boxes' flags as selectedNodes()
    // does.
    if (key == kTQRootNodesBinding)
        return tqVariantListFromNodes(myRootNodes);
    if (key == kTQSelectedNodesBinding)
        return tqVariantListFromNodes(mySelectedNodes);
    return TQView::valueForKey(key);
}

void TQNodeTreeView::setValueForKey(const QVariant &value, const QString &key)
{
    // Writes by key go through the setters, so they are announced, tiled and pushed like direct
    // calls.
    if (key == kTQRootNodesBinding)
        setRootNodes(tqNodesFromVariantList(value.toList()));
    else if (key == kTQSelectedNodesBinding)
        setSelectedNodes(tqNodesFromVariantList(value.toList()));
    else
        TQView::setValueForKey(value, key);
}

// The change runs between the two notices, so that an observer of the first can still read the old
// value and an observer of the second reads the new one.
void TQNodeTreeView::announce(const QString &key, const std::function<void()> &change)
{
    keyValueObject().willChangeValueForKey(key);
    change();
    keyValueObject().didChangeValueForKey(key);
}

// Roots ---------------------------------------------------------------------------------------

void TQNodeTreeView::setRootNodes(const TQNodeItemList &nodes)
{
    // An equal list ends here without a notice or a tiling, which also stops a value that comes
    // back round through the binding.
    if (tqNodeListsEqual(nodes, myRootNodes))
        return;
    announce(kTQRootNodesBinding, [&] { myRootNodes = nodes; });
    setNeedsTile(true);
    // When neither is pending, the tile is queued ahead of the perform that turns animations back
    // on, so the new roots are meant to appear in place rather than fade in.
    disableAnimations();
}

void TQNodeTreeView::insertObjectInRootNodesAtIndex(const TQNodeItemPtr &node, qsizetype index)
{
    if (!node)
        return;
    // An index outside the list is pulled to its nearest end: with three roots, 7 becomes 3 and
    // appends, and -2 becomes 0.
    index = std::clamp<qsizetype>(index, 0, qsizetype(myRootNodes.size()));
    announce(kTQRootNodesBinding, [&] { myRootNodes.insert(myRootNodes.begin() + index, node); });
    setNeedsTile(true);
    disableAnimations();
}

void TQNodeTreeView::removeObjectFromRootNodesAtIndex(qsizetype index)
{
    if (index < 0 || index >= qsizetype(myRootNodes.size()))
        return;
    announce(kTQRootNodesBinding, [&] { myRootNodes.erase(myRootNodes.begin() + index); });
    // Animations stay as they are here, so the views that fall away can fade. If the user is
    // working in the graph, tile() may put a box's node back as a root instead.
    setNeedsTile(true);
}

// Selection -----------------------------------------------------------------------------------

const TQNodeItemList &TQNodeTreeView::selectedNodes()
{
    // The boxes' flags are folded in first, as a click may have changed them. The depth check
    // matters because the sync announces its change, and an observer that asks for the selection
    // then must not start a second sync.
    if (mySelectionSyncDepth == 0)
        syncSelectedNodesFromNodeItemViews();
    return mySelectedNodes;
}

// Folds the boxes' flags into the list without pushing to the binding. Nodes that stay selected
// keep their order and newly selected ones go to the end: with [A, B] stored, B switched off and C
// switched on, the result is [A, C].
void TQNodeTreeView::syncSelectedNodesFromNodeItemViews()
{
    ++mySelectionSyncDepth;
    // The work is done on a copy, so mySelectedNodes keeps its old value until announce swaps it
    // between the two notices.
    TQNodeItemList next = mySelectedNodes;
    bool changed = false;
    for (TQNodeItemView *box : nodeItemViews()) {
        const TQNodeItemPtr &node = box->nodeItem();
        if (!node)
            continue;
        const qsizetype at = tqIndexOfNode(next, node.get());
        if (box->isSelected() && at < 0) {
            next.push_back(node);
            changed = true;
        } else if (!box->isSelected() && at >= 0) {
            next.erase(next.begin() + at);
            changed = true;
        }
    }
    // Nodes without a box (their box is not made yet, or gone) are not selected in the graph.
    const size_t before = next.size();
    std::erase_if(next, [this](const TQNodeItemPtr &n) { return !nodeItemViewWithNodeItem(n.get()); });
    changed = changed || next.size() != before;
    // Callers ask for the selection often, so observers hear of it only when a node was really
    // added or dropped.
    if (changed)
        announce(kTQSelectedNodesBinding, [&] { mySelectedNodes = std::move(next); });
    --mySelectionSyncDepth;
}

// The other direction of the sync: the list is taken as right and the flag of each box is set from
// it. A box without a node ends up unselected.
void TQNodeTreeView::syncNodeItemViewsFromSelectedNodes()
{
    for (TQNodeItemView *box : nodeItemViews())
        box->setIsSelected(box->nodeItem() && tqIndexOfNode(mySelectedNodes, box->nodeItem().get()) >= 0);
}

void TQNodeTreeView::setSelectedNodes(const TQNodeItemList &nodes)
{
    if (tqNodeListsEqual(nodes, mySelectedNodes))
        return;
    announce(kTQSelectedNodesBinding, [&] { mySelectedNodes = nodes; });
    // The boxes take the new selection before the push. Code that reacts to the push and calls
    // selectedNodes() would otherwise fold the old flags back into the list.
    syncNodeItemViewsFromSelectedNodes();
    updateBindingsTargetForBinding(kTQSelectedNodesBinding);
}

// Announces, updates the boxes and pushes in the same order as setSelectedNodes, but needs no
// equality check because an insertion always changes the list.
void TQNodeTreeView::insertObjectInSelectedNodesAtIndex(const TQNodeItemPtr &node, qsizetype index)
{
    if (!node)
        return;
    index = std::clamp<qsizetype>(index, 0, qsizetype(mySelectedNodes.size()));
    announce(kTQSelectedNodesBinding, [&] { mySelectedNodes.insert(mySelectedNodes.begin() + index, node); });
    syncNodeItemViewsFromSelectedNodes();
    updateBindingsTargetForBinding(kTQSelectedNodesBinding);
}

void TQNodeTreeView::removeObjectFromSelectedNodesAtIndex(qsizetype index)
{
    // An index out of range is ignored without a notice; unlike an insertion, it is not moved to
    // the nearest end, which would remove the wrong node.
    if (index < 0 || index >= qsizetype(mySelectedNodes.size()))
        return;
    announce(kTQSelectedNodesBinding, [&] { mySelectedNodes.erase(mySelectedNodes.begin() + index); });
    syncNodeItemViewsFromSelectedNodes();
    updateBindingsTargetForBinding(kTQSelectedNodesBinding);
}

// Carries a selection made in the view out to the bound object. It does nothing while a binding
// update is under way, or when there is no binding with an observed object, a key path and a
// registered endpoint.
void TQNodeTreeView::updateBindingsTargetForBinding(const QString &binding)
{
    if (myBindingUpdateDepth > 0)
        return;
    const std::optional<BindingInfo> info = infoForBinding(this, binding);
    NodeListEndpoint *endpoint = myEndpoints.value(binding);
    if (!info || !info->observedObject || info->observedKeyPath.isEmpty() || !endpoint)
        return;
    // Unless the bound side already holds an equal list.
    QVariant bound = info->observedObject->valueForKeyPath(info->observedKeyPath);
    // The model's raw value may have another form than the view's list, so it is transformed
    // before the two are compared.
    if (const auto t = ValueTransformer::valueTransformerForName(info->options.valueTransformerName))
        bound = t->transformedValue(bound);
    // The comparison is with the selection whatever binding is named, so this method suits
    // kTQSelectedNodesBinding, which the callers here pass.
    if (tqNodeListsEqual(tqNodesFromVariantList(bound.toList()), mySelectedNodes))
        return;
    // Raised during the push so that a model which answers by writing the list back does not set
    // off another push.
    ++myBindingUpdateDepth;
    endpoint->push();
    --myBindingUpdateDepth;
}

// Size and zoom -------------------------------------------------------------------------------

void TQNodeTreeView::setNodeItemViewSize(Size size)
{
    // Each side is capped separately, so an oversized width does not touch the height. The cap
    // comes before the comparison, so zooming in at the largest size asks for no tiling.
    size = Size(std::min(size.width, kTQNodeBoxLargestSide), std::min(size.height, kTQNodeBoxLargestSide));
    if (size == myNodeSize)
        return;
    myNodeSize = size;
    setNeedsTile(true);
}

void TQNodeTreeView::setInterNodeSpacing(Size spacing)
{
    if (spacing == mySpacing)
        return;
    mySpacing = spacing;
    setNeedsTile(true);
}

// The four zoom commands change one side and keep the other. When the helper offers no further
// step, the optional is empty and nothing happens.
void TQNodeTreeView::zoomOutHorizontal(QObject *)
{
    if (const std::optional<double> w = tqNodeZoomedOutSide(myNodeSize.width))
        setNodeItemViewSize(Size(*w, myNodeSize.height));
}

void TQNodeTreeView::zoomInHorizontal(QObject *)
{
    if (const std::optional<double> w = tqNodeZoomedInSide(myNodeSize.width))
        setNodeItemViewSize(Size(*w, myNodeSize.height));
}

void TQNodeTreeView::zoomOutVertical(QObject *)
{
    if (const std::optional<double> h = tqNodeZoomedOutSide(myNodeSize.height))
        setNodeItemViewSize(Size(myNodeSize.width, *h));
}

void TQNodeTreeView::zoomInVertical(QObject *)
{
    if (const std::optional<double> h = tqNodeZoomedInSide(myNodeSize.height))
        setNodeItemViewSize(Size(myNodeSize.width, *h));
}

// Tiling --------------------------------------------------------------------------------------

bool TQNodeTreeView::needsTile() const { return myTilePerform != 0; }

// Requests are gathered: while a tile is pending, further ones change nothing, so many edits in
// one turn cost a single tiling. Passing false cancels the pending one, which tile() does first so
// that a direct call is not followed by a needless repeat.
void TQNodeTreeView::setNeedsTile(bool needed)
{
    if (!needed) {
        if (myTilePerform)
            RunLoop::main().cancelPerform(myTilePerform);
        myTilePerform = 0;
        return;
    }
    if (myTilePerform)
        return;
    myTilePerform = RunLoop::main().performAfterDelay(this, 0, [this] {
        // Cleared before tile() runs. A request made during the tiling, such as the one for a box
        // kept as a root, can then queue the next pass instead of being taken for the current one.
        myTilePerform = 0;
        tile();
    });
}

void TQNodeTreeView::enableAnimations(QObject *)
{
    myEnablePerform = 0;
    myAnimate = true;
}

// Switches animations off until a delayed perform switches them on again; repeated calls before
// that share the one perform.
void TQNodeTreeView::disableAnimations()
{
    myAnimate = false;
    if (myEnablePerform)
        return;
    myEnablePerform = RunLoop::main().performAfterDelay(this, 0, [this] { enableAnimations(); });
}

// Makes sure that the node, and whatever can be reached from it through inputs and users, has
// boxes and connections, and records them in used so that tile() keeps them. Returns the node's
// box, or null for a missing or invalid node.
TQNodeItemView *TQNodeTreeView::createMissingViewsForItem(const TQNodeItemPtr &node, QSet<const View *> &used,
                                                          QSet<ManagedObjectID> &visited)
{
    if (!node || !node->nodeIsValid())
        return nullptr;
    TQNodeItemView *box = nodeItemViewWithNodeItem(node.get());
    if (visited.contains(node->nodeIdentifer()))
        return box;
    // Marked before the recursion, because the walk goes both ways: an input lists this node among
    // its users and leads straight back here. Without the mark the recursion would not end.
    visited.insert(node->nodeIdentifer());
    if (!box) {
        box = new TQNodeItemView(Rect(Point(0, 0), myNodeSize), this);
        box->setNodeItem(node);
        // The selection can name a node before its box exists (an effect dropped onto a clip
        // is selected in the same turn): the new box shows it, so that a click on it is no
        // click on a box that only looks unselected.
        box->setIsSelected(tqIndexOfNode(mySelectedNodes, node.get()) >= 0);
        box->show();
        // Lets layoutSubviews tell a new box from a moved one: the new one is put in place and
        // faded in, not slid there from (0, 0).
        myNewViews.insert(box);
        // rebuildIndex ran before this box existed, so it is entered by hand; lookups would
        // otherwise have to scan the children for it.
        myBoxIndex.insert(node->nodeIdentifer(), box);
    }
    used.insert(box);
    // A copy, not a reference: the recursion below calls factsOf for other nodes, which can change
    // the storage behind a reference while this loop still needs the keys.
    const NodeFacts facts = factsOf(node);
    for (qsizetype i = 0; i < facts.inputKeys.size(); ++i) {
        const QString &key = facts.inputKeys[i];
        TQNodeItemView *source = createMissingViewsForItem(facts.inputs[size_t(i)], used, visited);
        // The source is null for an input with nothing connected, and the connection is made all
        // the same, with its target and key set.
        TQNodeConnectionView *c = nodeConnectionViewWith(source, box, key);
        if (!c)
            c = newConnectionView(source, box, key);
        used.insert(c);
    }
    // Users must be followed too, since a node can be reachable only through the output of
    // another: from root R with input A, a second user of A is found here.
    for (const TQNodeItemPtr &user : facts.users) {
        QString key;
        const NodeFacts &userFacts = factsOf(user);
        // Finds which input of the user this node feeds. If it feeds two, the first match is taken
        // here, and the other gets its connection when the user's own inputs are walked. The key
        // is copied out before the recursion, so userFacts is not needed after it.
        for (qsizetype i = 0; i < userFacts.inputKeys.size(); ++i)
            if (const TQNodeItemPtr &n = userFacts.inputs[size_t(i)]; n && n->isEqualToNode(*node)) {
                key = userFacts.inputKeys[i];
                break;
            }
        TQNodeItemView *target = createMissingViewsForItem(user, used, visited);
        TQNodeConnectionView *c = nodeConnectionViewWith(box, target, key);
        if (!c)
            c = newConnectionView(box, target, key);
        used.insert(c);
    }
    return box;
}

// The new view can be found through the index at once but stays hidden. showNewConnections must
// run in the same tiling, to show it or to let an old view stand in for it.
TQNodeConnectionView *TQNodeTreeView::newConnectionView(TQNodeItemView *source, TQNodeItemView *target, const QString &key)
{
    auto *c = new TQNodeConnectionView(Rect(), this);
    c->setSourceNodeItemView(source);
    c->setTargetNodeItemView(target);
    c->setTargetNodeKey(key);
    myConnectionIndex.insert(connectionKey(source, target, key), c);
    myUnshownConnections.push_back(c);   // shown at the end of the tiling (showNewConnections)
    return c;
}

void TQNodeTreeView::showNewConnections(QSet<const View *> &used)
{
    // Showing a view asks the display server where the pointer is (for its enter and leave
    // events), a round trip that each tiling would wait for. So a new connection takes over a
    // shown one that no longer is and would go at once (no fade), as if made anew: on top.
    std::vector<TQNodeConnectionView *> spare;
    // With animations on, the old connections are to fade out, so none is reused. Views that are
    // being dragged or are the current drop target are left out too, as the drag still refers to
    // them.
    if (!(myAnimate && TQView::classAnimationsEnabled()))
        for (TQNodeConnectionView *c : nodeConnectionViews())
            if (!used.contains(c) && c->isVisible() && !c->isDragging() && c != myDropTarget && c != activeDragSourceView())
                spare.push_back(c);
    // The list is moved into guarded pointers and cleared first, so a connection that goes away
    // during the loop is skipped instead of used.
    const std::vector<QPointer<TQNodeConnectionView>> made(myUnshownConnections.begin(), myUnshownConnections.end());
    myUnshownConnections.clear();
    for (TQNodeConnectionView *c : made) {
        if (!c)
            continue;
        // Spares are used up first and the rest are shown as made: with three new connections and
        // two spares, two old views are reused and the third new one is shown.
        if (spare.empty()) {
            c->show();
            continue;
        }
        TQNodeConnectionView *reused = spare.back();
        spare.pop_back();
        // The index key is built from the view's ends and key, so the old entry has to go before
        // they change; afterwards it could not be found.
        forgetIndexed(reused);
        reused->setSourceNodeItemView(c->sourceNodeItemView());
        reused->setTargetNodeItemView(c->targetNodeItemView());
        reused->setTargetNodeKey(c->targetNodeKey());
        reused->raise();
        myConnectionIndex.insert(connectionKey(reused->sourceNodeItemView(), reused->targetNodeItemView(), reused->targetNodeKey()), reused);
        // used must follow the swap: tile() removes children that are not in it, so the reused
        // view has to be there, and the pointer of the view about to be deleted must not stay.
        used.insert(reused);
        used.remove(c);
        // Made in this tiling and never shown, so no event of its own is under way: it goes at
        // once. Taking it out of the window first (as deleteViewLater does) would walk the
        // window's whole focus chain.
        forgetIndexed(c);
        delete c;
    }
}

// Removes a view from the graph at once and deletes it later, from the event loop, so that an
// event still under way in the view can finish.
void TQNodeTreeView::deleteViewLater(View *view)
{
    myObsoleteViews.remove(view);
    forgetIndexed(view);
    view->hide();
    // Takes the view out of children(), so that scans such as nodeItemViews() no longer meet it
    // while its deletion is pending.
    view->setParent(nullptr);
    // A box whose node is being dragged out stays until its drag has ended.
    if (view == activeDragSourceView()) {
        // Tries again in a later turn for as long as the view is the drag source. The guarded
        // pointer covers the case that something else deletes the view in between.
        QPointer<View> keep(view);
        RunLoop::main().performAfterDelay(this, 0, [this, keep] {
            if (keep)
                deleteViewLater(keep);
        }, RunLoopModes::common());
        return;
    }
    view->deleteLater();
}

void TQNodeTreeView::removeObsoleteViews()
{
    // A copy, because deleteViewLater also removes from the set. The stored pointers are only
    // compared with the present children, so one whose view has already gone matches nothing and
    // is not followed.
    const QSet<const View *> obsolete = myObsoleteViews;
    myObsoleteViews.clear();
    for (const View *v : obsolete)
        for (QObject *child : children())
            if (child == v)
                deleteViewLater(static_cast<View *>(child));
}

// One full pass from node lists to views. The order matters: the index has to be current before
// the walk looks up views, the walk has to fill used before unused views are removed, and the
// layout comes last, on the boxes that remain.
void TQNodeTreeView::tile(QObject *)
{
    // Spans the whole pass, the layout included, so the walk and the placing of the boxes work
    // from the same answers of the model.
    const FactsScope facts(*this);
    setNeedsTile(false);
    myBoxesUpdatedInDrag.clear();   // boxes come and go here
    myNeighbours.clear();
    rebuildIndex();
    QSet<const View *> used;
    used.reserve(20);
    QSet<ManagedObjectID> visited;
    visited.reserve(10);
    myNewViews.clear();
    // A copy, so that a change to myRootNodes during the walk cannot invalidate the loop.
    const TQNodeItemList roots = myRootNodes;
    for (const TQNodeItemPtr &root : roots)
        createMissingViewsForItem(root, used, visited);
    showNewConnections(used);

    // A fade-out from an earlier pass is cut short and its views are removed now. Left among the
    // children, they would reach the loop below as unused views and start to fade again.
    if (myRemovalAnimation)
        myRemovalAnimation->stop();
    myRemovalAnimation.reset();
    removeObsoleteViews();

    QWidget *focus = window() ? window()->focusWidget() : nullptr;
    const bool workingInGraph = focus && (focus == this || isAncestorOf(focus));
    std::vector<ViewAnimationEntry> fadeOuts;
    // A copy, because deleteViewLater takes views out of children() while this loop runs.
    const QObjectList kids = children();
    for (QObject *child : kids) {
        auto *view = qobject_cast<View *>(child);
        if (!view || used.contains(view))
            continue;
        auto *box = qobject_cast<TQNodeItemView *>(view);
        // A node that lost its last connection while the user works in the graph stays as a
        // root; a deleted node never does.
        if (box && workingInGraph && focus != box && box->nodeItem() && box->nodeItem()->nodeIsValid()) {
            // This asks for another tiling, whose walk also starts from this node and makes its
            // connections again. Until then the box stays a child and is placed by the layout
            // below.
            insertObjectInRootNodesAtIndex(box->nodeItem(), qsizetype(myRootNodes.size()));
            continue;
        }
        // Comes before the ends are cleared, since the connection's index key is built from them.
        forgetIndexed(view);
        if (auto *c = qobject_cast<TQNodeConnectionView *>(view)) {
            c->setSourceNodeItemView(nullptr);
            c->setTargetNodeItemView(nullptr);
        }
        // A fading view stays a child until the animation ends, so it goes into myObsoleteViews,
        // which the lookups leave out; without animations it goes at once.
        if (myAnimate && TQView::classAnimationsEnabled()) {
            myObsoleteViews.insert(view);
            fadeOuts.push_back({view, std::nullopt, ViewAnimationEntry::Fade::Out});
        } else {
            deleteViewLater(view);
        }
    }
    if (!fadeOuts.empty()) {
        myRemovalAnimation = std::make_unique<ViewAnimation>(std::move(fadeOuts));
        myRemovalAnimation->setEndHandler([this] { removeObsoleteViews(); });
        myRemovalAnimation->start();
    }
    layoutSubviews();
    display();
}

// Lookups -------------------------------------------------------------------------------------

TQNodeTreeView::ConnectionKey TQNodeTreeView::connectionKey(const TQNodeItemView *source, const TQNodeItemView *target, const QString &key)
{
    return ConnectionKey{source, target, key};
}

void TQNodeTreeView::rebuildIndex()
{
    myBoxIndex.clear();
    myConnectionIndex.clear();
    const QObjectList kids = children();
    // An insertion replaces an earlier entry with the same key, so walking backwards leaves the
    // first child in the index, the one that a forward scan would return.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {   // the first match wins
        if (myObsoleteViews.contains(qobject_cast<View *>(*it)))
            continue;
        if (auto *box = qobject_cast<TQNodeItemView *>(*it); box && box->nodeItem())
            myBoxIndex.insert(box->nodeItem()->nodeIdentifer(), box);
        else if (auto *c = qobject_cast<TQNodeConnectionView *>(*it))
            myConnectionIndex.insert(connectionKey(c->sourceNodeItemView(), c->targetNodeItemView(), c->targetNodeKey()), c);
    }
}

// Call this while the view still has its node or its ends, as the key is worked out from them. The
// entry is removed only if it points to this very view, because another may have taken over the
// key.
void TQNodeTreeView::forgetIndexed(View *view)
{
    if (auto *box = qobject_cast<TQNodeItemView *>(view); box && box->nodeItem()) {
        if (myBoxIndex.value(box->nodeItem()->nodeIdentifer()) == box)
            myBoxIndex.remove(box->nodeItem()->nodeIdentifer());
    } else if (auto *c = qobject_cast<TQNodeConnectionView *>(view)) {
        const ConnectionKey key = connectionKey(c->sourceNodeItemView(), c->targetNodeItemView(), c->targetNodeKey());
        if (myConnectionIndex.value(key) == c)
            myConnectionIndex.remove(key);
    }
}

// Gives the boxes in child order, without those that are fading out. That order decides which box
// wins in nodeItemViewAtPoint and how boxes of one row are arranged by the stable sorts.
std::vector<TQNodeItemView *> TQNodeTreeView::nodeItemViews() const
{
    std::vector<TQNodeItemView *> boxes;
    for (QObject *child : children())
        if (auto *box = qobject_cast<TQNodeItemView *>(child); box && !myObsoleteViews.contains(box))
            boxes.push_back(box);
    return boxes;
}

std::vector<TQNodeConnectionView *> TQNodeTreeView::nodeConnectionViews() const
{
    std::vector<TQNodeConnectionView *> connections;
    for (QObject *child : children())
        if (auto *c = qobject_cast<TQNodeConnectionView *>(child); c && !myObsoleteViews.contains(c))
            connections.push_back(c);
    return connections;
}

TQNodeItemView *TQNodeTreeView::nodeItemViewWithNodeItem(const TQNodeItem *node) const
{
    if (!node)
        return nullptr;
    // The index answers as the scan would; a box whose node changed since is found by the scan.
    if (TQNodeItemView *box = myBoxIndex.value(node->nodeIdentifer()))
        if (box->nodeItem() && box->nodeItem()->isEqualToNode(*node) && !myObsoleteViews.contains(box))
            return box;
    for (TQNodeItemView *box : nodeItemViews())
        if (box->nodeItem() && box->nodeItem()->isEqualToNode(*node))
            return box;
    return nullptr;
}

// The point is in this view's coordinates, as hitTest expects a point in the superview of the box.
// Where boxes overlap, the first in child order is returned.
TQNodeItemView *TQNodeTreeView::nodeItemViewAtPoint(Point p) const
{
    for (TQNodeItemView *box : nodeItemViews())
        if (!box->isHidden() && box->hitTest(p))
            return box;
    return nullptr;
}

// Answers from the last layout, so after a change to the graph it describes the old arrangement
// until the next tiling. Rows can be negative, since inputs are numbered upwards from a root in
// row 0.
TQNodeItemView *TQNodeTreeView::nodeItemViewAtRowColumn(int row, unsigned column) const
{
    for (TQNodeItemView *box : nodeItemViews())
        if (box->row() == row && box->column() == column)
            return box;
    return nullptr;
}

// Either end may be null, and a null end matches only a connection that lacks that end too; this
// is how the view of an unconnected input is found again. The scan after the index covers
// connections whose ends have changed since they were entered.
TQNodeConnectionView *TQNodeTreeView::nodeConnectionViewWith(const TQNodeItemView *source, const TQNodeItemView *target,
                                                             const QString &key) const
{
    if (TQNodeConnectionView *c = myConnectionIndex.value(connectionKey(source, target, key)))
        if (c->sourceNodeItemView() == source && c->targetNodeItemView() == target && c->targetNodeKey() == key &&
            !myObsoleteViews.contains(c))
            return c;
    for (TQNodeConnectionView *c : nodeConnectionViews())
        if (c->sourceNodeItemView() == source && c->targetNodeItemView() == target && c->targetNodeKey() == key)
            return c;
    return nullptr;
}

// Groups the boxes by row, smallest row first. Empty rows leave no group: boxes in rows 0 and 2
// give two groups, so a group's index is not its row number.
std::vector<std::vector<TQNodeItemView *>> TQNodeTreeView::nodeViewRows() const
{
    std::vector<TQNodeItemView *> boxes = nodeItemViews();
    std::stable_sort(boxes.begin(), boxes.end(), [](const TQNodeItemView *a, const TQNodeItemView *b) { return a->compareRow(*b) < 0; });
    std::vector<std::vector<TQNodeItemView *>> rows;
    for (TQNodeItemView *box : boxes) {
        if (rows.empty() || rows.back().front()->row() != box->row())
            rows.emplace_back();
        rows.back().push_back(box);
    }
    return rows;
}

// Follows the order of the input keys and skips inputs without a box. A node that feeds two inputs
// of this box appears twice.
std::vector<TQNodeItemView *> TQNodeTreeView::viewsConnectedToInputsOfNodeItemView(const TQNodeItemView *view) const
{
    std::vector<TQNodeItemView *> boxes;
    const TQNodeItemPtr &node = view ? view->nodeItem() : nullptr;
    if (!node)
        return boxes;
    for (const TQNodeItemPtr &input : factsOf(node).inputs)
        if (TQNodeItemView *box = nodeItemViewWithNodeItem(input.get()))
            boxes.push_back(box);
    return boxes;
}

std::vector<TQNodeItemView *> TQNodeTreeView::viewsConnectedToOutputOfNodeItemView(const TQNodeItemView *view) const
{
    std::vector<TQNodeItemView *> boxes;
    const TQNodeItemPtr &node = view ? view->nodeItem() : nullptr;
    if (!node)
        return boxes;
    for (const TQNodeItemPtr &user : factsOf(node).users)
        if (TQNodeItemView *box = nodeItemViewWithNodeItem(user.get()))
            boxes.push_back(box);
    return boxes;
}

// Counts the steps of the longest way down through the users. If A is used by B and C, and C by D,
// the depth of A is 2; with D excluded it is 1, and a node without counted users has depth 0.
int TQNodeTreeView::generationDepthOfNodeItem(const TQNodeItem *node, const TQNodeItem *excluding) const
{
    // Depth first with the nodes on the current path, so that a damaged circle ends.
    QSet<ManagedObjectID> onPath;
    const std::function<int(const TQNodeItem *)> depth = [&](const TQNodeItem *n) -> int {
        if (!n || onPath.contains(n->nodeIdentifer()))
            return 0;
        onPath.insert(n->nodeIdentifer());
        // Minus one stands for no counted user, to tell it apart from a user whose own depth is 0:
        // the first case returns 0, the second 1 + 0 = 1.
        int deepest = -1;
        for (const TQNodeItemPtr &user : n->nodesConnectedToOutput())
            if (!excluding || !user->isEqualToNode(*excluding))
                if (!onPath.contains(user->nodeIdentifer()))
                    deepest = std::max(deepest, depth(user.get()));
        // The node leaves the path again, so that where branches join it is measured along each of
        // them; a lasting mark would cut the longer route short.
        onPath.remove(n->nodeIdentifer());
        return deepest < 0 ? 0 : 1 + deepest;
    };
    return depth(node);
}

// Layout --------------------------------------------------------------------------------------

void TQNodeTreeView::assignRows(TQNodeItemView *v, QSet<const TQNodeItemView *> &visited)
{
    // Marked before the recursion, so a circle of connections ends. The rows must have been reset
    // to 0 beforehand, because the test for inputs compares them.
    visited.insert(v);
    const auto *dropConnection = qobject_cast<const TQNodeConnectionView *>(myDropTarget.data());
    // Inputs belong above their user, in a smaller row: from a root in row 0 an input gets -1 and
    // its own input -2. An input that already stands higher is left where it is and is not walked
    // from here.
    for (TQNodeItemView *u : neighboursOf(v).inputs)
        if (u->row() >= v->row() && !visited.contains(u)) {
            // While a dragged node hovers over a connection, its two ends are set two rows apart
            // to show a free place: with the target in row 0 the source goes to -2, and row -1
            // stays open.
            const int gap = dropConnection && dropConnection->sourceNodeItemView() == u ? 2 : 1;
            u->setRow(v->row() - gap);
            assignRows(u, visited);
        }
    for (TQNodeItemView *w : neighboursOf(v).users)
        if (!visited.contains(w)) {
            const int gap = dropConnection && dropConnection->targetNodeItemView() == w ? 2 : 1;
            w->setRow(v->row() + gap);
            assignRows(w, visited);
        }
}

// The boxes a column pass has visited, in order, and for each cell the first visit that took
// it: "a box visited before V holds this cell" is then one lookup instead of a copied set.
struct TQNodeTreeView::ColumnPass {
    QHash<const TQNodeItemView *, int> order;
    QHash<quint64, int> firstInCell;
    // Packs a cell into one number, row in the upper half and column in the lower. The cast
    // through quint32 keeps a negative row from spilling over: row -1, column 2 gives
    // 0xFFFFFFFF00000002.
    static quint64 cell(int row, unsigned column) { return (quint64(quint32(row)) << 32) | column; }
    bool contains(const TQNodeItemView *v) const { return order.contains(v); }
    void visit(const TQNodeItemView *v)
    {
        // Visits are numbered from 0. The cell is recorded as the box stands now, so its row and
        // column must be set before the visit.
        const int n = int(order.size());
        order.insert(v, n);
        const quint64 c = cell(v->row(), v->column());
        if (!firstInCell.contains(c))
            firstInCell.insert(c, n);
    }
    // A free cell reads as INT_MAX and is below no limit. If visit 3 was the first in a cell, the
    // answer is false for before = 3 and true for before = 4; passing INT_MAX asks about any visit
    // so far.
    bool takenBefore(int row, unsigned column, int before) const { return firstInCell.value(cell(row, column), INT_MAX) < before; }
};

// Spreads the inputs of a box out to the right and returns the last column reached. The first
// input shares the column of its user, and the next starts one past the branch before it: if A
// takes columns 0 and 1 with its own inputs, its sibling B starts at 2.
unsigned TQNodeTreeView::assignColumns(TQNodeItemView *v, ColumnPass &pass)
{
    if (pass.contains(v))
        return v->column();
    // The boxes visited before this one, as they are now.
    const int before = int(pass.order.size());
    pass.visit(v);
    unsigned c = v->column();
    bool first = true;
    for (TQNodeItemView *u : neighboursOf(v).inputs) {
        if (pass.contains(u))
            continue;
        unsigned candidate = first ? c : c + 1;
        first = false;
        // Steps right past cells held by boxes visited before v. Cells taken within this branch
        // are not looked at; the caller sorts out such clashes at the end.
        while (pass.takenBefore(u->row(), candidate, before))
            ++candidate;
        u->setColumn(candidate);
        c = assignColumns(u, pass);
    }
    return c;
}

// assignRows and assignColumns hold the returned reference while they recurse and add entries. The
// container must therefore keep its elements in place on insertion, and must not be cleared during
// a pass.
const TQNodeTreeView::BoxNeighbours &TQNodeTreeView::neighboursOf(TQNodeItemView *view)
{
    auto it = myNeighbours.find(view);
    if (it == myNeighbours.end())
        it = myNeighbours.emplace(view, BoxNeighbours{viewsConnectedToInputsOfNodeItemView(view), viewsConnectedToOutputOfNodeItemView(view)}).first;
    return it->second;
}

// Sets the grid in three steps: rows by walking from the roots, columns from the bottom row up,
// then a last sweep that parts boxes sharing a cell. The frames are left to layoutSubviews.
void TQNodeTreeView::updateNodeViewRowAndColumnPositions()
{
    // Outside a drag the boxes and their nodes may have changed since the last pass.
    if (!myHoldsDragFacts)
        myNeighbours.clear();
    const std::vector<TQNodeItemView *> boxes = nodeItemViews();
    for (TQNodeItemView *b : boxes)
        b->setRow(0);
    QSet<const TQNodeItemView *> visited;
    visited.reserve(100);
    unsigned c = 0;
    for (const TQNodeItemPtr &root : myRootNodes) {
        TQNodeItemView *box = nodeItemViewWithNodeItem(root.get());
        // A root that was reached from an earlier root already has its row relative to that one
        // and keeps it.
        if (!box || visited.contains(box))
            continue;
        box->setColumn(c);
        assignRows(box, visited);
        unsigned largest = 0;
        for (const TQNodeItemView *b : visited)
            largest = std::max(largest, b->column());
        c = 1 + largest;
    }
    // Boxes that no root leads to start from the row 0 set above, if their node may be a root; the
    // others stay in row 0 unless one of these walks reaches them.
    for (TQNodeItemView *b : boxes)
        if (!visited.contains(b) && b->nodeItem() && b->nodeItem()->nodeCanBeRoot())
            assignRows(b, visited);

    std::vector<TQNodeItemView *> sorted = boxes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const TQNodeItemView *a, const TQNodeItemView *b) { return a->compareRow(*b) < 0; });
    ColumnPass pass;
    c = 0;
    // Bottom row first, so that a user has its column before its inputs are arranged above it.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        TQNodeItemView *box = *it;
        if (!pass.contains(box)) {
            // Example: a box in column 0 whose two inputs take columns 0 and 1 returns 1, so the
            // next box of its row is tried at column 1 and stays there if the cell is free.
            while (pass.takenBefore(box->row(), c, INT_MAX))
                ++c;
            box->setColumn(c);
        }
        // For a box already visited this returns the column it has, so c can move back to the
        // left; the loop above then steps over cells that are taken.
        c = assignColumns(box, pass);
    }

    // The column pass avoids only the cells of boxes it visited before the box it starts from,
    // so where the graph branches and joins again two boxes can end in one cell; the later of
    // them (by column, then by list order) moves right to the first free cell of its row.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TQNodeItemView *a, const TQNodeItemView *b) {
        return a->row() != b->row() ? a->row() < b->row() : a->column() < b->column();
    });
    QSet<quint64> taken;
    taken.reserve(qsizetype(sorted.size()));
    for (TQNodeItemView *box : sorted) {
        // A shift can pass itself on along the row: boxes at columns 1, 1 and 2 end at 1, 2 and 3,
        // because the second takes the cell the third had.
        unsigned column = box->column();
        while (taken.contains(ColumnPass::cell(box->row(), column)))
            ++column;
        box->setColumn(column);
        taken.insert(ColumnPass::cell(box->row(), column));
    }
    // The entries hold raw box pointers, so outside a drag they do not outlive the pass.
    if (!myHoldsDragFacts)
        myNeighbours.clear();
}

void TQNodeTreeView::layoutSubviews()
{
    const FactsScope facts(*this);
    updateNodeViewRowAndColumnPositions();
    // A finished animation is dropped, while a running one is kept and given the new targets
    // further down, so that boxes turn towards them from where they are.
    if (myFrameAnimation && !myFrameAnimation->isAnimating())
        myFrameAnimation.reset();

    const std::vector<std::vector<TQNodeItemView *>> rows = nodeViewRows();
    const int r0 = rows.empty() ? 0 : rows.front().front()->row();
    const bool animate = myAnimate && TQView::classAnimationsEnabled();
    std::vector<ViewAnimationEntry> entries;
    unsigned largestColumn = 0;
    for (const std::vector<TQNodeItemView *> &group : rows) {
        // Rows are counted from the smallest one, which may be negative: rows -2, -1 and 0 with a
        // height of 50 and a spacing of 20 come to y = 0, 70 and 140.
        const double y = (group.front()->row() - r0) * (mySpacing.height + myNodeSize.height);
        for (TQNodeItemView *box : group) {
            const double x = box->column() * (mySpacing.width + myNodeSize.width);
            const Rect target(x, y, myNodeSize.width, myNodeSize.height);
            largestColumn = std::max(largestColumn, box->column());
            // A box that already stands at its target gets no animation entry, so a layout that
            // moves nothing starts none.
            if (box->frame() != target) {
                if (animate && myNewViews.contains(box)) {
                    box->setFrame(target);
                    entries.push_back({box, std::nullopt, ViewAnimationEntry::Fade::In});
                    myNewViews.remove(box);
                } else if (animate) {
                    entries.push_back({box, target, ViewAnimationEntry::Fade::None});
                } else {
                    box->setFrame(target);
                    myNewViews.remove(box);
                }
            }
            // While a drag hovers the document holds still (its facts are held): a box updated
            // once in the drag shows its node as it is; only the drop's mark on its output moves.
            if (!myHoldsDragFacts) {
                box->updateFromNodeItem();
            } else if (myBoxesUpdatedInDrag.contains(box)) {
                box->updateOutputButton();
            } else {
                box->updateFromNodeItem();
                myBoxesUpdatedInDrag.insert(box);
            }
        }
    }
    myColumnCount = rows.empty() ? 0 : int(largestColumn) + 1;

    if (!entries.empty()) {
        if (myFrameAnimation) {
            // Equal entries are left alone, so a repeated layout with the same targets does not
            // disturb the movement under way.
            if (myFrameAnimation->viewAnimations() != entries)
                myFrameAnimation->setViewAnimations(std::move(entries));
        } else {
            myFrameAnimation = std::make_unique<ViewAnimation>(std::move(entries));
        }
        // Holding Shift during a layout makes its animation run with the slow duration.
        if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
            myFrameAnimation->setDurationSeconds(kTQNodeSlowAnimationSeconds);
        if (!myFrameAnimation->isAnimating())
            myFrameAnimation->start();
    }

    myContentSize = Size();
    // A column counts with its spacing, the last one too: three columns 60 wide with a spacing of
    // 20 make 240.
    if (myColumnCount > 0)
        myContentSize = Size(myColumnCount * (mySpacing.width + myNodeSize.width), double(rows.size()) * (mySpacing.height + myNodeSize.height));
    fitToVisibleArea();
}

// Takes the larger of content and visible area on each axis: content of 240 by 140 in a pane
// showing 300 by 100 gives 300 by 140. Without a superview the content size is used alone.
void TQNodeTreeView::fitToVisibleArea()
{
    Size size = myContentSize;
    if (View *sv = superview()) {
        const Rect visible = sv->visibleRect();
        size = Size(std::max(size.width, visible.width()), std::max(size.height, visible.height()));
    }
    if (size != frame().size)
        setFrameSize(size);
}

// Qt sends ParentAboutToChange while parentWidget() is still the old pane and ParentChange once it
// is the new one, so the filter moves along and the old pane's resizes no longer reach this view.
bool TQNodeTreeView::event(QEvent *event)
{
    // The pane around the graph grows and shrinks with its dividers: the graph fills what
    // shows of it at once, so the first row stays at the top and a click below the boxes
    // reaches empty space.
    if (event->type() == QEvent::ParentAboutToChange && parentWidget())
        parentWidget()->removeEventFilter(this);
    else if (event->type() == QEvent::ParentChange && parentWidget())
        parentWidget()->installEventFilter(this);
    return TQView::event(event);
}

bool TQNodeTreeView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitToVisibleArea();
    // The resize is only observed, not consumed: the result comes from the base class, so the pane
    // still handles its own event.
    return TQView::eventFilter(watched, event);
}

void TQNodeTreeView::drawRect(QPainter &painter, const Rect &dirty)
{
    painter.fillRect(dirty.toQRectF(), palette().color(QPalette::Base));
}

// Events and commands -------------------------------------------------------------------------

void TQNodeTreeView::mouseDown(const MouseEvent &)
{
    // Besides bringing the keys here, the focus makes tile() treat the user as working in the
    // graph, and boxes that lose their last connection then stay as roots.
    setFocus(Qt::MouseFocusReason);
    setSelectedNodes({});
}

bool TQNodeTreeView::keyDown(const KeyEvent &event)
{
    // If nothing takes the play command, the key goes on to the base class like others.
    if (event.keyCode == kTQSpaceKeyCode && sendCommand(kTQTogglePlayCommand, this, window()))
        return true;
    return TQView::keyDown(event);
}

bool TQNodeTreeView::doCommandBySelector(const QString &selector)
{
    return commandTable().perform(this, selector, this);
}

const CommandTable &TQNodeTreeView::commandTable() const
{
    // Built on the first call and shared by the views of this class; it holds member pointers
    // only, and the view to act on is given to perform().
    static const CommandTable table = CommandTable::of<TQNodeTreeView>({
        {"delete:", &TQNodeTreeView::deleteSelection},
        {"deleteBackward:", &TQNodeTreeView::deleteSelection},
        {"deleteForward:", &TQNodeTreeView::deleteSelection},
        {"copy:", &TQNodeTreeView::copy},
        {"zoomOutHorizontal:", &TQNodeTreeView::zoomOutHorizontal},
        {"zoomInHorizontal:", &TQNodeTreeView::zoomInHorizontal},
        {"zoomOutVertical:", &TQNodeTreeView::zoomOutVertical},
        {"zoomInVertical:", &TQNodeTreeView::zoomInVertical},
    });
    return table;
}

bool TQNodeTreeView::validateCommand(CommandItem &item)
{
    // Decided here without asking the delegate, by the same rule of exactly one node that copy()
    // applies, and the node must also offer a type to write.
    if (item.selector == QLatin1String("copy:")) {
        const TQNodeItemList &selected = selectedNodes();
        return selected.size() == 1 && !selected.front()->nodeWritablePasteboardTypes().isEmpty();
    }
    // The delegate may leave the question open with an empty optional, and the command is then
    // enabled, as it is without a delegate. It also gets the item's title to change.
    if (myDelegate)
        if (const std::optional<bool> answer = myDelegate->nodeTreeViewValidateCommand(*this, item.selector, &item.title))
            return *answer;
    return true;
}

void TQNodeTreeView::deleteSelection(QObject *)
{
    // A copy, since selectedNodes() returns a reference to the stored list, which can change while
    // the delegate deletes nodes.
    const TQNodeItemList nodes = selectedNodes();
    // The view deletes nothing itself: without a delegate, or when the delegate answers false, the
    // graph stays as it is and no tiling is asked for.
    if (myDelegate && myDelegate->nodeTreeViewDeleteNodes(*this, nodes))
        setNeedsTile(true);
}

void TQNodeTreeView::copy(QObject *)
{
    // The copied list holds the node pointer for as long as the reference taken from it below is
    // in use.
    const TQNodeItemList nodes = selectedNodes();
    if (nodes.size() != 1)
        return;
    TQNodeItem &node = *nodes.front();
    const QStringList types = node.nodeWritablePasteboardTypes();
    Pasteboard &pasteboard = Pasteboard::generalPasteboard();
    // The content for each type is fetched from the node through the callback; a refusal by the
    // clipboard is logged and has no other effect here.
    if (!tqWriteFlavoursToPasteboard(types, pasteboard, [&node](const QString &type) { return node.nodePasteboardFlavourForType(type); }))
        logWarning(QStringLiteral("The node could not be copied: the clipboard refused its content."));
}

} // namespace tq
