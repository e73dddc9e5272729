#include "Classes/model/TQAudioMixer.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/TemporaryDirectory.h"
#include "Platform/Media/Composition.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/TweenAtoms.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tq {

namespace {

const QString kMovieVolumeKey = QStringLiteral("movieVolume");

// Below these a clip, or a sound track, is silent.
constexpr float kSilentClipVolume = 0.01f;
constexpr float kSilentTrackVolume = 0.0001f;
// A clip whose volume stays this close to 1 is copied as it is.
constexpr float kUnityVolumeTolerance = 0.01f;
// The volume curve is sampled every 0.1 s, or in 10000 steps for clips longer than 1000 s.
constexpr double kVolumeSampleStep = 0.1;
constexpr double kMaximumVolumeSamples = 10000.0;
// The list tween's elements: 255 is full volume; its output runs from 0 to 100 (16.16 fixed).
constexpr double kFullVolumeElement = 255.0;
constexpr int32_t kTweenOutputMaximum = 100 << 16;
constexpr int32_t kTweenId = 1;
constexpr int32_t kTweenDataId = 1;
// The in-memory movie's time scale.
constexpr int32_t kTweenMovieTimeScale = 600;
// Names of the temporary files; a second in the same hundredth gets a number.
constexpr const char *kTempFileNameFormat = "fmmovie_audio_%.2f";
constexpr int kMaximumTempFileAttempts = 1000;

// Whole units of a time scale, truncated towards zero; none when the product is not a number
// or does not fit.
std::optional<int64_t> timeValue(double seconds, int32_t timeScale)
{
    const double units = seconds * double(timeScale);
    if (!std::isfinite(units) || std::fabs(units) >= 9.0e18)
        return std::nullopt;
    return int64_t(units);
}

MediaTime inTimeScale(MediaTime time, int32_t timeScale)
{
    if (time.timeScale == timeScale || time.timeScale <= 0)
        return {time.timeScale == timeScale ? time.value : 0, timeScale};
    return {int64_t((__int128(time.value) * timeScale) / time.timeScale), timeScale};
}

// What the mixer reads of a sound track of a clip's movie.
struct SoundTrack {
    int index = 0;
    int32_t timeScale = 0;
    float volume = 1.0f;
    std::optional<MediaTime> rangeStart, rangeDuration;
};

std::vector<SoundTrack> soundTracksOf(const Movie &movie)
{
    std::vector<SoundTrack> result;
    for (const MovieTrack &t : movie.tracks()) {
        if (t.kind != MovieTrackKind::Sound)
            continue;
        SoundTrack track;
        track.index = t.index;
        track.timeScale = t.timeScale;
        track.volume = t.volume;
        const double length = t.duration > 0 ? t.duration : movie.duration().seconds() - t.rangeStart;
        if (t.timeScale > 0 && std::isfinite(t.rangeStart) && length > 0) {
            track.rangeStart = MediaTime::fromSeconds(t.rangeStart, t.timeScale);
            track.rangeDuration = MediaTime::fromSeconds(length, t.timeScale);
        }
        result.push_back(track);
    }
    return result;
}

float volumeAt(const TQGraphicAttribute *volume, double sceneTime)
{
    return volume ? volume->valueAtTime(sceneTime).toFloat() : 1.0f;
}

// A 16-bit list element of a volume: damaged values (negative, too large, not a number) are
// held to the element's range.
uint16_t volumeElement(float volume)
{
    const double element = double(volume) * kFullVolumeElement;
    if (!(element > 0))
        return 0;
    return uint16_t(std::min(element, double(std::numeric_limits<uint16_t>::max())));
}

} // namespace

TQAudioMixer::TQAudioMixer() = default;
TQAudioMixer::~TQAudioMixer() = default;

bool TQAudioMixer::addAudioTracksToMovie(Composition &movie, Error *error)
{
    auto *scene = qobject_cast<TQScene *>(this->scene());
    if (!scene)
        return true;
    const double sceneDuration = scene->duration();
    for (ManagedObject *t : scene->sortedGraphicTracks())
        if (auto *track = qobject_cast<TQGraphicsTrack *>(t))
            for (TQGraphic *graphic : track->graphicsSortedByTime())
                if (auto *clip = qobject_cast<TQMovieClip *>(graphic); clip && !addSoundOfClip(movie, *clip, sceneDuration, error))
                    return false;
    return true;
}

