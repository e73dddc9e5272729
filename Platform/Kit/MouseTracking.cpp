#include "Platform/Kit/MouseTracking.h"

#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/View.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

namespace tq {

namespace {

// While the pointer stays beyond the clip view's edge the drag goes on scrolling, one step per
// interval, as if the pointer had moved.
constexpr int kAutoscrollIntervalMilliseconds = 50;
// Keys held back during one drag, at most (a key held down repeats).
constexpr size_t kMaxHeldKeys = 64;

class Tracker;
// The running loops, innermost last.
std::vector<Tracker *> &runningTrackers()
{
    static std::vector<Tracker *> trackers;
    return trackers;
}

int &cursorPushes()
{
    static int count = 0;
    return count;
}

// Takes the mouse events of the whole application while the loop runs: the view under the
// pointer may change during a drag, the press's view keeps receiving the steps.
class Tracker : public QObject {
public:
    Tracker(View &view, const MouseEvent &press, const std::function<void(const MouseEvent &)> &onDrag,
            MouseTrackingOptions options)
        : myView(&view), myPress(press), myOnDrag(onDrag), myOptions(options), myRelease(press)
    {
        myRelease.type = MouseEvent::Type::Up;
        myRelease.buttons &= ~press.button;
        myRepeat.setInterval(kAutoscrollIntervalMilliseconds);
        QObject::connect(&myRepeat, &QTimer::timeout, this, [this] { repeatAutoscroll(); });
    }

    MouseEvent run()
    {
        runningTrackers().push_back(this);
        qApp->installEventFilter(this);
        if (myOptions.repostedDrag)
            step(*myOptions.repostedDrag);
        if (!myEndRequested)
            myLoop.exec();
        qApp->removeEventFilter(this);
        std::erase(runningTrackers(), this);
        deliverHeldKeys();
        return myRelease;
    }

    void requestEnd() { myEndRequested = true; }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (holdBackKey(object, event))
            return true;
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonPress &&
            type != QEvent::MouseButtonDblClick)
            return false;
        if (!object->isWidgetType())
            return false; // the same event reaches the widget next
        if (!myView) {
            myLoop.quit();
            return false;
        }
        auto *mouse = static_cast<QMouseEvent *>(event);
        MouseEvent e = MouseEvent::fromQt(*mouse, *static_cast<QWidget *>(object));
        e.windowPosition = myView->window()->mapFromGlobal(mouse->globalPosition());
        if (type == QEvent::MouseButtonRelease && mouse->button() == myPress.button) {
            e.clickCount = myPress.clickCount;
            myRelease = e;
            myRepeat.stop();
            myLoop.quit();
        } else if (type == QEvent::MouseMove) {
            if (!(mouse->buttons() & myPress.button)) {
                // The release went elsewhere (another application took the pointer).
                e.type = MouseEvent::Type::Up;
                myRelease = e;
                myRepeat.stop();
                myLoop.quit();
            } else {
                e.type = MouseEvent::Type::Dragged;
                step(e);
            }
        }
        return true; // presses of other buttons during the drag are swallowed too
    }

private:
    // Keys pressed during the drag wait until it is over: a shortcut (Delete, Undo, Revert) must
    // not change or free what the drag is editing. Accepting the shortcut override keeps the
    // shortcut from firing; the key itself is delivered to its widget after the loop.
    bool holdBackKey(QObject *object, QEvent *event)
    {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            event->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            if (!object->isWidgetType())
                return false; // the same event reaches the widget next
            const auto *key = static_cast<const QKeyEvent *>(event);
            if (myHeldKeys.size() < kMaxHeldKeys)
                myHeldKeys.push_back({QPointer<QObject>(object), std::unique_ptr<QKeyEvent>(key->clone())});
            return true;
        }
        default:
            return false;
        }
    }

    void deliverHeldKeys()
    {
        for (auto &[receiver, key] : myHeldKeys)
            if (receiver)
                QCoreApplication::postEvent(receiver, key.release());
        myHeldKeys.clear();
    }

    void step(const MouseEvent &drag)
    {
        const bool scrolled = myOptions.autoscroll && myView->autoscroll(drag);
        myLastDrag = drag;
        if (scrolled && !myRepeat.isActive())
            myRepeat.start();
        else if (!scrolled)
            myRepeat.stop();
        if (myOnDrag)
            myOnDrag(drag);
        endIfRequested(drag);
    }

    void endIfRequested(const MouseEvent &drag)
    {
        if (!myEndRequested)
            return;
        myRelease = drag;
        myRepeat.stop();
        myLoop.quit();
    }

    void repeatAutoscroll()
    {
        if (!myView || !myView->autoscroll(myLastDrag)) {
            myRepeat.stop();
            return;
        }
        if (myOnDrag)
            myOnDrag(myLastDrag);
        endIfRequested(myLastDrag);
    }

    QPointer<View> myView;
    MouseEvent myPress;
    const std::function<void(const MouseEvent &)> &myOnDrag;
    MouseTrackingOptions myOptions;
    MouseEvent myRelease;
    MouseEvent myLastDrag;
    QEventLoop myLoop;
    QTimer myRepeat;
    bool myEndRequested = false;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QKeyEvent>>> myHeldKeys;
};

} // namespace

MouseEvent trackMouse(View &view, const MouseEvent &press, const std::function<void(const MouseEvent &drag)> &onDrag,
                      MouseTrackingOptions options)
{
    if (!(QGuiApplication::mouseButtons() & press.button)) {
        if (options.repostedDrag && onDrag)
            onDrag(*options.repostedDrag);
        MouseEvent up = press;
        up.type = MouseEvent::Type::Up;
        up.buttons &= ~press.button;
        return up;
    }
    RunLoopModeScope mode(RunLoopMode::EventTracking);
    Tracker tracker(view, press, onDrag, options);
    return tracker.run();
}

void endMouseTracking()
{
    if (!runningTrackers().empty())
        runningTrackers().back()->requestEnd();
}

void pushCursor(const QCursor &cursor)
{
    QGuiApplication::setOverrideCursor(cursor);
    ++cursorPushes();
}

void popCursor()
{
    if (cursorPushes() == 0)
        return;
    --cursorPushes();
    QGuiApplication::restoreOverrideCursor();
}

int pushedCursorCount() { return cursorPushes(); }

} // namespace tq
