#include "Classes/app/TQApplicationDelegate.h"

#include "Classes/app/TQLibraryPages.h"
#include "Classes/app/TQMainWindowController.h"
#include "Classes/app/TQMovieDocument.h"
#include "Classes/app/TQScripting.h"
#include "Classes/inspector/TQMediaInspector.h"
#include "Classes/views/TQValueTransformers.h"
#include "Classes/exporter/TQExporterMain.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Platform/Base/Connection.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/preview/TQPreviewConnectionFailure.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/OpenGLView.h"
#include "Platform/Kit/Reveal.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>
#include <csignal>
#include <unistd.h>

#ifndef SCENIRA_SUPPORT_ADDRESS
#define SCENIRA_SUPPORT_ADDRESS "support@scenira.org"
#endif
#ifndef SCENIRA_VERSION
#define SCENIRA_VERSION "0.1"
#endif

namespace tq {

namespace {

inline const QString kExporterName = QStringLiteral("Reelbinder");
inline const QString kOpenOption = QStringLiteral("-NSOpen");
inline const QString kPreferencesInterfaceName = QStringLiteral("PreferencesPanel");
// The failure of an exporter that ended before it could tell the user anything itself (a
// command line it refuses, a document it cannot open) or that crashed, told by the last line it
// wrote to its standard error, else by how it ended. None for an export that was written, failed
// in its own window (which says why) or was stopped.
std::optional<Error> exporterFailure(const Task &task)
{
    const bool crashed = task.terminationReason() == Task::TerminationReason::UncaughtSignal;
    const int status = task.terminationStatus();
    if (!crashed && status != kExporterUsageExitStatus && status != kExporterOpenFailureExitStatus)
        return std::nullopt;
    QString reason;
    const QList<QByteArray> lines = task.standardError().split('\n');
    for (auto line = lines.crbegin(); line != lines.crend() && reason.isEmpty(); ++line)
        reason = QString::fromUtf8(*line).trimmed();
    const QString prefix = kExporterName + QStringLiteral(": ");
    if (reason.startsWith(prefix))
        reason.remove(0, prefix.size());
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    else if (crashed)
        reason = tq_translateString(QStringLiteral("%1 ended unexpectedly.")).arg(kExporterName);
    else
        reason = tq_translateString(QStringLiteral("%1 ended with status %2.")).arg(kExporterName).arg(status);
    const QString document = task.arguments().size() == 2 ? QFileInfo(task.arguments().at(1)).fileName() : QString();
    return Error(applicationErrorDomain(), kProgramFailedErrorCode,
                 {{kLocalizedDescriptionKey, tq_translateString(QStringLiteral("The movie of \"%1\" could not be exported.")).arg(document)},
                  {kLocalizedFailureReasonErrorKey, reason}});
}

qint64 physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
}

} // namespace

bool shouldShowVideoFramesInTimeline(qint64 memory, int processors) { return memory > kFilmStripMinimumMemoryBytes && processors > 1; }

TQAppController::TQAppController(QObject *parent) : QObject(parent)
{
    registerDefaults();
    NotificationCenter::defaultCenter().addObserver(kTaskDidTerminateNotification, nullptr, [this](const Notification &n) {
        taskDidTerminate(qobject_cast<Task *>(n.object));
    }, this);
    // A movie cache that could not open its store even after a second try keeps nothing.
    NotificationCenter::defaultCenter().addObserver(kMovieCacheStoreFailedNotification, nullptr, [this](const Notification &n) {
        presentError(n.userInfo.value(kMovieCacheErrorKey).value<Error>());
    }, this);
    // Film strips, posters or mini movies whose helper process cannot be reached stay empty.
    NotificationCenter::defaultCenter().addObserver(kPreviewConnectionFailedNotification, nullptr, [this](const Notification &n) {
        presentError(n.userInfo.value(kPreviewConnectionErrorKey).value<Error>());
    }, this);
}

