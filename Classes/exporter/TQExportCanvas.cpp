// The export run: configuring the chosen component from its settings and the scene, running
// the export on an export thread or on the main thread (again there after -2098), and the end
// of every export, told once.
#include "Classes/exporter/TQExportCanvas.h"

#include "Classes/exporter/TQExportSavePanel.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Platform/Base/Log.h"
#include "Platform/Media/Composition.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cmath>

namespace tq {

namespace {

// High-resolution audio, switched on for every export.
constexpr FourCharCode kComponentPropertyClass = fourCharCode("spit");
constexpr FourCharCode kHighResolutionAudio = fourCharCode("hrau");
// A clip's movie may end this much before the clip does (a rounding of the frame times).
constexpr double kShortenedClipToleranceSeconds = 0.05;
// How long the wait for the scene's movies sleeps between looks at its events.
constexpr int kMovieLoadPollMilliseconds = 20;

// File types that hold sound only: such a movie gets no picture.
bool isSoundOnlyFileType(const QString &fileType) { return fileType == QLatin1String("m4a"); }

inline const QString kMediaEntities[] = {QStringLiteral("ImageMediaData"), QStringLiteral("MovieMediaData")};

} // namespace

TQExportCanvas::TQExportCanvas(const Rect &frame, QWidget *parent) : TQCanvas(frame, parent) {}

TQExportCanvas::~TQExportCanvas()
{
    // The export thread may wait for a frame: cancelling wakes it.
    myCancelExport.store(true);
    if (myExchange)
        myExchange->cancel();
    if (myExportThread.joinable())
        myExportThread.join();
}

void TQExportCanvas::stopExportingToQTMovie(StopKeeps keeps)
{
    // Once anything asks that nothing be kept, nothing is.
    if (!myCancelExport.load() || keeps == StopKeeps::Nothing)
        myStopKeeps = keeps;
    myCancelExport.store(true);
    if (myExchange)
        myExchange->cancel();
}

QStringList TQExportCanvas::filesInUse() const
{
    QStringList files{myDocumentPath};
    ManagedObjectContext *context = scene() ? scene()->managedObjectContext() : nullptr;
    if (!context)
        return files;
    for (const QString &entity : kMediaEntities) {
        Error error;
        for (ManagedObject *object : context->executeFetchRequest(FetchRequest(entity), &error))
            if (auto *media = qobject_cast<TQMediaData *>(object); media && media->url().isLocalFile())
                files << media->url().toLocalFile();
        if (!error.isNull())
            logMessage(error.localizedDescription());
    }
    return files;
}

bool TQExportCanvas::waitForMoviesToLoad(Error *error)
{
    ManagedObjectContext *context = scene() ? scene()->managedObjectContext() : nullptr;
    if (!context)
        return true;
    std::vector<QPointer<TQMovieClip>> clips;
    for (ManagedObject *object : context->executeFetchRequest(FetchRequest(QStringLiteral("MovieClip"))))
        if (auto *clip = qobject_cast<TQMovieClip *>(object))
            clips.emplace_back(clip);
    const auto pending = [&] {
        for (const QPointer<TQMovieClip> &clip : clips) {
            Movie *movie = clip ? clip->openMovie() : nullptr;
            if (movie && !movie->isLoaded() && movie->error().isNull())
                return true;
        }
        return false;
    };
    QDeadlineTimer deadline(kMovieLoadWaitMilliseconds);
    while (pending()) {
        if (deadline.hasExpired() || myCancelExport.load()) {
            setMediaError(error, myCancelExport.load() ? ResultCode::UserCancelled : ResultCode::InvalidMovie,
                          myCancelExport.load() ? QStringLiteral("The export was cancelled.")
                                                : QStringLiteral("The scene's movies did not open in time."));
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, kMovieLoadPollMilliseconds);
    }
    return true;
}

bool TQExportCanvas::checkMediaFiles(Error *error)
{
    ManagedObjectContext *context = scene() ? scene()->managedObjectContext() : nullptr;
    if (!context)
        return true;
    const auto refuse = [error](const QString &text) {
        setMediaError(error, ResultCode::FileNotFound, text);
        return false;
    };
    for (const QString &entity : kMediaEntities) {
        for (ManagedObject *object : context->executeFetchRequest(FetchRequest(entity))) {
            auto *media = qobject_cast<TQMediaData *>(object);
            // Bytes kept in the document need no file; a record no graphic shows is not exported.
            if (!media || media->hasData() || media->graphics().empty())
                continue;
            // url() is the document's own search for a file that moved.
            const QUrl url = media->url();
            if (!url.isLocalFile())
                continue;
            const QString path = url.toLocalFile();
            const QFileInfo info(path);
            if (!info.exists())
                return refuse(QStringLiteral("The media file “%1” cannot be found.").arg(path));
            if (!info.isFile())
                return refuse(QStringLiteral("The media file “%1” is not a regular file.").arg(path));
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return refuse(QStringLiteral("The media file “%1” cannot be read: %2").arg(path, file.errorString()));
            if (!media->error().isNull())
                return refuse(QStringLiteral("The media file “%1” cannot be read: %2").arg(path, media->error().localizedDescription()));
        }
    }
    return true;
}

bool TQExportCanvas::configureExport(const TQExportChoice &choice, Error *error)
{
    TQScene *scene = this->scene();
    if (!scene) {
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("There is no scene to export."));
        return false;
    }
    myExportComponent = ExportComponentRegistry::open(choice.component);
    if (!myExportComponent) {
        logMessage(QStringLiteral("could not find export compontent !"));
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("The chosen kind of movie cannot be written."));
        return false;
    }
    // The mixer needs the clips' movies open, and every medium must be there before anything
    // is written: a missing file would export as a hole in the picture and the sound.
    if (!waitForMoviesToLoad(error) || !checkMediaFiles(error))
        return false;
    warnOfShortenedClips();
    if (!prepareSoundMovie(error))
        return false;
    const bool hasSound = mySoundMovie && !mySoundMovie->tracksOfMediaType(kSoundMediaType).empty();

    // The settings are fitted to the scene as the save panel fits them, whoever chose them.
    const std::optional<TQExportSceneFit> fit = TQExportSceneFit::fromScene(scene, hasSound);
    if (!fit) {
        setMediaError(error, ResultCode::ParameterError,
                      QStringLiteral("The scene's size of %1 × %2 cannot be exported.").arg(scene->width()).arg(scene->height()));
        return false;
    }
    const bool hasSettings = !choice.settings.toBytes().isEmpty();
    if (fitExportSettingsToScene(*myExportComponent, hasSettings ? &choice.settings : nullptr, *fit, error) != ResultCode::NoError)
        return false;

    // A destination of a type the component cannot write gets the component's file type; a
    // file type of sound only gets no picture.
    const QString destination =
        exportDestinationWithFileType(choice.destination, myExportComponent->info().fileExtensions).toLocalFile();
    const QString fileType = QFileInfo(destination).suffix().toLower();
    if (isSoundOnlyFileType(fileType)) {
        ExportSettings soundOnly = myExportComponent->settings();
        soundOnly.videoEnabled = false;
        if (myExportComponent->setSettingsFromAtomContainer(soundOnly.toAtomContainer(), error) != ResultCode::NoError)
            return false;
    }

    // Every document value is checked before any buffer is made.
    const TQExportSceneValues values{scene->width(), scene->height(), scene->framesPerSecond(), scene->duration()};
    const std::optional<TQExportGeometry> geometry = TQExportGeometry::make(values, myExportComponent->settings(), error);
    if (!geometry)
        return false;
    myGeometry = *geometry;
    if (myGeometry.usesDefaultRate)
        warn(QStringLiteral("The scene's frame rate of %1 frames a second cannot be exported; the movie has %2 frames a second.")
                 .arg(scene->framesPerSecond()).arg(TQExportGeometry::kDefaultFramesPerSecond));
    if (myGeometry.videoEnabled &&
        !canEncodePictureSize(myExportComponent->settings().videoCodec, myGeometry.targetWidth, myGeometry.targetHeight, error))
        return false;
    // The component is told the size it is handed and the rate it times frames by, so that it
    // scales nothing and asks for exactly the frames rendered ahead.
    ExportSettings settings = myExportComponent->settings();
    settings.width = myGeometry.targetWidth;
    settings.height = myGeometry.targetHeight;
    settings.frameRate = myGeometry.framesPerSecond;
    if (myExportComponent->setSettingsFromAtomContainer(settings.toAtomContainer(), error) != ResultCode::NoError)
        return false;
    const double storedRate = myExportComponent->settings().frameRate;
    if (storedRate > TQExportGeometry::kMinFramesPerSecond && storedRate < TQExportGeometry::kMaxFramesPerSecond)
        myGeometry.framesPerSecond = storedRate;
    myFrameRate = ExportFrameRate::forFramesPerSecond(myGeometry.framesPerSecond);

    myDestination = TQExportDestination::prepare(destination, filesInUse(), fileType, error);
    if (!myDestination)
        return false;
    myChapters = movieChapterList(scene->chapterList());
    // The document's sound is written as it is, or the export fails saying why: a movie
    // without it would be reported as written.
    if (hasSound && myExportComponent->settings().soundEnabled) {
        if (const int16_t refused = myExportComponent->setProperty(kComponentPropertyClass, kHighResolutionAudio, QByteArray(1, '\1'))) {
            setMediaError(error, refused, QStringLiteral("The chosen kind of movie cannot take the scene's sound at full resolution."));
            return false;
        }
        const ExportSettings &s = myExportComponent->settings();
        Error refusal;
        if (myExportComponent->addSoundDataSource(mySoundMovie->soundSource(s.sampleRate, s.channels), &refusal) != ResultCode::NoError) {
            logMessage(refusal.localizedDescription());
            setMediaError(error, int16_t(refusal.code()), QStringLiteral("The scene's sound cannot be exported: %1").arg(refusal.localizedDescription()));
            return false;
        }
    }
    if (myGeometry.videoEnabled) {
        myOutputImageDescription = ExportImageDescription();
        myOutputImageDescription.width = myGeometry.targetWidth;
        myOutputImageDescription.height = myGeometry.targetHeight;
        myOutputImageDescription.rowBytes = myGeometry.rowBytes();
        myOutputImageDescription.dataSize = myGeometry.targetFrameBytes();
        // The canvas reads frames back as r, g, b, a: handed over as they are.
        myOutputImageDescription.layout = ExportPixelLayout::RGBA;
        Error refusal;
        if (myExportComponent->addVideoDataSource(
                kTimeScale, [this](FourCharCode property, void *value) { return videoProperty(property, value); },
                [this](ExportFrameRequest &request) { return exportFrame(request); }, &refusal) != ResultCode::NoError) {
            setMediaError(error, int16_t(refusal.code()), QStringLiteral("The scene's picture cannot be exported: %1").arg(refusal.localizedDescription()));
            return false;
        }
    }
    myExportComponent->setProgressProc(
        [this](int message, FourCharCode, int32_t percent) { return exportProgressChanged(message, percent); });
    return true;
}