bool TQAudioMixer::addSoundOfClip(Composition &target, TQMovieClip &clip, double sceneDuration, Error *error)
{
    const TQGraphicAttribute *volume = clip.graphicAttributeForKey(kMovieVolumeKey);
    const size_t keyframes = volume ? volume->timedValuesSortedByTime().size() : 0;
    const float clipVolume = keyframes ? volume->timedValuesSortedByTime().front()->value().toFloat() : 1.0f;
    const bool constant = keyframes <= 1;
    if (constant && clipVolume <= kSilentClipVolume)
        return true;
    const double clipStart = clip.startTime();
    const double usable = std::min(clip.duration(), sceneDuration - clipStart);
    const Movie *movie = clip.qtMovie();
    if (!(usable > TQTimeTolerance) || !std::isfinite(clipStart) || !movie)
        return true;
    const bool direct = constant && std::fabs(clipVolume - 1.0f) <= kUnityVolumeTolerance;
    const int32_t targetScale = target.timeScale();

    const std::vector<SoundTrack> tracks = soundTracksOf(*movie);
    for (size_t i = 0; i < tracks.size(); ++i) {
        const SoundTrack &t = tracks[i];
        if (t.volume <= kSilentTrackVolume)
            continue;
        if (!t.rangeStart || !t.rangeDuration || t.rangeStart->timeScale <= 0 || t.rangeDuration->timeScale <= 0 || t.timeScale <= 0) {
            logMessage(QStringLiteral("Skipping audio track for %1 %2 as we could not get the time range").arg(clip.name()).arg(i));
            continue;
        }
        // Where the clip's view of its movie falls in the track. A clip may begin before the
        // track's sound does: the sound then starts that much later in the scene. Sound is read
        // at movie times, on the clock of the movie's picture.
        const double offset = clip.movieStartTime() - t.rangeStart->seconds();
        const double lead = std::max(0.0, -offset);
        const double from = std::max(0.0, offset);
        const double length = std::min(t.rangeDuration->seconds() - from, usable - lead);
        const std::optional<int64_t> sourceStart = timeValue(t.rangeStart->seconds() + from, t.timeScale);
        const std::optional<int64_t> sourceLength = timeValue(length, t.timeScale);
        const std::optional<int64_t> placed = timeValue(clipStart + lead, targetScale);
        if (!sourceStart || !sourceLength || !placed || *sourceLength <= 0)
            continue;   // nothing of this track lies within the clip
        const MediaTime start{*sourceStart, t.timeScale}, duration{*sourceLength, t.timeScale};

        CompositionTrack *added = nullptr;
        float trackVolume = t.volume;
        if (direct) {
            added = target.addTrackWithContentsOfTrack(*movie, t.index, start, duration);
            trackVolume = t.volume * clipVolume;
        } else if (Error failure; std::optional<ProcessedCopy> copy = processedCopyOfSourceTrack(*movie, t.index, start, duration, clip, clipStart + lead, &failure)) {
            // The curve is in the copy's sound already; the track adds only its own volume.
            const MovieTrack &copied = copy->movie->tracks()[copy->trackIndex];
            const double copiedLength = copied.duration > 0 ? copied.duration : copy->movie->duration().seconds();
            added = target.addTrackWithContentsOfTrack(*copy->movie, copy->trackIndex, {0, copy->movie->timeScale()},
                                                       MediaTime::fromSeconds(copiedLength, copy->movie->timeScale()));
        } else {
            logMessage(QStringLiteral("Skipping audio track for %1 %2 as its volume could not be applied").arg(clip.name()).arg(i));
            const QString name = clip.name().isEmpty() ? movie->source().displayName() : clip.name();
            setMediaError(error, failure.isNull() ? ResultCode::InvalidMovie : int16_t(failure.code()),
                          QStringLiteral("The sound of “%1” cannot be exported at its volume: %2")
                              .arg(name, failure.isNull() ? QStringLiteral("it could not be processed.") : failure.localizedDescription()));
            return false;
        }
        added->setRange({*placed, targetScale}, inTimeScale(duration, targetScale));
        added->setVolume(trackVolume);
    }
    return true;
}

AtomContainer TQAudioMixer::volumeTween(const TQGraphicAttribute *volume, double sceneStart, double seconds,
                                        int32_t tweenDuration, int16_t *result)
{
    AtomContainer tween;
    AtomContainer::Atom entry = AtomContainer::None;
    int16_t error = AddTweenEntryAtom(&tween, AtomContainer::Root, kTweenId, kListTweenType, 0, tweenDuration, 0,
                                      kTweenOutputMaximum, std::nullopt, &entry);
    std::optional<AtomContainer> list = CreateTweenListAtomContainer(0);
    if (!error && !list)
        error = ResultCode::ParameterError;
    if (!error) {
        // Samples lie evenly over the length, as the tween spreads its elements, and never
        // further apart than the sample step.
        const bool usable = std::isfinite(seconds) && seconds > 0;
        const double step = usable ? std::max(kVolumeSampleStep, seconds / kMaximumVolumeSamples) : kVolumeSampleStep;
        const int count = usable ? std::max(1, int(std::ceil(seconds / step - 1e-9))) : 1;
        const double spacing = usable ? seconds / count : 0.0;
        for (int n = 1; n <= count && !error; ++n)
            error = list->insertChild(AtomContainer::Root, kListElementAtomType, n, int16_t(0),
                                      bigEndian16(volumeElement(volumeAt(volume, sceneStart + (n - 1) * spacing))));
    }
    if (!error)
        error = AddTweenDataAtom(&tween, entry, kTweenDataId, 0, nullptr, &*list, 0, nullptr);
    if (result)
        *result = error;
    return tween;
}

