/*
 * Plays sound through a PulseAudio server by pulling it from a render callback whenever the server
 * asks for more. open() builds the object and blocks in connect() until the stream is ready, or
 * returns null with a reason. After that the library's own thread drives everything: it runs the
 * write callback, which renders and publishes the latency, and the state callbacks, which report a
 * lost server. That thread and connect() share the members under the main loop's lock. The first
 * failure after a successful open goes to the failure callback, and from then on the stream gets
 * silence.
 */
#include "Platform/Media/PulseSoundStream.h"

#include "Platform/Base/Log.h"

#include <QCoreApplication>

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace tq {

namespace {

// What the stream keeps queued at the server, and the least it is asked for at a time: short
// enough for the picture to follow the sound closely, long enough not to run dry on a busy
// machine. The server may choose more; the latency it reports is what the picture waits.
constexpr pa_usec_t kTargetLatencyMicroseconds = 60'000;
// At 48000 Hz this is 480 frames per request, against 2880 frames for the 60 ms queue.
constexpr pa_usec_t kLeastRequestMicroseconds = 10'000;

// The library keeps the last error on the context, for stream calls too, so stream failures are
// also looked up here.
QString errorText(pa_context *context) { return QString::fromUtf8(pa_strerror(pa_context_errno(context))); }

} // namespace

// The latency counter is held by reference and written from the library's thread, so the caller's
// atomic must outlive the stream.
PulseSoundStream::PulseSoundStream(int sampleRate, int channels, Render render, Failed failed, std::atomic<int> &latencyFrames)
    : mySampleRate(sampleRate), myChannels(channels), myRender(std::move(render)), myFailed(std::move(failed)), myLatencyFrames(latencyFrames)
{
}

// On failure the half-built stream is destroyed on return, which is why the destructor checks each
// handle. The reason is written only on failure, through a pointer that must not be null.
std::unique_ptr<PulseSoundStream> PulseSoundStream::open(int sampleRate, int channels, Render render, Failed failed,
                                                         std::atomic<int> &latencyFrames, QString *why)
{
    std::unique_ptr<PulseSoundStream> stream(new PulseSoundStream(sampleRate, channels, std::move(render), std::move(failed), latencyFrames));
    if (!stream->connect(why))
        return nullptr;
    return stream;
}

bool PulseSoundStream::connect(QString *why)
{
    const auto refuse = [why](const QString &reason) {
        *why = reason;
        return false;
    };
    const QString noLibrary = QStringLiteral("the sound server's client library could not start");
    myLoop = pa_threaded_mainloop_new();
    if (!myLoop)
        return refuse(noLibrary);
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    myContext = pa_context_new(pa_threaded_mainloop_get_api(myLoop), name.isEmpty() ? "Scenira" : name.constData());
    if (!myContext)
        return refuse(noLibrary);
    pa_context_set_state_callback(myContext, &PulseSoundStream::contextStateChanged, this);
    // Never start a server of our own: without one the output is the null output.
    if (pa_context_connect(myContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return refuse(errorText(myContext));
    // Taken before the thread starts, so no callback runs until a wait below releases the lock.
    pa_threaded_mainloop_lock(myLoop);
    // Unlocks on each return from here on. The lock must be free before the destructor stops the
    // loop, or joining the thread would deadlock.
    struct Unlock {
        pa_threaded_mainloop *loop;
        ~Unlock() { pa_threaded_mainloop_unlock(loop); }
    } unlock{myLoop};
    if (pa_threaded_mainloop_start(myLoop) < 0)
        return refuse(noLibrary);
    const auto contextState = [&] { return pa_context_get_state(myContext); };
    // The wait gives up the lock while it sleeps and contextStateChanged() wakes it. The state is
    // tested again each time, since connecting passes through several states.
    while (contextState() != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(contextState()))
        pa_threaded_mainloop_wait(myLoop);
    if (contextState() != PA_CONTEXT_READY)
        return refuse(errorText(myContext));
    myServerName = QString::fromUtf8(pa_context_get_server(myContext));

    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, uint32_t(mySampleRate), uint8_t(myChannels)};
    myStream = pa_stream_new(myContext, "Playback", &sampleFormat, nullptr);
    if (!myStream)
        return refuse(errorText(myContext));
    pa_stream_set_state_callback(myStream, &PulseSoundStream::streamStateChanged, this);
    pa_stream_set_write_callback(myStream, &PulseSoundStream::streamWantsSound, this);
    pa_buffer_attr attributes;
    // In the attributes, uint32_t(-1) leaves the choice to the server.
    attributes.maxlength = uint32_t(-1);
    // For 48000 Hz stereo: 2880 frames of 8 bytes, so 23040 bytes.
    attributes.tlength = uint32_t(pa_usec_to_bytes(kTargetLatencyMicroseconds, &sampleFormat));
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(pa_usec_to_bytes(kLeastRequestMicroseconds, &sampleFormat));
    attributes.fragsize = uint32_t(-1);
    // Timing updates keep arriving by themselves and are interpolated between, so the write
    // callback can read the latency without waiting for the server.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    // An estimate until the first measurement. It is stored before connecting so that it cannot
    // overwrite a measured value.
    myLatencyFrames = int(int64_t(kTargetLatencyMicroseconds) * mySampleRate / 1'000'000);
    if (pa_stream_connect_playback(myStream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        return refuse(errorText(myContext));
    const auto streamState = [&] { return pa_stream_get_state(myStream); };
    while (streamState() != PA_STREAM_READY && PA_STREAM_IS_GOOD(streamState()))
        pa_threaded_mainloop_wait(myLoop);
    if (streamState() != PA_STREAM_READY)
        return refuse(errorText(myContext));
    myIsReady = true;
    return true;
}

PulseSoundStream::~PulseSoundStream()
{
    if (!myLoop)
        return;
    // Must run without the lock and not on the library's thread, so neither the render nor the
    // failure callback may destroy the stream.
    pa_threaded_mainloop_stop(myLoop);   // joins the library's thread: no callback runs after this
    // Closing tells the state callbacks; nobody is to hear of it.
    if (myStream) {
        pa_stream_set_state_callback(myStream, nullptr, nullptr);
        pa_stream_set_write_callback(myStream, nullptr, nullptr);
        if (pa_stream_get_state(myStream) == PA_STREAM_READY && pa_stream_disconnect(myStream) < 0)
            logMessage(QStringLiteral("Could not close the sound stream: %1").arg(errorText(myContext)));
        pa_stream_unref(myStream);
    }
    if (myContext) {
        pa_context_set_state_callback(myContext, nullptr, nullptr);
        pa_context_disconnect(myContext);
        pa_context_unref(myContext);
    }
    // Last, because the stream and the context work through this loop.
    pa_threaded_mainloop_free(myLoop);
}

void PulseSoundStream::fail(const QString &why)
{
    // The exchange lets one caller through, however many callbacks notice the same loss.
    if (myHasFailed.exchange(true) || !myIsReady)
        return;   // before the stream is ready, open() reports it
    myFailed(why);
}

void PulseSoundStream::contextStateChanged(pa_context *context, void *self)
{
    auto &stream = *static_cast<PulseSoundStream *>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        stream.fail(QStringLiteral("the sound server went away (%1)").arg(errorText(context)));
    // Sent for good and bad states alike, since connect() has to wake for either.
    pa_threaded_mainloop_signal(stream.myLoop, 0);
}

void PulseSoundStream::streamStateChanged(pa_stream *s, void *self)
{
    auto &stream = *static_cast<PulseSoundStream *>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
        stream.fail(QStringLiteral("the sound server closed the stream (%1)").arg(errorText(stream.myContext)));
    pa_threaded_mainloop_signal(stream.myLoop, 0);
}

// Runs on the library's thread with the loop's lock held, so a slow render delays the stream's
// other callbacks too.
void PulseSoundStream::streamWantsSound(pa_stream *s, size_t bytes, void *self)
{
    auto &stream = *static_cast<PulseSoundStream *>(self);
    const size_t frameBytes = sizeof(float) * size_t(stream.myChannels);
    // The server may lend less room than asked for, hence the loop. A remainder smaller than one
    // frame is left: of 3844 bytes in stereo, 3840 are written and 4 end the loop.
    while (bytes >= frameBytes) {
        void *data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(s, &data, &size) < 0 || !data) {
            stream.fail(QStringLiteral("the sound server gave no room for sound (%1)").arg(errorText(stream.myContext)));
            return;
        }
        const int frames = int(std::min(size, bytes) / frameBytes);
        if (frames == 0) {
            // The lent room holds no whole frame, so it is handed back unwritten.
            if (pa_stream_cancel_write(s) < 0)
                stream.fail(QStringLiteral("the sound server gave no room for sound (%1)").arg(errorText(stream.myContext)));
            return;
        }
        auto *out = static_cast<float *>(data);
        if (stream.myHasFailed)
            std::fill(out, out + size_t(frames) * size_t(stream.myChannels), 0.0f);   // the null output mixes now
        else
            stream.myRender(out, frames);
        if (pa_stream_write(s, data, size_t(frames) * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            stream.fail(QStringLiteral("the sound server took no sound (%1)").arg(errorText(stream.myContext)));
            return;
        }
        bytes -= size_t(frames) * frameBytes;
    }
    // Read after writing, so the sound just queued counts. 45000 microseconds at 48000 Hz give
    // 2160 frames. If no timing is known yet, the previous value stays.
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(s, &latency, &negative) == 0)
        stream.myLatencyFrames = negative ? 0 : int(int64_t(latency) * stream.mySampleRate / 1'000'000);
}

} // namespace tq
