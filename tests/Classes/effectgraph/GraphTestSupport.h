/*
 * Gives the graph tests a live window: three registered filters, a model document, and a tree view
 * whose delegate makes nodes in that document and records the calls it gets. A test creates
 * graphics with the helpers, connects them through their nodes, then hands the roots to `show`,
 * which lays the boxes out at once so that their places can be read on the next line. The
 * document, the view and the delegate share one undo manager, so edits made through the graph land
 * in the stack that the tests count.
 */
#pragma once
// A document of clips and filters, and a shown graph view over it with a delegate that makes
// filter nodes from the test's pasteboards and records what the graph tells it.
#include "Classes/effectgraph/TQNodeConnectionView.h"
#include "Classes/effectgraph/TQNodeItemView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Classes/model/ModelTestSupport.h"
#include "Classes/model/TQGraphicNodeItem.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/PixelCheck.h"

#include <QMimeData>
#include <QTest>
#include <QTimer>

namespace tq::test {

// Node input keys carry the `ciFilter.` prefix, while the filters below declare the bare name:
// `inputMaskImage` there is `ciFilter.inputMaskImage` here.
inline const QString kGraphImage = QStringLiteral("ciFilter.inputImage");
inline const QString kGraphBackground = QStringLiteral("ciFilter.inputBackgroundImage");
inline const QString kGraphMask = QStringLiteral("ciFilter.inputMaskImage");

// Registers the filters during static initialisation. The variable is inline, so this runs once
// for the program even when several test sources include the header; the returned value only gives
// the initialiser something to store.
inline const bool registeredGraphFilters = [] {
    FilterBuilder("GraphTestEffect", "Graph Effect", {kCICategoryStylize})
        .image(kCIInputImageKey)
        .output([](const Filter &f) { return f.imageValue(kCIInputImageKey); });
    // Three image inputs give a node with three knobs. A generator, below, has none, which is what
    // lets it stand as a root.
    FilterBuilder("GraphTestBlend", "Graph Blend", {kCICategoryCompositeOperation})
        .image(kCIInputImageKey)
        .image(kCIInputBackgroundImageKey)
        .image("inputMaskImage")
        .output([](const Filter &f) { return f.imageValue(kCIInputBackgroundImageKey); });
    FilterBuilder("GraphTestGenerator", "Graph Generator", {kCICategoryGenerator})
        .output([](const Filter &) { return Image::constantColor(RGBA{0, 0, 1, 1}); });
    return true;
}();

struct RecordingDelegate : TQNodeTreeViewDelegate {
    // Not owned, and needed before the first drag or undo request; `GraphWindow` sets it before it
    // installs the delegate.
    ModelDocument *doc = nullptr;
    std::vector<TQNodeItemList> deletions;
    int inserted = 0, connected = 0;
    TQNodeItemPtr nodeTreeViewCreateNodeForPasteboard(TQNodeTreeView &, const Pasteboard &pasteboard) override
    {
        // Only the first name on the pasteboard becomes a node, and a missing or empty list gives
        // none. Each call adds a new filter to the document, so a drag that is given up has
        // something to take back.
        const std::optional<QStringList> names = pasteboard.stringListForType(TQFilterNamesPboardType);
        if (!names || names->isEmpty())
            return nullptr;
        return TQGraphicNodeItem::nodeForGraphic(doc->filter(names->front()));
    }
    void nodeTreeViewDidInsertNodeItem(TQNodeTreeView &, const TQNodeItemPtr &) override { ++inserted; }
    void nodeTreeViewDidConnectItem(TQNodeTreeView &, const TQNodeItemPtr &, const QString &, const TQNodeItemPtr &) override { ++connected; }
    unsigned nodeTreeViewDragOperationForNodeItem(TQNodeTreeView &, const TQNodeItemPtr &, const DraggingInfo &) override
    {
        return kDragOperationCopy;
    }
    bool nodeTreeViewDeleteNodes(TQNodeTreeView &, const TQNodeItemList &nodes) override
    {
        deletions.push_back(nodes);
        // An empty list is recorded as well but answered with false, as nothing was deleted.
        return !nodes.empty();
    }
    UndoManager *undoManagerForNodeTreeView(TQNodeTreeView &) override { return &doc->undo; }
};

// The graph view filling a shown window, animations off unless a test turns them on.
struct GraphWindow {
    explicit GraphWindow(bool animations = false)
    {
        // The switch is shared by all views of the class, so it is set before the tree exists and
        // put back to true in the destructor.
        TQView::setClassAnimationsEnabled(animations);
        window.setFlipped(true);
        tree = new TQNodeTreeView(Rect(0, 0, 800, 600), &window);
        delegate.doc = &doc;
        tree->setDelegate(&delegate);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Makes the window the key window; other tests' windows on the display may take it back,
    // so it is asked again until it holds.
    static bool activate(QWidget &w)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            w.activateWindow();
            w.raise();
            if (QTest::qWaitForWindowActive(&w, 1000))
                return true;
        }
        return false;
    }
    ~GraphWindow()
    {
        // Members die in reverse order, the delegate before the window that owns the tree. The
        // tree is therefore detached and deleted here, while its delegate and document still live.
        tree->setDelegate(nullptr);
        delete tree;
        TQView::setClassAnimationsEnabled(true);
    }
    // Two calls for one graphic may give different objects, so tests compare nodes with
    // `isEqualToNode` and not by pointer.
    TQNodeItemPtr node(TQGraphic *g) { return TQGraphicNodeItem::nodeForGraphic(g); }
    TQImage *clip(const QString &name) { return doc.image(track, 0, 10, name); }
    // A filter whose main input is `parent`.
    TQImageFilter *effect(const QString &filterName, TQGraphic *parent, const QString &name = {})
    {
        TQImageFilter *f = doc.filter(filterName);
        if (!name.isEmpty())
            f->setName(name);
        // A null parent leaves the filter loose, without a connected input.
        if (parent)
            node(f)->connectNodeToInputKey(node(parent).get(), node(f)->nodeMainInputKey());
        return f;
    }
    void show(std::initializer_list<TQGraphic *> roots)
    {
        TQNodeItemList nodes;
        for (TQGraphic *g : roots)
            nodes.push_back(node(g));
        tree->setRootNodes(nodes);
        // Setting roots only asks for a later tiling; running it here puts the boxes in place
        // before the test reads them.
        tree->tile();
    }
    TQNodeItemView *box(TQGraphic *g) { return tree->nodeItemViewWithNodeItem(node(g).get()); }
    // The drag's pasteboard of one filter name.
    static std::unique_ptr<QMimeData> filterDrag(const QString &filterName)
    {
        Pasteboard pasteboard;
        EXPECT_TRUE(pasteboard.declareTypes({TQFilterNamesPboardType}));
        EXPECT_TRUE(pasteboard.setPropertyList(QVariantList{filterName}, TQFilterNamesPboardType));
        // The caller owns the data and must keep it alive as long as a `DraggingInfo` made from
        // its raw pointer is in use.
        return std::unique_ptr<QMimeData>(pasteboard.takeMimeData());
    }

    // Declared first because `track` is initialised from it.
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    View window{Rect(0, 0, 800, 600)};
    TQNodeTreeView *tree = nullptr;
    RecordingDelegate delegate;
};

} // namespace tq::test
