#pragma once
// A playback stream on the desktop's sound server through its own client library (libpulse,
// which PulseAudio and PipeWire's PulseAudio service both serve). The server asks for sound
// on the library's thread and the stream fills it from `render`. A server that goes away or
// closes the stream is reported through `failed` (once, on the library's thread); after that the
// stream renders nothing more.
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace tq {

class PulseSoundStream {
public:
    using Render = std::function<void(float *out, int frames)>;
    using Failed = std::function<void(const QString &why)>;

    // Connected and playing, or null with the reason in `why`: there is no server (one is never
    // started for us), or it refused the stream. `latencyFrames` is kept at the time from a frame
    // just rendered to the speaker, as the server last told it.
    static std::unique_ptr<PulseSoundStream> open(int sampleRate, int channels, Render render, Failed failed,
                                                  std::atomic<int> &latencyFrames, QString *why);
    ~PulseSoundStream();

    QString serverName() const { return myServerName; }

    PulseSoundStream(const PulseSoundStream &) = delete;
    PulseSoundStream &operator=(const PulseSoundStream &) = delete;

private:
    PulseSoundStream(int sampleRate, int channels, Render render, Failed failed, std::atomic<int> &latencyFrames);
    bool connect(QString *why);
    void fail(const QString &why);
    static void contextStateChanged(pa_context *context, void *self);
    static void streamStateChanged(pa_stream *stream, void *self);
    static void streamWantsSound(pa_stream *stream, size_t bytes, void *self);

    const int mySampleRate;
    const int myChannels;
    Render myRender;
    Failed myFailed;
    QString myServerName;
    pa_threaded_mainloop *myLoop = nullptr;
    pa_context *myContext = nullptr;
    pa_stream *myStream = nullptr;
    std::atomic<int> &myLatencyFrames;
    std::atomic<bool> myHasFailed{false};
    bool myIsReady = false;   // the library's thread, or under its lock
};

} // namespace tq
