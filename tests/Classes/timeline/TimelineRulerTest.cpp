// The playhead (keys, scrubbing, its line and focus ring), the time ruler (units, the
// current-time marker, presses) and the ruler's keyframe and chapter markers, on documents
// made in the tests; and the rows' stacking.
#include "TimelineTestSupport.h"

#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQTimedValue.h"
#include "Classes/timeline/TQChapterMarkerEditor.h"
#include "Classes/timeline/TQTimelineTimebarView.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/ScrollView.h"

#include <QImage>
#include <QLineEdit>
#include <QSlider>
#include <QLocale>
#include <cmath>

namespace tq {
namespace {

using test::ModelDocument;
using test::TimelineWindow;

// Rounds to whole pixels, because the simulated mouse events take integer positions.
QPoint windowPoint(View &view, Point p) { return view.convertPointToWindow(p).toPoint(); }

// Asks for the activation in both ways and then waits for it, since it arrives through the event
// loop. A timeout is recorded as a failure, but the test goes on.
void activate(QWidget &window)
{
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
}

// Counts the activation changes of a window while it lives: another program's window on the
// shared test display may take the activation at any moment.
struct ActivationChanges : QObject {
    // Watches through an event filter. Qt drops the filter when this object is destroyed, so
    // counting ends with the scope.
    explicit ActivationChanges(QWidget &window) { window.installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
            ++count;
        // Lets the event go on to the window: the filter only counts and must not swallow the
        // activation.
        return false;
    }
    int count = 0;
};

// Ruler coordinates of a marker's image centre.
Point markerCentre(const RulerMarker &marker)
{
    const Rect r = marker.imageRectInRuler();
    return Point(r.midX(), r.midY());
}

TEST(TimelineRuler, CountsInHoursMinutesOrSecondsByTheScaleWithTheScalesOwnFactor)
{
    ModelDocument doc;
    TimelineWindow w(doc);
    RulerView *ruler = w.view().timeRuler();
    ASSERT_TRUE(ruler);
    EXPECT_EQ(ruler->clientView(), &w.view());
    EXPECT_DOUBLE_EQ(ruler->originOffset(), w.view().xForTime(0));
    EXPECT_DOUBLE_EQ(ruler->reservedThicknessForMarkers(), kTQTimelineRulerMarkerThickness);

    // The name is the points per second with one decimal, and the factor is the points in one
    // unit: at 0.2 seconds a point 1 / 0.2 = 5 points a second, at 20 seconds a point 3600 / 20 =
    // 180 points an hour. The scale of 25 comes back after another with the same name, so a factor
    // kept from the earlier registration would show.
    struct Case {
        double secondsPerPoint;
        const char *name, *abbreviation;
        double pointsPerUnit;
    } cases[] = {
        {0.2, "5.0", "s", 5},
        {1, "1.0", "m", 60},
        {20, "0.1", "h", 180},
        // Both print as "0.0": each scale measures with its own factor, not the first one's.
        {25, "0.0", "h", 144},
        {1 / 0.03, "0.0", "h", 108},
        {25, "0.0", "h", 144},
    };
    // Keeps the default locale, which belongs to the whole process, so that the later tests do not
    // run with a decimal comma.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German)); // a decimal comma would not change the names
    for (const Case &c : cases) {
        SCOPED_TRACE(c.secondsPerPoint);
        w.view().setSecondsPerPoint(c.secondsPerPoint);
        w.view().updateTimeRulerUnits();
        EXPECT_EQ(ruler->measurementUnits(), QString::fromLatin1(c.name));
        const std::optional<RulerUnit> unit = RulerView::registeredUnit(ruler->measurementUnits());
        ASSERT_TRUE(unit);
        EXPECT_EQ(unit->abbreviation, QString::fromLatin1(c.abbreviation));
        EXPECT_NEAR(unit->pointsPerUnit, c.pointsPerUnit, 1e-3);
        // The first labelled tick after 0 stands where the view shows its time.
        const double zero = ruler->rulerXForClientLocation(w.view().xForTime(0));
        // Starting one point after zero skips the label at 0, which would stand in the right place
        // with any factor and prove nothing.
        const auto ticks = ruler->ticks(zero + 1, zero + 100000);
        const auto labelled = std::find_if(ticks.begin(), ticks.end(), [](const RulerView::Tick &t) { return !t.label.isEmpty(); });
        ASSERT_NE(labelled, ticks.end());
        // Turns the label's number back into seconds: a label of 2 in hours means 7200. The
        // position is then checked against the view's own conversion, independently of the ruler's
        // factor.
        const double unitSeconds = c.abbreviation[0] == 'h' ? 3600 : c.abbreviation[0] == 'm' ? 60 : 1;
        const double seconds = labelled->label.toDouble() * unitSeconds;
        EXPECT_NEAR(labelled->x, ruler->rulerXForClientLocation(w.view().xForTime(seconds)), 0.01);
    }
    QLocale::setDefault(before);
}

// The ruler of an hour-long scene over the zoom slider's range, at the hour's start, middle and
// end: no two labels it draws overlap, however long they are (far in and late the next fine
// ticks once took the labelled one's label too), and every label names the time it stands at.
TEST(TimelineRuler, LabelsNeverOverlapAtAnyScaleOrTime)
{
    // An hour, and a scene as short as the sample's: zoomed far in, its label step is a hundred
    // million points.
    // (Far in on the short one, the next label can be beyond what is looked at: only ticks.)
    const struct {
        double duration;
        std::vector<double> times;
        // The fewest labels that must be found around each time. With 2 there is at least one pair
        // to compare; 0 lets a view that has only ticks pass.
        size_t leastLabels;
    } scenes[] = {{3600, {0.0, 1800.0, 3599.0}, 2}, {8, {0.0, 4.0, 7.9}, 0}};
    for (const auto &scene : scenes) {
        SCOPED_TRACE(testing::Message() << "a scene of " << scene.duration << " s");
        ModelDocument doc;
        doc.scene()->setDuration(scene.duration);
        doc.image(doc.track(0), 0, scene.duration, QStringLiteral("Hour"));
        TimelineWindow w(doc);
        RulerView *ruler = w.view().timeRuler();
        QSlider *slider = w.controller.timeScaleSlider();
        ASSERT_TRUE(ruler && slider);
        ClipView *clipView = w.controller.scrollView()->clipView();
        const int middle = (slider->minimum() + slider->maximum()) / 2;
        // Goes from one end of the slider to the other, with the step next to the minimum as well
        // as the minimum itself, because the scale's extremes are where labels are longest or
        // farthest apart.
        for (const int value : {slider->maximum(), middle, slider->minimum() + 1, slider->minimum()}) {
            slider->setValue(value);
            w.settle();
            for (const double t : scene.times) {
                SCOPED_TRACE(testing::Message() << "slider at " << value << " (" << w.view().secondsPerPoint() << " s a point), " << t << " s");
                // Brings the time to 300 points from the left edge, or scrolls to the start when
                // there is less than that before it: at time 0 the difference is negative and the
                // maximum makes it 0.
                clipView->scrollToPoint(Point(std::max(0.0, w.view().xForTime(t) - 300), clipView->bounds().minY()));
                w.settle();
                // The ruler in sight has its ticks and labels drawn (dark grey; the rule's line is lighter).
                const QImage drawn = ruler->grab().toImage();
                // Counts pixels darker than the rule's line, so a ruler that drew only its
                // background and line would not reach the limit.
                int inked = 0;
                for (int y = 0; y < drawn.height(); ++y)
                    for (int x = 0; x < drawn.width(); ++x)
                        inked += qGray(drawn.pixel(x, y)) < 130;
                EXPECT_GT(inked, 20) << "the ticks in sight are drawn";
                // What is in sight and several widths either side (far in, labels stand a second apart).
                const Rect b = ruler->bounds();
                std::vector<RulerView::Tick> labelled;
                // Asks for 20 widths on either side of the bounds, 41 in all, and keeps only the
                // ticks with a label.
                for (const RulerView::Tick &tick : ruler->ticks(b.minX() - 20 * b.width(), b.maxX() + 20 * b.width()))
                    if (!tick.label.isEmpty())
                        labelled.push_back(tick);
                ASSERT_GE(labelled.size(), scene.leastLabels);
                const std::optional<RulerUnit> unit = RulerView::registeredUnit(ruler->measurementUnits());
                ASSERT_TRUE(unit);
                const double unitSeconds = unit->abbreviation == "h" ? 3600 : unit->abbreviation == "m" ? 60 : 1;
                for (size_t i = 0; i < labelled.size(); ++i) {
                    const double seconds = labelled[i].label.toDouble() * unitSeconds;
                    EXPECT_NEAR(labelled[i].x, ruler->rulerXForClientLocation(w.view().xForTime(seconds)), 1) << labelled[i].label.toStdString();
                    // Each label is compared with the one before it in the list; the first has no
                    // predecessor and is only checked for its place.
                    if (i > 0) {
                        const Rect before = ruler->labelRect(labelled[i - 1]), after = ruler->labelRect(labelled[i]);
                        EXPECT_FALSE(before.intersects(after)) << labelled[i - 1].label.toStdString() << " " << stringFromRect(before).toStdString()
                                                               << " over " << labelled[i].label.toStdString() << " " << stringFromRect(after).toStdString();
                    }
                }
            }
        }
    }
}

TEST(TimelineRuler, TheCurrentTimeMarkerFollowsTheTimeOnlyBeyondAPoint)
{
    ModelDocument doc;
    doc.scene()->setDuration(60);
    TimelineWindow w(doc);
    TQTimelineView &view = w.view();
    view.setSecondsPerPoint(0.1); // 10 points a second
    view.setTime(2);
    const RulerMarkerRef marker = view.currentTimeRulerMarker();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker, view.currentTimeRulerMarker()) << "one per ruler";
    EXPECT_FALSE(marker->isRemovable());
    EXPECT_TRUE(marker->isMovable());
    EXPECT_EQ(marker->imageOrigin(), kTQTimeKnobImageOrigin);
    EXPECT_FALSE(marker->image().isNull()) << "the timeKnob resource";
    EXPECT_DOUBLE_EQ(marker->markerLocation(), view.xForTime(2));

