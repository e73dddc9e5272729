// The export run: configuring the chosen component from its settings and the scene, running
// the export on an export thread or on the main thread (again there after -2098), and the end
// of every export, told once.
#include "Classes/exporter/TQExportCanvas.h"

#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Platform/Base/Log.h"
#include "Platform/Media/Composition.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cmath>

namespace tq {

namespace {

// High-resolution audio, switched on for every export.
constexpr FourCharCode kComponentPropertyClass = fourCharCode("spit");
constexpr FourCharCode kHighResolutionAudio = fourCharCode("hrau");
// How long the wait for the scene's movies sleeps between looks at its events.
constexpr int kMovieLoadPollMilliseconds = 20;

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

void TQExportCanvas::stopExportingToQTMovie()
{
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
    for (const QString &entity : {QStringLiteral("ImageMediaData"), QStringLiteral("MovieMediaData")}) {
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
    if (!choice.settings.toBytes().isEmpty() &&
        myExportComponent->setSettingsFromAtomContainer(choice.settings, error) != ResultCode::NoError)
        return false;

    // Every document value is checked before any buffer is made.
    const TQExportSceneValues values{scene->width(), scene->height(), scene->framesPerSecond(), scene->duration()};
    const std::optional<TQExportGeometry> geometry = TQExportGeometry::make(values, myExportComponent->settings(), error);
    if (!geometry)
        return false;
    myGeometry = *geometry;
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

    myDestination = TQExportDestination::prepare(choice.destination.toLocalFile(), filesInUse(),
                                                 myExportComponent->info().fileExtensions.value(0), error);
    if (!myDestination)
        return false;
    myChapters = scene->chapterList();
    // The mixer needs the clips' movies open; the sound movie is made again with them.
    if (!waitForMoviesToLoad(error))
        return false;
    prepareSoundMovie();
    const bool hasSound = mySoundMovie && !mySoundMovie->tracksOfMediaType(kSoundMediaType).empty();
    if (hasSound && myExportComponent->settings().soundEnabled) {
        myExportComponent->setProperty(kComponentPropertyClass, kHighResolutionAudio, QByteArray(1, '\1'));
        const ExportSettings &s = myExportComponent->settings();
        if (myExportComponent->addSoundDataSource(mySoundMovie->soundSource(s.sampleRate, s.channels)) != ResultCode::NoError)
            logMessage(myExportComponent->lastError().localizedDescription());
    }
    if (myGeometry.videoEnabled) {
        myOutputImageDescription = ExportImageDescription();
        myOutputImageDescription.width = myGeometry.targetWidth;
        myOutputImageDescription.height = myGeometry.targetHeight;
        myOutputImageDescription.rowBytes = myGeometry.rowBytes();
        myOutputImageDescription.dataSize = myGeometry.targetFrameBytes();
        // The canvas reads frames back as r, g, b, a: handed over as they are.
        myOutputImageDescription.layout = ExportPixelLayout::RGBA;
        myExportComponent->addVideoDataSource(
            kTimeScale, [this](FourCharCode property, void *value) { return videoProperty(property, value); },
            [this](ExportFrameRequest &request) { return exportFrame(request); });
    }
    myExportComponent->setProgressProc(
        [this](int message, FourCharCode, int32_t percent) { return exportProgressChanged(message, percent); });
    return true;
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
    const bool cancelled = result == ResultCode::UserCancelled && myCancelExport.load() && !myTimedOut.load();
    // Stopped before anything was encoded: the user's file is not replaced by an empty movie.
    if (cancelled && myExportProgress.load() <= 0) {
        logMessage(QStringLiteral("The export was stopped before anything was written"));
        myOutcome = TQExportOutcome::Cancelled;
    } else if (result == ResultCode::NoError || cancelled) {
        // The movie written (or what was written before the stop) takes the destination's place
        // with its chapters; the user's file stays when nothing usable was written.
        Error flattening;
        // After a stop nothing needs to have been written: that is only logged.
        if (!flattenWrittenMovie(!cancelled, &flattening)) {
            if (cancelled)
                logMessage(flattening.localizedDescription());
            else
                myExportError = flattening;
        }
        myOutcome = cancelled ? TQExportOutcome::Cancelled : TQExportOutcome::Written;
    } else {
        myOutcome = TQExportOutcome::Failed;
        if (myTimedOut.load())
            myExportError = mediaError(ResultCode::UserCancelled, QStringLiteral("Timeout error when waiting for sample data"));
        else if (!myFrameError.isNull())
            myExportError = myFrameError;
        else
            myExportError = myExportComponent->lastError();
        logMessage(QStringLiteral("MovieExportFromProceduresToDataRef returned %1").arg(result));
    }
    exportMovieFinished();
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