TQAppController::~TQAppController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    RunLoop::main().cancelPreviousPerformRequests(this);
    setApplicationResponder(nullptr);
    delete myLibraryPanel.data();
    delete myPreferencesPanel.data();
}

void TQAppController::registerDefaults()
{
    UserDefaults::standard().registerDefaults({{kShowLibraryOnLaunchDefaultsKey, true}, {kFloatingPointImagesDefaultsKey, false}});
}

void TQAppController::applicationWillFinishLaunching()
{
    // The first window asks which path shows its frames; the driver loads meanwhile.
    OpenGLView::startProbe();
    myDocumentController = std::make_unique<DocumentController>();
    // Movie documents make their windows through the maker set here (the document also
    // registers the value transformers and schedules its missing-media check).
    myDocumentController->setDocumentFactory([] { return std::make_unique<TQMovieDocument>(); });
    DocumentController *documents = myDocumentController.get();
    TQMovieDocument::setValueTransformerRegistrar([] { TQRegisterValueTransformers(); });
    TQMovieDocument::setWindowControllerMaker([documents](TQMovieDocument &document) {
        documents->addWindowController(document, std::make_unique<TQMainWindowController>());
    });
    myDocumentController->setWindowsMaker([](PersistentDocument &document, DocumentController &controller) {
        if (auto *movie = qobject_cast<TQMovieDocument *>(&document))
            movie->makeWindowControllers();
        else
            controller.addWindowController(document, std::make_unique<TQMainWindowController>());
    });
    TQMovieDocument::setMediaDataInspectorShower([documents](TQMovieDocument &document) {
        const std::vector<WindowController *> windows = documents->windowControllers(&document);
        TQMediaInspector::inspectorForDocument(document, windows.empty() ? nullptr : windows.front()->nextResponder())->showWindow();
    });
    TQMovieDocument::setGraphicsImporter([documents](TQMovieDocument &document, const QList<QUrl> &urls) {
        for (WindowController *w : documents->windowControllers(&document))
            if (auto *main = qobject_cast<TQMainWindowController *>(w)) {
                main->importGraphicsFromURLs(urls);
                return;
            }
    });
    TQMovieDocument::setExportLauncher([this](const QString &path) { exportMovieDocumentAtURL(QUrl::fromLocalFile(path)); });
    // Every save panel of a movie document offers its accessory view; the save before an
    // export of an untitled document runs the panel.
    myDocumentController->setSavePanelPreparer([](PersistentDocument &document, QFileDialog *panel) {
        if (auto *movie = qobject_cast<TQMovieDocument *>(&document))
            movie->prepareSavePanel(panel);
    });
    TQMovieDocument::setSavePanelRunner([documents](TQMovieDocument &document, QWidget *window, std::function<void(bool)> done) {
        documents->saveDocument(&document, window, std::move(done));
    });
    TQRegisterLibraryPages();
    connect(myDocumentController.get(), &DocumentController::documentOpened, this, &TQAppController::documentOpened);
    connect(myDocumentController.get(), &DocumentController::documentClosed, this, [this](PersistentDocument *document) {
        if (myScriptingServer)
            if (auto *movie = qobject_cast<TQBasicMovieDocument *>(document))
                myScriptingServer->removeDocument(movie);
        if (myQuitsWhenLastDocumentCloses && !myIsTerminating && myDocumentController->documents().empty())
            QMetaObject::invokeMethod(this, [this] { terminate(nullptr); }, Qt::QueuedConnection);
    });
    PersistentDocument::setErrorPresenter([this](PersistentDocument *, const Error &error) {
        presentError(error);
        return true;
    });
    if (auto *app = QCoreApplication::instance())
        app->installEventFilter(this);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationDidBecomeActive();
            else
                applicationDidResignActive();
        });
    // Right, left, top and bottom: the same margin all round.
    myPrintLayout = QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                QMarginsF(kPrintMarginPoints, kPrintMarginPoints, kPrintMarginPoints, kPrintMarginPoints), QPageLayout::Point);
    setApplicationResponder(this);
}

