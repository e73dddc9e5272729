// Animations that can be stopped without their end handler; panel styles and child windows;
// alerts, sheets, the modal-panel mode and alerts asked for inside a drop.
#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/Animation.h"
#include "Platform/Kit/Panel.h"

#include <QApplication>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(Animation, StepsByItsCurveAndStopsWithoutTheEndHandler)
{
    Animation animation(0.3, Animation::Curve::EaseInOut);
    std::vector<double> steps;
    int ends = 0;
    animation.setProgressHandler([&](double p) { steps.push_back(p); });
    animation.setEndHandler([&] { ++ends; });
    animation.start();
    EXPECT_TRUE(animation.isAnimating());
    // A quarter of the 0.3 seconds. A linear curve would stand at 0.25 here, so a smaller value
    // shows the slow start.
    animation.setCurrentTime(0.075);
    EXPECT_GT(animation.currentProgress(), 0.0);
    EXPECT_LT(animation.currentProgress(), 0.25) << "ease-in starts slower than linear";
    // Half the time. The ease-in-out curve is symmetrical, so it passes through 0.5 at this point.
    animation.setCurrentTime(0.15);
    EXPECT_NEAR(animation.currentProgress(), 0.5, 1e-6);
    animation.stop();
    EXPECT_FALSE(animation.isAnimating());
    EXPECT_EQ(ends, 0) << "a stopped animation does not run its end handler";
    EXPECT_NEAR(animation.currentProgress(), 0.5, 1e-6) << "it stays where it was";

    Animation next(0.3, Animation::Curve::Linear);
    int nextEnds = 0;
    next.setEndHandler([&] { ++nextEnds; });
    next.start();
    // Setting the time to the full duration counts as reaching the end: the end handler runs once,
    // before the call returns.
    next.setCurrentTime(0.3);
    EXPECT_EQ(nextEnds, 1);
    EXPECT_DOUBLE_EQ(next.currentProgress(), 1.0);
    EXPECT_FALSE(next.isAnimating());
}

TEST(Animation, RunsOnTheEventLoopWithoutBlocking)
{
    Animation animation(0.05, Animation::Curve::Linear);
    bool ended = false;
    animation.setEndHandler([&] { ended = true; });
    animation.start();
    EXPECT_FALSE(ended) << "start returns at once";
    // The loop has to turn for the animation to advance. The limit of 10 only keeps a broken
    // animation from hanging the test.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return ended; }, 10.0));
}

TEST(Panel, StylesMapToWindowKinds)
{
    struct Case {
        unsigned style;
        Qt::WindowFlags present;
        bool canBecomeKey;
    };
    const Case cases[] = {
        {kPanelBorderless | kPanelFloating, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus, false},
        {kPanelKeyNotMain, Qt::Tool, true},
        {kPanelHUD, Qt::Tool, true},
    };
    for (const Case &c : cases) {
        Panel panel(c.style);
        // Masking with the expected flags lets a panel carry others as well, but each expected bit
        // must be there.
        EXPECT_EQ(panel.windowFlags() & c.present, c.present) << c.style;
        EXPECT_EQ(panel.canBecomeKeyWindow(), c.canBecomeKey) << c.style;
        EXPECT_FALSE(panel.canBecomeMainWindow());
    }
    Panel hud(kPanelHUD);
    EXPECT_LT(hud.alphaValue(), 1.0);
    hud.setAlphaValue(0.3);
    // The slack allows for opacity kept in coarse steps, as Qt does for its windows: 77 / 255 is
    // about 0.302.
    EXPECT_NEAR(hud.alphaValue(), 0.3, 0.01);
    // Values above 1 are clamped to full opacity.
    hud.setAlphaValue(7);
    EXPECT_NEAR(hud.alphaValue(), 1.0, 0.01);
}

TEST(Panel, ChildWindowStaysWithItsParent)
{
    QWidget parent;
    parent.setGeometry(100, 100, 300, 200);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    Panel child(kPanelBorderless, &parent);
    child.resize(80, 14);
    child.setFrameOriginOnScreen(QPoint(150, 180));
    // QRect's bottom is the last row inside, one less than the lower edge. A panel 14 high with
    // its edge at 180 covers rows 166 to 179, hence the added 1.
    EXPECT_EQ(child.geometry().bottomLeft() + QPoint(0, 1), QPoint(150, 180)) << "lower-left corner at the point";
    child.orderFront();
    EXPECT_TRUE(child.isVisible());
    EXPECT_EQ(child.parentWidget(), &parent);
    const QPoint before = child.pos();
    parent.move(parent.pos() + QPoint(40, 30));
    // Window moves can arrive as later events, so the test waits for the child to follow by the
    // same offset.
    EXPECT_TRUE(QTest::qWaitFor([&] { return child.pos() == before + QPoint(40, 30); }, 2000));
    child.orderOut();
    EXPECT_FALSE(child.isVisible());
}

