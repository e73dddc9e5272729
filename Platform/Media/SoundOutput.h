#pragma once
// The one sound output of the process. Every playing player is a source that the output mixes
// into interleaved float stereo at 48 kHz and hands to the desktop's sound server through its
// client library (PulseSoundStream), or without a server to Qt's sound device (QAudioSink).
// The device is looked for when playback first starts, and again at later starts while none was
// found. Without either (as in CI) a null output consumes the mix at real time, so that players
// keep time; a device that fails or stops taking sound is given up for the null output, logged.
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

class PlayerClock;

class SoundSource {
public:
    virtual ~SoundSource() = default;
    // Called on the output's thread: add frames frames of interleaved sound at the output's rate
    // and channel count into mix (which already holds the other sources). Must not block.
    virtual void mixInto(float *mix, int frames, int channels, int sampleRate) = 0;
};

class SoundOutput {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    // Created on first use as the null output; it takes a device when playback starts
    // (findDeviceIfNone).
    static SoundOutput &shared();
    // An output of its own that no device drives: tests pull the mix with render().
    static std::unique_ptr<SoundOutput> createDetached();
    // A null output of its own that consumes the mix at the pace of the clock.
    static std::unique_ptr<SoundOutput> createNull(std::shared_ptr<PlayerClock> clock);
    ~SoundOutput();

    bool isNull() const { return myBackend != Backend::Device; }
    QString deviceName() const { return myDeviceName; }
    // Time from a mixed frame to the speaker, for sources that keep picture in step.
    double latencySeconds() const { return isNull() ? 0.0 : myLatencyFrames.load() / double(kSampleRate); }

    // Called on the main thread as a player with sound starts. The shared output, while it has
    // found no device, looks for the sound server (never one started for us), else the default
    // device; without either it stays the null output, and says so once. It never looks when
    // the environment variable SCENIRA_NULL_SOUND_OUTPUT is set, nor again after a device was
    // given up. Other outputs stay as they are.
    void findDeviceIfNone();

    void addSource(SoundSource *source);
    // After this returns the source is never called again.
    void removeSource(SoundSource *source);

    // Mixes all sources into out (frames × kChannels floats), clipped to [-1, 1].
    void render(float *out, int frames);

    SoundOutput(const SoundOutput &) = delete;
    SoundOutput &operator=(const SoundOutput &) = delete;

private:
    enum class Backend { Detached, Null, Device };
    explicit SoundOutput(Backend backend);
    void startNullThread(std::shared_ptr<PlayerClock> clock);
    void stopNullThread();
    bool startServerStream();
    bool startDevice();
    void startStallWatch();
    // On the device's thread: the mix, or silence once the device was given up.
    void renderForDevice(float *out, int frames);
    void fallBackToNull(const QString &why);

    std::atomic<Backend> myBackend;
    bool myLooksForDevice = false;   // the shared output, until it found one
    bool myHasSaidThereIsNone = false;
    QString myDeviceName;
    std::mutex mySourcesLock; // held while mixing, so that removal waits for a running mix
    std::vector<SoundSource *> mySources;
    std::atomic<int> myLatencyFrames{0};
    std::atomic<bool> myStopping{false};
    std::atomic<int64_t> myDeviceFrames{0}; // taken by the device, for the stall watch
    std::mutex myNullThreadLock;            // the null thread is started and stopped under it
    std::atomic<bool> myNullThreadStopping{false};
    struct Runner;
    std::unique_ptr<Runner> myRunner;
};

} // namespace tq
