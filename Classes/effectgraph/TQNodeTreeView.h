#pragma once
// The effect graph's canvas. Given root nodes, it shows every node reachable from them through
// inputs and outputs as a box (TQNodeItemView) and every input of a shown node as a connection
// (TQNodeConnectionView), in a grid of rows and columns computed from the connections: a node's
// inputs in the rows above it, its users below. It keeps its own selected-node list, mirrored
// by the boxes' states, and exposes both lists as the bindings "rootNodes" and "selectedNodes"
// (values: lists of TQNodeItemPtr). Every change re-tiles at the next run-loop turn: missing
// views are made, unneeded ones fade out, boxes move to their cells. Zoom changes the common
// box size; Delete and Copy go through the delegate; the space bar asks the window to play.
// It is also the drop destination for new nodes (TQNodeTreeViewDrops.cpp).
//
// Flipped (y down). Lookups skip views that are fading out. Main thread only.
#include "Classes/effectgraph/TQNodeGraphGeometry.h"
#include "Classes/effectgraph/TQNodeItemProtocols.h"
#include "Classes/views/TQView.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/ViewAnimation.h"

#include <QPointer>
#include <QSet>
#include "Platform/Base/RunLoop.h"

#include <QHash>
#include <memory>
#include <unordered_map>

namespace tq {

class NodeListEndpoint;
class TQNodeConnectionView;
class TQNodeItemView;
class ViewAnimation;

inline const QString kTQRootNodesBinding = QStringLiteral("rootNodes");
inline const QString kTQSelectedNodesBinding = QStringLiteral("selectedNodes");
inline const QString kTQTogglePlayCommand = QStringLiteral("togglePlay:");
// Frame moves run this long while Shift is held (slow motion to watch the layout).
inline constexpr double kTQNodeSlowAnimationSeconds = 5.0;
inline constexpr int kTQSpaceKeyCode = 49;

QVariantList tqVariantListFromNodes(const TQNodeItemList &nodes);
TQNodeItemList tqNodesFromVariantList(const QVariantList &list);

class TQNodeTreeView : public TQView, public TQNodeItemDraggingTarget, public CommandResponder {
    Q_OBJECT
public:
    explicit TQNodeTreeView(QWidget *parent = nullptr);
    explicit TQNodeTreeView(const Rect &frame, QWidget *parent = nullptr);
    ~TQNodeTreeView() override;

    bool isFlipped() const override { return true; }
    TQNodeTreeViewDelegate *delegate() const { return myDelegate; }
    void setDelegate(TQNodeTreeViewDelegate *delegate) { myDelegate = delegate; }

    // The root list. Setting an equal list does nothing; any other change re-tiles and turns
    // animation off until the current event is over. Never pushed to the bound object.
    const TQNodeItemList &rootNodes() const { return myRootNodes; }
    void setRootNodes(const TQNodeItemList &nodes);
    void insertObjectInRootNodesAtIndex(const TQNodeItemPtr &node, qsizetype index);
    void removeObjectFromRootNodesAtIndex(qsizetype index);

    // The selection: reading folds the boxes' states in first (never pushed); the setters set
    // every box's state and push the list to the bound object unless it is equal there.
    const TQNodeItemList &selectedNodes();
    void setSelectedNodes(const TQNodeItemList &nodes);
    void insertObjectInSelectedNodesAtIndex(const TQNodeItemPtr &node, qsizetype index);
    void removeObjectFromSelectedNodesAtIndex(qsizetype index);
    void syncSelectedNodesFromNodeItemViews();
    void syncNodeItemViewsFromSelectedNodes();
    void updateBindingsTargetForBinding(const QString &binding);

    Size nodeItemViewSize() const { return myNodeSize; }
    void setNodeItemViewSize(Size size);
    Size interNodeSpacing() const { return mySpacing; }
    void setInterNodeSpacing(Size spacing);

    // The zooming scroll view's commands, answered here.
    void zoomOutHorizontal(QObject *sender = nullptr);
    void zoomInHorizontal(QObject *sender = nullptr);
    void zoomOutVertical(QObject *sender = nullptr);
    void zoomInVertical(QObject *sender = nullptr);

