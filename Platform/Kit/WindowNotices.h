#pragma once
// Notices about windows and views, posted on the default notification centre: a window
// becoming or resigning key and closing (object: the window widget), a view's frame or bounds
// changing (object: the view; only for views that opted in). And holding a window's repaints
// until the next turn, so that a rebuild in several steps shows once.
#include <QString>

class QWidget;

namespace tq {

class View;

inline const QString kWindowDidBecomeKeyNotification = QStringLiteral("WindowDidBecomeKeyNotification");
inline const QString kWindowDidResignKeyNotification = QStringLiteral("WindowDidResignKeyNotification");
inline const QString kWindowWillCloseNotification = QStringLiteral("WindowWillCloseNotification");
inline const QString kViewFrameDidChangeNotification = QStringLiteral("ViewFrameDidChangeNotification");
inline const QString kViewBoundsDidChangeNotification = QStringLiteral("ViewBoundsDidChangeNotification");

// The window's key and close notices are posted from now on (idempotent).
void postWindowNotices(QWidget *window);
// Whether the window is the key window (the active one).
bool isKeyWindow(const QWidget *window);
// Opt-in frame and bounds notices of a view (a clip view's bounds move as it scrolls).
void setPostsFrameChangedNotifications(View &view, bool on);
void setPostsBoundsChangedNotifications(View &view, bool on);
// The window repaints nothing until the next turn of the event loop, then all of itself.
void disableScreenUpdatesUntilFlush(QWidget *window);

} // namespace tq
