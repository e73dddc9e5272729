// Key codes, modifiers, key bindings and click counts; the nested mouse-tracking loop.
#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/MouseTracking.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/ScrollView.h"
#include "Platform/Kit/View.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QAction>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tq {
namespace {

// Checks the key translation bottom up: Qt key to key code, Qt modifiers to modifier flags, then
// code and flags together to a command name. No window or focus is involved, since each function
// is called directly.
TEST(Events, KeyCodesModifiersAndBindings)
{
    // Zero is a real key code here, the one for the A key, so a key without a code has to answer
    // kKeyCodeUnknown and callers cannot test for 0.
    const std::pair<int, int> codes[] = {
        {Qt::Key_Space, 49}, {Qt::Key_Escape, 53}, {Qt::Key_Up, 126}, {Qt::Key_Down, 125},
        {Qt::Key_Left, 123}, {Qt::Key_Right, 124}, {Qt::Key_Return, 36}, {Qt::Key_A, 0},
        {Qt::Key_Z, 6},      {Qt::Key_1, 18},      {Qt::Key_Tab, 48},  {Qt::Key_unknown, kKeyCodeUnknown},
        {Qt::Key_Home, kKeyCodeHome}, {Qt::Key_End, kKeyCodeEnd}, {Qt::Key_PageUp, kKeyCodePageUp},
        {Qt::Key_PageDown, kKeyCodePageDown},
    };
    for (const auto &[key, code] : codes)
        EXPECT_EQ(keyCodeForQtKey(key), code) << key;
    // Qt gives these keys no text: only the key code tells them apart.
    for (const int key : {Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown}) {
        // The QKeyEvent is built without a text argument, so its characters are empty and keyCode
        // is the one field left to recognise the key by.
        const KeyEvent e = KeyEvent::fromQt(QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        EXPECT_TRUE(e.characters.isEmpty());
        EXPECT_EQ(e.keyCode, keyCodeForQtKey(key));
    }

    // The names do not line up: Qt's Control becomes Command, and Qt's Meta becomes Control. Code
    // that compares flags must use the translated masks, not Qt's names.
    EXPECT_EQ(modifierFlagsFromQt(Qt::ControlModifier), kCommandKeyMask);
    EXPECT_EQ(modifierFlagsFromQt(Qt::AltModifier), kOptionKeyMask);
    EXPECT_EQ(modifierFlagsFromQt(Qt::MetaModifier), kControlKeyMask);
    EXPECT_EQ(modifierFlagsFromQt(Qt::ShiftModifier | Qt::ControlModifier), kShiftKeyMask | kCommandKeyMask);

    struct Binding {
        int code;
        ModifierFlags modifiers;
        const char *command;
    };
    // Key code 123 appears twice, bare and with Shift, and gives two different commands. The
    // lookup therefore has to use the modifiers as well as the code.
    const Binding bindings[] = {
        {126, 0, "moveUp:"}, {125, 0, "moveDown:"}, {123, 0, "moveLeft:"}, {124, 0, "moveRight:"},
        {123, kShiftKeyMask, "moveLeftAndModifySelection:"}, {53, 0, "cancelOperation:"},
        {51, 0, "deleteBackward:"}, {0, 0, ""}, {49, 0, ""},
    };
    for (const Binding &b : bindings) {
        // A new event for each row keeps one row's modifiers from leaking into the next. The
        // characters stay unset, so the bindings must work from code and modifiers alone.
        KeyEvent e;
        e.keyCode = b.code;
        e.modifiers = b.modifiers;
        EXPECT_EQ(commandForKeyEvent(e), QString::fromLatin1(b.command)) << b.code;
    }
}

// Records each key press, then lets View::keyDown look up its command, which comes back through
// doCommandBySelector. The two lists thus show both ends of the route: what arrived and what it
// was turned into.
class KeyView : public View {
public:
    using View::View;
    std::vector<KeyEvent> keys;
    QStringList commands;
    bool acceptsFirstResponder() const override { return true; }
    bool keyDown(const KeyEvent &event) override
    {
        keys.push_back(event);
        // The base class's answer is passed on unchanged, because it decides whether the key stops
        // at this view or goes on to the parent.
        return View::keyDown(event);
    }
    bool doCommandBySelector(const QString &command) override
    {
        commands << command;
        // Takes moveUp: and its relatives but declines others such as cancelOperation:, so one
        // view can show both outcomes.
        return command.startsWith(QLatin1String("move"));
    }
};

// Counts the keys its child did not take. Qt offers an ignored key event to the parent widget, and
// as this override neither ignores the event nor calls the base class, the count rises once for
// each such press.
class KeyParent : public View {
public:
    using View::View;
    int unhandled = 0;

protected:
    void keyPressEvent(QKeyEvent *) override { ++unhandled; }
};

TEST(Events, KeysReachTheFocusedViewAndUnboundOnesGoOn)
{
    KeyParent parent(Rect(0, 0, 100, 100));
    auto *view = new KeyView(Rect(0, 0, 50, 50), &parent);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    view->setFocus();
    // keyClick sends a press and a release, but only the press goes through keyDown, hence exactly
    // one recorded event.
    QTest::keyClick(view, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_EQ(view->keys.size(), 1u);
    EXPECT_EQ(view->keys[0].keyCode, kKeyCodeSpace);
    EXPECT_EQ(view->keys[0].modifiers, kCommandKeyMask);
    EXPECT_EQ(parent.unhandled, 1) << "the space bar is bound to nothing here";

    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(view->commands, QStringList{"moveUp:"});
    EXPECT_EQ(parent.unhandled, 1) << "a command the view takes stops there";
    // The view is asked first and answers false, since the name does not start with "move". The
    // key then moves on to the parent, whose count goes from 1 to 2.
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(view->commands.last(), "cancelOperation:");
    EXPECT_EQ(parent.unhandled, 2);
}

// The times are passed in by hand, so no real waiting is needed. With an interval of 400 the
// presses fall at 1000, 1200, 1400, 2200, 2201 and 2202, and the counts are 1, 2, 3, 1, 1, 1.
TEST(Events, ClickCountsUseTheEventsOwnClock)
{
    // Taken from the platform's setting rather than written as a number, so that the sums below
    // hold whatever the double-click time is.
    const auto interval = quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    ClickCounter counter;
    EXPECT_EQ(counter.press(Qt::LeftButton, {10, 10}, 1000), 1);
    // Moving by one point between presses still counts as the same place.
    EXPECT_EQ(counter.press(Qt::LeftButton, {11, 10}, 1000 + interval / 2), 2);
    // This is a full interval after the first press but only half of one after the second. The gap
    // is measured from the latest press, so a series can go on longer than one interval.
    EXPECT_EQ(counter.press(Qt::LeftButton, {11, 10}, 1000 + interval), 3);
    EXPECT_EQ(counter.press(Qt::LeftButton, {11, 10}, 1000 + 3 * interval), 1) << "too late";
    EXPECT_EQ(counter.press(Qt::RightButton, {11, 10}, 1000 + 3 * interval + 1), 1) << "another button";
    // The button is the same and only 1 has passed since the last press, so the distance of 189
    // alone starts the count again.
    EXPECT_EQ(counter.press(Qt::RightButton, {200, 10}, 1000 + 3 * interval + 2), 1) << "too far";
}

// Tracks the mouse from within mouseDown, which therefore does not return until the drag has
// ended. What the drag steps leave in the vectors can be read once the press has been delivered.
class TrackingView : public View {
public:
    using View::View;
    std::vector<Point> drags;
    std::vector<RunLoopMode> modes;
    MouseEvent release;
    int downs = 0;
    int clickCount = 0;
    bool defaultModeWorkRanDuringDrag = false;

protected:
    void mouseDown(const MouseEvent &press) override
    {
        ++downs;
        clickCount = press.clickCount;
        release = trackMouse(*this, press, [this](const MouseEvent &drag) {
            drags.push_back(locationOfEvent(drag));
            // The mode has to be read inside the handler; once trackMouse has returned, the main
            // loop is back in its default mode.
            modes.push_back(RunLoop::main().currentMode());
        });
    }
};

// A timer set before the press plays the user's part: it fires in the nested loop, moves the mouse
// twice and lets go. Work queued for the default mode at the same time shows whether that loop
// keeps such work back.
TEST(MouseTracking, HandsEachDragStepToTheCallerInEventTrackingMode)
{
    TrackingView view(Rect(0, 0, 100, 100));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QWindow *window = view.windowHandle();
    bool defaultRan = false;
    bool defaultRanBeforeRelease = false;
    // The steps arrive while the press is still being handled, from inside the nested loop.
    QTimer::singleShot(0, &view, [&] {
        // With a delay of zero this is due at once, so only the mode can hold it back.
        RunLoop::main().performAfterDelay(&view, 0.0, [&] { defaultRan = true; }, RunLoopMode::Default);
        QTest::mouseMove(window, QPoint(20, 70));
        QTest::mouseMove(window, QPoint(30, 60));
        // Copied before the release is sent. After the drag the work is free to run, and the flag
        // itself would no longer tell what happened during it.
        defaultRanBeforeRelease = defaultRan;
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(30, 60));
    });
    // This call blocks in the nested loop until the timer's code sends the release. The timer must
    // be set first, or nothing would end the drag.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(10, 80));
    ASSERT_EQ(view.downs, 1);
    ASSERT_EQ(view.drags.size(), 2u);
    // The window counts y downwards and the view upwards over a height of 100, so window point
    // (20, 70) becomes (20, 100 - 70) = (20, 30).
    EXPECT_EQ(view.drags[0], Point(20, 30)) << "y-up view coordinates";
    EXPECT_EQ(view.drags[1], Point(30, 40));
    for (RunLoopMode m : view.modes)
        EXPECT_EQ(m, RunLoopMode::EventTracking);
    EXPECT_EQ(view.release.type, MouseEvent::Type::Up);
    EXPECT_EQ(view.locationOfEvent(view.release), Point(30, 40));
    EXPECT_EQ(view.clickCount, 1);
    EXPECT_FALSE(defaultRanBeforeRelease) << "default-mode work waits out the drag";
    EXPECT_EQ(RunLoop::main().currentMode(), RunLoopMode::Default);
    // The delayed work was postponed, not dropped: it runs once the loop turns in the default mode
    // again.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return defaultRan; }, 5.0));
}

namespace {
// Answers the single command delete: and counts how often it was performed, which tells a refused
// command from one that was carried out.
struct CountingResponder : CommandResponder {
    int performed = 0;
    void perform(QObject *) { ++performed; }
    const CommandTable &commandTable() const override
    {
        // Built once and shared by all instances. It holds a member function pointer, so the call
        // still acts on the responder that was asked.
        static const CommandTable table = CommandTable::of<CountingResponder>({{"delete:", &CountingResponder::perform}});
        return table;
    }
};

// Overrides keyPressEvent itself, so a press is counted as it reaches the widget, before any key
// binding is consulted.
struct KeyCountingView : TrackingView {
    using TrackingView::TrackingView;
    int keys = 0;
    void keyPressEvent(QKeyEvent *) override { ++keys; }
};
} // namespace

// Shortcuts and commands wait out a drag: the dragging tool holds what they could change or free.
TEST(MouseTracking, KeysAndCommandsWaitUntilTheDragIsOver)
{
    KeyCountingView view(Rect(0, 0, 100, 100));
    CountingResponder responder;
    setApplicationResponder(&responder);
    int shortcutFired = 0;
    QAction undo(&view);
    undo.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    undo.setShortcutContext(Qt::WindowShortcut);
    // A QAction's shortcut is only considered once the action belongs to a widget; without this
    // line shortcutFired would stay 0 for the wrong reason.
    view.addAction(&undo);
    QObject::connect(&undo, &QAction::triggered, [&] { ++shortcutFired; });
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    QWindow *window = view.windowHandle();
    // Starts as true, like validDuringDrag below, so the test fails if the timer's code never
    // runs.
    bool sentDuringDrag = true;
    CommandItem item{QStringLiteral("delete:"), {}};
    bool validDuringDrag = true;
    QTimer::singleShot(0, &view, [&] {
        QTest::mouseMove(window, QPoint(20, 70));
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_A);
        // The same call succeeds after the drag, with the same responder in place, so the drag
        // alone accounts for the refusal here.
        sentDuringDrag = sendCommand(QStringLiteral("delete:"), nullptr, &view);
        validDuringDrag = validateCommand(item, &view);
        QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(20, 70));
    });
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(10, 80));
    EXPECT_EQ(shortcutFired, 0) << "no shortcut during the drag";
    EXPECT_FALSE(sentDuringDrag);
    EXPECT_FALSE(validDuringDrag);
    EXPECT_EQ(responder.performed, 0);
    // qWaitFor keeps the event loop turning, which gives the held keys their chance to arrive. One
    // press is enough; the test leaves open whether Ctrl+Z is delivered as a key too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.keys >= 1; }, 2000)) << "the held key arrives after the drag";
    EXPECT_TRUE(sendCommand(QStringLiteral("delete:"), nullptr, &view)) << "commands work again";
    // Exactly one: the command refused during the drag was not stored and repeated later.
    EXPECT_EQ(responder.performed, 1);
    // The responder is a local variable, so the application must let go of it before it is
    // destroyed.
    setApplicationResponder(nullptr);
}