void TQAppController::applicationDidFinishLaunching()
{
    // What killed programs of the user left in the runtime folder: sockets nobody answers on,
    // and private folders made in place of a squatted one that no living process uses.
    connection::removeStaleNames();
    connection::removeAbandonedRuntimeFolders();
    // The menus are the document windows' own, translated as they load; each gets its update
    // item when its document opens.
    if (UserDefaults::standard().boolForKey(kShowLibraryOnLaunchDefaultsKey))
        RunLoop::main().performAfterDelay(this, kLibraryPanelDelaySeconds, [this] { showLibraryPanel(nullptr); }, RunLoopModes::common());
    UserDefaults::standard().registerDefaults(
        {{kShowVideoFramesInTimelineDefaultsKey, shouldShowVideoFramesInTimeline(physicalMemoryBytes(), activeProcessorCount())},
         {kShowAudioGraphsInTimelineDefaultsKey, true}});
    // Scripts reach the open documents over the user's session bus; without one (or with the
    // name taken by another Scenira) the program goes on unscripted.
    myScriptingServer = std::make_unique<TQScriptingServer>();
    Error error;
    if (!myScriptingServer->start(&error)) {
        logMessage(QStringLiteral("Scripting is not available: %1").arg(error.localizedDescription()));
        myScriptingServer.reset();
    }
}

void TQAppController::documentOpened(PersistentDocument *document)
{
    if (myScriptingServer)
        if (auto *movie = qobject_cast<TQBasicMovieDocument *>(document))
            myScriptingServer->addDocument(movie);
    for (WindowController *w : myDocumentController->windowControllers(document))
        if (w->window())
            installApplicationMenuItems(w->window()->menuBar());
}

void TQAppController::installApplicationMenuItems(QMenuBar *menuBar)
{
    const QList<QAction *> menus = menuBar ? menuBar->actions() : QList<QAction *>();
    QMenu *applicationMenu = menus.isEmpty() ? nullptr : menus.first()->menu();
    if (!applicationMenu || applicationMenu->findChild<QAction *>(QStringLiteral("checkForUpdates")))
        return;
    auto *item = new QAction(tq_translateString(QStringLiteral("Check For Update…")), applicationMenu);
    item->setObjectName(QStringLiteral("checkForUpdates"));
    setCommand(item, QStringLiteral("checkForUpdates:"));
    const QList<QAction *> items = applicationMenu->actions();
    applicationMenu->insertAction(items.value(kUpdateItemIndex), item);
    if (auto *recent = menuBar->findChild<QMenu *>(QStringLiteral("openRecentMenu")))
        myDocumentController->installRecentDocumentsMenu(recent);
}

CommandResponder *TQAppController::nextResponder() const { return myDocumentController.get(); }

void TQAppController::showLibraryPanel(QObject *)
{
    if (!myLibraryPanel) {
        myLibraryPanel = new LibraryPanel;
        myLibraryPanel->setObjectName(QStringLiteral("libraryPanel"));
        myLibraryPanel->tabs()->setMinimumSize(320, 420);
        // Shown at launch, it leaves the keyboard with the document window.
        myLibraryPanel->setAttribute(Qt::WA_ShowWithoutActivating);
        myIsActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
        updateLibraryPanelLevel();
    }
    myLibraryPanel->orderFront();
}

void TQAppController::applicationDidBecomeActive()
{
    myIsActive = true;
    updateLibraryPanelLevel();
}

void TQAppController::applicationDidResignActive()
{
    myIsActive = false;
    updateLibraryPanelLevel();
}

void TQAppController::updateLibraryPanelLevel()
{
    myShownModalWindows.removeIf([](const QPointer<QWidget> &w) { return !w; });
    if (myLibraryPanel)
        myLibraryPanel->setFloatingPanel(myIsActive && myShownModalWindows.isEmpty());
}

