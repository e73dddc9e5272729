// scenira-make-sample as the run script calls it: the path on stdout, the media beside the
// document, and a document that opens with every kind of graphic the sample shows.
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQShapeGraphics.h"
#include "Classes/model/TQTimedValue.h"
#include "Classes/model/TQText.h"
#include "Platform/Media/Movie.h"
#include "Platform/Store/PersistentStore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

namespace {

const QString kProgram = QStringLiteral(SCENIRA_BUILD_DIR "/bin/scenira-make-sample");

// An exitCode of -1 stands for a run that gave no result of its own, because the program did not
// start, ran too long or crashed. Tests can therefore compare with 0 or 2 alone.
struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};

ProgramRun runProgram(const QStringList &arguments)
{
    QProcess process;
    process.start(kProgram, arguments);
    ProgramRun run;
    // The wait fails both on a program that cannot start and after two minutes. The run then goes
    // back with -1 and empty texts, and the QProcess destructor kills a process that is still
    // going.
    if (!process.waitForFinished(120000))
        return run;
    // After a crash QProcess has no meaningful exit code, so the exit status is asked first.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Collects graphics in track order and, within a track, in the order of its graphics. The cast
// also accepts subclasses of T, and filters nested inside a graphic are not visited, only what the
// tracks list themselves.
template <typename T>
std::vector<T *> graphicsOf(TQScene *scene)
{
    std::vector<T *> found;
    for (ManagedObject *t : scene->sortedGraphicTracks())
        for (TQGraphic *g : qobject_cast<TQGraphicsTrack *>(t)->graphics())
            if (auto *typed = qobject_cast<T *>(g))
                found.push_back(typed);
    return found;
}

} // namespace

TEST(SampleDocument, MadeByTheProgramOpensWithEveryKindOfGraphic)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("sample");
    // Twice: a second run replaces the first sample.
    ProgramRun run;
    for (int i = 0; i < 2; ++i) {
        run = runProgram({folder});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    const QString path = QDir(folder).filePath("Sample.scenira");
    // The whole output is compared, so even one extra line on stdout would fail here. After the
    // loop, run holds the second call.
    EXPECT_EQ(run.out, path + "\n");
    // Nothing of the encoder's statistics or remarks.
    for (const char *chatter : {"libx264", "kb/s", "@ 0x"})
        EXPECT_FALSE(run.err.contains(chatter)) << run.err.toStdString();
    EXPECT_EQ(PersistentStore::storeTypeOfFile(path), kSQLiteStoreType);
    const QStringList media = QDir(QDir(folder).filePath("Media")).entryList(QDir::Files, QDir::Name);
    // The list must match exactly, so a file left over by either run would fail as well.
    EXPECT_EQ(media, (QStringList{"Clip.mp4", "Landscape.png"}));

    TQBasicMovieDocument document;
    Error error;
    ASSERT_TRUE(document.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, &error))
        << error.localizedDescription().toStdString();
    TQScene *scene = document.scene();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->width(), 640);
    EXPECT_EQ(scene->height(), 360);
    EXPECT_EQ(scene->framesPerSecond(), 25);
    // The movie takes 4 seconds, the picture starts 1 second before its end and lasts 5, so the
    // scene ends at 4 - 1 + 5 = 8. The tolerance is a little more than one frame, which is 0.04
    // seconds at 25 frames per second.
    EXPECT_NEAR(scene->duration(), 8, 0.05);
    ASSERT_EQ(scene->sortedGraphicTracks().size(), 3u);

    // The movie clip, whose file has a picture and sound, dissolving into the sepia landscape.
    const auto clips = graphicsOf<TQMovieClip>(scene);
    const auto images = graphicsOf<TQImage>(scene);
    ASSERT_EQ(clips.size(), 1u);
    ASSERT_EQ(images.size(), 1u);
    const QUrl clipURL = clips[0]->mediaData()->url();
    EXPECT_TRUE(clips[0]->mediaData()->error().isNull());
    EXPECT_EQ(QFileInfo(clipURL.toLocalFile()).dir().dirName(), "Media");
    std::unique_ptr<Movie> movie = Movie::openUrl(clipURL, &error);
    ASSERT_TRUE(movie) << error.localizedDescription().toStdString();
    EXPECT_TRUE(movie->hasVideo());
    EXPECT_TRUE(movie->hasAudio());
    EXPECT_NEAR(clips[0]->duration(), 4, 0.05);
    EXPECT_FALSE(images[0]->outputCIImage().isNull());
    const auto filters = graphicsOf<TQImageFilter>(scene);
    // Only the dissolve is counted, since it lies on the track. The sepia filter belongs to the
    // picture and is checked through childFilters below.
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_TRUE(filters[0]->isTransition());
    EXPECT_EQ(filters[0]->sourceGraphic(), clips[0]);
    EXPECT_EQ(filters[0]->targetGraphic(), images[0]);
    ASSERT_EQ(images[0]->childFilters().size(), 1u);
    EXPECT_EQ(qobject_cast<TQImageFilter *>(images[0]->childFilters()[0])->filterName(), "CISepiaTone");

    // The title and the shape.
    const auto texts = graphicsOf<TQText>(scene);
    ASSERT_EQ(texts.size(), 1u);
    const QVariant title = texts[0]->graphicAttributeForKey("attributedString")->timedValuesSortedByTime().front()->value();
    EXPECT_EQ(title.value<TQAttributedString>().string, "Scenira");
    EXPECT_EQ(graphicsOf<TQOvalGraphic>(scene).size(), 1u);

    // Two chapters.
    std::vector<std::pair<double, QString>> chapters;
    for (const Chapter &c : scene->chapterList())
        chapters.push_back({c.start.seconds(), c.title});
    // Order counts too: the chapters have to come out by time, whole seconds compared without a
    // tolerance.
    EXPECT_EQ(chapters, (std::vector<std::pair<double, QString>>{{0.0, "Opening"}, {4.0, "Landscape"}}));
}

TEST(SampleDocument, WrongArgumentsAreAUsageError)
{
    // With no folder given, stdout has to stay empty, so a script that reads the path from it gets
    // nothing.
    const ProgramRun run = runProgram({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("usage: scenira-make-sample <folder>"));
    EXPECT_TRUE(run.out.isEmpty());
}
