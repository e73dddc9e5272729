#include "Classes/app/TQApplication.h"

#include "Platform/Kit/Responder.h"

#include <QKeyEvent>
#include <QWindow>

namespace tq {

namespace {
inline const QString kTogglePlayCommand = QStringLiteral("togglePlay:");

// The window's controller or one of its panes plays.
bool answersTogglePlay(const QWidget *window)
{
    for (const CommandResponder *r = window ? windowResponder(window) : nullptr; r; r = r->nextResponder())
        if (r->commandTable().contains(kTogglePlayCommand))
            return true;
    return false;
}
} // namespace

TQMovieApplication::TQMovieApplication(int &argc, char **argv) : Application(argc, argv)
{
    connect(this, &QGuiApplication::focusWindowChanged, this, &TQMovieApplication::focusWindowChanged);
}

TQMovieApplication::~TQMovieApplication() = default;

void TQMovieApplication::focusWindowChanged()
{
    QWidget *active = activeWindow();
    if (answersTogglePlay(active))
        myMainWindow = active;
}

bool isSpaceBarForMainWindow(QObject *receiver, QEvent *event, const QWidget *mainWindow)
{
    if (event->type() != QEvent::KeyPress || !mainWindow || !answersTogglePlay(mainWindow))
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    // The key alone decides: held modifiers play as well, as the document window's own rule does.
    if (key->key() != Qt::Key_Space)
        return false;
    auto *widget = qobject_cast<QWidget *>(receiver);
    const QWidget *window = widget ? widget->window() : nullptr;
    // A document window handles its own space bar through its responder chain.
    if (!window || answersTogglePlay(window))
        return false;
    return window->focusWidget() == nullptr;
}

bool TQMovieApplication::dispatchEvent(QObject *receiver, QEvent *event)
{
    if (isSpaceBarForMainWindow(receiver, event, myMainWindow)) {
        sendCommand(kTogglePlayCommand, nullptr, myMainWindow);
        return true;
    }
    return Application::dispatchEvent(receiver, event);
}

} // namespace tq
