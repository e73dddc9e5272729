#pragma once
// Runs one effect graph pane of a document window: binds the graph's roots and selection to two
// array controllers of the window's selection (the clip tab: clips and clip effects; the track
// tab: tracks and track effects), re-tiles when the document's effects change, makes new nodes
// from drag pasteboards (a filter, an imported file, a pasted image or text), deletes effects
// and names the undo steps of the graph's edits. It is the graph view's delegate.
//
// On a document's will-reset it lets go of everything the graph shows; on did-reset it binds
// again.
#include "Classes/effectgraph/TQNodeItemProtocols.h"

#include <QObject>
#include <QPointer>
#include <functional>

namespace tq {

class ArrayController;
class TQNodeTreeView;
class TQScene;

// Converts lists of graphics (the controllers' selected objects) into lists of nodes and back.
inline const QString kTQGraphicsToNodeItemsTransformerName = QStringLiteral("TQGraphicsToNodeItems");
void tqRegisterGraphicsToNodeItemsTransformer();

// Filter names a drop may carry at most.
inline constexpr qsizetype kTQMaxDroppedFilterNames = 256;

// What the controller needs of its window.
struct TQEffectsGraphWindow {
    std::function<TQScene *()> scene;
    // The sender of the will-reset and did-reset notices.
    QObject *document = nullptr;
    // Ends editing in progress; false when it could not (then nothing is deleted).
    std::function<bool()> commitEditing;
};

class TQEffectsNodeViewController : public QObject, public TQNodeTreeViewDelegate {
    Q_OBJECT
public:
    TQEffectsNodeViewController(TQNodeTreeView *graph, TQEffectsGraphWindow window, ArrayController *rootGraphics,
                                ArrayController *graphicsAndFilters, QObject *parent = nullptr);
    ~TQEffectsNodeViewController() override;

    // The pasteboard types the graph takes, in order of preference.
    static QStringList dragTypes();
    TQNodeTreeView *graphView() const;
    TQScene *scene() const;

    void documentWillReset();
    void documentDidReset();
    void filtersDidChange();

    TQNodeItemPtr nodeTreeViewCreateNodeForPasteboard(TQNodeTreeView &view, const Pasteboard &pasteboard) override;
    void nodeTreeViewDidInsertNodeItem(TQNodeTreeView &view, const TQNodeItemPtr &node) override;
    void nodeTreeViewDidConnectItem(TQNodeTreeView &view, const TQNodeItemPtr &source, const QString &key, const TQNodeItemPtr &target) override;
    unsigned nodeTreeViewDragOperationForNodeItem(TQNodeTreeView &view, const TQNodeItemPtr &node, const DraggingInfo &info) override;
    bool nodeTreeViewDeleteNodes(TQNodeTreeView &view, const TQNodeItemList &nodes) override;
    UndoManager *undoManagerForNodeTreeView(TQNodeTreeView &view) override;
    std::optional<bool> nodeTreeViewValidateCommand(TQNodeTreeView &view, const QString &command, QString *title) override;

private:
    void bindGraph();
    void unbindGraph();
    void processChanges();

    QPointer<TQNodeTreeView> myGraph;
    TQEffectsGraphWindow myWindow;
    QPointer<ArrayController> myRootGraphics;
    QPointer<ArrayController> myGraphicsAndFilters;
};

} // namespace tq