    struct Case {
        // The cases build on each other, at 10 points a second. From 2 to 2.08 is 0.8 points, so
        // the marker stays at 2; 2.15 is 1.5 points away and moves it. Then 2.06 is only 0.9
        // points from 2.15 and it stays there, while 1.9 is 2.5 points away and moves it again.
        double time, location;
    } cases[] = {{2.08, view.xForTime(2)}, {2.15, view.xForTime(2.15)}, {2.06, view.xForTime(2.15)}, {1.9, view.xForTime(1.9)}};
    for (const Case &c : cases) {
        view.setTime(c.time);
        EXPECT_NEAR(marker->markerLocation(), c.location, 1e-4) << c.time;
        EXPECT_NEAR(view.timebarView()->lineX(), view.xForTime(c.time), 1e-4) << "the playhead always follows";
    }
}

TEST(TimelineRuler, APressAwayFromTheMarkersJumpsFocusesThePlayheadAndScrubs)
{
    ModelDocument doc;
    doc.scene()->setDuration(60);
    TimelineWindow w(doc);
    TQTimelineView &view = w.view();
    view.setSecondsPerPoint(0.1);
    // Gives the focus to the timeline first, so that finding it on the playhead later is the work
    // of the press.
    view.setFocus();
    RulerView *ruler = view.timeRuler();
    const double y = ruler->requiredThickness() / 2;
    const double pressX = ruler->rulerXForClientLocation(view.xForTime(10));
    std::optional<double> timeAtPress;
    bool focusedAtPress = false;
    // Time and focus are recorded in the callback's first call, while the drag is still running;
    // afterwards only the final state could be seen. The last position is 30 points from the
    // press, which at 0.1 seconds a point adds 3 seconds to the 10.
    test::dragInWindow(view.window(), windowPoint(*ruler, Point(pressX, y)),
                       {windowPoint(*ruler, Point(pressX + 10, y)), windowPoint(*ruler, Point(pressX + 30, y))}, {}, {},
                       [&](size_t i) {
                           if (i == 0) {
                               timeAtPress = view.time();
                               focusedAtPress = view.timebarView()->isFirstResponder();
                           }
                       });
    ASSERT_TRUE(timeAtPress);
    EXPECT_NEAR(*timeAtPress, 10, 1e-3) << "the playhead jumps at the press";
    EXPECT_TRUE(focusedAtPress);
    EXPECT_NEAR(view.time(), 13, 1e-3) << "and the drag scrubs";
    EXPECT_NEAR(doc.scene()->time(), 13, 1e-3);
    EXPECT_NEAR(view.currentTimeRulerMarker()->markerLocation(), view.xForTime(13), 1e-3);
}

// Edges on all tracks count together: the clips cover 2 to 5 and 4 to 8, giving stops at 2, 4, 5
// and 8. One frame at 25 a second is 0.04 seconds.
TEST(TimelinePlayhead, KeysStepByFramesJumpToClipEdgesAndGoToTheEnds)
{
    ModelDocument doc;
    doc.scene()->setDuration(20);
    doc.scene()->setFramesPerSecond(25);
    doc.image(doc.track(0), 2, 3);  // 2–5
    doc.image(doc.track(1), 4, 4);  // 4–8
    TimelineWindow w(doc, QSize(700, 300));
    TQTimelineView &view = w.view();
    view.setSecondsPerPoint(0.05);
    w.settle();
    TQTimelineTimebarView *playhead = view.timebarView();
    ASSERT_TRUE(playhead);
    EXPECT_EQ(playhead->parentWidget(), &view);
    EXPECT_DOUBLE_EQ(playhead->frame().width(), kTQTimelineTimebarWidth);
    EXPECT_DOUBLE_EQ(playhead->frame().height(), view.bounds().height());
    // Key events go to the focus widget, and a widget has the focus only in an active window, so
    // both are waited for before the first key.
    activate(w.window);
    playhead->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playhead->hasFocus(); }));
    // After the last edge the playhead goes to the rows' right end, as far as the scene lets its time go.
    const double duration = doc.scene()->duration();
    // The time cannot pass the scene's end, so a row reaching beyond it is cut to the duration.
    const double rowsEnd = std::min(view.timeForX(w.row(0)->frame().maxX()), duration);

    // Page Up and Page Down jump to edges like Option with an arrow. Where no clip edge is left,
    // the jump goes to 0 on the left and to the rows' end on the right; End goes to the scene's
    // duration instead.
    struct Case {
        double from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        double to;
    } cases[] = {
        {1.0, Qt::Key_Right, {}, 1.04},
        {1.0, Qt::Key_Left, {}, 0.96},
        {2.0, Qt::Key_Right, Qt::AltModifier, 4.0},  // the other clip starts before this one ends
        {4.0, Qt::Key_Right, Qt::AltModifier, 5.0},
        {4.0, Qt::Key_PageDown, {}, 5.0},
        {5.0, Qt::Key_PageUp, {}, 4.0},
        {5.0, Qt::Key_Left, Qt::AltModifier, 4.0},
        {1.0, Qt::Key_Left, Qt::AltModifier, 0.0},
        {0.0, Qt::Key_Left, Qt::AltModifier, 0.0},
        {7.0, Qt::Key_Right, Qt::AltModifier, 8.0},
        {8.0, Qt::Key_Right, Qt::AltModifier, rowsEnd},
        {3.0, Qt::Key_Home, {}, 0.0},
        {3.0, Qt::Key_End, {}, duration},
        // Other modifiers change nothing: only Option makes the arrows jump.
        {3.0, Qt::Key_Right, Qt::ControlModifier, 3.04},
        {3.0, Qt::Key_Left, Qt::ShiftModifier, 2.96},
        {2.0, Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier, 4.0},
        {3.0, Qt::Key_Home, Qt::ControlModifier, 0.0},
        {3.0, Qt::Key_Up, {}, 3.0},
        {3.0, Qt::Key_Down, {}, 3.0},
    };
    for (const Case &c : cases) {
        // Every case sets its own starting time, so a failing one does not shift those after it.
        view.setTime(c.from);
        QTest::keyClick(playhead, c.key, c.modifiers);
        EXPECT_NEAR(view.time(), c.to, 1e-3) << "from " << c.from << " key " << c.key;
        EXPECT_NEAR(playhead->lineX(), view.xForTime(view.time()), 1e-4);
    }
    EXPECT_TRUE(playhead->hasFocus());

    // Space goes along the chain to whoever plays: the window's controller.
    struct Player : CommandResponder {
        const CommandTable &commandTable() const override
        {
            // Built on the first request and shared by later ones. It maps the command's name to
            // the method, which is how the responder chain finds out that the player handles it.
            static const CommandTable table = CommandTable::of<Player>({{"togglePlay:", &Player::togglePlay}});
            return table;
        }
        void togglePlay(QObject *sender) { senders.push_back(sender); }
        std::vector<QObject *> senders;
    } player;
    setWindowResponder(&w.window, &player);
    QTest::keyClick(playhead, Qt::Key_Space);
    // Comparing the whole list checks two things at once: the command arrived exactly once, and
    // the playhead was given as its sender.
    EXPECT_EQ(player.senders, std::vector<QObject *>{playhead});
    // The player is a local object that is destroyed before the window, so the window has to let
    // go of it here.
    setWindowResponder(&w.window, nullptr);
}