std::optional<TQAudioMixer::ProcessedCopy> TQAudioMixer::processedCopyOfSourceTrack(
    const Movie &movie, int trackIndex, MediaTime start, MediaTime duration, const TQMovieClip &clip, double sceneStart,
    Error *error)
{
    Composition memory(kTweenMovieTimeScale);
    CompositionTrack *copy = memory.addTrackWithContentsOfTrack(movie, trackIndex, start, duration);
    if (!copy) {
        logMessage(QStringLiteral("Could not get audio track from track:%1 timeRange:%2/%3 %4/%5")
                       .arg(trackIndex).arg(start.value).arg(start.timeScale).arg(duration.value).arg(duration.timeScale));
        setMediaError(error, ResultCode::InvalidMovie, QStringLiteral("its sound track cannot be copied."));
        return std::nullopt;
    }
    const int32_t scale = memory.timeScale() > 0 ? memory.timeScale() : kTweenMovieTimeScale;
    const MediaTime length = inTimeScale(duration, scale);
    copy->setRange({0, scale}, length);
    copy->setVolume(1.0f);   // the track's own volume is applied once, by the caller
    const int64_t units = copy->rangeDuration().value;

    // The tween that drives the copy's volume, sampled over the length actually copied.
    int16_t tweenResult = 0;
    const AtomContainer tween = volumeTween(clip.graphicAttributeForKey(kMovieVolumeKey), sceneStart, length.seconds(),
                                            int32_t(std::min<int64_t>(units, std::numeric_limits<int32_t>::max())), &tweenResult);
    Error failure;
    if (!tweenResult && !copy->setVolumeTween(tween, &failure))
        tweenResult = int16_t(failure.code());
    if (tweenResult) {
        // Written without its curve, the copy would sound at full volume throughout.
        logMessage(QStringLiteral("QTErr:%1").arg(tweenResult));
        setMediaError(error, tweenResult,
                      failure.isNull() ? QStringLiteral("its volume curve cannot be applied (error %1).").arg(tweenResult)
                                       : failure.localizedDescription());
        return std::nullopt;
    }

    const QString path = makeTempFile();
    if (path.isEmpty()) {
        setMediaError(error, ResultCode::FileNotFound, QStringLiteral("no temporary file can be made for it."));
        return std::nullopt;
    }
    logMessage(QStringLiteral("Saving %1 to %2").arg(clip.name(), path));
    if (!memory.writeSoundToMPEG4File(path, &failure)) {
        logMessage(QStringLiteral("Could not save tween movie. Error:%1").arg(failure.localizedDescription()));
        if (error)
            *error = failure;
        return std::nullopt;
    }
    std::unique_ptr<Movie> written = Movie::openFile(path, &failure);
    if (!written) {
        logMessage(QStringLiteral("Could not read tween movie. Error:%1").arg(failure.localizedDescription()));
        if (error)
            *error = failure;
        return std::nullopt;
    }
    std::optional<int> last;
    QStringList names;
    for (const MovieTrack &t : written->tracks())
        if (t.kind == MovieTrackKind::Sound) {
            last = t.index;
            names << QStringLiteral("%1 (%2)").arg(t.index).arg(t.codecName);
        }
    logMessage(QStringLiteral("Tracks:%1").arg(names.join(QStringLiteral(", "))));
    if (!last) {
        setMediaError(error, ResultCode::InvalidMovie, QStringLiteral("its processed copy holds no sound."));
        return std::nullopt;
    }
    return ProcessedCopy{std::move(written), *last};
}

QString TQAudioMixer::makeTempFile()
{
    const QString folder = temporaryDirectory();
    const QString stem = QString::asprintf(kTempFileNameFormat, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    for (int attempt = 1; attempt <= kMaximumTempFileAttempts; ++attempt) {
        const QString name = attempt == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(attempt);
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".mp4");
        if (myTempFiles.contains(path))
            continue;
        // Made exclusively: a file that is there already is never taken over.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            myTempFiles.append(path);
            return path;
        }
        if (file.exists())
            continue;
        logMessage(QStringLiteral("Could not create %1: %2").arg(path, file.errorString()));
        return {};
    }
    logMessage(QStringLiteral("Could not create a temporary file for %1").arg(stem));
    return {};
}

void TQAudioMixer::deleteTempFiles()
{
    for (const QString &path : std::as_const(myTempFiles)) {
        if (!isInTemporaryDirectory(path)) {
            logWarning(QStringLiteral("%1 is not in /tmp").arg(path));
            continue;
        }
        QFile::remove(path);   // already gone is as good as removed
    }
    myTempFiles.clear();
}

} // namespace tq
