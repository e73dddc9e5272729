// The track header column beside the rows (layouts, names, scrolling with the rows, renaming
// as one undo step, cursors, the attribute pop-up) and the compositing-filter picker that its
// filter icon opens, with the canvas following the filter chosen.
#include "TimelineTestSupport.h"

#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQFilterInfo.h"
#include "Classes/timeline/TQTimelineFilterSelectionWindowController.h"
#include "Classes/timeline/TQTimelineHeaderView.h"
#include "Classes/timeline/TQTimelineTrackHeaderLayer.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Kit/Animation.h"
#include "Platform/Kit/ContextMenu.h"
#include "Platform/Kit/FieldEditor.h"
#include "Platform/Kit/ScrollView.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMainWindow>
#include <QToolTip>
#include <map>
#include <QMenu>
#include <QTimer>
#include <QCoreApplication>
#include <gtest/gtest.h>

namespace tq {
namespace {

using test::ModelDocument;
using test::PictureImage;
using test::TimelineWindow;

// The literal is read as UTF-8 and looked up through tq_translateString, so the titles expected
// below follow the language the tests run in.
QString tr(const char *english) { return tq_translateString(QString::fromUtf8(english)); }

// Dereferences the controller's header view without a check, so the window has to have built it.
// The reference is good for as long as w is.
TQTimelineHeaderView &column(TimelineWindow &w) { return *w.controller.timelineHeaderView(); }

// Finds the header by the identity of the row layer it heads, not by index or title. A row without
// a header gives null, which the test for a removed track relies on; callers that go on to use the
// header need its row to be in the view.
std::shared_ptr<TQTimelineTrackHeaderLayer> headerOf(TimelineWindow &w, const std::shared_ptr<TQTimelineTrackLayer> &row)
{
    for (const auto &header : column(w).trackHeaderLayers())
        if (header->trackLayer() == row)
            return header;
    return nullptr;
}

// A point of a header's sublayer in the column's widget coordinates.
QPoint widgetPointOf(TimelineWindow &w, const Layer &sublayer)
{
    // The sublayer's bounds go to the column's root layer first and from there to widget pixels,
    // so the nesting inside the header does not matter. The centre is rounded to a whole pixel.
    // The point is good for the present layout and scroll position only, so take it again after
    // either changes.
    TQTimelineHeaderView &c = column(w);
    const Rect r = sublayer.convertRectToLayer(sublayer.bounds(), c.rootLayer().get());
    return c.convertPointToWidget(Point(r.midX(), r.midY())).toPoint();
}

// Ends the turn and waits until its undo group has closed (a loaded machine may need longer).
void endTurn(ModelDocument &doc)
{
    // The turn comes first, since the undo group opened by a change stays open until its turn
    // ends. Counting undo steps or undoing before the level is back at 0 would meet a half-open
    // group. Running past the 5 seconds fails the test but lets it go on.
    ModelDocument::turn();
    EXPECT_TRUE(QTest::qWaitFor([&] { return doc.undo.groupingLevel() == 0; }, 5000));
}

// A click whose press the timeline may track until the button goes up: the release is queued first.
void click(QWidget *widget, QPoint point)
{
    // A press that is tracked runs its own event loop and does not return until the button is up,
    // so a release sent after mousePress would come too late. Queued beforehand, it is delivered
    // inside that loop.
    QTimer::singleShot(0, widget, [widget, point] { QTest::mouseRelease(widget, Qt::LeftButton, {}, point); });
    QTest::mousePress(widget, Qt::LeftButton, {}, point);
    // When nothing tracked the press, the queued release is still waiting here; this delivers it
    // before the caller looks at the result.
    QTest::qWait(0);
}

// A double click with timestamps of its own; the first press may be tracked by the timeline.
void doubleClick(QWidget *widget, QPoint point)
{
    // Static, so it runs on through all calls. Each double click starts 10,000 ms after the one
    // before, far enough apart that two in a row do not join into a longer series of clicks.
    static quint64 clock = 1'000'000;
    clock += 10'000;
    const auto send = [widget, point](QEvent::Type type, quint64 at) {
        // Qt reports the buttons down after the event: the left one with a press, none with the
        // release that lets it go.
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, QPointF(point), QPointF(widget->mapToGlobal(point)), Qt::LeftButton, held, Qt::NoModifier);
        event.setTimestamp(at);
        QApplication::sendEvent(widget, &event);
    };
    const quint64 t0 = clock;
    QTimer::singleShot(0, widget, [send, t0] { send(QEvent::MouseButtonRelease, t0 + 10); });
    // With t0 = 1,010,000 in the first call, the press comes at 1,010,000, its release at
    // 1,010,010, the second press at 1,010,050 and its release at 1,010,060. Both presses are sent
    // as plain presses, as sendEvent makes no double click event of them: the receiver has to
    // recognise the pair itself.
    send(QEvent::MouseButtonPress, t0);
    QTest::qWait(0);
    send(QEvent::MouseButtonPress, t0 + 50);
    send(QEvent::MouseButtonRelease, t0 + 60);
}

// Frames go through position and bounds: equal up to rounding.
::testing::AssertionResult sameRect(const Rect &a, const Rect &b)
{
    // A frame read back is worked out from the centre and the size, so a height such as 1.1 * 13
    // can return with its last bits changed. The tolerance covers that and no visible shift.
    const double e = 1e-9;
    if (std::abs(a.minX() - b.minX()) < e && std::abs(a.minY() - b.minY()) < e && std::abs(a.width() - b.width()) < e && std::abs(a.height() - b.height()) < e)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << stringFromRect(a).toStdString() << " is not " << stringFromRect(b).toStdString();
}

TEST(TimelineTrackHeader, LaysOutTitleIconNameAndAttributeByTheHeadersSize)
{
    // The y axis points up. With m = 60, 30 and 15 the title stands m / 8 below the top: 7.5, 3.75
    // and 1.875. The icon is 0.8 m wide (48, 24, 12) with m / 10 below it, and 21 points lie
    // between it and the right edge. The filter name starts 21 points left of the icon and runs to
    // the edge: 131 − 21 = 110, and 110 + 90 = 200. The title keeps 4 points on either side: 200 −
    // 8 = 192.
    const struct {
        Size size;
        bool attributes;
        TQHeaderFontSizes fonts;
        Rect title, icon, filterName, attribute;
    } cases[] = {
        // m = min(60, 66.7): the large fonts; the title 20 high, the icon 48 wide at 200 − 48 − 21.
        {{200, 60}, false, kTQHeaderLargeFonts, {4, 32.5, 192, 20}, {131, 6, 48, 48}, {110, 6, 90, 1.1 * 13}, {0, 0, 200, 0}},
        // The upper half for title and icon (m = 30), a 20-point pop-up centred at y = 15, 16 in.
        {{200, 60}, true, kTQHeaderMediumFonts, {4, 60 - 16 - 3.75, 192, 16}, {155, 33, 24, 24}, {134, 33, 66, 1.1 * 11}, {16, 5, 168, 20}},
        // m = 15 < 20: the small fonts.
        {{200, 15}, false, kTQHeaderSmallFonts, {4, 15 - 12 - 1.875, 192, 12}, {167, 1.5, 12, 12}, {146, 1.5, 54, 1.1 * 1}, {0, 0, 200, 0}},
    };
    for (const auto &c : cases) {
        auto row = TQTimelineTrackLayer::layer();
        row->setAttributeValuesVisible(c.attributes);
        auto header = TQTimelineTrackHeaderLayer::layer();
        header->setTrackLayer(row);
        header->setFrame(Rect(Point(0, 0), c.size));
        // The header stands in no view here, so the layout is asked for directly, after the row
        // and the frame it depends on are set.
        header->layoutSublayers();
        const QString what = QStringLiteral("%1 x %2%3").arg(c.size.width).arg(c.size.height).arg(c.attributes ? " with attributes" : "");
        EXPECT_EQ(header->titleLayer()->fontSize(), c.fonts.title) << what.toStdString();
        EXPECT_EQ(header->compositingFilterTitleLayer()->fontSize(), c.fonts.filterName) << what.toStdString();
        EXPECT_EQ(header->attributeLayer()->fontSize(), c.fonts.attribute) << what.toStdString();
        EXPECT_TRUE(sameRect(header->titleLayer()->frame(), c.title)) << what.toStdString();
        EXPECT_TRUE(sameRect(header->compositingFilterImageLayer()->frame(), c.icon)) << what.toStdString();
        EXPECT_TRUE(sameRect(header->compositingFilterTitleLayer()->frame(), c.filterName)) << what.toStdString();
        EXPECT_TRUE(sameRect(header->attributeLayer()->frame(), c.attribute)) << what.toStdString();
        // A hidden attribute still has its frame checked above: full width and no height.
        EXPECT_EQ(header->attributeLayer()->isHidden(), !c.attributes) << what.toStdString();
    }
}

// Two tracks cover both sides of each fallback: one has a name and no filter, the other a filter
// and no name. The headers are compared with the rows' own layers rather than with fixed numbers,
// then the model is changed to see the headers follow.
TEST(TimelineHeaderColumn, HeadsEveryRowWithItsTitleFilterAndAttributeAndFollowsTheRows)
{
    ModelDocument doc;
    doc.scene()->setDuration(30);
    TQGraphicsTrack *named = doc.track(0);
    named->setName(QStringLiteral("Voices"));
    TQGraphicsTrack *plain = doc.track(1);
    plain->setCompositeFilterName(QStringLiteral("CIMultiplyCompositing"));
    TimelineWindow w(doc);
    w.grab();
    TQTimelineHeaderView &c = column(w);
    ASSERT_EQ(c.trackHeaderLayers().size(), 2u);
    EXPECT_EQ(c.rootLayer()->backgroundColor(), w.view().contentLayer()->backgroundColor());

    const struct {
        int row;
        QString title, filter;
    } expected[] = {
        {0, QStringLiteral("Voices"), kTQDefaultCompositeFilterName},
        {1, tr("Untitled Track"), QStringLiteral("CIMultiplyCompositing")},
    };
    // An unnamed track shows the placeholder title, and a track without a filter shows the default
    // filter's name, although the model holds neither.
    for (const auto &e : expected) {
        const auto row = w.row(e.row);
        const auto header = headerOf(w, row);
        ASSERT_TRUE(header) << e.row;
        EXPECT_EQ(header->titleLayer()->string(), e.title);
        EXPECT_EQ(header->compositingFilterTitleLayer()->string(), Filter::localizedNameForFilterName(e.filter));
        EXPECT_FALSE(header->compositingFilterImageLayer()->contents().isNull()) << "the filter's icon";
        EXPECT_EQ(header->attributeLayer()->string(), tr("No Attribute"));
        // Level with its row, as wide as the column.
        EXPECT_EQ(header->frame().minY(), row->frame().minY());
        EXPECT_EQ(header->frame().height(), row->frame().height());
        EXPECT_EQ(header->frame().width(), c.bounds().width());
        EXPECT_EQ(header->backgroundColor(), row->backgroundColor());
    }
    // The selected row's look reaches its header.
    const auto first = w.row(0);
    w.view().setSelectedTracks({first->track()});
    ASSERT_TRUE(first->isSelected());
    // No grab lies between the selection and these reads, so the look has to reach the header with
    // the selection itself, not with the next drawing.
    EXPECT_EQ(headerOf(w, first)->borderColor(), trackLookSelected().border);
    EXPECT_EQ(headerOf(w, first)->borderWidth(), trackLookSelected().borderWidth);

    // Level with the timeline view in height and place.
    EXPECT_EQ(c.frame().height(), w.view().frame().height());
    EXPECT_EQ(c.mapTo(&w.window, QPoint(0, 0)).y(), w.view().mapTo(&w.window, QPoint(0, 0)).y());

    // A rename, a new filter and a removed track reach the headers.
    named->setName(QStringLiteral("Music"));
    // An empty name means no filter of the track's own, so the header has to fall back to the
    // default filter's name.
    plain->setCompositeFilterName(QString());
    w.grab();
    EXPECT_EQ(headerOf(w, w.row(0))->titleLayer()->string(), QStringLiteral("Music"));
    EXPECT_EQ(headerOf(w, w.row(1))->compositingFilterTitleLayer()->string(), Filter::localizedNameForFilterName(kTQDefaultCompositeFilterName));
    // Holding the row keeps the layer alive after its track is deleted, so the search below asks
    // for the very same layer and cannot match a new one at its address.
    const auto gone = w.row(1);
    doc.context->deleteObject(plain);
    doc.context->processPendingChanges();
    w.grab();
    EXPECT_EQ(c.trackHeaderLayers().size(), 1u);
    EXPECT_FALSE(headerOf(w, gone));
}

// Scrolls the rows and expects the headers to follow, then the other way round, and repeats it
// once the scroll view has given up room to a scroll bar and a ruler.
TEST(TimelineHeaderColumn, ScrollingEitherPaneScrollsTheOtherToTheSameY)
{
    ModelDocument doc;
    for (int i = 0; i < 12; ++i)
        doc.track(float(i));
    TimelineWindow w(doc);
    w.grab();
    ClipView *rows = w.view().enclosingClipView();
    ClipView *headers = column(w).enclosingClipView();
    // The targets below go down to 150. With 200 points to spare none of them is cut off at the
    // end of the range, so the offsets can be compared exactly.
    ASSERT_GT(w.view().frame().height(), rows->bounds().height() + 200) << "tall enough to scroll";
    for (const double y : {150.0, 0.0}) {
        rows->scrollToPoint(Point(rows->bounds().minX(), y));
        EXPECT_EQ(rows->bounds().minY(), y);
        EXPECT_EQ(headers->bounds().minY(), y);
    }
    headers->scrollToPoint(Point(0, 40));
    EXPECT_EQ(rows->bounds().minY(), 40);
    EXPECT_EQ(headers->bounds().minY(), 40);

    // Both visible areas stand level whatever the timeline keeps below (a scroll bar) or above.
    const auto span = [&](QWidget *clip) {
        // Top and bottom are taken in window coordinates, because the two clip views have
        // different parents and their own positions could not be compared.
        const int top = clip->mapTo(&w.window, QPoint(0, 0)).y();
        return std::pair{top, top + clip->height()};
    };
    EXPECT_EQ(span(headers), span(rows));
    // The scroll bar takes room from the rows' clip view at the bottom and the ruler at the top.
    // The headers' clip view has to give up the same, or equal scroll offsets would no longer put
    // a header beside its row.
    w.controller.scrollView()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    w.controller.scrollView()->setHasHorizontalRuler(true);
    w.controller.scrollView()->setRulersVisible(true);
    w.grab();
    EXPECT_EQ(span(headers), span(rows));
    rows->scrollToPoint(Point(rows->bounds().minX(), 150));
    EXPECT_EQ(headers->bounds().minY(), rows->bounds().minY());

    // The header under a pixel is the row's beside it, after scrolling too.
    w.grab();
    const auto row = w.row(3);
    // The row's centre goes from the view to its widget, to the window, to the column's widget and
    // last to the column's own space. Only y is carried over; the x of 10 is just a place inside
    // the column.
    const Rect inView = row->rectInView();
    const QPoint rowWidget = w.view().convertPointToWidget(Point(inView.midX(), inView.midY())).toPoint();
    const int y = w.view().mapTo(&w.window, rowWidget).y();
    const QPoint inColumn = column(w).mapFrom(&w.window, QPoint(0, y));
    const Point p = column(w).convertPointFromWidget(QPointF(10, inColumn.y()));
    EXPECT_TRUE(headerOf(w, row)->frame().containsPoint(p));
}

// The two clip views scroll to the same y, so a header stands beside its row when the column
// stands in its clip view where the rows stand in theirs (each header takes its row's frame),
// whatever changes the view's size after a scroll: a zoom, the window growing or shrinking (the
// rows' clip view then shows more or less and may scroll back), or both at once (the column's
// pane is laid out after the timeline's, so its room measured first was stale).
TEST(TimelineHeaderColumn, HeadersStayBesideTheirRowsWhenTheViewZoomsAfterAScroll)
{
    // One change of the view after a scroll. A zoomBy of 1 and a grownBy of 0 x 0 leave that part
    // out, and a step may have both.
    struct Step {
        double down;   // scrolled to first
        // Multiplies the seconds per point: 0.5 zooms in to half the time in the same width, 4.0
        // zooms out to four times as much.
        double zoomBy; // then zoomed by
        QSize grownBy; // or the window grown by
    };
    // The steps run in this order on one window and what they change adds up. The fifth takes back
    // the 60 by 40 of the fourth, and the last three leave the window one point smaller each way.
    // The zooms multiply to 0.5 · 4 · 0.5 · 4 = 4 times the seconds per point at the start.
    const Step steps[] = {
        {60, 0.5, QSize(0, 0)},
        {120, 4.0, QSize(0, 0)},
        {180, 0.5, QSize(0, 0)},
        {60, 1, {60, 40}},
        {120, 1, {-60, -40}},
        {120, 1, {-1, -1}},
        {120, 4.0, {-1, -1}},
        {60, 1, {1, 1}},
    };
    ModelDocument doc;
    for (int i = 0; i < 12; ++i)
        doc.track(float(i));
    TimelineWindow w(doc);
    w.grab();
    ClipView *rows = w.view().enclosingClipView();
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::Message() << "down " << step.down << ", zoom by " << step.zoomBy << ", grown by " << step.grownBy.width() << "x" << step.grownBy.height());
        // The scroll is drawn before anything else changes, so the zoom or resize meets two panes
        // that have already settled at this offset.
        rows->scrollToPoint(Point(rows->bounds().minX(), step.down));
        w.grab();
        if (step.zoomBy != 1) {
            w.view().setSecondsPerPoint(w.view().secondsPerPoint() * step.zoomBy);
            w.view().updateSize();
        }
        // No grab separates this from the zoom above, so a step with both leaves them to be laid
        // out together.
        if (step.grownBy != QSize(0, 0))
            w.window.resize(w.window.size() + step.grownBy);
        w.grab();
        ClipView *own = column(w).enclosingClipView();
        const Rect c = column(w).frame(), v = w.view().frame();
        // The frames may differ by less than half a point. The scroll offsets and the heights of
        // the clip views have to be equal, since any difference there would shift all headers
        // against their rows.
        const bool level = std::abs(c.minY() - v.minY()) < 0.5 && std::abs(c.height() - v.height()) < 0.5 &&
                           own->bounds().minY() == rows->bounds().minY() && own->height() == rows->height();
        EXPECT_TRUE(level) << stringFromRect(c).toStdString() << " beside " << stringFromRect(v).toStdString() << ", scrolled to "
                           << own->bounds().minY() << " beside " << rows->bounds().minY() << ", " << own->height() << " high beside " << rows->height();
        // Every header stands beside its row, at the same height in the window.
        for (const auto &header : column(w).trackHeaderLayers()) {
            // Header and row are each followed through their own view up to the window, so a wrong
            // frame, a wrong offset and a wrongly placed pane would all show here.
            const Rect h = header->convertRectToLayer(header->bounds(), column(w).rootLayer().get()), r = header->trackLayer()->rectInView();
            const double headerMid = column(w).convertPointToWindow(Point(h.midX(), h.midY())).y();
            const double rowMid = w.view().convertPointToWindow(Point(r.midX(), r.midY())).y();
            EXPECT_NEAR(headerMid, rowMid, 0.5) << "the header of the row at " << r.midY();
        }
        // The picture is kept only for a step whose panes are not level, to show what the numbers
        // in the message mean.
        if (!level)
            test::saveScreenshot(w.window.grab().toImage(), QStringLiteral("headers-after-scroll-and-zoom"));
    }
}