// Unlike a press on the ruler, a press on the playhead's line does not jump. The pointer goes down
// one point left of the line and ends 39 points right of where the line was; with the one-point
// gap kept, the line moves 40 points, which is 4 seconds at this scale, from 5 to 9.
TEST(TimelinePlayhead, ScrubbingKeepsThePressOffsetAndChangesTheTimeOnlyWhenMoving)
{
    ModelDocument doc;
    doc.scene()->setDuration(60);
    TimelineWindow w(doc);
    TQTimelineView &view = w.view();
    view.setSecondsPerPoint(0.1);
    view.setTime(5);
    w.settle();
    const double line = view.xForTime(5);
    const double y = view.bounds().midY();
    std::optional<double> timeAtPress;
    test::dragInWindow(view.window(), windowPoint(view, Point(line - 1, y)),
                       {windowPoint(view, Point(line + 19, y)), windowPoint(view, Point(line + 39, y))}, {}, {},
                       [&](size_t i) {
                           if (i == 0)
                               timeAtPress = view.time();
                       });
    ASSERT_TRUE(timeAtPress);
    EXPECT_DOUBLE_EQ(*timeAtPress, 5) << "the press alone moves nothing";
    EXPECT_NEAR(view.time(), 9, 1e-3) << "the line keeps its point to the pointer's right";
    EXPECT_NEAR(view.timebarView()->lineX(), view.xForTime(9), 1e-4);
}

