#include "Classes/exporter/TQExporterMain.h"

#include "Classes/exporter/TQMovieExportDocument.h"
#include "Classes/exporter/TQExportDestination.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/TemporaryDirectory.h"
#include "Platform/Base/UserDefaults.h"

#include "Platform/Imaging/PlugInLoader.h"
#include "Platform/Kit/InterfaceTranslation.h"
#include "Platform/Media/ExportTemplate.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QUrl>
#include <csignal>
#include <functional>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace tq {

namespace {

inline const QString kExporterIdentifier = QStringLiteral("org.scenira.Reelbinder");
inline const QString kOpenOption = QStringLiteral("-NSOpen");
// How long an exporter's temporary folder may go unlocked after it was made: the moment between
// its making and its locking.
constexpr qint64 kUnlockedTemporaryFolderSeconds = 10;

QString executableDirectory()
{
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

void printError(const QString &message) { std::fprintf(stderr, "Reelbinder: %s\n", qPrintable(message)); }

// Exactly "-NSOpen" and an absolute path of an existing file; anything else is refused.
std::optional<QString> documentPathFromArguments(const QStringList &arguments, QString *problem)
{
    if (arguments.size() != 3 || arguments.at(1) != kOpenOption) {
        *problem = QStringLiteral("usage: Reelbinder -NSOpen <absolute path of a document>");
        return std::nullopt;
    }
    const QString path = arguments.at(2);
    if (!QDir::isAbsolutePath(path)) {
        *problem = QStringLiteral("the document path must be absolute: %1").arg(path);
        return std::nullopt;
    }
    const QFileInfo info(path);
    if (!info.isFile()) {
        *problem = QStringLiteral("no document file at %1").arg(path);
        return std::nullopt;
    }
    return QDir::cleanPath(info.absoluteFilePath());
}

// The choice of a test run: the template file's component and settings, and the destination.
// None without the variable; a template that is not ours or a relative destination is refused.
std::optional<TQExportChoice> exportChoiceFromEnvironment(bool *refused, QString *problem)
{
    *refused = false;
    const QString templatePath = qEnvironmentVariable(kExportChoiceVariable);
    if (templatePath.isEmpty())
        return std::nullopt;
    *refused = true;
    Error error;
    const std::optional<ExportTemplate> chosen = ExportTemplate::readFile(templatePath, &error);
    if (!chosen) {
        *problem = QStringLiteral("the export template %1 cannot be used: %2").arg(templatePath, error.localizedDescription());
        return std::nullopt;
    }
    std::optional<AtomContainer> settings = chosen->atomContainerData.isEmpty()
                                                ? std::optional<AtomContainer>(AtomContainer())
                                                : AtomContainer::fromBytes(chosen->atomContainerData, &error);
    if (!settings) {
        *problem = QStringLiteral("the settings of %1 cannot be read: %2").arg(templatePath, error.localizedDescription());
        return std::nullopt;
    }
    const QString destination = qEnvironmentVariable(kExportDestinationVariable);
    if (!QDir::isAbsolutePath(destination)) {
        *problem = QStringLiteral("%1 must name an absolute path: %2").arg(QString::fromLatin1(kExportDestinationVariable), destination);
        return std::nullopt;
    }
    *refused = false;
    return TQExportChoice{chosen->description, *settings, QUrl::fromLocalFile(destination)};
}

// The signals that end an export as Stop does: termination, Ctrl-C and a closed terminal.
constexpr int kStoppingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A stopping signal reaches the event loop through a socket pair: the handler only writes the
// signal's number.
int gTerminationSocket[2] = {-1, -1};

void terminationHandler(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(gTerminationSocket[1], &byte, 1);
}

// The temporary folders of exporters that were killed are removed; this exporter's own is
// locked for as long as it runs, so that the next one leaves it alone.
void takeOverTemporaryFolder()
{
    // A living exporter holds its folder's lock from a moment after it made it: the lock, not
    // an age, tells a killed exporter's folder.
    TQExportDestination::removeStaleFolders(QDir::tempPath(), kExporterIdentifier + QLatin1Char('.'), kUnlockedTemporaryFolderSeconds);
    static const int lock = TQExportDestination::lockFolder(temporaryDirectory());
    if (lock < 0)
        printError(QStringLiteral("the temporary folder %1 cannot be locked").arg(temporaryDirectory()));
}

} // namespace

TQExporterMainController::TQExporterMainController() = default;

TQExporterMainController::~TQExporterMainController() = default;

void TQExporterMainController::translateMainMenu()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *main = qobject_cast<QMainWindow *>(window); main && main->menuWidget())
            if (auto *menuBar = qobject_cast<QMenuBar *>(main->menuWidget()))
                translateStrings(menuBar);
}

