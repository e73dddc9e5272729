#pragma once
// The application delegate: registers the first user defaults, sets the print margins, gives
// each document window's application menu its update item, shows the library panel 0.1 s
// after launch, runs the preferences window, the help and the support link, and starts the
// exporter Reelbinder as its own process once per exported document (which brings its own window
// to the front once it shows it: one process cannot activate another's here). It keeps each exporter
// until it ends and, at quit, asks those still running to stop (they finalise their files)
// before it terminates them.
//
// It is the end of every responder chain, followed only by the document controller (new, open,
// recent documents): the application's commands ("showLibraryPanel:",
// "runPreferencesPanel:", "showHelp:", "showPreferencesHelp:", "openMail:",
// "checkForUpdates:", "orderFrontStandardAboutPanel:", "terminate:") answer from any window.
#include "Classes/app/TQUpdateCheck.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Task.h"
#include "Platform/Kit/DocumentController.h"
#include "Platform/Kit/LibraryBrowser.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Kit/Responder.h"

#include <QDialog>
#include <QPageLayout>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class QMenuBar;

namespace tq {

class TQScriptingServer;

inline const QString kShowLibraryOnLaunchDefaultsKey = QStringLiteral("ShowLibraryOnLaunch");
inline const QString kFloatingPointImagesDefaultsKey = QStringLiteral("FloatingPointImages");
inline const QString kShowVideoFramesInTimelineDefaultsKey = QStringLiteral("showVideoFramesInTimeline");
inline const QString kShowAudioGraphsInTimelineDefaultsKey = QStringLiteral("showAudioGraphsInTimeline");

// Film strips need more than this much memory, and more than one processor.
constexpr qint64 kFilmStripMinimumMemoryBytes = 734003200;
bool shouldShowVideoFramesInTimeline(qint64 physicalMemoryBytes, int processorCount);

class TQAppController : public QObject, public CommandResponder {
    Q_OBJECT
public:
    static constexpr double kLibraryPanelDelaySeconds = 0.1;
    static constexpr double kPrintMarginPoints = 20.0;
    // How long quitting waits for the exporters it asked to stop before it ends them.
    static constexpr double kExporterStopGraceSeconds = 5.0;
    inline static const QString kHelpPage = QStringLiteral("Help/index.html");
    inline static const QString kPreferencesHelpAnchor = QStringLiteral("preferences");

    explicit TQAppController(QObject *parent = nullptr);
    ~TQAppController() override;

    // The defaults of the first launch (a user's own values win).
    static void registerDefaults();

    // Launch, in the order the application runs them.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Asks about unsaved documents, then stops the exporters and quits.
    void terminate(QObject *sender = nullptr);
    void applicationWillTerminate();

    DocumentController *documentController() const { return myDocumentController.get(); }
    const QPageLayout &printLayout() const { return myPrintLayout; }

    // The application menu of a document window gets the update item at index 2.
    static constexpr int kUpdateItemIndex = 2;
    void installApplicationMenuItems(QMenuBar *menuBar);

    void showLibraryPanel(QObject *sender = nullptr);
    LibraryPanel *libraryPanel() const { return myLibraryPanel; }
    // The library panel floats above the document windows while Scenira is the active
    // application and stops floating when another is; nothing before the panel exists.
    // It also stops floating while a modal window (an alert, a sheet, a file panel) shows, which
    // comes above it then, as modal panels lie above floating ones.
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    void runPreferencesPanel(QObject *sender = nullptr);
    QDialog *preferencesPanel() const { return myPreferencesPanel; }
    void showHelp(QObject *sender = nullptr);
    void showPreferencesHelp(QObject *sender = nullptr);
    void openMail(QObject *sender = nullptr);
    // Asks the system's package manager for a newer package of the program (TQUpdateCheck.h)
    // and says what it answered in an alert; one check at a time.
    void checkForUpdates(QObject *sender = nullptr);
    bool isCheckingForUpdates() const { return myUpdateCheck != nullptr; }
    void orderFrontStandardAboutPanel(QObject *sender = nullptr);
    // The mail link to the support address, percent-encoded.
    static QUrl supportMailURL();
    static QString applicationIdentifier();
    static QString installedVersion();

    // Starts one exporter for the saved document; a missing exporter is an alert, no process.
    void exportMovieDocumentAtURL(const QUrl &documentURL);
    std::vector<Task *> exporterTasks() const;
    // The exporter program (its bundle's executable); tests point it elsewhere.
    QString exporterPath() const;
    void setExporterPath(const QString &path) { myExporterPath = path; }

    // Opens URLs in the user's browser or mail program; tests watch instead.
    using URLOpener = std::function<bool(const QUrl &)>;
    void setURLOpener(URLOpener opener) { myURLOpener = std::move(opener); }
    // The program file whose package the update check asks about; tests point it elsewhere.
    void setUpdateCheckProgramPath(const QString &path) { myUpdateCheckProgramPath = path; }
    // Presents the application's errors (an alert by default); tests watch instead.
    void setErrorPresenter(std::function<void(const Error &)> presenter) { myErrorPresenter = std::move(presenter); }
    // Whether closing the last document quits (the program's way; tests keep running).
    void setQuitsWhenLastDocumentCloses(bool on) { myQuitsWhenLastDocumentCloses = on; }

    const CommandTable &commandTable() const override;
    // The document controller follows the delegate at the end of every chain (New, Open…).
    CommandResponder *nextResponder() const override;

private:
    void presentError(const Error &error);
    void openURL(const QUrl &url);
    void presentOpeningFailure(const QUrl &url, const QString &failure);
    void documentOpened(PersistentDocument *document);
    bool eventFilter(QObject *watched, QEvent *event) override;
    void updateLibraryPanelLevel();
    void taskDidTerminate(Task *task);

    std::unique_ptr<DocumentController> myDocumentController;
    std::unique_ptr<TQScriptingServer> myScriptingServer;
    std::vector<std::unique_ptr<Task>> myTasks;
    QPointer<LibraryPanel> myLibraryPanel;
    QList<QPointer<QWidget>> myShownModalWindows;
    bool myIsActive = false; // Scenira is the active application
    QPointer<QDialog> myPreferencesPanel;
    QPageLayout myPrintLayout;
    QString myExporterPath;
    QString myUpdateCheckProgramPath;
    std::unique_ptr<TQUpdateCheck> myUpdateCheck;
    URLOpener myURLOpener;
    std::function<void(const Error &)> myErrorPresenter;
    bool myQuitsWhenLastDocumentCloses = true;
    bool myIsTerminating = false;
};

} // namespace tq