// Compares the column right of the line's centre in three states: without the focus, with the
// focus in the key window, and with the focus while another window is active. The line's width and
// the focus ring can then be told apart by colour.
TEST(TimelinePlayhead, TheLineIsRedWiderWithTheFocusAndRingedInTheKeyWindow)
{
    constexpr int kActivationAttempts = 3;
    ModelDocument doc;
    doc.scene()->setDuration(60);
    TimelineWindow w(doc);
    TQTimelineView &view = w.view();
    view.setSecondsPerPoint(0.1);
    view.setTime(10);
    TQTimelineTimebarView *playhead = view.timebarView();
    QPalette palette = playhead->palette();
    // Makes the highlight pure blue, so the ring shows up in the blue channel, where the red line
    // has nothing.
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(0, 0, 255));
    playhead->setPalette(palette);
    EXPECT_EQ(playhead->lineColor(), QColor::fromRgbF(1, 0, 0, 1)) << "the document window has no parent window";

    // A second window that can take the activation away while the playhead stays the focus widget
    // of its own.
    QWidget other;
    other.resize(50, 50);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The line's pixels: its centre column and the one to its right.
    auto columns = [&](const char *state) {
        const QImage image = w.grab();
        // Checks the centre column at once, since it must be red in every state, and returns only
        // its neighbour for the comparisons at the end.
        const QPoint centre = w.pixel(view.xForTime(10), view.bounds().midY());
        const QColor right = image.pixelColor(centre + QPoint(1, 0));
        EXPECT_TRUE(test::pixelsMatch(image, {{centre.x(), centre.y(), {255, 0, 0, 255}}}, 12, QStringLiteral("playhead-") + QLatin1String(state)))
            << state;
        return right;
    };
    // A grab shows a state only when `active` kept the activation all through it; when another
    // window took it, the user clicks `active` again.
    auto columnsWith = [&](const char *state, QWidget &active) {
        // Counting from 0 up to and including the limit of 3 gives at most four grabs. The last is
        // returned even if the activation changed, so the loop ends and the expectations below
        // judge the result.
        for (int attempt = 0;; ++attempt) {
            activate(active);
            // Created after the activation, so that the wanted change is not counted and only
            // those during the grab are. The check of the active window after the grab covers the
            // other window too, whose own events are not watched.
            ActivationChanges changes(w.window);
            const QColor right = columns(state);
            if ((changes.count == 0 && active.isActiveWindow()) || attempt == kActivationAttempts)
                return right;
        }
    };
    activate(w.window);
    view.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }));
    const QColor unfocused = columns("unfocused");
    playhead->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playhead->hasFocus(); }));
    const QColor keyFocused = columnsWith("focused", w.window);
    const QColor focusedElsewhere = columnsWith("focused-not-key", other);
    EXPECT_TRUE(playhead->isFirstResponder()) << "still its window's focus";

    // A red pixel has far more red than green, a grey one about equal amounts. So a small
    // difference means the line does not reach this column and a large one means that it does.
    EXPECT_LT(std::abs(unfocused.red() - unfocused.green()), 30) << "one point wide: the next column only glows";
    EXPECT_GT(focusedElsewhere.red() - focusedElsewhere.green(), 80) << "two points wide";
    // Both grabs have the wide line and differ only in which window is active, so the extra blue
    // can come only from the ring.
    EXPECT_GT(keyFocused.blue() - focusedElsewhere.blue(), 25) << "the focus ring, only in the key window";
    if (HasFailure())
        test::saveScreenshot(w.grab(), QStringLiteral("playhead-colours"));
}

// Row stacking ----------------------------------------------------------------------------------

