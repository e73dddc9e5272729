#pragma once
// Documents, choices and read-backs for the exporter's tests: a saved document made in the
// test (a coloured scene, optionally a movie clip with sound and chapter markers), the
// template file the program reads its choice from, and what a written movie holds.
#include "Classes/exporter/TQExportChoice.h"
#include "Classes/exporter/TQExportDestination.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQAudioMixer.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Color.h"
#include "Platform/Media/ExportComponent.h"
#include "Platform/Media/ExportTemplate.h"
#include "Platform/Media/ExportTestSupport.h"
#include "Platform/Media/TestMedia.h"

#include <QDir>
#include <functional>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace tq::test {

struct DocumentOptions {
    int width = 320;
    int height = 180;
    double duration = 2;
    double framesPerSecond = 10;
    bool movieClip = false;                          // a clip with sound over the whole scene
    float clipVolume = 1;                            // other than 1: the mixer writes a processed copy
    std::vector<std::pair<double, QString>> chapters = {};
    Color background = Color(1, 0, 0, 1);
    QString clipSoundCodec = QStringLiteral("pcm_s16le");   // of the clip's movie
    QString clipMovie = {};   // a movie made by the test for the clip; empty: the generated one
    std::function<void(TQScene &, ManagedObjectContext &)> addGraphics = {};   // more of the scene
};

// The movie the clip shows: frames whose grey level tells their index, and a tone.
inline QString writeClipMovie(const QString &path, double seconds, const QString &soundCodec = QStringLiteral("pcm_s16le"))
{
    testmedia::Options o;
    o.width = 160;
    o.height = 120;
    o.fps = 10;
    o.frames = int(seconds * o.fps);
    o.sampleRate = 48000;
    o.audioSeconds = seconds;
    o.audioCodec = soundCodec;
    Error error;
    EXPECT_TRUE(testmedia::writeMovie(path, o, &error)) << error.localizedDescription().toStdString();
    return path;
}

inline QString saveDocument(const QString &folder, const DocumentOptions &options = {})
{
    const QString path = QDir(folder).filePath(QStringLiteral("movie.scenira"));
    TQBasicMovieDocument document;
    EXPECT_TRUE(document.initWithType(kSceniraMovieDocumentType));
    TQScene *scene = document.scene();
    scene->setWidth(float(options.width));
    scene->setHeight(float(options.height));
    scene->setFramesPerSecond(options.framesPerSecond);
    scene->setBackgroundColor(QVariant::fromValue(options.background));
    ManagedObjectContext *context = document.managedObjectContext();
    if (options.movieClip) {
        const QString moviePath = !options.clipMovie.isEmpty()
                                      ? options.clipMovie
                                      : writeClipMovie(QDir(folder).filePath(QStringLiteral("clip.mov")), options.duration, options.clipSoundCodec);
        auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject(QStringLiteral("GraphicsTrack")));
        scene->addObjectForKey(track, QStringLiteral("graphicTracks"));
        auto *clip = qobject_cast<TQMovieClip *>(context->insertNewObject(QStringLiteral("MovieClip")));
        clip->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(moviePath).toString(), context));
        clip->setTrack(track);
        clip->setStartTime(0, 0);
        clip->setDuration(options.duration);
        if (options.clipVolume != 1) {
            TQGraphicAttribute *volume = clip->graphicAttributeForKey(QStringLiteral("movieVolume"));
            if (!volume)
                volume = clip->addNewGraphicAttributeWithKey(QStringLiteral("movieVolume"), TQNumberAttributeType);
            volume->setValueAtTime(double(options.clipVolume), 0, true);
        }
    }
    for (const auto &[time, name] : options.chapters) {
        auto *marker = qobject_cast<TQChapterMarker *>(context->insertNewObject(QStringLiteral("ChapterMarker")));
        marker->setTime(time);
        marker->setName(name);
        scene->addObjectForKey(marker, QStringLiteral("chapterMarkers"));
    }
    if (options.addGraphics)
        options.addGraphics(*scene, *context);
    scene->setDuration(options.duration);
    Error error;
    EXPECT_TRUE(document.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
        << error.localizedDescription().toStdString();
    return path;
}

inline ComponentDescription mpeg4Component()
{
    return ComponentDescription{kMovieExportComponentType, fourCharCode("mpg4"), fourCharCode("appl"), 0, 0};
}

inline ComponentDescription quickTimeComponent()
{
    return ComponentDescription{kMovieExportComponentType, fourCharCode("MooV"), fourCharCode("appl"), 0, 0};
}

// The component's own settings with a change, as the panel hands them over.
inline AtomContainer settingsFor(const ComponentDescription &component, const std::function<void(ExportSettings &)> &change = {})
{
    const std::vector<ExportComponentInfo> found = ExportComponentRegistry::find(component);
    EXPECT_FALSE(found.empty());
    ExportSettings settings = found.empty() ? ExportSettings() : found.front().defaults;
    settings.preset = "ultrafast";
    if (change)
        change(settings);
    return settings.toAtomContainer();
}

inline TQExportChoice choiceFor(const QString &destination, const ComponentDescription &component = mpeg4Component(),
                                const std::function<void(ExportSettings &)> &change = {})
{
    return TQExportChoice{component, settingsFor(component, change), QUrl::fromLocalFile(destination)};
}

// The choice as a template file, the way the program reads it in tests.
inline QString writeChoiceTemplate(const QString &path, const TQExportChoice &choice)
{
    ExportTemplate chosen;
    chosen.name = QStringLiteral("Test");
    chosen.description = choice.component;
    chosen.atomContainerData = choice.settings.toBytes();
    Error error;
    EXPECT_TRUE(chosen.writeFile(path, &error)) << error.localizedDescription().toStdString();
    return path;
}

// The export's private folders left beside a destination.
inline QStringList leftoverFolders(const QString &folder)
{
    return QDir(folder).entryList({TQExportDestination::kFolderPrefix + QStringLiteral("*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace tq::test
