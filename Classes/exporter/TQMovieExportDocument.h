#pragma once
// The document the exporter opens: the main application's saved document, read in place and
// never edited or saved. It shows the progress window "exportDocumentWindow", builds the
// export canvas at the scene's size in a window the user never sees, and closes when the
// export has ended or was stopped.
#include "Classes/exporter/TQExportCanvas.h"
#include "Classes/exporter/TQExportTimeLeft.h"
#include "Classes/model/TQBasicMovieDocument.h"

#include <QPointer>
#include <QWidget>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tq {

inline const QString kExportDocumentWindowName = QStringLiteral("exportDocumentWindow");

class TQMovieExportDocument : public TQBasicMovieDocument, public TQExportCanvasDelegate {
    Q_OBJECT
public:
    static constexpr int kProgressIntervalMilliseconds = 200;
    // While a long movie operation reports progress, the window redraws for this long.
    static constexpr int kOperationEventMilliseconds = 10;
    // Exit statuses of the export: written or stopped by the user, failed (a frame that never
    // came among the failures: nothing was written), ended by a signal (this base
    // plus the signal's number, as shells report it; SIGTERM's is kExportTerminatedStatus).
    static constexpr int kExportSucceededStatus = 0;
    static constexpr int kExportFailedStatus = 70;
    static constexpr int kExportSignalledStatusBase = 128;
    static constexpr int kExportTerminatedStatus = kExportSignalledStatusBase + 15;

    TQMovieExportDocument();
    ~TQMovieExportDocument() override;

    // Opens the store; the scene is fetched (or inserted) before any window is made.
    [[nodiscard]] bool readFromURL(const QUrl &url, const QString &typeName, Error *error = nullptr) override;

    // The main application's PlugIns folder: that of the application whose resources hold the
    // exporter's bundle, else that of the installed application. Empty (only the built-in
    // filters) when neither is found.
    QString builtInPlugInsPath() const override;
    // The main bundle around an exporter bundle at `exporterBundlePath`, or empty.
    static QString enclosingMainBundlePath(const QString &exporterBundlePath);
    // The main bundle of the application the desktop knows as Scenira: the program its desktop
    // entry starts (TryExec, else Exec's program), else the install prefix the exporter was
    // built for; empty when neither holds one.
    static QString installedApplicationBundlePath();

    // An export chosen beforehand (a test's template file and destination): it starts without
    // the save panel once the windows are shown.
    void setExportChoice(std::optional<TQExportChoice> choice) { myExportChoice = std::move(choice); }
    // The longest wait for one frame, handed to the canvas when it is made (tests shorten it).
    void setFrameWaitSeconds(double seconds) { myFrameWaitSeconds = seconds; }
    // The clock the time left is estimated by, in seconds (tests inject one).
    using Clock = std::function<double()>;
    void setClock(Clock clock) { myClock = std::move(clock); }

    // Shows the progress window, builds the canvas and starts the export: the two steps below.
    void showWindows();
    // The window and the canvas; false (nothing to export) without a scene of a usable size.
    bool showProgressWindow();
    // The save panel, or the export chosen beforehand, and the progress timer.
    void beginExport();
    void updateProgress();
    // Stop (the button, closing the window): a running export is cancelled and the document
    // closes once it has ended and its file is finalised; without one it closes at once.
    void stop();
    // A stopping signal (SIGTERM, SIGINT, SIGHUP): as Stop, ending with the signal's status.
    void terminate(int signal = SIGTERM);
    // Closes the windows; the last one closed ends the exporter.
    void close();
    // What the exporter exits with once the document has closed.
    int exitStatus() const { return myExitStatus; }

    void canvasDidFinishExporting(TQExportCanvas *canvas) override;
    // Warnings go to stderr: the export goes on, and a window would only hold it up.
    void canvasWarns(TQExportCanvas *canvas, const QString &message) override;
    QWidget *windowForSheet() const override { return myWindow.get(); }
    bool canvasShouldContinueOperation(TQExportCanvas *canvas, const QString &operation, double fraction) override;

    QWidget *window() const { return myWindow.get(); }
    TQExportCanvas *canvas() const { return myCanvas; }
    QWidget *canvasWindow() const { return myCanvasWindow.get(); }
    QString progressMessage() const;
    // What the window says of the time the export still takes; empty while there is no steady
    // estimate (TQExportTimeLeft).
    QString timeLeftMessage() const;
    // The warnings told in the window, one a line.
    QString warningMessage() const;
    bool isProgressTimerRunning() const;
    // The time left as the window shows it: "59:50 left", "1:02:03 left".
    static QString timeLeftText(double seconds);

signals:
    void closed();

private:
    void makeWindow();
    void makeCanvas(TQScene *scene, const Size &size);

    std::unique_ptr<QWidget> myWindow;
    QLabel *myImageView = nullptr;
    QLabel *myProgressMessageField = nullptr;
    QPushButton *myStopButton = nullptr;
    QProgressBar *myProgressIndicator = nullptr;
    QLabel *myTimeLeftField = nullptr;
    QLabel *myWarningField = nullptr;
    QTimer *myProgressTimer = nullptr;
    std::unique_ptr<QWidget> myCanvasWindow;
    TQExportCanvas *myCanvas = nullptr;   // owned by the canvas window
    std::optional<TQExportChoice> myExportChoice;
    std::optional<double> myFrameWaitSeconds;
    Clock myClock;
    TQExportTimeLeft myTimeLeft;
    bool myIsClosed = false;
    bool myIsTerminating = false;
    int myExitStatus = kExportSucceededStatus;
};

} // namespace tq