// Follows a title editing session from the double click to Return, then ends two more from
// outside, by an undo and by the row's removal. In each the typed keys have to form one undo step
// and leave no group open.
TEST(TimelineHeaderColumn, RenamingTheTrackIsOneUndoStepWhateverTheKeysTake)
{
    ModelDocument doc;
    TQGraphicsTrack *track = doc.track();
    track->setName(QStringLiteral("Old"));
    ModelDocument::turn();
    // Creating and naming the track would count as steps too. With them gone, the count of 1 below
    // is the rename alone, and undoing it leaves nothing to undo.
    doc.undo.removeAllActions();
    TimelineWindow w(doc);
    w.grab();
    auto header = headerOf(w, w.row(0));
    TQTimelineHeaderView &c = column(w);
    // Taken once for both the single and the double click, as neither moves the title.
    const QPoint title = widgetPointOf(w, *header->titleLayer());

    // A single click is the timeline's: it selects the row.
    click(&c, title);
    EXPECT_FALSE(header->isEditingTitle());
    ASSERT_EQ(w.main.selection.selectedGraphicsTracks().size(), 1);

    // The second press of a double click is the header's.
    doubleClick(&c, title);
    FieldEditor *editor = FieldEditor::fieldEditorForWindow(&c);
    ASSERT_TRUE(header->isEditingTitle());
    // The session starts with the whole title selected, so the first key replaces it: n gives "n"
    // and not "Oldn".
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("Old"));
    QTest::keyClick(editor, Qt::Key_N);
    EXPECT_EQ(track->name(), QStringLiteral("n")) << "every keystroke renames";
    QTest::keyClicks(editor, QStringLiteral("ew"));
    // Undo groups close with their turn, so the session has to hold its own group open across this
    // one. Otherwise "new" and "!" would become two steps.
    ModelDocument::turn(); // turns pass while typing
    QTest::keyClick(editor, Qt::Key_Exclam);
    EXPECT_EQ(track->name(), QStringLiteral("new!"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(header->isEditingTitle());
    endTurn(doc);
    EXPECT_EQ(doc.undo.undoCount(), 1);
    EXPECT_EQ(doc.undo.undoActionName(), tr("Change track name"));
    EXPECT_EQ(header->titleLayer()->string(), QStringLiteral("new!"));
    // One undo goes back over all four keystrokes, from "new!" to the name before the session.
    doc.undo.undo();
    EXPECT_EQ(track->name(), QStringLiteral("Old"));
    EXPECT_FALSE(doc.undo.canUndo());

    // Undo during a session closes it first; a track that goes ends the session, group closed.
    for (const bool removeTrack : {false, true}) {
        header = headerOf(w, w.row(0));
        // Starts the session directly, with an empty event, so these passes do not depend on how a
        // double click is recognised.
        header->startEditingTitleWithEvent({}, c);
        ASSERT_TRUE(header->isEditingTitle());
        QTest::keyClicks(editor, QStringLiteral("xy"));
        if (removeTrack) {
            // Only the layer goes, and the notification that tells of it is posted by hand. The
            // track stays in the model, so its name can still be read and the rename undone after
            // the loop. The header still holds the row, which is how the notification can name it.
            w.view().removeTrackLayersObject(w.row(0));
            NotificationCenter::defaultCenter().postNotificationName(kTQTimelineDidRemoveTrackLayers, &w.view(),
                                                                     {{kTQTimelineLayersKey, QVariantList{toVariant(header->trackLayer().get())}}});
            EXPECT_FALSE(editor->isEditing());
        } else {
            // A single undo has to end the session, close its group and take the typing back, all
            // before it returns.
            doc.undo.undo();
            EXPECT_FALSE(editor->isEditing());
            EXPECT_EQ(track->name(), QStringLiteral("Old"));
        }
        // After the undo nothing is open. After the removal the session's group must be closed,
        // while the group of the current turn is still there and gives the level of 1.
        EXPECT_EQ(doc.undo.groupingLevel(), removeTrack ? 1 : 0) << "only the turn's own group may stay open";
        EXPECT_TRUE(QTest::qWaitFor([&] { return doc.undo.groupingLevel() == 0; }, 5000)) << "and it closes with the turn";
    }
    EXPECT_EQ(doc.undo.undoActionName(), tr("Change track name"));
    // The step undone here is the "xy" typed before the row was removed: a session cut short still
    // leaves a whole step behind.
    doc.undo.undo();
    EXPECT_EQ(track->name(), QStringLiteral("Old"));
}

// Checks which cursor the column gives at points in the header, then the height from which a
// header has tracking areas at all: none at 7, some at 8.
TEST(TimelineHeaderColumn, CursorsOverEdgesTitleAndIconButNoAreasForRowsBelowEightPoints)
{
    ModelDocument doc;
    doc.track();
    TimelineWindow w(doc);
    w.grab();
    TQTimelineHeaderView &c = column(w);
    auto header = headerOf(w, w.row(0));
    EXPECT_EQ(c.headerTrackingAreaCount(), 4) << "two edges, the title and the icon";
    const Rect f = header->frame();
    const Rect title = header->titleLayer()->convertRectToLayer(header->titleLayer()->bounds(), c.rootLayer().get());
    const Rect icon = header->compositingFilterImageLayer()->convertRectToLayer(header->compositingFilterImageLayer()->bounds(), c.rootLayer().get());
    // The edges are probed one point inside the header. The title is probed near its left end,
    // clear of the filter: in a header of 200 by 60 it begins at 4, so the point is at 6, while
    // the filter name begins at 110 and the icon at 131.
    const struct {
        Point point;
        Qt::CursorShape cursor;
    } cases[] = {
        {{f.midX(), f.maxY() - 1}, Qt::SizeVerCursor},
        {{f.midX(), f.minY() + 1}, Qt::SizeVerCursor},
        {{title.minX() + 2, title.midY()}, Qt::IBeamCursor},
        {{icon.midX(), icon.midY()}, Qt::ArrowCursor},
    };
    for (const auto &e : cases)
        EXPECT_EQ(c.cursorAt(e.point), e.cursor) << e.point.x << ", " << e.point.y;

    const struct {
        double height;
        bool areas;
    } heights[] = {{7, false}, {8, true}};
    for (const auto &h : heights) {
        w.view().setTrackHeight(h.height);
        w.view().update();
        w.grab();
        EXPECT_EQ(c.headerTrackingAreaCount() > 0, h.areas) << h.height;
    }
}

// The areas lie in the column's own space: scrolling keeps them, a row that goes takes its own.
TEST(TimelineHeaderColumn, TrackingAreasStandWhileScrollingAndFollowTheRows)
{
    ModelDocument doc;
    std::vector<TQGraphicsTrack *> tracks;
    for (int i = 0; i < 12; ++i)
        tracks.push_back(doc.track(float(i)));
    TimelineWindow w(doc);
    w.grab();
    TQTimelineHeaderView &c = column(w);
    // Ids are compared in order, not just counted, so areas replaced by as many others do not pass
    // for the same ones.
    const auto ids = [&] {
        std::vector<int> v;
        for (const TrackingArea &a : c.trackingAreas())
            v.push_back(a.id);
        return v;
    };
    ClipView *rows = w.view().enclosingClipView();
    // The ids to compare with are taken from a column that has already been scrolled and drawn
    // once.
    rows->scrollToPoint(Point(rows->bounds().minX(), 10));
    w.grab();
    const std::vector<int> before = ids();
    ASSERT_EQ(c.headerTrackingAreaCount(), 12 * 4);
    for (const double y : {150.0, 40.0, 0.0}) {
        rows->scrollToPoint(Point(rows->bounds().minX(), y));
        w.grab();
        EXPECT_EQ(ids(), before) << y;
    }
    // A zoom changes every row's width and centre and moves no header.
    w.view().setSecondsPerPoint(w.view().secondsPerPoint() * 2);
    w.view().updateSize();
    w.grab();
    // Lets work the zoom may have queued run before the ids are compared, so a late rebuild is not
    // missed.
    QCoreApplication::processEvents();
    EXPECT_EQ(ids(), before) << "zoomed";
    // Still the right cursors at a lower header's edges after scrolling.
    rows->scrollToPoint(Point(rows->bounds().minX(), 150));
    w.grab();
    const Rect f = headerOf(w, w.row(10))->frame();
    EXPECT_EQ(c.cursorAt(Point(f.midX(), f.maxY() - 1)), Qt::SizeVerCursor);
    EXPECT_EQ(c.cursorAt(Point(f.midX(), f.minY() + 1)), Qt::SizeVerCursor);

    doc.context->deleteObject(tracks[4]);
    doc.context->processPendingChanges();
    w.grab();
    EXPECT_EQ(c.headerTrackingAreaCount(), 11 * 4);
    // The column's own count and the list its view keeps are checked apart: 11 headers with 4
    // areas make 44 in both, so none is dropped from one and left in the other.
    EXPECT_EQ(int(c.trackingAreas().size()), 11 * 4) << "the gone header's areas left the view";
}

// First the list of attributes the header offers is checked against the clip's own, then the
// pop-up itself, then the effect of a choice on the row, the header and the next pop-up.
TEST(TimelineHeaderColumn, TheAttributePopUpOffersClipAndTrackAttributesAndShowsTheChosenOne)
{
    ModelDocument doc;
    doc.scene()->setDuration(30);
    TQGraphicsTrack *track = doc.track();
    doc.image(track, 0, 5);
    TQImage *later = doc.image(track, 6, 5);
    TimelineWindow w(doc);
    w.grab();
    const auto row = w.row(0);
    auto header = headerOf(w, row);
    row->setAttributeValuesVisible(true);
    w.grab();
    ASSERT_FALSE(header->attributeLayer()->isHidden());

    // One item per key, the later clip's, by localized name.
    const auto clipItems = header->clipAttributesForMenu();
    const auto laterItems = w.controller.timelineClipWithDataObjectID(later->objectID())->attributes();
    // Attributes of one clip that share a key make one menu item, so the expected number counts
    // the different keys.
    QStringList keys;
    for (const auto &a : laterItems)
        if (!keys.contains(a->key()))
            keys << a->key();
    ASSERT_EQ(clipItems.size(), size_t(keys.size()));
    for (size_t i = 0; i < clipItems.size(); ++i) {
        // The items are compared as objects. An attribute of the first clip with the same key
        // would not be found here.
        EXPECT_NE(std::find(laterItems.begin(), laterItems.end(), clipItems[i]), laterItems.end()) << clipItems[i]->key().toStdString();
        if (i > 0) {
            EXPECT_LE(clipItems[i - 1]->localizedName(), clipItems[i]->localizedName());
        }
    }

    // Choosing from the pop-up: the row shows the attribute, the next pop-up checks it.
    QStringList titles, clipTitles;
    QAction *toChoose = nullptr;
    // The open menu keeps mouseClick from returning, so the code that reads it is queued before
    // the click and runs while the menu tracks; cancelTracking then lets the click return. The
    // assertion leaves only the lambda: had no menu opened, the titles would stay empty and
    // toChoose null, which the checks after the click catch.
    QTimer::singleShot(0, &w.window, [&] {
        ContextMenu *open = ContextMenu::openMenu();
        ASSERT_TRUE(open);
        for (QAction *a : open->menu()->actions())
            titles << a->text();
        QMenu *clips = open->menu()->actions().at(0)->menu();
        for (QAction *a : clips->actions())
            clipTitles << a->text();
        toChoose = clips->actions().at(0);
        open->cancelTracking();
    });
    QTest::mouseClick(&column(w), Qt::LeftButton, {}, widgetPointOf(w, *header->attributeLayer()));
    EXPECT_EQ(titles, (QStringList{tr("Clip"), tr("Track")}));
    ASSERT_EQ(clipTitles.size(), int(clipItems.size()));
    EXPECT_EQ(clipTitles.front(), clipItems.front()->localizedName());
    ASSERT_TRUE(toChoose);
    // The menu was cancelled, so nothing has been chosen yet. The action is handed to the header's
    // handler, as a choice would be.
    header->clipAttributeMenuChanged(toChoose);
    const auto *shownRow = dynamic_cast<TQTimelineAttributeLayerProtocol *>(row->attributeLayer().get());
    ASSERT_TRUE(shownRow);
    EXPECT_EQ(shownRow->timelineAttribute(), clipItems.front());
    EXPECT_EQ(header->attributeLayer()->string(), clipItems.front()->localizedName());
    // The layer's identity is what counts: choosing the same attribute again must keep this layer
    // and not build another that looks alike.
    const LayerPtr shownLayer = row->attributeLayer();
    header->clipAttributeMenuChanged(toChoose);
    EXPECT_EQ(row->attributeLayer(), shownLayer) << "the attribute shown already changes nothing";

    bool checked = false;
    // Queued ahead of the click as before. The flag starts false, so a menu that did not open
    // fails the test as well.
    QTimer::singleShot(0, &w.window, [&] {
        ContextMenu *open = ContextMenu::openMenu();
        ASSERT_TRUE(open);
        checked = open->menu()->actions().at(0)->menu()->actions().at(0)->isChecked();
        open->cancelTracking();
    });
    QTest::mouseClick(&column(w), Qt::LeftButton, {}, widgetPointOf(w, *header->attributeLayer()));
    EXPECT_TRUE(checked);
}

TEST(TimelineHeaderColumn, CommandsAndPressesNoHeaderTakesGoToTheTimelineView)
{
    ModelDocument doc;
    doc.track();
    TimelineWindow w(doc);
    w.grab();
    TQTimelineHeaderView &c = column(w);
    // The lookup starts at the column and has to arrive at the timeline view. The cast takes the
    // view to the base that targetForCommand returns, so the two pointers compare as one type.
    EXPECT_EQ(targetForCommand(QStringLiteral("moveForward:"), &c), static_cast<CommandResponder *>(&w.view()));
    EXPECT_EQ(targetForCommand(QStringLiteral("zoomOutHorizontal:"), &c), static_cast<CommandResponder *>(&w.view()));
    // Below the rows: the timeline's background press clears the selection.
    w.main.selection.setSelectedGraphicsTracks({toVariant(doc.fetch<TQGraphicsTrack>("GraphicsTrack").front())});
    // Without a selection in the view there would be nothing to clear, and the check after the
    // click would prove nothing.
    ASSERT_EQ(w.view().selectedTracks().size(), 1u);
    // Widget y runs down, so this is 3 pixels above the column's lower end, which a single track
    // leaves free.
    click(&c, QPoint(10, c.height() - 3));
    EXPECT_TRUE(w.main.selection.selectedGraphicsTracks().isEmpty());
}

// The picker ----------------------------------------------------------------------------------

constexpr int kWidth = 64, kHeight = 48;

// The constant colour has no bounds of its own; the crop gives it an extent of w by h from the
// origin, not necessarily a square one.
Image square(double w, double h, RGBA color) { return Image::constantColor(color).cropped(Rect(0, 0, w, h)); }

// Gives the place in the picker's filterInfos, which the tests also use as the index in the
// browser, so both have to keep one order. An unknown name gives −1, which is no valid selection.
int filterIndex(const TQTimelineFilterSelectionWindowController &picker, const QString &name)
{
    const auto &infos = picker.filterInfos();
    for (size_t i = 0; i < infos.size(); ++i)
        if (infos[i]->name() == name)
            return int(i);
    return -1;
}

// Follows one choice all the way: the icon opens the picker, a selection in its browser writes the
// track's filter, and the canvas and the header show it. Then undo goes the other way, from the
// model back to the browser.
TEST(TimelineFilterPicker, OpensFromTheIconSetsClearsAndUndoesTheTracksFilterWithTheCanvasFollowing)
{
    ModelDocument doc;
    doc.scene()->setWidth(kWidth);
    doc.scene()->setHeight(kHeight);
    doc.scene()->setDuration(100);
    doc.scene()->setBackgroundColor(QVariant::fromValue(Color(0, 0, 1, 1)));
    // Track 0 lies in front. Its green picture covers the whole scene and the red one behind only
    // a part, so plain source-over shows green everywhere, and red can show only through another
    // filter.
    TQGraphicsTrack *front = doc.track(0), *back = doc.track(1);
    dynamic_cast<PictureImage *>(doc.image(back, 0, 10))->picture = square(24, 16, {1, 0, 0, 1});
    dynamic_cast<PictureImage *>(doc.image(front, 0, 10))->picture = square(kWidth, kHeight, {0, 1, 0, 1});
    ModelDocument::turn();
    // Clears what the setup recorded, so that canUndo below tells whether opening the picker wrote
    // anything.
    doc.undo.removeAllActions();
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(doc.scene());
    canvas.setup();
    // The place of the red picture is asked of the track rather than assumed, and cut to the scene
    // so that its centre is a pixel of the bitmap.
    const Rect red = back->filteredAndTransformedToGlobalOutputCIImage().extent().intersection(Rect(0, 0, kWidth, kHeight));
    const auto centre = [&](std::array<int, 4> rgba) {
        // Image y runs up and bitmap rows run down, so y is turned over: a centre at y = 8 would
        // be row 48 − 1 − 8 = 39.
        return std::vector<test::ExpectedPixel>{{int(red.midX()), kHeight - 1 - int(red.midY()), rgba}};
    };
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), centre({0, 255, 0, 255}), 3, "picker-source-over"));

    TimelineWindow w(doc);
    w.grab();
    const auto row = w.row(0);
    ASSERT_EQ(row->track()->compositeFilterName(), QString());
    auto header = headerOf(w, row);
    QTest::mouseClick(&column(w), Qt::LeftButton, {}, widgetPointOf(w, *header->compositingFilterImageLayer()));

    TQTimelineFilterSelectionWindowController &picker = TQTimelineFilterSelectionWindowController::sharedController();
    QMainWindow *window = picker.window();
    ASSERT_TRUE(window && window->isVisible());
    ImageBrowserView *browser = picker.imageBrowserView();
    ASSERT_TRUE(browser);
    EXPECT_EQ(picker.track(), row->track());
    // The picker is a window of its own, so it has to name the document's undo manager for an undo
    // given there to reach the track.
    EXPECT_EQ(picker.windowWillReturnUndoManager(), &doc.undo);
    // Composite operations only, by localized name.
    ASSERT_EQ(browser->numberOfItems(), int(Filter::filterNamesInCategory(kCICategoryCompositeOperation).size()));
    QStringList shown;
    for (int i = 0; i < browser->numberOfItems(); ++i)
        shown << browser->itemAtIndex(i).identifier;
    EXPECT_EQ(shown, TQTimelineTrackHeaderLayer::compositeFilterNames());
    for (int i = 1; i < browser->numberOfItems(); ++i)
        EXPECT_LE(browser->itemAtIndex(i - 1).title, browser->itemAtIndex(i).title);
    // Fades in and grows to its size on the screen.
    ASSERT_TRUE(picker.openingAnimation());
    // Jumps the animation to its end, so the final opacity and frame can be checked without
    // waiting for it.
    picker.openingAnimation()->setCurrentTime(kTQPickerOpeningSeconds);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1);
    EXPECT_EQ(window->geometry().size(), QSize(int(kTQPickerSide), int(kTQPickerSide)));
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->geometry()));

    // The revert selects source-over for a track without a filter and writes nothing.
    const int sourceOver = filterIndex(picker, kTQDefaultCompositeFilterName);
    // The browser shows source-over as selected while the track's filter stays empty. Storing the
    // default here would make merely opening the picker a change to the document.
    EXPECT_EQ(browser->selectionIndexes(), QList<int>{sourceOver});
    EXPECT_EQ(row->track()->compositeFilterName(), QString());
    EXPECT_FALSE(doc.undo.canUndo());

    // One selected sets it; the canvas adds green onto red.
    browser->setSelectionIndexes({filterIndex(picker, QStringLiteral("CIAdditionCompositing"))});
    EXPECT_EQ(front->compositeFilterName(), QStringLiteral("CIAdditionCompositing"));
    // The channels add up: green 0, 255, 0 and red 255, 0, 0 give 255, 255, 0.
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), centre({255, 255, 0, 255}), 3, "picker-addition"));
    ModelDocument::turn();
    w.grab();
    EXPECT_EQ(header->compositingFilterTitleLayer()->string(), Filter::localizedNameForFilterName(QStringLiteral("CIAdditionCompositing")));
    endTurn(doc);
    const int steps = doc.undo.undoCount();
    // Revert sets the browser's selection from the track, and a selection normally writes to the
    // track. The equal count shows that this round trip records no step.
    picker.revert();
    endTurn(doc);
    EXPECT_EQ(doc.undo.undoCount(), steps) << "reverting to the track's own filter writes nothing";

    // None (and several) selected: back to the default.
    browser->setSelectionIndexes({});
    EXPECT_EQ(front->compositeFilterName(), QString());
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), centre({0, 255, 0, 255}), 3, "picker-cleared"));
    // Addition is set again first, so that the clearing by two selected cells can be seen. One of
    // the two is the current filter, which must not win.
    browser->setSelectionIndexes({filterIndex(picker, QStringLiteral("CIAdditionCompositing"))});
    browser->setSelectionIndexes({filterIndex(picker, QStringLiteral("CIAdditionCompositing")), sourceOver});
    EXPECT_EQ(front->compositeFilterName(), QString());
    endTurn(doc);

    // Undo in the picker undoes in the track's document, the browser following.
    window->activateWindow();
    ASSERT_TRUE(sendCommand(QStringLiteral("undo:"), nullptr, window));
    // Addition is what the track had both before these three changes and before the last of them,
    // so the result is the same whether undo takes them back together or one at a time.
    EXPECT_EQ(front->compositeFilterName(), QStringLiteral("CIAdditionCompositing"));
    EXPECT_EQ(browser->selectionIndexes(), QList<int>{filterIndex(picker, QStringLiteral("CIAdditionCompositing"))});
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), centre({255, 255, 0, 255}), 3, "picker-undone"));
    EXPECT_EQ(front->compositeFilterName(), QStringLiteral("CIAdditionCompositing")) << "the browser's revert wrote nothing";

    // A double click on a cell closes the picker.
    picker.imageBrowserCellWasDoubleClickedAtIndex(*browser, sourceOver);
    EXPECT_FALSE(window->isVisible());
}

