// Frame delivery: the answers to the component's frame requests. Every frame is rendered on
// the main thread (set the scene's time, compose, read back) and then cropped or letterboxed
// to the size handed over; an export thread gets its frames through the frame exchange, a
// main-thread export renders each one when asked and meanwhile takes Escape from its events.
#include "Classes/exporter/TQExportCanvas.h"

#include "Platform/Base/Log.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tq {

namespace {

constexpr FourCharCode kVideoDescriptionType = fourCharCode("vide");
constexpr double kFixedOne = 65536.0;   // 16.16 fixed

// While a main-thread export takes its events, clicks and keys go nowhere; Escape cancels.
class EscapeWatcher : public QObject {
public:
    bool escapePressed = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                escapePressed = true;
            return true;
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            return false;
        }
    }
};

} // namespace

int16_t TQExportCanvas::videoProperty(FourCharCode property, void *value) const
{
    if (property == kVideoPropertyDuration) {
        *static_cast<MediaTime *>(value) = MediaTime{int64_t(myGeometry.duration * kTimeScale), kTimeScale};
        return ResultCode::NoError;
    }
    if (property == kVideoPropertyUseConfiguredSettings) {
        *static_cast<uint8_t *>(value) = 1;
        return ResultCode::NoError;
    }
    if (property == kVideoPropertyFrameRate) {
        *static_cast<int32_t *>(value) = int32_t(std::lround(myGeometry.framesPerSecond * kFixedOne));
        return ResultCode::NoError;
    }
    return ResultCode::ParameterError;
}

int16_t TQExportCanvas::exportProgressChanged(int message, int32_t percentDone)
{
    if (message == ExportProgressOpen)
        myExportProgress.store(0);
    else if (message == ExportProgressUpdate)
        myExportProgress.store(float(percentDone / kFixedOne));
    else if (message == ExportProgressClose)
        myExportProgress.store(1.0f);
    return myCancelExport.load() ? ResultCode::UserCancelled : ResultCode::NoError;
}

std::optional<TQExportCanvas::FrameTime> TQExportCanvas::frameTimeFor(const ExportFrameRequest &request) const
{
    const int32_t scale = request.sourceTimeScale > 0 ? request.sourceTimeScale : kTimeScale;
    const double seconds = request.sourceTimeScale > 0 ? request.requestedSeconds() : double(request.requestedTime) / scale;
    // A share of a frame, of a second at most: a frame longer than the scene shows its start.
    const double tolerance = kEndToleranceFrames / std::max(myGeometry.framesPerSecond, 1.0);
    if (seconds > myGeometry.duration + tolerance)
        return std::nullopt;
    if (seconds > myGeometry.duration - tolerance)
        return FrameTime{myGeometry.duration, int64_t(myGeometry.duration * scale)};
    return FrameTime{seconds, request.requestedTime};
}

void TQExportCanvas::answerFrame(ExportFrameRequest &request, const FrameTime &time, const uint8_t *data) const
{
    const int32_t scale = request.sourceTimeScale > 0 ? request.sourceTimeScale : kTimeScale;
    request.actualTime = time.actualTime;
    request.data = data;
    request.dataSize = myOutputImageDescription.dataSize;
    request.description = &myOutputImageDescription;
    request.descriptionType = kVideoDescriptionType;
    request.descriptionSeed = 1;
    request.actualSampleCount = 1;
    request.durationPerSample = int32_t(std::lround(scale / myGeometry.framesPerSecond));
    request.sampleFlags = 0;
}

int16_t TQExportCanvas::exportFrame(ExportFrameRequest &request)
{
    return myUseThreadedExport ? threadExportFrame(request) : mainThreadExportFrame(request);
}

int16_t TQExportCanvas::frameFailure(double seconds)
{
    myFrameError = mediaError(ResultCode::InvalidMovie, QStringLiteral("The frame at %1 s could not be rendered.").arg(seconds, 0, 'f', 3));
    return ResultCode::InvalidMovie;
}

// ---- the export thread ----------------------------------------------------------------------

