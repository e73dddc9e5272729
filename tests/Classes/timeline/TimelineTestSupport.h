#pragma once
// A timeline pane in a window of its own on a document made in the test, with a stand-in for
// the document window's controller and a selection manager of plain array controllers.
#include "Classes/canvas/CanvasTestSupport.h"
#include "Classes/model/ModelTestSupport.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Kit/LayerImages.h"
#include "Platform/Kit/TiledLayer.h"
#include "Platform/Kit/PixelCheck.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <QVBoxLayout>

namespace tq::test {

class FakeMainController : public QObject, public TQTimelineMainController {
public:
    explicit FakeMainController(ModelDocument &doc) : myDoc(doc) {}
    QObject *timelineDocument() const override { return document ? document : const_cast<FakeMainController *>(this); }
    ManagedObjectContext *timelineManagedObjectContext() const override { return myDoc.context.get(); }
    TQScene *timelineScene() const override { return sceneShown; }
    TQSelectionManaging *timelineSelectionManager() const override { return const_cast<TestSelectionManager *>(&selection); }
    int attributeMode() const override { return 0; }
    void resetCanvasAnimation() override { ++canvasResets; }
    void togglePlay(QObject *) override {}
    TestSelectionManager selection;
    TQScene *sceneShown = nullptr;
    QObject *document = nullptr;   // the sender of the document's notices and changes; this when null
    int canvasResets = 0;

private:
    ModelDocument &myDoc;
};

// Tiles fade on this clock; tests move it on.
struct FadeClock {
    FadeClock() { setLayerClock([this] { return now; }); }
    ~FadeClock() { setLayerClock({}); }
    double now = 1000;
};

// Presses at a window point, then makes each move and the release in turns of their own, all
// while the press is being handled (the tracking loops take them one by one). `beforeMove(i)`
// runs before move i (0: right after the press), `beforeRelease` after the last move.
inline void dragInWindow(QWidget *top, QPoint from, std::vector<QPoint> moves, Qt::KeyboardModifiers modifiers = {},
                         std::function<void()> beforeRelease = {}, std::function<void(size_t)> beforeMove = {})
{
    QWindow *w = top->windowHandle();
    const QPoint release = moves.empty() ? from : moves.back();
    auto step = std::make_shared<std::function<void(size_t)>>();
    *step = [=](size_t i) {
        if (beforeMove)
            beforeMove(i);
        if (i < moves.size()) {
            QMouseEvent move(QEvent::MouseMove, QPointF(moves[i]), QPointF(top->mapToGlobal(moves[i])), Qt::NoButton, Qt::LeftButton,
                             modifiers);
            QApplication::sendEvent(top, &move);
            QTimer::singleShot(0, top, [step, i] { (*step)(i + 1); });
            return;
        }
        if (beforeRelease)
            beforeRelease();
        QTest::mouseRelease(w, Qt::LeftButton, modifiers, release);
        *step = nullptr; // the chain ends; nothing holds itself
    };
    QTimer::singleShot(0, top, [step] { (*step)(0); });
    QTest::mousePress(w, Qt::LeftButton, modifiers, from);
    QTest::qWait(0);
}

struct TimelineWindow {
    explicit TimelineWindow(ModelDocument &document, QSize size = QSize(600, 300)) : doc(document), main(document)
    {
        main.sceneShown = doc.scene();
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        Error error;
        EXPECT_TRUE(controller.loadView(&window, &error)) << error.localizedDescription().toStdString();
        layout->addWidget(controller.view());
        controller.scrollView()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        controller.scrollView()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        controller.setup();
        controller.setMainController(&main);
        controller.setScene(doc.scene());
        settle();
    }
    ~TimelineWindow() { controller.cleanUp(); }
    TQTimelineView &view() { return *controller.timelineView(); }
    // The deferred update runs, layouts commit and every visible tile is drawn and faded in.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            ModelDocument::turn();
            Transaction::flush();
            // Zoomed far in, the view is millions of pixels wide, beyond what the raster engine
            // can address: then only the part in sight paints, as on screen.
            if (view().width() <= kMaximumLayerImageSide)
                view().grab();
            else
                controller.scrollView()->viewport()->grab();
            TiledLayer::waitUntilAllTilesDrawn();
            QCoreApplication::processEvents();
        }
        clock.now += 10;
    }
    QImage grab()
    {
        settle();
        return view().grab().toImage();
    }
    // Image pixel of a point in the view's (y-up) coordinates.
    QPoint pixel(double x, double y) { return QPoint(int(x), int(view().bounds().height() - y)); }
    std::shared_ptr<TQTimelineTrackLayer> row(int i) const
    {
        std::vector<TQTimelineTrackLayerRef> rows = controller.timelineView()->trackLayers();
        std::sort(rows.begin(), rows.end(), [](auto &a, auto &b) { return a->trackLayer() < b->trackLayer(); });
        return rows.at(size_t(i));
    }

    FadeClock clock;
    ModelDocument &doc;
    FakeMainController main;
    QWidget window;
    TQTimelineController controller;
};

} // namespace tq::test