// The picker, opened by a click on the first row's filter icon.
TQTimelineFilterSelectionWindowController &openPickerFromFirstHeader(TimelineWindow &w)
{
    w.grab();
    auto header = headerOf(w, w.row(0));
    QTest::mouseClick(&column(w), Qt::LeftButton, {}, widgetPointOf(w, *header->compositingFilterImageLayer()));
    return TQTimelineFilterSelectionWindowController::sharedController();
}

// Escape closes the picker opened from a header, wherever its focus is, and the track keeps
// the filter chosen in it.
TEST(TimelineFilterPicker, EscapeClosesThePickerAndTheTrackKeepsItsChoice)
{
    ModelDocument doc;
    doc.scene()->setDuration(100);
    TQGraphicsTrack *front = doc.track(0);
    doc.image(front, 0, 10);
    ModelDocument::turn();
    TimelineWindow w(doc);
    TQTimelineFilterSelectionWindowController &picker = openPickerFromFirstHeader(w);
    QMainWindow *window = picker.window();
    ASSERT_TRUE(window && window->isVisible());
    ImageBrowserView *browser = picker.imageBrowserView();
    ASSERT_TRUE(browser);
    window->activateWindow();
    // The key below goes to the application's focus widget, which is a widget of the picker only
    // once its window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    browser->setFocus();
    browser->setSelectionIndexes({filterIndex(picker, QStringLiteral("CIAdditionCompositing"))});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The turn is ended before the window is looked at, so a close that waits for the event loop
    // has happened too.
    endTurn(doc);
    EXPECT_FALSE(window->isVisible()) << "Escape closed the picker";
    EXPECT_EQ(front->compositeFilterName(), QStringLiteral("CIAdditionCompositing"));
}