bool TQAppController::eventFilter(QObject *watched, QEvent *event)
{
    // A modal window hears of its showing before it is mapped: the panel gives way first.
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        auto *window = qobject_cast<QWidget *>(watched);
        if (window && window->isWindow() && window->windowModality() != Qt::NonModal) {
            myShownModalWindows.removeAll(window);
            if (event->type() == QEvent::Show)
                myShownModalWindows.append(window);
            updateLibraryPanelLevel();
        }
    }
    return QObject::eventFilter(watched, event);
}

void TQAppController::runPreferencesPanel(QObject *)
{
    if (!myPreferencesPanel) {
        Error error;
        auto *panel = qobject_cast<QDialog *>(loadInterface(kPreferencesInterfaceName, nullptr, &error));
        if (!panel) {
            presentError(error);
            return;
        }
        myPreferencesPanel = panel;
        if (auto *library = panel->findChild<QCheckBox *>(QStringLiteral("showLibrarySwitch"))) {
            library->setChecked(UserDefaults::standard().boolForKey(kShowLibraryOnLaunchDefaultsKey));
            connect(library, &QCheckBox::toggled, this, [](bool on) { UserDefaults::standard().setBoolForKey(on, kShowLibraryOnLaunchDefaultsKey); });
        }
    }
    // In front, without taking the keyboard from the window the user works in.
    myPreferencesPanel->setAttribute(Qt::WA_ShowWithoutActivating);
    myPreferencesPanel->show();
    myPreferencesPanel->raise();
}

void TQAppController::showHelp(QObject *) { openURL(QUrl::fromLocalFile(Bundle::main().resourcePath() + QLatin1Char('/') + kHelpPage)); }

void TQAppController::showPreferencesHelp(QObject *)
{
    QUrl url = QUrl::fromLocalFile(Bundle::main().resourcePath() + QLatin1Char('/') + kHelpPage);
    url.setFragment(kPreferencesHelpAnchor);
    openURL(url);
}

QUrl TQAppController::supportMailURL()
{
    return QUrl(QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral(SCENIRA_SUPPORT_ADDRESS), "@")));
}

void TQAppController::openMail(QObject *) { openURL(supportMailURL()); }

QString TQAppController::applicationIdentifier() { return Bundle::main().bundleIdentifier(); }
QString TQAppController::installedVersion() { return QStringLiteral(SCENIRA_VERSION); }

namespace {

// What the alert says of each answer of the package manager.
void describeUpdateCheck(Alert &alert, const TQUpdateCheckResult &result, const QString &version)
{
    using Kind = TQUpdateCheckResult::Kind;
    alert.setStyle(result.kind == Kind::Failed ? Alert::Style::Warning : Alert::Style::Informational);
    switch (result.kind) {
    case Kind::NewerVersionAvailable:
        alert.setMessageText(tq_translateString(QStringLiteral("A newer version of Scenira is available.")));
        alert.setInformativeText(tq_translateString(QStringLiteral("Scenira %1 is installed. The package manager offers version %2 of the package \"%3\": install it with your system's software updates."))
                                     .arg(version, result.availableVersion, result.packageName));
        break;
    case Kind::UpToDate:
        alert.setMessageText(tq_translateString(QStringLiteral("Scenira %1 is up to date.")).arg(version));
        alert.setInformativeText(tq_translateString(QStringLiteral("The package manager knows of no newer package \"%1\".")).arg(result.packageName));
        break;
    case Kind::NotInstalledFromPackage:
        alert.setMessageText(tq_translateString(QStringLiteral("Scenira %1 is installed.")).arg(version));
        alert.setInformativeText(tq_translateString(QStringLiteral("This copy of Scenira was not installed from a package, so the system's package manager cannot tell whether a newer version is available.")));
        break;
    case Kind::NoPackageManager:
        alert.setMessageText(tq_translateString(QStringLiteral("Scenira %1 is installed.")).arg(version));
        alert.setInformativeText(tq_translateString(QStringLiteral("No package manager service (PackageKit) answers on this system, so no newer version can be looked for. Updates come with your system's packages.")));
        break;
    case Kind::Failed:
        alert.setMessageText(tq_translateString(QStringLiteral("The check for updates failed.")));
        alert.setInformativeText(result.detail);
        break;
    }
}

} // namespace