TEST(TimelineLayout, RowsStackFromTheTopByLayerValueAndOnlyTheGivenRowsGetFrames)
{
    ModelDocument doc;
    TQGraphicsTrack *tracks[] = {doc.track(0), doc.track(1), doc.track(2)};
    (void)tracks;
    TimelineWindow w(doc, QSize(600, 500));
    ScrollView *scroll = w.controller.scrollView();
    // Without a frame, and with the ruler's rule and marker space added to the height, exactly 400
    // points remain for the timeline. The expected positions below rely on that number.
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedSize(600, int(400 + kRuleThickness + kTQTimelineRulerMarkerThickness));
    w.view().setTrackHeight(60);
    w.settle();
    w.row(1)->setAttributeValuesVisible(true);
    w.settle();
    ASSERT_DOUBLE_EQ(w.view().bounds().height(), 400);
    w.view().layoutTrackLayers();
    // Lower edges, measured upwards from the bottom. The first row spans 332 to 392, which leaves
    // a top margin of 8. The second shows its attribute values and is 120 high instead of 60, from
    // 212 to 332; the third follows from 152 to 212.
    const double expectedY[] = {332, 212, 152};
    for (int i = 0; i < 3; ++i) {
        const Rect r = w.row(i)->rectInView();
        EXPECT_DOUBLE_EQ(r.minY(), expectedY[i]) << i;
        // Rows start one point left of the view and are two points wider, so they overhang it by
        // one point on either side.
        EXPECT_DOUBLE_EQ(r.minX(), -1);
        EXPECT_DOUBLE_EQ(r.width(), w.view().bounds().width() + 2);
        EXPECT_DOUBLE_EQ(w.row(i)->zPosition(), -i);
    }
    // A re-ordering drag lays out only the rows it does not drag: the others keep their frames,
    // while every row takes its new place in the stacking.
    const auto first = w.row(0), second = w.row(1);
    const Rect kept = first->rectInView();
    // A layer of 1.5 puts the first row between the second (1) and the third (2), so the second is
    // now on top: 392 - 120 = 272.
    first->track()->setLayer(1.5f);
    const std::vector<TQTimelineTrackLayerRef> only{second};
    w.view().layoutTrackLayers(&only);
    EXPECT_DOUBLE_EQ(second->rectInView().minY(), 272) << "the second row now stacks first";
    EXPECT_DOUBLE_EQ(second->zPosition(), 0);
    // The row left out of the list keeps its old frame even though its place has changed; only its
    // stacking value goes from 0 to -1.
    EXPECT_EQ(first->rectInView(), kept);
    EXPECT_DOUBLE_EQ(first->zPosition(), -1);
}

TEST(TimelineLayout, ARowWithoutAUsableLayerValueStacksLast)
{
    ModelDocument doc;
    TQGraphicsTrack *a = doc.track(0), *b = doc.track(1), *c = doc.track(2);
    TimelineWindow w(doc);
    // A damaged document's value, in place: the setter takes no number that is not finite.
    b->setPrimitiveValueForKey(double(std::numeric_limits<float>::quiet_NaN()), QStringLiteral("layer"));
    w.view().layoutTrackLayers();
    // Goes from the model's track to its row by object ID, because the order of the rows is what
    // is being tested and an index would presuppose it.
    auto rowOf = [&](TQGraphicsTrack *t) { return w.view().trackLayerWithTrack(w.controller.timelineTrackWithDataObjectID(t->objectID())); };
    // Coordinates grow upwards, so a greater minimum means higher up: 0 stands on top, 2 follows,
    // and the row without a number comes last although its track was made second.
    EXPECT_GT(rowOf(a)->rectInView().minY(), rowOf(c)->rectInView().minY());
    EXPECT_GT(rowOf(c)->rectInView().minY(), rowOf(b)->rectInView().minY());
}

// The ruler's markers of keyframes and chapters ----------------------------------------------