    // One pending 0 s timer (default mode) coalesces every tiling request of an event.
    bool needsTile() const;
    void setNeedsTile(bool needed);
    void tile(QObject *sender = nullptr);
    void layoutSubviews();
    // At least as large as what shows of the graph, else as large as its boxes need.
    void fitToVisibleArea();
    void enableAnimations(QObject *sender = nullptr);
    // Off until the current event has been handled.
    void disableAnimations();
    bool animates() const { return myAnimate; }

    // Lookups (fading views skipped).
    std::vector<TQNodeItemView *> nodeItemViews() const;
    std::vector<TQNodeConnectionView *> nodeConnectionViews() const;
    TQNodeItemView *nodeItemViewWithNodeItem(const TQNodeItem *node) const;
    TQNodeItemView *nodeItemViewAtPoint(Point p) const;
    TQNodeItemView *nodeItemViewAtRowColumn(int row, unsigned column) const;
    TQNodeConnectionView *nodeConnectionViewWith(const TQNodeItemView *source, const TQNodeItemView *target, const QString &key) const;
    std::vector<std::vector<TQNodeItemView *>> nodeViewRows() const;
    std::vector<TQNodeItemView *> viewsConnectedToInputsOfNodeItemView(const TQNodeItemView *view) const;
    std::vector<TQNodeItemView *> viewsConnectedToOutputOfNodeItemView(const TQNodeItemView *view) const;
    int generationDepthOfNodeItem(const TQNodeItem *node, const TQNodeItem *excluding) const;
    int columnCount() const { return myColumnCount; }

    // What a node answers of its inputs and users, asked once per node while the graph tiles
    // or lays out (the model does not change meanwhile), else asked afresh.
    struct NodeFacts {
        QStringList inputKeys;
        TQNodeItemList inputs;   // per key, null when unconnected
        TQNodeItemList users;
    };
    const NodeFacts &factsOf(const TQNodeItemPtr &node) const;

    // A press on empty space (or on a curve): the selection becomes empty.
    void mouseDownOnEmptySpace(const MouseEvent &event) { mouseDown(event); }

    // Commands.
    void deleteSelection(QObject *sender = nullptr);
    void copy(QObject *sender = nullptr);
    const CommandTable &commandTable() const override;
    bool validateCommand(CommandItem &item) override;

    // Drops (TQNodeTreeViewDrops.cpp).
    TQNodeItemPtr draggedNodeItem() const { return myDraggedNode; }
    View *draggingTarget() const { return myDropTarget; }
    bool isGroupingUndo() const { return myIsGroupingUndo; }
    // The drag's last place in the graph's coordinates.
    Point lastDraggingLocation() const { return myLastDragLocation; }
    unsigned draggingEntered(const DraggingInfo &info) override;
    unsigned draggingUpdated(const DraggingInfo &info) override;
    void draggingExited() override;
    bool performDragOperation(const DraggingInfo &info) override;
    bool insertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info) override;
    bool canInsertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info) override;

    // The animations (tests step them), and the views fading out.
    ViewAnimation *frameAnimation() const { return myFrameAnimation.get(); }
    ViewAnimation *removalAnimation() const { return myRemovalAnimation.get(); }
    bool isObsolete(const View *view) const { return myObsoleteViews.contains(view); }

    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QVariant &value, const QString &key) override;
    // Binds "rootNodes" or "selectedNodes" to a key path whose value the transformer turns
    // into a list of nodes (and back, for the selection).
    bool bindNodes(const QString &binding, Object *observable, const QString &keyPath, const QString &transformerName);