bool TQExporterMainController::watchForTermination()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTerminationSocket) != 0)
        return false;
    auto *notifier = new QSocketNotifier(gTerminationSocket[0], QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(gTerminationSocket[0], &byte, 1);
        notifier->setEnabled(false);   // once is enough: the export is ending
        if (myDocument)
            myDocument->terminate(int(byte));
    });
    struct sigaction action = {};
    action.sa_handler = terminationHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool watched = true;
    for (const int signal : kStoppingSignals)
        watched = ::sigaction(signal, &action, nullptr) == 0 && watched;
    return watched;
}

bool TQExporterMainController::applicationDidFinishLaunching()
{
    QString problem;
    const std::optional<QString> path = documentPathFromArguments(QCoreApplication::arguments(), &problem);
    if (!path) {
        printError(problem);
        myExitStatus = kExporterUsageExitStatus;
        return false;
    }
    bool refused = false;
    const std::optional<TQExportChoice> choice = exportChoiceFromEnvironment(&refused, &problem);
    if (refused) {
        printError(problem);
        myExitStatus = kExporterUsageExitStatus;
        return false;
    }
    // Watched before anything is made: a signal that comes while the document opens waits in
    // the socket and stops the export as soon as the event loop runs.
    if (!watchForTermination())
        printError(QStringLiteral("the termination signals cannot be watched"));
    takeOverTemporaryFolder();
    if (!UserDefaults::standard().addSuiteNamed(kMainApplicationIdentifier))
        printError(QStringLiteral("cannot read the defaults of %1").arg(kMainApplicationIdentifier));
    translateMainMenu();

    // Errors of the export are told on stderr, and in an alert unless a test chose the export.
    myIsUnattended = choice.has_value();
    PersistentDocument::setErrorPresenter([unattended = myIsUnattended](PersistentDocument *, const Error &error) {
        printError(error.localizedDescription());
        if (!unattended)
            QMessageBox::critical(nullptr, QStringLiteral("Reelbinder"), error.localizedDescription());
        return true;
    });

    myDocument = std::make_unique<TQMovieExportDocument>();
    myDocument->setExportChoice(choice);
    if (myIsUnattended) {
        bool ok = false;
        const double wait = qEnvironmentVariable(kFrameWaitVariable).toDouble(&ok);
        if (ok && wait >= 0 && wait < TQExportFrameExchange::kDefaultFrameWaitSeconds)
            myDocument->setFrameWaitSeconds(wait);
    }
    Error error;
    if (!myDocument->readFromURL(QUrl::fromLocalFile(*path), kSceniraMovieDocumentType, &error)) {
        printError(QStringLiteral("could not open %1: %2").arg(*path, error.localizedDescription()));
        myDocument.reset();
        myExitStatus = kExporterOpenFailureExitStatus;
        return false;
    }
    if (applicationShouldTerminateAfterLastWindowClosed())
        QObject::connect(myDocument.get(), &TQMovieExportDocument::closed, QCoreApplication::instance(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
    myDocument->showWindows();
    return true;
}

int TQExporterMainController::applicationDidFinish(int status)
{
    // A chosen export (tests, benchmarks) tells how many frames were rendered ahead in vain and
    // how many plug-ins it loaded.
    if (myIsUnattended && myDocument && myDocument->canvas())
        std::printf("frames_rendered_not_taken: %lld\n", static_cast<long long>(myDocument->canvas()->framesRenderedNotTaken()));
    if (myIsUnattended)
        std::printf("plug_ins_loaded: %d\n", loadedPlugInCount());
    const int documentStatus = myDocument ? myDocument->exitStatus() : myExitStatus;
    myDocument.reset();
    return status != 0 ? status : documentStatus;
}

int exporterMain(int argc, char **argv)
{
    // The exporter is its own bundle: the folder its executable lies in.
    setMainBundleIdentifier(kExporterIdentifier);
    setMainBundlePath(executableDirectory());
    QApplication application(argc, argv);
    TQExporterMainController controller;
    if (!controller.applicationDidFinishLaunching())
        return controller.exitStatus();
    return controller.applicationDidFinish(application.exec());
}

} // namespace tq