struct MarkerFixture : ::testing::Test {
    // Sets up a document with three keyframes on one attribute, at 3, 5 and 8, and two chapters,
    // then opens a window at 20 points a second. No attribute is selected yet, so a test that
    // wants keyframe markers calls selectAttributes first.
    MarkerFixture()
    {
        doc.scene()->setDuration(30);
        image = doc.image(doc.track(), 2, 10);
        angle = image->graphicAttributeForKey(QStringLiteral("angle"));
        // Removes the keyframes the attribute comes with, so that the three added next are the
        // only ones and the marker counts are exact.
        for (TQTimedValue *k : angle->timedValues())
            angle->removeTimedValuesObject(k);
        for (double t : {3.0, 5.0, 8.0})
            angle->setValueAtTime(t / 10, t, true);
        // The later chapter is made first: chapters[0] is at 20 and chapters[1] at 6. The tests
        // use these indexes.
        for (double t : {20.0, 6.0}) {
            auto *chapter = doc.insert<TQChapterMarker>(QStringLiteral("ChapterMarker"));
            chapter->setTime(t);
            doc.scene()->addObjectForKey(chapter, QStringLiteral("chapterMarkers"));
            chapters.push_back(chapter);
        }
        doc.context->processPendingChanges();
        window = std::make_unique<TimelineWindow>(doc, QSize(800, 300));
        view().setSecondsPerPoint(0.05);
        window->settle();
        // Forgets the steps of the set-up, so that canUndo and the action name speak only of what
        // a test does.
        doc.undo.removeAllActions();
    }
    TQTimelineView &view() { return window->view(); }
    TQTimelineController &controller() { return window->controller; }
    RulerView &ruler() { return *view().timeRuler(); }
    void selectAttributes(const QVariantList &attributes)
    {
        // The selection alone would bring a rebuild at some later time; updating right away lets a
        // test look for markers in the next line.
        window->main.selection.controller(test::TestSelectionManager::ClipAttributes).setSelected(attributes);
        controller().updateRulerView();
    }
    // Our markers (not the ruler's own), in the ruler's order.
    std::vector<RulerMarkerRef> markers()
    {
        std::vector<RulerMarkerRef> ours;
        // The type is compared exactly as well, because a variant of another type could also be
        // convertible. The current-time marker is left out by this.
        for (const RulerMarkerRef &m : ruler().markers())
            if (m->representedObject().canConvert<ManagedObjectID>() && m->representedObject().typeId() == qMetaTypeId<ManagedObjectID>())
                ours.push_back(m);
        return ours;
    }
    RulerMarkerRef markerFor(ManagedObject *o)
    {
        // Markers are matched by the object's ID and not by its pointer. The result is null when
        // the object has no marker, and the tests use that to see that one has gone.
        for (const RulerMarkerRef &m : markers())
            if (m->representedObject().value<ManagedObjectID>() == o->objectID())
                return m;
        return nullptr;
    }
    TQTimedValue *keyframeAt(double t) { return angle->closestTimedValueAtTime(t); }
    // Drags a marker by `points` along the ruler, or off it downwards.
    void dragMarker(const RulerMarkerRef &m, double points, bool off = false)
    {
        // The marker moves two points first and then to its target, so the ruler sees a drag and
        // not one leap. When it is dragged off, the target is 60 points below the centre and
        // `points` is not used. The turn at the end lets the delayed rebuild run before the test
        // looks again.
        const Point c = markerCentre(*m);
        const Point to = off ? Point(c.x, c.y + 60) : Point(c.x + points, c.y);
        test::dragInWindow(view().window(), windowPoint(ruler(), c), {windowPoint(ruler(), Point(c.x + 2, c.y)), windowPoint(ruler(), to)});
        ModelDocument::turn();
    }

    // The document is declared before the window and so outlives it: members are destroyed in
    // reverse order, and the window works on the document.
    ModelDocument doc;
    TQImage *image = nullptr;
    TQGraphicAttribute *angle = nullptr;
    std::vector<TQChapterMarker *> chapters;
    std::unique_ptr<TimelineWindow> window;
};

TEST_F(MarkerFixture, RebuildsShowOneAttributesKeyframesAndTheChaptersReusingMarkersByObject)
{
    TQGraphicAttribute *other = nullptr;
    for (TQGraphicAttribute *a : image->graphicAttributes())
        if (a != angle)
            other = a;
    ASSERT_TRUE(other);
    // Keyframes show only when exactly one attribute is selected; none and two both give 0. The
    // two chapters show in every case, hence the 2 added to each count.
    struct Case {
        QVariantList attributes;
        int keyframeMarkers;
    } cases[] = {{{}, 0}, {{toVariant(angle), toVariant(other)}, 0}, {{toVariant(angle)}, 3}};
    for (const Case &c : cases) {
        selectAttributes(c.attributes);
        EXPECT_EQ(int(markers().size()), c.keyframeMarkers + 2) << c.keyframeMarkers;
        EXPECT_TRUE(view().currentTimeRulerMarker()) << "the ruler's own marker stays";
    }
    struct Shown {
        ManagedObject *object;
        double time;
        Point origin;
    } shown[] = {{keyframeAt(3), 3, kTQKeyFrameKnobImageOrigin}, {keyframeAt(5), 5, kTQKeyFrameKnobImageOrigin},
                 {keyframeAt(8), 8, kTQKeyFrameKnobImageOrigin}, {chapters[0], 20, kTQChapterMarkerImageOrigin},
                 {chapters[1], 6, kTQChapterMarkerImageOrigin}};
    for (const Shown &s : shown) {
        const RulerMarkerRef m = markerFor(s.object);
        ASSERT_TRUE(m) << s.time;
        EXPECT_NEAR(m->markerLocation(), view().xForTime(s.time), 1e-3) << s.time;
        EXPECT_TRUE(m->isMovable());
        EXPECT_TRUE(m->isRemovable());
        EXPECT_EQ(m->imageOrigin(), s.origin);
        EXPECT_FALSE(m->image().isNull());
    }

    // A rebuild after the scale and a chapter changed moves the same markers.
    const RulerMarkerRef chapterMarker = markerFor(chapters[0]);
    view().setSecondsPerPoint(0.1);
    chapters[0]->setTime(21); // rebuilds at once
    EXPECT_EQ(markerFor(chapters[0]), chapterMarker);
    EXPECT_NEAR(chapterMarker->markerLocation(), view().xForTime(21), 1e-3);
    EXPECT_NEAR(markerFor(keyframeAt(5))->markerLocation(), view().xForTime(5), 1e-3);
    EXPECT_EQ(ruler().measurementUnits(), QStringLiteral("10.0"));

    // With one keyframe left, its marker cannot be dragged off.
    angle->removeTimedValuesObject(keyframeAt(3));
    angle->removeTimedValuesObject(keyframeAt(8));
    controller().updateRulerView();
    // One keyframe and two chapters. Dragging the last keyframe off would leave the attribute
    // without any, so its marker is no longer removable.
    ASSERT_EQ(markers().size(), 3u);
    EXPECT_FALSE(markerFor(keyframeAt(5))->isRemovable());
}