// The press is made by hand and no release will ever follow, so a loop that waited for one would
// not end. trackMouse has to notice that the button is up and answer a release of its own.
TEST(MouseTracking, EndsAtOnceWhenTheButtonIsAlreadyUp)
{
    TrackingView view(Rect(0, 0, 100, 100));
    MouseEvent press;
    press.type = MouseEvent::Type::Down;
    press.button = Qt::LeftButton;
    press.buttons = Qt::LeftButton;
    press.windowPosition = QPointF(10, 10);
    // A precondition: the event claims the left button is down while the application knows it as
    // up. That contradiction is what the test is about.
    ASSERT_FALSE(QGuiApplication::mouseButtons() & Qt::LeftButton);
    int steps = 0;
    const MouseEvent up = trackMouse(view, press, [&](const MouseEvent &) { ++steps; });
    EXPECT_EQ(up.type, MouseEvent::Type::Up);
    // With no real release to report, the answered one carries the position of the press.
    EXPECT_EQ(up.windowPosition, press.windowPosition);
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(RunLoop::main().currentMode(), RunLoopMode::Default);
}

// Notes the left edge of the visible part at each tracking step, so the list shows how far the
// document had been scrolled when the handler was called.
class ScrollingView : public View {
public:
    using View::View;
    std::vector<double> visibleMinX; // at each step

protected:
    void mouseDown(const MouseEvent &press) override
    {
        trackMouse(*this, press, [this](const MouseEvent &) { visibleMinX.push_back(visibleRect().minX()); });
    }
};

