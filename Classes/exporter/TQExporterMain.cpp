#include "Classes/exporter/TQExporterMain.h"

#include "Classes/exporter/TQMovieExportDocument.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>
#include <optional>

namespace tq {

namespace {

inline const QString kExporterIdentifier = QStringLiteral("org.scenira.Reelbinder");
inline const QString kOpenOption = QStringLiteral("-NSOpen");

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
    if (!UserDefaults::standard().addSuiteNamed(kMainApplicationIdentifier))
        printError(QStringLiteral("cannot read the defaults of %1").arg(kMainApplicationIdentifier));

    TQMovieExportDocument document;
    Error error;
    if (!document.readFromURL(QUrl::fromLocalFile(*path), kSceniraMovieDocumentType, &error)) {
        printError(QStringLiteral("could not open %1: %2").arg(*path, error.localizedDescription()));
        return kExporterOpenFailureExitStatus;
    }
    QObject::connect(&document, &TQMovieExportDocument::closed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
    document.showWindows();
    return application.exec();
}

} // namespace tq