// Presses button `index` of the next alert that shows, noting the run-loop mode it ran in.
void answerNextAlert(int index, RunLoopMode *modeSeen = nullptr)
{
    // A modal alert blocks its caller, so the press must come from the alert's own event loop. The
    // timer is armed beforehand and polls until a visible message box is active.
    auto *timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, index, modeSeen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (modeSeen)
            *modeSeen = RunLoop::main().currentMode();
        // The timer is stopped before the click so that it cannot press a second time. It is
        // deleted later because its own signal is still being delivered.
        timer->stop();
        timer->deleteLater();
        box->buttons().at(index)->click();
    });
    timer->start();
}

QPushButton *buttonTitled(QMessageBox *box, const QString &title)
{
    // The text must match exactly; the result is null when no button has that title.
    for (QAbstractButton *b : box->buttons())
        if (b->text() == title)
            return qobject_cast<QPushButton *>(b);
    return nullptr;
}

TEST(Alert, RunsApplicationModalInTheModalPanelMode)
{
    Alert alert;
    alert.setMessageText("Replace the file?");
    alert.addButton("Replace");
    alert.addButton("Cancel");
    RunLoopMode mode = RunLoopMode::Default;
    auto *timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        mode = RunLoop::main().currentMode();
        timer->deleteLater();
        // The button is found by title because the order in which the box lists its buttons need
        // not be the order in which they were added.
        buttonTitled(box, "Cancel")->click();
    });
    timer->start();
    EXPECT_EQ(alert.runModal(), kAlertSecondButtonReturn);
    EXPECT_EQ(mode, RunLoopMode::ModalPanel);
    // The mode must go back once the alert closes, or later work would still be treated as running
    // inside a modal panel.
    EXPECT_EQ(RunLoop::main().currentMode(), RunLoopMode::Default);
}

TEST(Alert, SheetIsWindowModalAndReturnsAtOnce)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Alert alert;
    alert.setMessageText("The document needs to be saved.");
    int response = 0;
    alert.beginSheet(&window, [&](int r) { response = r; });
    ASSERT_NE(alert.dialog(), nullptr);
    EXPECT_EQ(alert.dialog()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(response, 0) << "a sheet does not block";
    auto *box = qobject_cast<QMessageBox *>(alert.dialog());
    ASSERT_TRUE(box);
    // No button was added, so the alert must supply an OK button itself. Its click calls the
    // handler before returning, with the code of a first button.
    buttonTitled(box, "OK")->click();
    EXPECT_EQ(response, kAlertFirstButtonReturn);
}

class DropTarget : public QWidget {
public:
    bool inDrop = false;
    // Starts as true so that the test fails if the set-up function is never called.
    bool alertRanInsideDrop = true;
    int response = 0;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent *event) override
    {
        inDrop = true;
        // Neither function runs here. The first fills in the alert when it is about to be shown,
        // by which time inDrop is false again, and the second gets the button's code.
        Alert::runModalAfterCurrentEvent(
            [this](Alert &alert) {
                alertRanInsideDrop = inDrop;
                alert.setMessageText("The file could not be imported.");
            },
            [this](int r) { response = r; });
        answerNextAlert(0);
        event->acceptProposedAction();
        inDrop = false;
    }
};

TEST(Alert, AnAlertAskedForInsideADropRunsAfterTheDropReturns)
{
    DropTarget target;
    target.setAcceptDrops(true);
    QMimeData data;
    data.setText("x");
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Qt delivers a drop to the widget that accepted the drag before it, so the enter event has to
    // be sent first.
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    ASSERT_TRUE(drop.isAccepted()) << "the drop reached the target";
    EXPECT_EQ(target.response, 0) << "not inside the drop";
    // The alert can only appear once the event loop turns. Until then the response stays 0, which
    // stands for no answer yet.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return target.response != 0; }, 10.0));
    EXPECT_FALSE(target.alertRanInsideDrop);
    EXPECT_EQ(target.response, kAlertFirstButtonReturn);
}

} // namespace
} // namespace tq
