#include "Platform/Kit/MouseTracking.h"

#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/View.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPointer>

namespace tq {

namespace {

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
    }

    MouseEvent run()
    {
        qApp->installEventFilter(this);
        myLoop.exec();
        qApp->removeEventFilter(this);
        return myRelease;
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        const QEvent::Type type = event->type();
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
            myLoop.quit();
        } else if (type == QEvent::MouseMove) {
            if (!(mouse->buttons() & myPress.button)) {
                // The release went elsewhere (another application took the pointer).
                e.type = MouseEvent::Type::Up;
                myRelease = e;
                myLoop.quit();
            } else {
                e.type = MouseEvent::Type::Dragged;
                if (myOptions.autoscroll)
                    myView->autoscroll(e);
                if (myOnDrag)
                    myOnDrag(e);
            }
        }
        return true; // presses of other buttons during the drag are swallowed too
    }

private:
    QPointer<View> myView;
    MouseEvent myPress;
    const std::function<void(const MouseEvent &)> &myOnDrag;
    MouseTrackingOptions myOptions;
    MouseEvent myRelease;
    QEventLoop myLoop;
};

} // namespace

MouseEvent trackMouse(View &view, const MouseEvent &press, const std::function<void(const MouseEvent &drag)> &onDrag,
                      MouseTrackingOptions options)
{
    if (!(QGuiApplication::mouseButtons() & press.button)) {
        MouseEvent up = press;
        up.type = MouseEvent::Type::Up;
        up.buttons &= ~press.button;
        return up;
    }
    RunLoopModeScope mode(RunLoopMode::EventTracking);
    Tracker tracker(view, press, onDrag, options);
    return tracker.run();
}

} // namespace tq