protected:
    void mouseDown(const MouseEvent &event) override;
    bool keyDown(const KeyEvent &event) override;
    bool doCommandBySelector(const QString &selector) override;
    bool acceptsFirstResponder() const override { return true; }
    void drawRect(QPainter &painter, const Rect &dirty) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    friend class NodeListEndpoint;
    void init();
    TQNodeItemView *createMissingViewsForItem(const TQNodeItemPtr &node, QSet<const View *> &used, QSet<ManagedObjectID> &visited);
    // A connection view made for a tiling, shown at its end by showNewConnections (which may
    // hand its place to a view of a connection that no longer is).
    TQNodeConnectionView *newConnectionView(TQNodeItemView *source, TQNodeItemView *target, const QString &key);
    void showNewConnections(QSet<const View *> &used);
    void updateNodeViewRowAndColumnPositions();
    // The boxes a box's inputs and users show in, found once per rows-and-columns pass (and
    // once per drag while its facts are held): the passes visit each box more than once.
    struct BoxNeighbours {
        std::vector<TQNodeItemView *> inputs;
        std::vector<TQNodeItemView *> users;
    };
    const BoxNeighbours &neighboursOf(TQNodeItemView *view);
    void assignRows(TQNodeItemView *view, QSet<const TQNodeItemView *> &visited);
    struct ColumnPass;
    unsigned assignColumns(TQNodeItemView *view, ColumnPass &pass);
    void announce(const QString &key, const std::function<void()> &change);
    // A connection view's index key: its two boxes and the input key.
    struct ConnectionKey {
        const TQNodeItemView *source = nullptr;
        const TQNodeItemView *target = nullptr;
        QString key;
        bool operator==(const ConnectionKey &) const = default;
    };
    friend size_t qHash(const ConnectionKey &k, size_t seed) { return qHashMulti(seed, k.source, k.target, k.key); }
    static ConnectionKey connectionKey(const TQNodeItemView *source, const TQNodeItemView *target, const QString &key);
    void rebuildIndex();
    void forgetIndexed(View *view);
    void removeObsoleteViews();
    void deleteViewLater(View *view);
    bool dragIsRefused(const DraggingInfo &info) const;
    View *dropTargetAt(Point p) const;
    void closeUndoGroup(bool undo);
    void holdFactsDuringDrag(bool hold);

    TQNodeItemList myRootNodes;
    TQNodeItemList mySelectedNodes;
    int mySelectionSyncDepth = 0;
    Size myNodeSize = kTQNodeBoxDefaultSize;
    Size mySpacing = kTQNodeSpacingDefault;
    QSet<TQNodeItemView *> myNewViews;
    std::vector<TQNodeConnectionView *> myUnshownConnections;
    QSet<const View *> myObsoleteViews;
    // Lookup indexes (the lookups check every hit, so a stale entry only costs a scan).
    QHash<ManagedObjectID, TQNodeItemView *> myBoxIndex;
    QHash<ConnectionKey, TQNodeConnectionView *> myConnectionIndex;
    // The facts of one tiling or layout pass (FactsScope).
    class FactsScope;
    mutable QHash<ManagedObjectID, NodeFacts> myFacts;
    mutable NodeFacts myUncachedFacts;
    int myFactsDepth = 0;
    bool myHoldsDragFacts = false;
    // The boxes updated from their nodes since the drag's facts were held (see layoutSubviews).
    QSet<const TQNodeItemView *> myBoxesUpdatedInDrag;
    // neighboursOf's answers (a node-based map: an answer stays put while others are added).
    std::unordered_map<const TQNodeItemView *, BoxNeighbours> myNeighbours;
    TQNodeTreeViewDelegate *myDelegate = nullptr;
    TQNodeItemPtr myDraggedNode;
    QPointer<View> myDropTarget;
    PerformId myTilePerform = 0;
    PerformId myEnablePerform = 0;
    QHash<QString, NodeListEndpoint *> myEndpoints;
    std::unique_ptr<ViewAnimation> myFrameAnimation;
    std::unique_ptr<ViewAnimation> myRemovalAnimation;
    bool myAnimate = true;
    bool myIsGroupingUndo = false;
    QPointer<UndoManager> myDragUndoManager; // the drag's group's, and its level once open
    int myDragUndoLevel = 0;
    int myBindingUpdateDepth = 0;
    int myColumnCount = 0;
    Size myContentSize;
    Point myLastDragLocation;
};

} // namespace tq