void TQExportCanvas::warnOfShortenedClips()
{
    TQScene *scene = this->scene();
    ManagedObjectContext *context = scene ? scene->managedObjectContext() : nullptr;
    if (!context)
        return;
    for (ManagedObject *object : context->executeFetchRequest(FetchRequest(QStringLiteral("MovieClip")))) {
        auto *clip = qobject_cast<TQMovieClip *>(object);
        Movie *movie = clip ? clip->qtMovie() : nullptr;
        if (!movie || !movie->isLoaded() || !movie->hasVideo())
            continue;
        // The part of the clip the export shows, and the movie time it needs at its end.
        const double shownEnd = std::min(clip->stopTime(), scene->duration());
        if (!(shownEnd > clip->startTime()))
            continue;
        const double needed = clip->movieTimeForSceneTime(shownEnd);
        const double available = movie->duration().seconds();
        const double frame = movie->frameRate() > 0 ? 1.0 / movie->frameRate() : kShortenedClipToleranceSeconds;
        if (!(available > 0) || needed <= available + std::max(frame, kShortenedClipToleranceSeconds))
            continue;
        const double heldFrom = clip->startTime() + std::max(0.0, available - clip->movieStartTime());
        // A clip without a name of its own is known by its movie's file.
        QString name = clip->name();
        if (name.isEmpty() && clip->mediaData())
            name = QFileInfo(clip->mediaData()->url().path()).fileName();
        warn(QStringLiteral("The clip “%1” needs its movie up to %2 s, but the movie ends at %3 s: its last frame is held from %4 s to %5 s of the scene.")
                 .arg(name)
                 .arg(needed, 0, 'f', 2)
                 .arg(available, 0, 'f', 2)
                 .arg(heldFrom, 0, 'f', 2)
                 .arg(shownEnd, 0, 'f', 2));
    }
}

