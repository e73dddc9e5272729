// The sound movie, chapters and flattening: the scene's mixed sound as the export's sound
// source, and the written movie copied with the scene's chapter markers (index in front, no
// recompression) before it takes the destination's place.
#include "Classes/exporter/TQExportCanvas.h"

#include "Classes/model/TQAudioMixer.h"
#include "Platform/Base/Log.h"
#include "Platform/Media/Composition.h"
#include "Platform/Media/Remux.h"
#include "Platform/Media/ResultCodes.h"

#include <QFileInfo>
#include <QThread>

#include <cmath>

namespace tq {

namespace {

inline const QString kFlattenOperation = QStringLiteral("Flattening movie");

TQAudioMixer *audioMixerOf(TQScene *scene)
{
    return scene ? qobject_cast<TQAudioMixer *>(scene->objectForKey(QStringLiteral("audioMixer"))) : nullptr;
}

} // namespace

std::vector<Chapter> movieChapterList(std::vector<Chapter> markers)
{
    // The movie's chapter track times its chapters from the movie's start: a list that began
    // later would have its first chapter moved to 0 and every start after it shifted.
    if (markers.empty() || markers.front().start.value <= 0)
        return markers;
    markers.insert(markers.begin(), Chapter{QString(), MediaTime{0, markers.front().start.timeScale}});
    return markers;
}

bool TQExportCanvas::prepareSoundMovie(Error *error)
{
    mySoundMovie = std::make_unique<Composition>(kTimeScale);
    mySoundMovie->setEditable(true);
    TQScene *scene = this->scene();
    const double duration = scene ? scene->duration() : 0.0;
    if (std::isfinite(duration) && duration > 0 && duration <= TQExportGeometry::kMaxDurationSeconds)
        mySoundMovie->setDuration(MediaTime::fromSeconds(duration, kTimeScale));
    if (TQAudioMixer *mixer = audioMixerOf(scene))
        return mixer->addAudioTracksToMovie(*mySoundMovie, error);
    return true;
}

bool TQExportCanvas::flattenWrittenMovie(Error *error, Error *warning, bool afterStop)
{
    // After a stop only a stopping signal ends the flattening.
    const auto stopped = [this, afterStop] { return afterStop ? myStopKeeps == StopKeeps::Nothing : myCancelExport.load(); };
    const QString written = myDestination->writtenPath();
    const QString flattened = myDestination->flattenedPath();
    if (QFileInfo(written).size() <= 0) {
        setMediaError(error, ResultCode::FileNotFound, QStringLiteral("No movie was written to “%1”.").arg(myDestination->destination()));
        return false;
    }
    const RemuxProgress progress = [this, stopped](double fraction) {
        if (stopped())
            return false;
        return !myExportDelegate || myExportDelegate->canvasShouldContinueOperation(this, kFlattenOperation, fraction);
    };
    Error failure;
    int16_t code = ResultCode::NoError;
    for (int writes = 1; writes <= kMaxFlattenWrites; ++writes) {
        failure = Error();
        code = myFlattenWriter ? myFlattenWriter(written, flattened, myChapters, &failure, progress)
                               : remuxMovieWithChapters(written, flattened, myChapters, &failure, progress);
        // A busy file is tried again a little later; a stop meanwhile, or Escape pressed while
        // waiting, gives up: the movie as written is then put in place.
        if (code != ResultCode::FileBusy || writes == kMaxFlattenWrites || stopped())
            break;
        QThread::msleep(kBusyRetryMilliseconds);
        if (takeEscapeFromEvents(kBusyRetryMilliseconds) || stopped())
            break;
    }
    if (code == ResultCode::NoError)
        return myDestination->replaceDestinationWith(flattened, error);
    if (code == ResultCode::UserCancelled || stopped()) {
        setMediaError(error, ResultCode::UserCancelled, QStringLiteral("The export was cancelled."));
        return false;
    }
    logMessage(QStringLiteral("Could not flatten %1").arg(myDestination->destination()));
    // The movie as exported, without chapters, is still the movie the user asked for; the
    // private folder's names mean nothing to the user.
    QString reason = failure.localizedDescription();
    reason.replace(written, myDestination->destination()).replace(flattened, myDestination->destination());
    if (!myDestination->replaceDestinationWith(written, error))
        return false;
    setMediaError(warning, code, QStringLiteral("The movie “%1” was written without its chapters: %2").arg(myDestination->destination(), reason));
    return true;
}

void TQExportCanvas::deleteTempFiles()
{
    if (TQAudioMixer *mixer = audioMixerOf(scene()))
        mixer->deleteTempFiles();
}

} // namespace tq