TEST(MouseTracking, AutoscrollsTheEnclosingScrollViewWhileThePointerStaysOutside)
{
    ScrollView scroll;
    // Much smaller than the 1000 by 1000 document, which leaves plenty of room to scroll to the
    // right.
    scroll.resize(120, 120);
    auto *doc = new ScrollingView(Rect(0, 0, 1000, 1000));
    doc->setFlipped(true);
    scroll.setDocumentView(doc);
    scroll.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scroll));
    QWindow *window = scroll.windowHandle();
    const QPoint inside = scroll.viewport()->mapTo(&scroll, QPoint(10, 10));
    // Ten points past the viewport's right edge, mapped to the scroll view's coordinates because
    // the mouse events are sent to its window.
    const QPoint beyondRight = scroll.viewport()->mapTo(&scroll, QPoint(scroll.viewport()->width() + 10, 10));
    const double before = doc->visibleRect().minX();
    bool keptScrolling = false;
    QTimer::singleShot(0, doc, [&] {
        // A single move gives the first step. At about 10 points a step, getting 40 further takes
        // about four steps, so the others must come from the tracking loop repeating itself.
        QTest::mouseMove(window, beyondRight);
        // The pointer does not move again; the scroll goes on by itself.
        keptScrolling = QTest::qWaitFor([&] { return doc->visibleRect().minX() >= before + 40; }, 5000);
        QTest::mouseRelease(window, Qt::LeftButton, {}, beyondRight);
    });
    QTest::mousePress(window, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(keptScrolling);
    ASSERT_GE(doc->visibleMinX.size(), 4u);
    // The first value is already 10 further along, the distance the pointer lies outside, so the
    // document was scrolled before the handler ran.
    EXPECT_NEAR(doc->visibleMinX[0], before + 10, 1.0) << "each step is handed on after its scroll";
    const size_t steps = doc->visibleMinX.size();
    // Gives pending events a turn, so that a repeat still waiting after the release would show up
    // as an extra step.
    QTest::qWait(0);
    EXPECT_EQ(doc->visibleMinX.size(), steps) << "the release ends the scrolling";
}