void TQExportCanvas::warn(const QString &message)
{
    logWarning(message);
    if (myExportDelegate)
        myExportDelegate->canvasWarns(this, message);
}

void TQExportCanvas::exportQTMovieToURL(const TQExportChoice &choice)
{
    if (myIsExporting) {
        logMessage(QStringLiteral("An export is running already"));
        return;
    }
    myIsExporting = true;
    myOutcome = TQExportOutcome::None;
    myExportError = Error();
    myFrameError = Error();
    myCancelExport.store(false);
    myStopKeeps = StopKeeps::WrittenMovie;
    myTimedOut.store(false);
    myExportProgress.store(0);
    myFramesRenderedNotTaken = 0;
    setIsPlaying(false);
    Error error;
    if (!configureExport(choice, &error)) {
        failAtOnce(error);
        return;
    }
    myUseThreadedExport = myExportComponent->isThreadSafe();
    startExport();
}

void TQExportCanvas::failAtOnce(const Error &error)
{
    myExportError = error;
    myOutcome = myCancelExport.load() && error.code() == ResultCode::UserCancelled ? TQExportOutcome::Cancelled : TQExportOutcome::Failed;
    // Told on the next turn, as the end of any export is.
    QTimer::singleShot(0, this, [this] { exportMovieFinished(); });
}