TEST_F(MarkerFixture, ManyRequestsInOneEventRebuildOnce)
{
    // Lets requests left over from the set-up run first, since they would otherwise be counted as
    // the test's own.
    ModelDocument::turn();
    const int before = controller().rulerUpdateCount();
    for (int i = 0; i < 5; ++i)
        controller().delayedUpdateRulerView();
    view().setSecondsPerPoint(0.07); // asks again
    // Nothing has been rebuilt while the requests are still being made; the work waits for the
    // event loop.
    EXPECT_EQ(controller().rulerUpdateCount(), before);
    // The first turn runs the rebuild. The second would reveal another one left in the queue, from
    // a request that was not merged.
    ModelDocument::turn();
    ModelDocument::turn();
    EXPECT_EQ(controller().rulerUpdateCount(), before + 1);

    // Also while the mouse is down (event tracking) and in a modal panel.
    for (RunLoopMode mode : {RunLoopMode::EventTracking, RunLoopMode::ModalPanel}) {
        const int now = controller().rulerUpdateCount();
        // Puts the run loop into the mode until the end of this pass. A request scheduled for the
        // default mode alone would not be served here, and the ruler would stand still during a
        // drag.
        RunLoopModeScope scope(mode);
        controller().delayedUpdateRulerView();
        controller().delayedUpdateRulerView();
        ModelDocument::turn();
        EXPECT_EQ(controller().rulerUpdateCount(), now + 1);
    }
}

TEST_F(MarkerFixture, MovingAMarkerBeyondTheToleranceChangesItsTimeAsOneNamedStep)
{
    selectAttributes({toVariant(angle)});
    const double perSecond = 1 / view().secondsPerPoint();
    struct Case {
        ManagedObject *object;
        double seconds;
        const char *name; // null: nothing changes
    } cases[] = {
        {keyframeAt(5), 0.005, nullptr},
        {keyframeAt(5), 1.0, "Change keyframe time"},
        {chapters[0], -2.0, "Change Chapter time"},
    };
    // At 20 points a second, 0.005 seconds is a tenth of a point and must change nothing, whereas
    // 1 second is a drag of 20 points to the right and -2 seconds one of 40 to the left.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        doc.undo.removeAllActions();
        // Reads the time from whichever kind of object the case holds, asking the object again on
        // each call so that it can be used before the drag, after it and after the undo.
        auto time = [&] {
            if (auto *k = qobject_cast<TQTimedValue *>(c.object))
                return k->globalTime();
            return qobject_cast<TQChapterMarker *>(c.object)->time();
        };
        const double before = time();
        const RulerMarkerRef marker = markerFor(c.object);
        ASSERT_TRUE(marker);
        if (c.name) {
            dragMarker(marker, c.seconds * perSecond);
            // The tolerance of 0.05 seconds is one point at this scale, as the drag works in whole
            // pixels.
            EXPECT_NEAR(time(), before + c.seconds, 0.05);
            EXPECT_EQ(doc.undo.undoActionName(), QString::fromLatin1(c.name));
            // A single undo has to restore the time completely, which shows that the whole drag
            // was recorded as one step.
            doc.undo.undo();
            ModelDocument::turn();
            EXPECT_NEAR(time(), before, 1e-6);
        } else {
            // Less than a point: the ruler's own drag cannot be that small, so the report comes as the ruler sends it.
            marker->setMarkerLocation(view().xForTime(before + c.seconds));
            controller().rulerViewDidMoveMarker(ruler(), *marker);
            ModelDocument::turn();
            EXPECT_DOUBLE_EQ(time(), before);
            EXPECT_FALSE(doc.undo.canUndo());
        }
    }
}

TEST_F(MarkerFixture, ClickingAKeyframeSelectsItAloneAndAChapterOpensItsEditorAtTheMouse)
{
    selectAttributes({toVariant(angle)});
    auto &keyframes = window->main.selection.controller(test::TestSelectionManager::ClipTimedValues);
    // The first call gives the list its content and the second narrows the selection to 3 and 8.
    // The keyframe at 5 is deliberately not among them, so the click has to replace the selection
    // and cannot merely keep part of it.
    keyframes.setSelected({toVariant(keyframeAt(3)), toVariant(keyframeAt(5)), toVariant(keyframeAt(8))}); // the list's content
    keyframes.setSelected({toVariant(keyframeAt(3)), toVariant(keyframeAt(8))});
    // With no positions to move to, this is a press and a release in one place: a click.
    test::dragInWindow(view().window(), windowPoint(ruler(), markerCentre(*markerFor(keyframeAt(5)))), {});
    ModelDocument::turn();
    EXPECT_EQ(keyframes.selectedObjects(), QVariantList{toVariant(keyframeAt(5))});
    EXPECT_DOUBLE_EQ(keyframeAt(5)->globalTime(), 5);
    EXPECT_FALSE(doc.undo.canUndo());

    const RulerMarkerRef marker = markerFor(chapters[1]);
    ASSERT_TRUE(marker);
    const Point c = markerCentre(*marker);
    test::dragInWindow(view().window(), windowPoint(ruler(), c), {});
    ModelDocument::turn();
    EXPECT_DOUBLE_EQ(chapters[1]->time(), 6) << "a click moves nothing";
    EXPECT_FALSE(doc.undo.canUndo());
    TQChapterMarkerEditor *editor = controller().chapterMarkerEditor();
    EXPECT_EQ(editor->representedObject(), chapters[1]);
    ASSERT_TRUE(editor->window());
    EXPECT_TRUE(editor->window()->isVisible());
    EXPECT_LT((editor->window()->pos() - ruler().convertPointToScreen(c).toPoint()).manhattanLength(), 3) << "at the mouse";
    // Closes the panel again so that it does not stay open over the timeline.
    editor->window()->hide();
}