int16_t TQExportCanvas::threadExportFrame(ExportFrameRequest &request)
{
    const std::optional<FrameTime> time = frameTimeFor(request);
    if (!time)
        return ResultCode::EndOfFile;
    if (myCancelExport.load())
        return ResultCode::UserCancelled;
    const int32_t scale = request.sourceTimeScale > 0 ? request.sourceTimeScale : kTimeScale;
    const int64_t key = scale == kTimeScale ? request.requestedTime : request.requestedTime * kTimeScale / scale;
    QImage frame;
    switch (myExchange->takeFrame(key, &frame)) {
    case TQExportFrameExchange::Answer::Cancelled:
        return ResultCode::UserCancelled;
    case TQExportFrameExchange::Answer::TimedOut:
        // The export ends as cancelled, and says why.
        if (!myCancelExport.load()) {
            logMessage(QStringLiteral("Timeout error when waiting for sample data"));
            myTimedOut.store(true);
        }
        return ResultCode::UserCancelled;
    case TQExportFrameExchange::Answer::Delivered:
        break;
    }
    if (frame.isNull())
        return frameFailure(time->seconds);
    // Kept until the next frame is handed over: the component reads it after this returns.
    myLastSampleData = std::move(frame);
    answerFrame(request, *time, shapeExportFrame(myLastSampleData.constBits(), myGeometry, myThreadLetterbox));
    return ResultCode::NoError;
}

// ---- the main thread, for an export thread ----------------------------------------------------

void TQExportCanvas::scheduleRendering()
{
    // One chain of renders at a time, however often the export thread asks.
    if (myRenderScheduled.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] { sampleFrames(); }, Qt::QueuedConnection);
}

void TQExportCanvas::sampleFrames()
{
    myRenderScheduled.store(false);
    if (!myExchange || myRenderingSuspended)
        return;
    const std::optional<int64_t> key = myExchange->nextKeyToRender();
    if (!key)
        return;
    ExportFrameRequest request;
    request.sourceTimeScale = kTimeScale;
    request.requestedTime = *key;
    request.frameRate = myFrameRate; // the keys are this export's frame times
    const std::optional<FrameTime> time = frameTimeFor(request);
    const QImage frame = sampleDataAtTime(time ? time->seconds : myGeometry.duration);
    // One frame a turn: the progress window and the events go on between frames.
    if (myExchange->putRenderedFrame(*key, frame) && !myRenderScheduled.exchange(true))
        QTimer::singleShot(kRenderPauseMilliseconds, this, [this] { sampleFrames(); });
}

QImage TQExportCanvas::sampleDataAtTime(double seconds)
{
    if (TQScene *scene = this->scene())
        scene->setTime(seconds);
    QImage frame = bitmapOfCurrentFrameWithSize(Size(myGeometry.sourceWidth, myGeometry.sourceHeight));
    if (frame.isNull() || frame.width() != myGeometry.sourceWidth || frame.height() != myGeometry.sourceHeight ||
        frame.bytesPerLine() != myGeometry.rowBytes() || frame.format() != QImage::Format_RGBA8888_Premultiplied)
        return QImage();
    setLastDeliveredFrame(frame);
    return frame;
}

// ---- the main thread, exporting there ----------------------------------------------------------

bool TQExportCanvas::takeEscapeFromEvents(int milliseconds)
{
    EscapeWatcher watcher;
    QCoreApplication::instance()->installEventFilter(&watcher);
    setDrawingDisabled(true);
    QDeadlineTimer deadline(milliseconds);
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::max<qint64>(1, deadline.remainingTime())));
    while (!watcher.escapePressed && !deadline.hasExpired());
    setDrawingDisabled(false);
    QCoreApplication::instance()->removeEventFilter(&watcher);
    return watcher.escapePressed;
}

int16_t TQExportCanvas::mainThreadExportFrame(ExportFrameRequest &request)
{
    const std::optional<FrameTime> time = frameTimeFor(request);
    if (!time)
        return ResultCode::EndOfFile;
    if (myCancelExport.load())
        return ResultCode::UserCancelled;
    if (takeEscapeFromEvents(kRenderPauseMilliseconds))
        myCancelExport.store(true);
    if (myCancelExport.load())
        return ResultCode::UserCancelled;
    myFrameData = sampleDataAtTime(time->seconds);
    if (myFrameData.isNull())
        return frameFailure(time->seconds);
    answerFrame(request, *time, shapeExportFrame(myFrameData.constBits(), myGeometry, myFullFrameData));
    return ResultCode::NoError;
}

} // namespace tq