void TQExportCanvas::startExport()
{
    myLastSampleData = QImage();
    myFrameData = QImage();
    myThreadLetterbox.clear();
    myFullFrameData.clear();
    if (myUseThreadedExport) {
        const int64_t durationKey = int64_t(std::trunc(myGeometry.duration * kTimeScale));
        myExchange = std::make_unique<TQExportFrameExchange>(myFrameRate, kTimeScale, durationKey, [this] { scheduleRendering(); });
        myExchange->setFrameWaitSeconds(myFrameWaitSeconds);
        myExportThread = std::thread([this] { runExportThread(); });
    } else {
        QTimer::singleShot(kMainThreadStartDelayMilliseconds, this, [this] { mainThreadExport(); });
    }
}

void TQExportCanvas::runExportThread()
{
    const int16_t result = myExportComponent->exportFromProceduresToFile(myDestination->writtenPath());
    QMetaObject::invokeMethod(this, [this, result] { exportThreadEnded(result); }, Qt::QueuedConnection);
}

void TQExportCanvas::exportThreadEnded(int16_t result)
{
    if (myExportThread.joinable())
        myExportThread.join();
    if (myExchange) {
        myFramesRenderedNotTaken += myExchange->framesRenderedNotTaken();
        myExchange.reset();
    }
    if (result == ResultCode::NotThreadSafe) {
        // The component's flags claimed thread safety it does not have: the same export again,
        // on the main thread, into the same file.
        logMessage(QStringLiteral("The export runs again on the main thread"));
        myUseThreadedExport = false;
        startExport();
        return;
    }
    finishExport(result);
}

