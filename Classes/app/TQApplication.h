#pragma once
// The application object: the kit's application (whose dispatch lets no exception through)
// with one addition, the space bar. A press that
// reaches a window in which nothing takes keys (no document window is key: the library panel,
// say) toggles playback of the main document window, the last document window that was
// active, when its controller answers "togglePlay:". Every other event goes on unchanged.
#include "Platform/Kit/Application.h"

#include <QPointer>
#include <QWidget>

namespace tq {

class TQMovieApplication : public Application {
    Q_OBJECT
public:
    TQMovieApplication(int &argc, char **argv);
    ~TQMovieApplication() override;

    // The main window: the last active window whose controller answers "togglePlay:".
    QWidget *mainWindow() const { return myMainWindow; }

protected:
    bool dispatchEvent(QObject *receiver, QEvent *event) override;

private:
    void focusWindowChanged();
    QPointer<QWidget> myMainWindow;
};

// Whether a space bar press that reached `receiver` is the application's to play with: the
// receiver's window is not a document window and nothing in it has the keyboard focus.
bool isSpaceBarForMainWindow(QObject *receiver, QEvent *event, const QWidget *mainWindow);

} // namespace tq
