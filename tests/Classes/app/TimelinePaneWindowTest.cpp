// The timeline pane in the document window as the user resizes it: the window and the divider
// above the pane, with the rows laid out at once.
#include "AppTestSupport.h"

#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Kit/PixelCheck.h"
#include "Platform/Kit/RulerView.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Kit/Layer.h"

#include <QMainWindow>
#include <QSplitter>
#include <QSplitterHandle>

using namespace tq;
using namespace tq::test;

namespace {

// Checks, after a resize and before any edit, that the rows stand from the top and time 0 at
// the left margin, on screen: the view fills the scroll view, whose field around a document
// smaller than itself would show in the window's light grey.
void expectRowsFromTheTopLeft(TQTimelineView &view, const char *after)
{
    SCOPED_TRACE(after);
    endTurn();
    ClipView *clip = view.enclosingClipView();
    ASSERT_TRUE(clip);
    const Rect visible = clip->bounds();
    EXPECT_TRUE(view.frame().containsRect(visible)) << "the view fills the pane";
    EXPECT_DOUBLE_EQ(visible.minX(), view.frame().minX()) << "time 0 at the left margin";
    EXPECT_DOUBLE_EQ(visible.maxY(), view.frame().maxY()) << "the first row at the top";
    std::vector<TQTimelineTrackLayerRef> rows = view.trackLayers();
    ASSERT_FALSE(rows.empty());
    std::sort(rows.begin(), rows.end(), [](auto &a, auto &b) { return a->trackLayer() < b->trackLayer(); });
    EXPECT_DOUBLE_EQ(rows.front()->frame().maxY(), view.bounds().maxY() - kTQTimelineRowTopMargin);
    EXPECT_DOUBLE_EQ(view.visibleRect().minX(), 0);
    // The ruler's zero, where time 0 lies.
    if (RulerView *ruler = view.timeRuler()) {
        EXPECT_DOUBLE_EQ(ruler->originOffset(), view.xForTime(0));
    }

    // On screen: the pane's corners show the rows' dark ground, not the light field.
    QWidget *viewport = view.enclosingScrollView()->viewport();
    const QImage image = viewport->grab().toImage();
    const int w = image.width() - 1, h = image.height() - 1;
    const int grey = int(std::lround(255 * kTQTimelineContentGrey));
    std::vector<ExpectedPixel> corners;
    for (const QPoint p : {QPoint(2, 2), QPoint(w - 2, 2), QPoint(2, h - 2), QPoint(w - 2, h - 2)})
        corners.push_back({p.x(), p.y(), {grey, grey, grey, 255}});
    EXPECT_TRUE(pixelsMatch(image, corners, 12, QStringLiteral("timeline-after-%1").arg(QString::fromLatin1(after))));
}

TEST(TimelinePaneWindow, AResizeOfTheWindowOrTheDividerLaysTheRowsOutFromTheTopLeftAtOnce)
{
    Application app;
    TQMainWindowController *controller = app.open(makeSampleDocument(app.dir.filePath("sample.scenira")));
    ASSERT_TRUE(controller);
    QMainWindow *window = controller->window();
    auto *view = window->findChild<TQTimelineView *>();
    auto *split = window->findChild<QSplitter *>("topSplitView");
    ASSERT_TRUE(view && split);
    window->resize(900, 600);
    endTurn();

    window->resize(1300, 900);
    expectRowsFromTheTopLeft(*view, "a larger window");
    window->resize(1000, 700);
    expectRowsFromTheTopLeft(*view, "a smaller window");

    // The divider above the pane, dragged up by 200 points, then down by 100, with the mouse.
    QSplitterHandle *handle = split->handle(1);
    ASSERT_TRUE(handle);
    for (const int dy : {-200, 100}) {
        const QPoint from = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, dy)), QPointF(handle->mapToGlobal(from + QPoint(0, dy))), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(0, dy));
        expectRowsFromTheTopLeft(*view, dy < 0 ? "the divider dragged up" : "the divider dragged down");
    }
}

} // namespace
