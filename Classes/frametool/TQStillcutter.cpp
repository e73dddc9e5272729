/*
 * Hands out still frames of one movie file to another process over a named connection and ends
 * once nobody asks for more. stillcutterMain checks the arguments, opens the movie and enters the
 * serving loop, which repeats its slice as long as frame requests keep clearing the idle flag.
 * Each request passes through handleCall to frameImageTIFFData, which borrows a decoder, waits
 * until its movie is playable, fetches the frame and encodes it. Request threads share the decoder
 * pool under one mutex with a condition variable, while the idle flag is atomic because the
 * serving loop touches it without that mutex.
 */
#include "Classes/frametool/TQStillcutter.h"

#include "Classes/frametool/TQStillcutterServer.h"
#include "Classes/frametool/TiffFrameData.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/UrlAdditions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cmath>
#include <functional>

namespace tq {

using namespace stillcutter;

namespace {

// Both the default slice and the longest one servingSlice accepts.
constexpr double kServingSliceSeconds = 60.0;
// Tests shorten the idle slice with this variable; nothing else sets it.
constexpr const char *kSliceVariable = "SCENIRA_STILLCUTTER_SLICE_SECONDS";
constexpr double kPlayableWaitSeconds = 10.0;
// Used twice in each turn of the playable wait: as the limit for processing events and as the
// sleep after it.
constexpr int kMovieWorkMilliseconds = 5;
// Requests are a method name and three numbers: anything larger is no request.
constexpr qint64 kMaximumRequestBytes = 4096;

double servingSlice()
{
    bool ok = false;
    // An unset variable fails to parse and gives 60 seconds. "0.5" gives half a second, while "0",
    // "90" and "inf" all fall back to 60.
    const double slice = qEnvironmentVariable(kSliceVariable).toDouble(&ok);
    return ok && std::isfinite(slice) && slice > 0 && slice <= kServingSliceSeconds ? slice : kServingSliceSeconds;
}

// Only an absolute file URL, strictly formed: the tool reads local movies and nothing else.
std::optional<QUrl> movieUrlFromArgument(const char *argument)
{
    const QUrl url(QString::fromUtf8(argument), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file") || !url.isLocalFile() || !url.host().isEmpty()
        || !url.path().startsWith(QLatin1Char('/')) || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url;
}

QString sizeText(double width, double height)
{
    return QStringLiteral("{%1, %2}").arg(width, 0, 'f', 0).arg(height, 0, 'f', 0);
}

} // namespace

// Fills the pool with its first decoder. On failure myHasMovie stays false, and frameImageTIFFData
// then returns before it ever reaches the pool.
TQStillcutter::TQStillcutter(const QUrl &url) : myUrl(url)
{
    Error error;
    auto movie = Movie::openUrl(urlByResolvingAliases(url), &error);
    if (!movie) {
        logMessage(QStringLiteral("Could not open movie at %1. Error:%2").arg(url.toString(), error.localizedDescription()));
        return;
    }
    myDecoders.push_back(std::make_unique<Decoder>());
    myDecoders.back()->movie = std::move(movie);
    myHasMovie = true;
}

// The reference stays valid while the pool grows, because the vector holds pointers and only those
// move. The caller owns the decoder until it passes it to returnDecoder.
TQStillcutter::Decoder &TQStillcutter::takeDecoder(double seconds)
{
    std::unique_lock lock(myDecodersMutex);
    for (;;) {
        // Of the free ones, that which showed the latest frame up to the time may decode on
        // from it rather than seek.
        Decoder *best = nullptr;
        for (const auto &decoder : myDecoders) {
            if (decoder->busy)
                continue;
            const bool before = decoder->lastSeconds <= seconds;
            // With free decoders last at 2.0 and 5.0, a request for 6.0 takes the one at 5.0 and a
            // request for 3.0 the one at 2.0. If all are past the time, the first free one is
            // kept. A new decoder's -1 counts as before any valid time.
            if (!best || (before && (best->lastSeconds > seconds || decoder->lastSeconds > best->lastSeconds)))
                best = decoder.get();
        }
        if (best) {
            best->busy = true;
            return *best;
        }
        // myOpeningDecoder keeps a second thread from opening a decoder too while the mutex is
        // released below, which could push the pool over its limit.
        if (int(myDecoders.size()) < kConcurrentFrameRequests && !myOpeningDecoder && !myDecoderFailed) {
            myOpeningDecoder = true;
            // Opening a movie can take a while; without the lock, other requests can still take
            // and return decoders.
            lock.unlock();
            Error error;
            auto movie = Movie::openUrl(urlByResolvingAliases(myUrl), &error);
            lock.lock();
            myOpeningDecoder = false;
            if (movie) {
                myDecoders.push_back(std::make_unique<Decoder>());
                myDecoders.back()->movie = std::move(movie);
                myDecoders.back()->busy = true;
                myDecoderReturned.notify_all();
                return *myDecoders.back();
            }
            logMessage(QStringLiteral("Could not open movie at %1 again; its frames are decoded one at a time. Error:%2")
                           .arg(myUrl.toString(), error.localizedDescription()));
            // Failure is remembered for good, so later requests wait instead of trying again. The
            // search then starts over rather than waiting at once, since a decoder may have come
            // back while the lock was released and its notification would have been missed.
            myDecoderFailed = true;
            myDecoderReturned.notify_all();
            continue;
        }
        // Everything is looked at afresh after waking, so a wake-up without a free decoder merely
        // leads to another wait.
        myDecoderReturned.wait(lock);
    }
}

// Records the time asked for, even when no frame came of it. One decoder serves one request, so
// waking a single waiter is enough.
void TQStillcutter::returnDecoder(Decoder &decoder, double seconds)
{
    {
        std::lock_guard lock(myDecodersMutex);
        decoder.busy = false;
        decoder.lastSeconds = seconds;
    }
    myDecoderReturned.notify_one();
}

QByteArray TQStillcutter::frameImageTIFFData(double seconds, double width, double height)
{
    if (!myHasMovie)
        return {};
    // Cleared before the arguments are checked, so even a refused request keeps the tool serving
    // for another slice.
    myIdle = false;
    const QString size = sizeText(width, height);
    // Checked before a decoder is borrowed. Sizes below 1, negative ones included, are let through
    // because they ask for the natural size.
    if (!std::isfinite(seconds) || seconds < 0 || !std::isfinite(width) || !std::isfinite(height)
        || width > kMaximumFrameDimension || height > kMaximumFrameDimension) {
        logMessage(QStringLiteral("Could not get frame image for %1 time:%2 size:%3. Error:%4")
                       .arg(myUrl.toString()).arg(seconds, 0, 'f', 2).arg(size, QStringLiteral("time or size out of range")));
        return {};
    }
    // The decoder goes back once the frame below is dropped: it may write its pixels again.
    const std::unique_ptr<Decoder, std::function<void(Decoder *)>> decoder(&takeDecoder(seconds),
                                                                           [&](Decoder *used) { returnDecoder(*used, seconds); });
    Movie &movie = *decoder->movie;
    QElapsedTimer waited;
    waited.start();
    // Error ends the wait at once. After ten seconds the code goes on regardless, and a movie that
    // still gives no frame is reported by the branch below.
    while (int(movie.loadState()) < int(MovieLoadState::Playable) && movie.loadState() != MovieLoadState::Error
           && waited.elapsed() < qint64(kPlayableWaitSeconds * 1000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kMovieWorkMilliseconds);
        QThread::msleep(kMovieWorkMilliseconds);
    }
    // Both sides must reach 1: 639.6 x 360 becomes 640 x 360, but 0.9 x 500 leaves the size unset
    // and so yields the natural one.
    const QSize frameSize = width >= 1 && height >= 1 ? QSize(int(std::lround(width)), int(std::lround(height))) : QSize();
    Error error;
    const auto frame = movie.frameImageAtTime(seconds, frameSize, &error);
    if (!frame || frame->isNull()) {
        logMessage(QStringLiteral("Could not get frame image for %1 time:%2 size:%3. Error:%4")
                       .arg(myUrl.toString()).arg(seconds, 0, 'f', 2).arg(size, error.localizedDescription()));
        return {};
    }
    QByteArray tiff = tiffDataFromImage(frame->image());
    if (tiff.isEmpty())
        logMessage(QStringLiteral("Could not get TIFF image data for movie:%1 image:%2 time:%3 size:%4")
                       .arg(myUrl.toString(), QStringLiteral("%1 x %2").arg(frame->width()).arg(frame->height()))
                       .arg(seconds, 0, 'f', 2).arg(size));
    return tiff;
}

// Setting the flag overrides frame requests answered earlier in the slice, which would otherwise
// earn the loop another one.
void TQStillcutter::terminate()
{
    myServer.unregisterName();
    myIdle = true;
}

// Unknown methods and malformed arguments throw, whereas a frame that could not be made is
// answered with null, so the caller can tell a wrong call from a missing picture.
QCborValue TQStillcutter::handleCall(const QString &method, const QCborArray &arguments)
{
    if (method == kTerminateMethod) {
        terminate();
        return QCborValue(QCborValue::Null);
    }
    if (method != kFrameImageMethod)
        throw Exception(kInvalidArgumentException, QStringLiteral("-[TQStillcutter %1]: unrecognized selector").arg(method));
    if (arguments.size() != 3 || !arguments.at(0).isDouble() || !(arguments.at(1).isDouble() || arguments.at(1).isInteger())
        || !(arguments.at(2).isDouble() || arguments.at(2).isInteger()))
        throw Exception(kInvalidArgumentException, QStringLiteral("-[TQStillcutter %1]: expects a time and a size").arg(method));
    const QByteArray tiff = frameImageTIFFData(arguments.at(0).toDouble(), arguments.at(1).toDouble(), arguments.at(2).toDouble());
    return tiff.isEmpty() ? QCborValue(QCborValue::Null) : QCborValue(tiff);
}

bool TQStillcutter::serve(const QString &name, double sliceSeconds)
{
    // The size limit, the handler and the concurrency rule are set before the name is registered,
    // so the first client already meets them.
    myServer.setMaximumMessageSize(kMaximumRequestBytes);
    myServer.setRootObject([this](const QString &method, const QCborArray &arguments) { return handleCall(method, arguments); });
    // `terminate` unregisters the name, which only the serving thread may do.
    myServer.setConcurrentCalls(kConcurrentFrameRequests, [](const QString &method) { return method == kFrameImageMethod; });
    QString reason;
    if (!myServer.registerName(name, &reason)) {
        logMessage(QStringLiteral("Could not register server connection for %1").arg(name));
        return false;
    }
    // Each slice starts idle and a frame request clears the flag. With 60-second slices, a last
    // request 10 seconds into one lets the tool run out the remaining 50 and then a whole idle
    // slice, about 110 seconds more.
    do {
        myIdle = true;
        myServer.runFor(sliceSeconds);
    } while (!myIdle);
    myServer.unregisterName();
    return true;
}

int stillcutterMain(int argc, char **argv)
{
    constexpr int kExpectedArgumentCount = 3;   // the program, the URL, the name
    if (argc != kExpectedArgumentCount) {
        logMessage(QStringLiteral("Expected exactly 1 URL and 1 connection name argument but argc is %1").arg(argc));
        return kExitWrongArgumentCount;
    }
    const auto url = movieUrlFromArgument(argv[1]);
    if (!url) {
        logMessage(QStringLiteral("Could not create URL from %1").arg(QString::fromUtf8(argv[1])));
        return kExitBadUrl;
    }
    // Must exist before frames are requested, since the playable wait processes events through it.
    QCoreApplication application(argc, argv);
    setMainBundleIdentifier(QStringLiteral("org.scenira.stillcutter"));
    // The movie is opened before the name is registered: a client sees the name only then.
    TQStillcutter tool(*url);
    // A tool whose movie did not open still serves, answering frame requests with null; those
    // leave the idle flag alone, so it ends after one slice.
    if (!tool.serve(QString::fromUtf8(argv[2]), servingSlice()))
        return kExitCannotRegister;
    return kExitSuccess;
}

} // namespace tq
