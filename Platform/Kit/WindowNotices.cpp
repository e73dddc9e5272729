#include "Platform/Kit/WindowNotices.h"

#include "Platform/Base/NotificationCenter.h"
#include "Platform/Kit/View.h"

#include <QApplication>
#include <QChildEvent>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace tq {

namespace {

const char *const kWatchedProperty = "tqWindowNotices";

class WindowWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWidget *>(watched);
        if (!window)
            return false;
        switch (event->type()) {
        case QEvent::WindowActivate:
            NotificationCenter::defaultCenter().postNotificationName(kWindowDidBecomeKeyNotification, window);
            break;
        case QEvent::WindowDeactivate:
            NotificationCenter::defaultCenter().postNotificationName(kWindowDidResignKeyNotification, window);
            break;
        case QEvent::Close:
            if (event->isAccepted())
                NotificationCenter::defaultCenter().postNotificationName(kWindowWillCloseNotification, window);
            break;
        default:
            break;
        }
        return false;
    }
};

// Watches one view's geometry: its own moves and resizes, and its children's moves (a clip
// view's bounds origin moves its document view).
class GeometryWatcher : public QObject {
public:
    GeometryWatcher(View &view) : QObject(&view), myView(view), myFrame(view.frame()), myBounds(view.bounds())
    {
        view.installEventFilter(this);
        for (QObject *child : view.children())
            if (child->isWidgetType())
                child->installEventFilter(this);
    }
    bool frameOn = false, boundsOn = false;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &myView && event->type() == QEvent::ChildAdded) {
            auto *child = static_cast<QChildEvent *>(event)->child();
            if (child->isWidgetType())
                child->installEventFilter(this);
        }
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            check();
        return false;
    }

    void check()
    {
        if (frameOn && myView.frame() != myFrame) {
            myFrame = myView.frame();
            NotificationCenter::defaultCenter().postNotificationName(kViewFrameDidChangeNotification, &myView);
        }
        if (boundsOn && myView.bounds() != myBounds) {
            myBounds = myView.bounds();
            NotificationCenter::defaultCenter().postNotificationName(kViewBoundsDidChangeNotification, &myView);
        }
        myFrame = myView.frame();
        myBounds = myView.bounds();
    }

private:
    View &myView;
    Rect myFrame, myBounds;
};

const char *const kGeometryWatcherName = "tqGeometryWatcher";

GeometryWatcher &geometryWatcher(View &view)
{
    // Found by name: the watcher has no meta-object of its own for a typed search.
    if (QObject *w = view.findChild<QObject *>(QLatin1String(kGeometryWatcherName), Qt::FindDirectChildrenOnly))
        return *static_cast<GeometryWatcher *>(w);
    auto *watcher = new GeometryWatcher(view);
    watcher->setObjectName(QLatin1String(kGeometryWatcherName));
    return *watcher;
}

} // namespace

void postWindowNotices(QWidget *window)
{
    if (!window || window->property(kWatchedProperty).toBool())
        return;
    window->setProperty(kWatchedProperty, true);
    window->installEventFilter(new WindowWatcher(window));
}

bool isKeyWindow(const QWidget *window) { return window && window->isActiveWindow(); }

void setPostsFrameChangedNotifications(View &view, bool on) { geometryWatcher(view).frameOn = on; }

void setPostsBoundsChangedNotifications(View &view, bool on) { geometryWatcher(view).boundsOn = on; }

void disableScreenUpdatesUntilFlush(QWidget *window)
{
    if (!window || !window->updatesEnabled())
        return;
    window->setUpdatesEnabled(false);
    // Qt's own zero timer, behind the events already queued (an alert's close and the expose
    // of what it covered): re-enabled from the run loop's perform instead, the window kept
    // showing its old picture, alert and all. Re-enabling asks for a repaint of the whole window.
    QTimer::singleShot(0, window, [window] { window->setUpdatesEnabled(true); });
}

} // namespace tq
