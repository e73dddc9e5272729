#pragma once
// A scene of a movie's size and rate showing one clip of the whole movie, for canvas tests that
// read the frame numbers drawn into their movies.
#include "CanvasTestSupport.h"

#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Platform/Media/PlayerClock.h"
#include "Platform/Media/SoundOutput.h"
#include "Platform/Media/TestMedia.h"

#include <QUrl>
#include <memory>

namespace tq::test {

// A movie without sound of `frames` frames at `fps` (options as given otherwise).
inline bool writeSilentMovie(const QString &path, testmedia::Options options, int width, int height, int frames, int fps, Error *error)
{
    options.width = width;
    options.height = height;
    options.frames = frames;
    options.fps = fps;
    options.audioCodec.clear();
    return testmedia::writeMovie(path, options, error);
}

// Sizes the scene to the movie and lays a clip of all of it on `track` from the scene's start.
inline TQMovieClip *addWholeMovieClip(ModelDocument &doc, TQGraphicsTrack *track, const QString &path, int width, int height,
                                      int frames, int fps)
{
    TQScene *scene = doc.scene();
    scene->setWidth(width);
    scene->setHeight(height);
    scene->setFramesPerSecond(fps);
    scene->setDuration(double(frames) / fps);
    auto *clip = doc.insert<TQMovieClip>("MovieClip");
    clip->setTrack(track);
    clip->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(path).toString(), doc.context.get()));
    clip->setStartTime(0, 0);
    clip->setMovieStartTime(0);
    clip->setDuration(double(frames) / fps);
    return clip;
}

// While it lives, the players of movie clips follow a clock the test moves and mix into an
// output of their own, heard nowhere.
struct ManualPlayerEnvironment {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<SoundOutput> output = SoundOutput::createDetached();
    ManualPlayerEnvironment() { TQMovieClip::setPlayerEnvironment(clock, output.get()); }
    ~ManualPlayerEnvironment() { TQMovieClip::setPlayerEnvironment(nullptr, nullptr); }
    ManualPlayerEnvironment(const ManualPlayerEnvironment &) = delete;
    ManualPlayerEnvironment &operator=(const ManualPlayerEnvironment &) = delete;
};

} // namespace tq::test