void TQAppController::checkForUpdates(QObject *)
{
    // Updates come with the system's packages: the package manager is asked, no server of ours.
    if (myUpdateCheck)
        return;
    const QString program = myUpdateCheckProgramPath.isEmpty() ? QCoreApplication::applicationFilePath() : myUpdateCheckProgramPath;
    myUpdateCheck = std::make_unique<TQUpdateCheck>(program, [this](const TQUpdateCheckResult &result) {
        // The check goes once its own call has returned.
        myUpdateCheck.release()->deleteLater();
        beginAlertSheet(QApplication::activeWindow(), [result](Alert &alert) { describeUpdateCheck(alert, result, installedVersion()); });
    });
    myUpdateCheck->start();
}

void TQAppController::orderFrontStandardAboutPanel(QObject *)
{
    beginAlertSheet(QApplication::activeWindow(), [](Alert &alert) {
        alert.setStyle(Alert::Style::Informational);
        alert.setMessageText(QStringLiteral("Scenira %1").arg(installedVersion()));
        alert.setInformativeText(tq_translateString(QStringLiteral("Compose short movies on a canvas.")));
    });
}

void TQAppController::openURL(const QUrl &url)
{
    if (myURLOpener) {
        if (!myURLOpener(url))
            presentOpeningFailure(url, {});
        return;
    }
    QPointer<TQAppController> self(this);
    openURLOnDesktop(url, [self, url](const QString &failure) {
        if (self && !failure.isEmpty())
            self->presentOpeningFailure(url, failure);
    });
}

void TQAppController::presentOpeningFailure(const QUrl &url, const QString &failure)
{
    // A desktop without a browser or mail program: the user still learns where to go.
    const QString link = url.isLocalFile() ? url.toLocalFile() + (url.hasFragment() ? QLatin1Char('#') + url.fragment() : QString())
                                           : url.toDisplayString();
    QVariantMap info{{kLocalizedDescriptionKey, tq_translateString(QStringLiteral("No program could open the link \"%1\".")).arg(link)},
                     {kLocalizedRecoverySuggestionErrorKey,
                      tq_translateString(QStringLiteral("Open it yourself in a browser or a mail program."))}};
    if (!failure.isEmpty())
        info.insert(kLocalizedFailureReasonErrorKey, failure);
    presentError(Error(applicationErrorDomain(), kProgramFailedErrorCode, info));
}

void TQAppController::presentError(const Error &error)
{
    if (myErrorPresenter) {
        myErrorPresenter(error);
        return;
    }
    if (myDocumentController)
        myDocumentController->presentError(error, QApplication::activeWindow());
}

// Exporters ---------------------------------------------------------------------------------------

QString TQAppController::exporterPath() const
{
    return myExporterPath.isEmpty() ? Bundle::main().resourcePath() + QStringLiteral("/%1/%1").arg(kExporterName) : myExporterPath;
}

std::vector<Task *> TQAppController::exporterTasks() const
{
    std::vector<Task *> tasks;
    for (const auto &t : myTasks)
        tasks.push_back(t.get());
    return tasks;
}