// The picker names the track it edits, and its cells tell every filter apart: a name is shown
// whole or cut in the middle, never two alike, and shows in full with its description on hover.
TEST(TimelineFilterPicker, NamesTheTrackAndShowsEveryFilterNameApartAndInFullOnHover)
{
    ModelDocument doc;
    doc.scene()->setDuration(10);
    doc.track(0)->setName(QStringLiteral("Backdrop"));
    doc.image(doc.track(0), 0, 5);
    TimelineWindow w(doc);
    TQTimelineFilterSelectionWindowController &picker = openPickerFromFirstHeader(w);
    QMainWindow *window = picker.window();
    ASSERT_TRUE(window && window->isVisible());
    picker.openingAnimation()->setCurrentTime(kTQPickerOpeningSeconds);
    // Qt keeps the "[*]" mark for modified documents in the title it returns, so it is taken out
    // before comparing.
    EXPECT_EQ(window->windowTitle().remove(QStringLiteral("[*]")), QStringLiteral("Compositing of Backdrop"));

    ImageBrowserView *browser = picker.imageBrowserView();
    ASSERT_TRUE(browser && browser->numberOfItems() > 3);
    const QFontMetrics metrics(browser->titleFont());
    const int width = browser->itemFrameAtIndex(0).width() - 8;   // the cell's margins
    // Maps the text as drawn to the full title. A second title drawn alike is not inserted, and
    // the entry found instead names the one it clashes with.
    std::map<QString, QString> seen;
    int whole = 0;
    for (int i = 0; i < browser->numberOfItems(); ++i) {
        const ImageBrowserItem item = browser->itemAtIndex(i);
        const QStringList lines = imageBrowserTitleLines(item.title, metrics, width);
        ASSERT_FALSE(lines.isEmpty()) << item.title.toStdString();
        for (const QString &line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
        const QString shown = lines.join(QLatin1Char(' '));
        // Counts the titles drawn uncut. A title broken over two lines counts as well, because the
        // lines are joined by a space first.
        whole += shown == item.title;
        const auto [it, isNew] = seen.emplace(shown, item.title);
        EXPECT_TRUE(isNew) << "\"" << item.title.toStdString() << "\" looks like \"" << it->second.toStdString() << "\"";
        const QString tip = browser->model()->index(i, 0).data(Qt::ToolTipRole).toString();
        EXPECT_TRUE(tip.startsWith(item.title)) << tip.toStdString();
        EXPECT_TRUE(item.subtitle.isEmpty() || tip.contains(item.subtitle)) << tip.toStdString();
    }
    EXPECT_GT(whole, browser->numberOfItems() / 2) << "most names fit whole";

    // Hovering a cell shows its whole name.
    const int index = filterIndex(picker, QStringLiteral("CISourceAtopCompositing"));
    ASSERT_GE(index, 0);
    // The cell has to be scrolled into view before its frame is read, as the event needs a point
    // inside the viewport.
    browser->scrollIndexToVisible(index);
    const QPoint at = browser->itemFrameAtIndex(index).center();
    // Sent straight to the viewport, the tool tip event needs neither a real pointer nor the usual
    // delay of a hover.
    QHelpEvent hover(QEvent::ToolTip, at, browser->viewport()->mapToGlobal(at));
    QApplication::sendEvent(browser->viewport(), &hover);
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_TRUE(QToolTip::text().startsWith(browser->itemAtIndex(index).title)) << QToolTip::text().toStdString();
    // Tool tip and picker are shared by the whole program, so both are put away for the tests that
    // follow.
    QToolTip::hideText();
    window->hide();
}

// Works on plain rectangles, with no window or real screen. Here y runs down and the lower left
// corner is kept: 700 + 48 = 748 is the lower edge, and 748 − 600 = 148 the new top. On the right,
// x is held at 1920 − 600 = 1320. Near the top, 148 − 600 = −452 becomes 0.
TEST(TimelineFilterPicker, TheOpeningFrameStaysOnItsScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const struct {
        QRect start, expected;
    } cases[] = {
        {{100, 700, 48, 48}, {100, 148, 600, 600}},   // grows up from the lower left corner
        {{1800, 700, 48, 48}, {1320, 148, 600, 600}}, // kept inside on the right
        {{100, 100, 48, 48}, {100, 0, 600, 600}},     // and at the top
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQTimelineFilterSelectionWindowController::targetFrame(c.start, screen), c.expected);
}

} // namespace
} // namespace tq