void TQExportCanvas::mainThreadExport()
{
    finishExport(myExportComponent->exportFromProceduresToFile(myDestination->writtenPath()));
}

void TQExportCanvas::finishExport(int16_t result)
{
    // A frame that never came ends the export as a stop does (the component was answered -128),
    // but it is a failure: nothing was written that the user asked for.
    const bool stopped = result == ResultCode::UserCancelled && (myCancelExport.load() || myTimedOut.load());
    if (stopped) {
        // A frame that never came fails, and a stopping signal keeps nothing: what was written
        // goes with the private folder and the destination stays as it was. The user's stop
        // keeps the movie so far where that replaces no file.
        myOutcome = TQExportOutcome::Cancelled;
        if (myTimedOut.load() && !myCancelExport.load()) {
            myOutcome = TQExportOutcome::Failed;
            myExportError = mediaError(ResultCode::UserCancelled, QStringLiteral("Timeout error when waiting for sample data"));
        }
        if (myOutcome == TQExportOutcome::Cancelled && myStopKeeps == StopKeeps::WrittenMovie)
            keepMovieWrittenBeforeStop();
        else
            logMessage(QStringLiteral("The export was stopped; nothing was put at %1").arg(myDestination->destination()));
    } else if (result == ResultCode::NoError) {
        Error failure, warning;
        if (flattenWrittenMovie(&failure, &warning)) {
            myOutcome = TQExportOutcome::Written;
            myExportError = warning;
        } else {
            // A stop during flattening is a stop like any other.
            myOutcome = failure.code() == ResultCode::UserCancelled && myCancelExport.load() ? TQExportOutcome::Cancelled
                                                                                             : TQExportOutcome::Failed;
            if (myOutcome == TQExportOutcome::Failed)
                myExportError = failure;
        }
    } else {
        myOutcome = TQExportOutcome::Failed;
        if (!myFrameError.isNull())
            myExportError = myFrameError;
        else
            myExportError = myExportComponent->lastError();
        logMessage(QStringLiteral("MovieExportFromProceduresToDataRef returned %1").arg(result));
    }
    exportMovieFinished();
}

void TQExportCanvas::keepMovieWrittenBeforeStop()
{
    const QFileInfo destination(myDestination->destination());
    if (destination.exists() || destination.isSymLink()) {
        logMessage(QStringLiteral("The export was stopped; %1 stays as it was").arg(destination.filePath()));
        return;
    }
    Error failure, warning;
    if (!flattenWrittenMovie(&failure, &warning, true)) {
        logMessage(QStringLiteral("The export was stopped; nothing could be put at %1: %2")
                       .arg(destination.filePath(), failure.localizedDescription()));
        return;
    }
    // Still a stop; a movie that lacks its chapters says so.
    myExportError = warning;
}

void TQExportCanvas::exportMovieFinished()
{
    if (myExportThread.joinable()) {
        if (myExchange)
            myExchange->cancel();
        myExportThread.join();
    }
    if (myExchange) {
        myFramesRenderedNotTaken += myExchange->framesRenderedNotTaken();
        myExchange.reset();
    }
    deleteTempFiles();
    if (myDestination)
        myDestination->removeFolder();
    myDestination.reset();
    myExportComponent.reset();
    mySoundMovie.reset();
    myLastSampleData = QImage();
    myFrameData = QImage();
    myThreadLetterbox.clear();
    myFullFrameData.clear();
    myIsExporting = false;
    if (myExportDelegate)
        myExportDelegate->canvasDidFinishExporting(this);
}

} // namespace tq