void TQAppController::exportMovieDocumentAtURL(const QUrl &documentURL)
{
    const QFileInfo exporter(exporterPath());
    if (!exporter.isFile() || !exporter.isExecutable()) {
        presentError(Error::applicationError(4, {{kLocalizedDescriptionKey, tq_translateString(QStringLiteral("Could not find Reelbinder"))},
                                                 {kLocalizedRecoverySuggestionErrorKey, tq_translateString(QStringLiteral("You might try resinstalling Scenira"))},
                                                 {kFilePathErrorKey, exporter.filePath()}}));
        return;
    }
    // Exactly the option and the document's absolute path: the exporter refuses anything else.
    const QString path = QFileInfo(documentURL.toLocalFile()).absoluteFilePath();
    Error error;
    // The exporter is a program of its own: an export goes on when this program ends.
    auto task = std::make_unique<Task>();
    task->setLaunchPath(exporter.filePath());
    task->setArguments({kOpenOption, path});
    task->setEndsWithLauncher(false);
    // A failure before the exporter's window shows is told only on its standard error.
    task->setKeepsStandardError(true);
    if (!task->launch(&error)) {
        presentError(error);
        return;
    }
    // The exporter brings its window to the front itself once it shows it: on this platform one
    // process cannot activate another's windows.
    myTasks.push_back(std::move(task));
}

void TQAppController::taskDidTerminate(Task *task)
{
    const auto it = std::find_if(myTasks.begin(), myTasks.end(), [task](const auto &t) { return t.get() == task; });
    if (it == myTasks.end())
        return;
    const std::optional<Error> failure = exporterFailure(*task);
    // The notice is still being delivered by the task: it goes after.
    it->release()->deleteLater();
    myTasks.erase(it);
    if (failure)
        presentError(*failure);
}

// Quitting ---------------------------------------------------------------------------------------

void TQAppController::terminate(QObject *)
{
    if (myIsTerminating)
        return;
    const auto quit = [this](bool mayQuit) {
        if (!mayQuit)
            return;
        myIsTerminating = true;
        applicationWillTerminate();
        if (myDocumentController)
            myDocumentController->closeAllDocuments();
        QCoreApplication::quit();
    };
    // Running exports are stopped by the quit itself (applicationWillTerminate).
    if (myDocumentController)
        myDocumentController->reviewUnsavedDocumentsBeforeQuitting(quit);
    else
        quit(true);
}

void TQAppController::applicationWillTerminate()
{
    // First asked to stop, so that each finalises the movie it writes; ended only when it
    // does not within the grace time.
    // The tasks leave the set first: the waits below run the event loop, in which an ending
    // task's notice would otherwise delete the task being waited for.
    std::vector<std::unique_ptr<Task>> stopping = std::move(myTasks);
    myTasks.clear();
    std::vector<Task *> running;
    for (const auto &t : stopping)
        if (t->isRunning()) {
            t->terminate();
            running.push_back(t.get());
        }
    QElapsedTimer waited;
    waited.start();
    for (Task *t : running) {
        const double left = std::max(0.0, kExporterStopGraceSeconds - double(waited.elapsed()) / 1000.0);
        if (!t->waitUntilExit(left) && t->isRunning() && t->processIdentifier() > 0) {
            logWarning(QStringLiteral("The exporter %1 did not stop; it is ended").arg(t->processIdentifier()));
            ::kill(pid_t(t->processIdentifier()), SIGKILL);
            t->waitUntilExit(1.0);
        }
    }
}

const CommandTable &TQAppController::commandTable() const
{
    using C = TQAppController;
    static const CommandTable table = CommandTable::of<C>({
        {"showLibraryPanel:", &C::showLibraryPanel},
        {"runPreferencesPanel:", &C::runPreferencesPanel},
        {"showHelp:", &C::showHelp},
        {"showPreferencesHelp:", &C::showPreferencesHelp},
        {"openMail:", &C::openMail},
        {"checkForUpdates:", &C::checkForUpdates},
        {"orderFrontStandardAboutPanel:", &C::orderFrontStandardAboutPanel},
        {"terminate:", &C::terminate},
    });
    return table;
}

} // namespace tq