// The chapter's panel without a window manager: a click in the timeline's window ends the
// editing of its name (one named step), Escape closes it and the keys go back to that window.
TEST_F(MarkerFixture, TheChapterPanelEndsEditingOnAClickElsewhereAndEscapeClosesIt)
{
    QWidget *timelineWindow = view().window();
    timelineWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(timelineWindow));
    test::dragInWindow(timelineWindow, windowPoint(ruler(), markerCentre(*markerFor(chapters[1]))), {});
    ModelDocument::turn();
    TQChapterMarkerEditor *editor = controller().chapterMarkerEditor();
    Panel *panel = editor->window();
    ASSERT_TRUE(panel && panel->isVisible());
    // Nothing else activates the panel here, so the test does it and waits; without it the typed
    // keys would not reach the name field.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    editor->nameField()->setFocus();
    editor->nameField()->selectAll();
    QTest::keyClicks(editor->nameField(), "Intro");
    // What is typed stays in the field until the editing ends, so the chapter must not have the
    // name yet.
    EXPECT_NE(chapters[1]->name(), "Intro") << "still being edited";

    // The middle of the timeline is away from both the panel's field and the ruler, so the click
    // only ends the editing and touches no marker.
    QTest::mouseClick(timelineWindow, Qt::LeftButton, {}, windowPoint(view(), Point(view().bounds().midX(), view().bounds().midY())));
    ModelDocument::turn();
    EXPECT_EQ(chapters[1]->name(), "Intro") << "the click elsewhere ended the editing";
    EXPECT_EQ(doc.undo.undoActionName(), "Change Chapter name");
    EXPECT_FALSE(editor->nameField()->hasFocus());

    // The click went to the timeline's window, so the panel and its field have to be made active
    // again before Escape can reach them.
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    editor->nameField()->setFocus();
    QTest::keyClick(editor->nameField(), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible()) << "Escape closes the panel";
    EXPECT_TRUE(QTest::qWaitForWindowActive(timelineWindow)) << "the keys go back to the window";
}

TEST_F(MarkerFixture, DraggingAMarkerOffTheRulerDeletesItsObjectAsOneStep)
{
    selectAttributes({toVariant(angle)});
    struct Case {
        ManagedObject *object;
        const char *name;
    } cases[] = {{keyframeAt(5), "Delete keyframe"}, {chapters[0], "Delete Chapter"}};
    auto &keyframes = window->main.selection.controller(test::TestSelectionManager::ClipTimedValues);
    keyframes.setSelected({toVariant(keyframeAt(3)), toVariant(keyframeAt(5)), toVariant(keyframeAt(8))}); // the list's content
    // Only the keyframe at 3 is selected before the drag. Finding the one at 5 selected alone
    // afterwards shows that pressing its marker had selected it before it was deleted.
    keyframes.setSelected({toVariant(keyframeAt(3))});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        doc.undo.removeAllActions();
        dragMarker(markerFor(c.object), 0, true);
        // A deleted object can be marked as deleted or have lost its context already, depending on
        // whether the change has been processed; either counts.
        EXPECT_TRUE(c.object->isDeleted() || !c.object->managedObjectContext());
        EXPECT_EQ(doc.undo.undoActionName(), QString::fromLatin1(c.name));
        EXPECT_FALSE(markerFor(c.object));
        if (qobject_cast<TQTimedValue *>(c.object)) {
            EXPECT_EQ(keyframes.selectedObjects(), QVariantList{toVariant(c.object)}) << "it was selected alone";
        }
        // One undo brings back both the object and, after the turn has let the ruler rebuild, its
        // marker.
        doc.undo.undo();
        ModelDocument::turn();
        EXPECT_FALSE(c.object->isDeleted());
        EXPECT_TRUE(markerFor(c.object)) << "undo brings its marker back";
    }
}

TEST_F(MarkerFixture, AMarkerWhoseObjectWasDeletedDoesNothing)
{
    selectAttributes({toVariant(angle)});
    // The references are taken before the deletion, because afterwards the markers can no longer
    // be looked up through live objects.
    const RulerMarkerRef chapterMarker = markerFor(chapters[0]);
    const RulerMarkerRef keyframeMarker = markerFor(keyframeAt(5));
    ASSERT_TRUE(chapterMarker && keyframeMarker);
    doc.context->deleteObject(chapters[0]);
    doc.context->deleteObject(keyframeAt(5));
    doc.context->processPendingChanges();
    // placeholder
    doc.undo.removeAllActions();
    // Before the delayed rebuild drops them, every report of them does nothing.
    for (const RulerMarkerRef &marker : {chapterMarker, keyframeMarker}) {
        // Moves the marker by 40 points, 2 seconds at this scale. That is far beyond the
        // tolerance, so only the missing object can be the reason why nothing changes.
        marker->setMarkerLocation(marker->markerLocation() + 40);
        controller().rulerViewDidMoveMarker(ruler(), *marker);
        controller().rulerViewDidRemoveMarker(ruler(), *marker);
        // The press is built by hand and given to the controller directly, together with the
        // reports of a move and a removal, so each path meets a marker without an object before
        // any rebuild.
        QMouseEvent press(QEvent::MouseButtonPress, ruler().convertPointToWidget(markerCentre(*marker)), ruler().mapToGlobal(QPoint()),
                          Qt::LeftButton, Qt::LeftButton, {});
        controller().rulerViewHandleMouseDown(ruler(), MouseEvent::fromQt(press, ruler()));
    }
    EXPECT_FALSE(doc.undo.canUndo());
    // The press on the chapter's marker must not have opened the editor on the deleted chapter.
    EXPECT_FALSE(controller().chapterMarkerEditor()->representedObject());
    ModelDocument::turn();
    EXPECT_FALSE(markerFor(chapters[0])) << "the next rebuild drops them";
}

} // namespace
} // namespace tq
