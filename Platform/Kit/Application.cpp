/*
 * Keeps the program running when an event handler throws. The exception is counted and logged on
 * the thread that caught it; closing the open undo groups and queuing the alert then happen on the
 * main thread. The counter is atomic because several threads may raise it, while the flag for a
 * due alert is used only in the main-thread steps.
 */
#include "Platform/Kit/Application.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/Panel.h"

#include <atomic>

namespace tq {

namespace {

std::atomic<int> theCaughtCount{0};
// True from the moment an alert is queued until its delayed call starts, so several faults within
// one event lead to one alert.
bool theAlertIsDue = false;

// The default alert: one open at a time; faults while it shows are logged only.
void presentInternalErrorAlert(const QString &message, const QString &informative)
{
    static bool showing = false;
    if (showing)
        return;
    // Set before the sheet begins, so a fault raised while it is being put up finds the flag
    // already true. The sheet's end handler clears it.
    showing = true;
    beginAlertSheet(nullptr, [&](Alert &alert) {
        alert.setStyle(Alert::Style::Critical);
        alert.setMessageText(message);
        alert.setInformativeText(informative);
    }, [](int) { showing = false; });
}

InternalErrorPresenter &presenter()
{
    static InternalErrorPresenter current = presentInternalErrorAlert;
    return current;
}

void balanceUndoManagers()
{
    for (UndoManager *undo : UndoManager::allUndoManagers()) {
        // The try is inside the loop so that one manager's failure does not keep the others from
        // being balanced.
        try {
            if (const int closed = undo->closeAllOpenGroups())
                logMessage(QStringLiteral("Closed %1 undo groups left open by the internal error").arg(closed));
        } catch (const std::exception &exception) {
            // A group whose undo cannot be registered: its actions go, the others stay.
            logCaughtException(QStringLiteral("closeAllOpenGroups"), exception);
            undo->removeAllActions();
        }
    }
}

void tellUserAfterCurrentEvent()
{
    if (theAlertIsDue)
        return;
    theAlertIsDue = true;
    // After the event that failed has returned (a drop, a drag), in any mode.
    RunLoop::main().performAfterDelay(nullptr, {}, {}, 0, [] {
        // Cleared before presenting: a fault that happens while the presenter runs can queue a
        // call of its own.
        theAlertIsDue = false;
        const QString message = localized(QStringLiteral("An internal error happened."));
        const QString informative = localized(QStringLiteral(
            "The program may not work as it should. Save your document under a new name to keep your work without replacing the file "
            "you have, then quit and open it again."));
        // An empty presenter is allowed and shows nothing.
        if (const InternalErrorPresenter &present = presenter())
            present(message, informative);
    }, RunLoopModes::common());
}

void handleOnMainThread()
{
    balanceUndoManagers();
    tellUserAfterCurrentEvent();
}

} // namespace

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

Application::~Application() = default;

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return dispatchEvent(receiver, event);
    } catch (const std::exception &exception) {
        handleUncaughtException(QString::fromLatin1(receiver ? receiver->metaObject()->className() : "null"), &exception);
    } catch (...) {
        handleUncaughtException(QString::fromLatin1(receiver ? receiver->metaObject()->className() : "null"), nullptr);
    }
    // An event whose handler threw counts as not handled.
    return false;
}

bool Application::dispatchEvent(QObject *receiver, QEvent *event) { return QApplication::notify(receiver, event); }

void handleUncaughtException(const QString &where, const std::exception *exception)
{
    ++theCaughtCount;
    const QString place = QStringLiteral("Event dispatch to %1").arg(where);
    if (exception)
        logCaughtException(place, *exception);
    else
        logMessage(QStringLiteral("%1: Caught an exception of unknown type").arg(place));
    // On the main thread this runs at once, still inside notify(), which is why the alert itself
    // is put off.
    if (isMainThread())
        handleOnMainThread();
    else
        performOnMainThread(handleOnMainThread);
}

int uncaughtExceptionCount() { return theCaughtCount; }

InternalErrorPresenter setInternalErrorPresenter(InternalErrorPresenter replacement)
{
    // The move leaves the stored function unspecified, so the replacement must be assigned before
    // anything calls it.
    InternalErrorPresenter previous = std::move(presenter());
    presenter() = std::move(replacement);
    return previous;
}

} // namespace tq
