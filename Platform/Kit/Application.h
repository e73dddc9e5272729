#pragma once
// The application object of the windowed programs: a QApplication whose event dispatch lets no
// exception through. Every event, timer, queued call and queued notice of a thread passes
// through notify(), and a notice posted from a handler is delivered inside it. An exception
// its handler throws is caught there and handed to handleUncaughtException: the program goes
// on instead of ending in std::terminate with every unsaved edit lost.
#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace tq {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);
    ~Application() override;

    // Dispatches through dispatchEvent, catching what it throws.
    bool notify(QObject *receiver, QEvent *event) final;

protected:
    // The dispatch of one event: by default Qt's own. A program's additions go here, so that
    // they too run under the catch.
    virtual bool dispatchEvent(QObject *receiver, QEvent *event);
};

// What the dispatch does with an exception it caught (null: one that is no std::exception):
// logs it naming the receiver's class, closes every undo group left open (what the groups
// collected stays one undo step, so undo works again) and tells the user, in one alert at a
// time shown after the current event, that an internal error happened and that the document
// may be saved under a new name. From another thread it logs there and does the rest on the
// main thread.
void handleUncaughtException(const QString &where, const std::exception *exception);

// How many exceptions the dispatch has caught in this process.
int uncaughtExceptionCount();

// Shows the alert of an internal error; by default an application-modal alert that does not
// block the caller. Answers the presenter it replaces (tests set their own and restore it).
using InternalErrorPresenter = std::function<void(const QString &message, const QString &informative)>;
InternalErrorPresenter setInternalErrorPresenter(InternalErrorPresenter presenter);

} // namespace tq
