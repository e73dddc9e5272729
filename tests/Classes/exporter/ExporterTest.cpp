// The exporter's document (progress window, hidden canvas at the scene's size, Stop) and the
// Reelbinder program's command line, run as a process.
#include "Classes/exporter/TQExporterMain.h"
#include "Classes/exporter/TQMovieExportDocument.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Color.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tq {
namespace {

constexpr int kSceneWidth = 320, kSceneHeight = 180;
constexpr int kProcessWaitMilliseconds = 60000;

QString exporterProgram() { return QStringLiteral(SCENIRA_BUILD_DIR "/lib/scenira/Resources/Reelbinder/Reelbinder"); }

// A saved document whose scene has a size and a coloured background.
QString saveDocument(const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("movie.scenira"));
    TQBasicMovieDocument document;
    EXPECT_TRUE(document.initWithType(kSceniraMovieDocumentType));
    document.scene()->setWidth(kSceneWidth);
    document.scene()->setHeight(kSceneHeight);
    document.scene()->setDuration(2);
    document.scene()->setBackgroundColor(QVariant::fromValue(Color(1, 0, 0, 1)));
    Error error;
    EXPECT_TRUE(document.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
        << error.localizedDescription().toStdString();
    return path;
}

struct ExporterRun {
    int status = -1;
    QString errors;
};

ExporterRun runExporter(const QStringList &arguments)
{
    QProcess process;
    process.start(exporterProgram(), arguments);
    EXPECT_TRUE(process.waitForFinished(kProcessWaitMilliseconds)) << arguments.join(' ').toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "never a crash: " << arguments.join(' ').toStdString();
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

TEST(ExporterProgram, RefusesAWrongCommandLineWithAClearError)
{
    QTemporaryDir folder;
    const QString document = saveDocument(folder);
    const QList<QStringList> wrong{
        {},
        {QStringLiteral("-NSOpen")},
        {QStringLiteral("-open"), document},
        {QStringLiteral("-NSOpen"), QStringLiteral("movie.scenira")},
        {QStringLiteral("-NSOpen"), folder.filePath(QStringLiteral("missing.scenira"))},
        {QStringLiteral("-NSOpen"), folder.path()},
        {QStringLiteral("-NSOpen"), document, QStringLiteral("extra")},
    };
    for (const QStringList &arguments : wrong) {
        const ExporterRun run = runExporter(arguments);
        EXPECT_EQ(run.status, kExporterUsageExitStatus) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.errors.contains(QStringLiteral("Reelbinder: "))) << run.errors.toStdString();
    }
}

TEST(ExporterProgram, ADocumentThatCannotBeOpenedEndsWithAnError)
{
    QTemporaryDir folder;
    const QString damaged = folder.filePath(QStringLiteral("damaged.scenira"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a document at all");
    file.close();
    const ExporterRun run = runExporter({QStringLiteral("-NSOpen"), damaged});
    EXPECT_EQ(run.status, kExporterOpenFailureExitStatus);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("could not open"))) << run.errors.toStdString();
    QFile kept(damaged);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a document at all")) << "the file is only read";
}

TEST(MovieExportDocument, FindsTheMainBundleAroundTheExporter)
{
    const struct {
        const char *exporter;
        const char *main;
    } cases[] = {
        {"/opt/scenira/lib/scenira/Resources/Reelbinder", "/opt/scenira/lib/scenira"},
        {"/opt/scenira/lib/scenira/Resources/Reelbinder/", "/opt/scenira/lib/scenira"},
        {"/opt/Reelbinder", ""},
        {"/Resources/Reelbinder", ""},
        {"/", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TQMovieExportDocument::enclosingMainBundlePath(QString::fromUtf8(c.exporter)), QString::fromUtf8(c.main)) << c.exporter;
}

TEST(MovieExportDocument, ShowsProgressBuildsAHiddenCanvasAtTheSceneSizeAndStops)
{
    QTemporaryDir folder;
    const QString path = saveDocument(folder);
    TQMovieExportDocument document;
    Error error;
    ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, &error))
        << error.localizedDescription().toStdString();
    document.showWindows();

    ASSERT_NE(document.window(), nullptr);
    EXPECT_EQ(document.window()->objectName(), kExportDocumentWindowName);
    EXPECT_TRUE(document.window()->isVisible());
    ASSERT_NE(document.canvas(), nullptr);
    EXPECT_EQ(document.canvas()->size(), QSize(kSceneWidth, kSceneHeight));
    EXPECT_EQ(document.canvasWindow()->size(), QSize(kSceneWidth, kSceneHeight));
    EXPECT_FALSE(document.canvasWindow()->isVisible()) << "the rendering window is never on the screen";
    EXPECT_EQ(document.canvas()->scene(), document.scene());
    EXPECT_EQ(document.scene()->canvas(), document.canvas());
    EXPECT_FALSE(document.canvas()->shouldUseDisplayColorSpace());
    EXPECT_EQ(document.progressMessage(), QStringLiteral("Initializing..."));
    EXPECT_TRUE(document.isProgressTimerRunning());

    // The status line changes only once the export has really begun.
    const struct {
        float progress;
        const char *message;
    } steps[] = {{0.005f, "Initializing..."}, {0.5f, "Rendering..."}};
    for (const auto &step : steps) {
        document.canvas()->setExportProgress(step.progress);
        document.updateProgress();
        EXPECT_EQ(document.progressMessage(), QString::fromUtf8(step.message)) << step.progress;
    }

    QSignalSpy closed(&document, &TQMovieExportDocument::closed);
    auto *stop = document.window()->findChild<QWidget *>(QStringLiteral("stopButton"));
    ASSERT_NE(stop, nullptr);
    QMetaObject::invokeMethod(stop, "click");
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(document.canvas()->isCancellingExport());
    EXPECT_FALSE(document.isProgressTimerRunning());
    EXPECT_FALSE(document.window()->isVisible());
    EXPECT_FALSE(document.isDocumentEdited()) << "the export document never asks to be saved";
}

TEST(MovieExportDocument, ClosingTheProgressWindowStopsTheExport)
{
    QTemporaryDir folder;
    TQMovieExportDocument document;
    ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(saveDocument(folder)), kSceniraMovieDocumentType));
    document.showWindows();
    QSignalSpy closed(&document, &TQMovieExportDocument::closed);
    document.window()->close();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(document.canvas()->isCancellingExport());
}

} // namespace
} // namespace tq
