#include "Classes/exporter/TQExporterMain.h"

#include "Classes/exporter/TQMovieExportDocument.h"
#include "Classes/exporter/TQExportDestination.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/TemporaryDirectory.h"
#include "Platform/Base/UserDefaults.h"

#include "Platform/Media/ExportTemplate.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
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

bool watchForTermination(QObject *owner, std::function<void(int signal)> onTermination)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gTerminationSocket) != 0)
        return false;
    auto *notifier = new QSocketNotifier(gTerminationSocket[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [notifier, onTermination = std::move(onTermination)] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(gTerminationSocket[0], &byte, 1);
        notifier->setEnabled(false);   // once is enough: the export is ending
        onTermination(int(byte));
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

int exporterMain(int argc, char **argv)
{
    // The exporter is its own bundle: the folder its executable lies in.
    setMainBundleIdentifier(kExporterIdentifier);
    setMainBundlePath(executableDirectory());
    QApplication application(argc, argv);

    QString problem;
    const std::optional<QString> path = documentPathFromArguments(QCoreApplication::arguments(), &problem);
    if (!path) {
        printError(problem);
        return kExporterUsageExitStatus;
    }
    bool refused = false;
    const std::optional<TQExportChoice> choice = exportChoiceFromEnvironment(&refused, &problem);
    if (refused) {
        printError(problem);
        return kExporterUsageExitStatus;
    }
    // Watched before anything is made: a signal that comes while the document opens waits in
    // the socket and stops the export as soon as the event loop runs.
    TQMovieExportDocument *running = nullptr;
    if (!watchForTermination(&application, [&running](int signal) {
            if (running)
                running->terminate(signal);
        }))
        printError(QStringLiteral("the termination signals cannot be watched"));
    takeOverTemporaryFolder();
    if (!UserDefaults::standard().addSuiteNamed(kMainApplicationIdentifier))
        printError(QStringLiteral("cannot read the defaults of %1").arg(kMainApplicationIdentifier));

    // Errors of the export are told on stderr, and in an alert unless a test chose the export.
    const bool unattended = choice.has_value();
    PersistentDocument::setErrorPresenter([unattended](PersistentDocument *, const Error &error) {
        printError(error.localizedDescription());
        if (!unattended)
            QMessageBox::critical(nullptr, QStringLiteral("Reelbinder"), error.localizedDescription());
        return true;
    });

    TQMovieExportDocument document;
    document.setExportChoice(choice);
    Error error;
    if (!document.readFromURL(QUrl::fromLocalFile(*path), kSceniraMovieDocumentType, &error)) {
        printError(QStringLiteral("could not open %1: %2").arg(*path, error.localizedDescription()));
        return kExporterOpenFailureExitStatus;
    }
    QObject::connect(&document, &TQMovieExportDocument::closed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    running = &document;
    document.showWindows();
    const int status = application.exec();
    running = nullptr;
    // A chosen export (tests, benchmarks) tells how many frames were rendered ahead in vain.
    if (unattended && document.canvas())
        std::printf("frames_rendered_not_taken: %lld\n", static_cast<long long>(document.canvas()->framesRenderedNotTaken()));
    return status != 0 ? status : document.exitStatus();
}

} // namespace tq