// Starts no tracking loop, so each press returns at once. clickCount keeps the value of the latest
// press only.
class ClickView : public View {
public:
    using View::View;
    int downs = 0;
    int clickCount = 0;

protected:
    void mouseDown(const MouseEvent &press) override
    {
        ++downs;
        clickCount = press.clickCount;
    }
};

TEST(Events, DoubleClickReportsClickCountTwo)
{
    ClickView view(Rect(0, 0, 100, 100));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Qt hands a widget the second press as a double-click event, not as a plain press. The view
    // must still get a mouseDown for it, which is why two downs are expected.
    QTest::mouseDClick(view.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(view.downs, 2);
    EXPECT_EQ(view.clickCount, 2);
}

// Decides the drag in a first loop at the first movement beyond 1 point, then tracks it in the
// loop chosen: the deciding step comes first there, under the closed hand.
class DecidingView : public View {
public:
    using View::View;
    std::vector<Point> deciding, chosen;
    std::vector<int> cursorShapes;
    // The type tells how a loop ended: Dragged when the handler stopped it, Up when the button was
    // released.
    MouseEvent firstEnd, secondEnd;

protected:
    void mouseDown(const MouseEvent &press) override
    {
        const Point start = locationOfEvent(press);
        firstEnd = trackMouse(*this, press, [&](const MouseEvent &drag) {
            deciding.push_back(locationOfEvent(drag));
            // Only x decides, and exactly 1 is not enough: from 10, a step to 11 goes on and a
            // step to 14 ends the loop. endMouseTracking makes trackMouse return that very step.
            if (std::abs(locationOfEvent(drag).x - start.x) > 1)
                endMouseTracking();
        });
        // The button came up before the drag was decided, so there is nothing to hand to a second
        // loop.
        if (firstEnd.type != MouseEvent::Type::Dragged)
            return;
        // Pushed before the second loop starts so that the reposted step already sees it, and
        // popped after the loop to keep pushes and pops in balance.
        pushCursor(Qt::ClosedHandCursor);
        MouseTrackingOptions options;
        // Without this the step at 14 would be used up by the first loop, and the second would
        // begin with the one at 30.
        options.repostedDrag = firstEnd;
        secondEnd = trackMouse(*this, press, [&](const MouseEvent &drag) {
            chosen.push_back(locationOfEvent(drag));
            // -1 marks a step at which no override cursor was set.
            cursorShapes.push_back(QGuiApplication::overrideCursor() ? int(QGuiApplication::overrideCursor()->shape()) : -1);
        }, options);
        popCursor();
    }
};

TEST(MouseTracking, TheStepThatDecidedADragGoesFirstToTheLoopChosenNext)
{
    DecidingView view(Rect(0, 0, 100, 100));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QWindow *window = view.windowHandle();
    // One event per turn, as they come from the queue: the first loop ends with the one that
    // decided, the rest reach the next loop.
    QTimer::singleShot(0, &view, [&] {
        QTest::mouseMove(window, QPoint(11, 50)); // 1 point: not yet
        QTest::mouseMove(window, QPoint(14, 50)); // decides
        // This inner timer leaves the last move and the release to a later turn, when the first
        // loop has already returned and the second is running.
        QTimer::singleShot(0, &view, [&] {
            QTest::mouseMove(window, QPoint(30, 50));
            QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(30, 50));
        });
    });
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(10, 50));
    EXPECT_EQ(view.deciding, (std::vector<Point>{Point(11, 50), Point(14, 50)}));
    EXPECT_EQ(view.firstEnd.type, MouseEvent::Type::Dragged);
    // The step at 14 appears in both lists: it ended the first loop and opened the second.
    EXPECT_EQ(view.chosen, (std::vector<Point>{Point(14, 50), Point(30, 50)}));
    EXPECT_EQ(view.secondEnd.type, MouseEvent::Type::Up);
    EXPECT_EQ(view.cursorShapes, (std::vector<int>{int(Qt::ClosedHandCursor), int(Qt::ClosedHandCursor)}));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the drag's cursor is popped";
    EXPECT_EQ(pushedCursorCount(), 0);
    popCursor(); // more pops than pushes change nothing
    EXPECT_EQ(pushedCursorCount(), 0);
    endMouseTracking(); // outside a loop: nothing
}

} // namespace
} // namespace tq
