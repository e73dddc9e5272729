#include "Platform/Media/SoundOutput.h"

#include "Platform/Base/Log.h"
#include "Platform/Media/PlayerClock.h"
#include "Platform/Media/PulseSoundStream.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <thread>

namespace tq {

namespace {

// A device that takes no sound for this long while it plays is given up for the null output:
// the players' sound clock, and with it the picture, would stand still. The watch looks this often.
constexpr std::chrono::milliseconds kStallTime{2000};
constexpr std::chrono::milliseconds kStallWatchStep{100};

// The device pulls the mix through this reader on the output's own thread.
class MixReader final : public QIODevice {
public:
    explicit MixReader(std::function<void(float *, int)> render) : myRender(std::move(render)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 1 << 16; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const int frames = int(maxSize / qint64(sizeof(float) * SoundOutput::kChannels));
        if (frames <= 0)
            return 0;
        myRender(reinterpret_cast<float *>(data), frames);
        return qint64(frames) * qint64(sizeof(float)) * SoundOutput::kChannels;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::function<void(float *, int)> myRender;
};

} // namespace

struct SoundOutput::Runner {
    std::thread nullThread;
    std::thread watchThread;
    std::unique_ptr<PulseSoundStream> serverStream;
    QThread *deviceThread = nullptr;
    QAudioSink *sink = nullptr;
    MixReader *reader = nullptr;
};

SoundOutput::SoundOutput(Backend backend) : myBackend(backend), myRunner(std::make_unique<Runner>()) {}

SoundOutput &SoundOutput::shared()
{
    static SoundOutput *output = [] {
        auto *created = new SoundOutput(Backend::Null); // lives for the whole process
        created->myLooksForDevice = true;
        created->startNullThread(std::make_shared<MonotonicClock>());
        return created;
    }();
    return *output;
}

void SoundOutput::findDeviceIfNone()
{
    if (!myLooksForDevice || !qEnvironmentVariableIsEmpty("SCENIRA_NULL_SOUND_OUTPUT"))
        return;
    // The null output mixes on until the device takes over, for the players already playing.
    if (startServerStream() || startDevice()) {
        myLooksForDevice = false;
        stopNullThread();
        logMessage(QStringLiteral("Sound plays on %1").arg(myDeviceName));
        startStallWatch();
        return;
    }
    if (!myHasSaidThereIsNone) {
        myHasSaidThereIsNone = true;
        logMessage(QStringLiteral("no sound server: playing without sound"));
    }
}

std::unique_ptr<SoundOutput> SoundOutput::createDetached()
{
    return std::unique_ptr<SoundOutput>(new SoundOutput(Backend::Detached));
}

std::unique_ptr<SoundOutput> SoundOutput::createNull(std::shared_ptr<PlayerClock> clock)
{
    std::unique_ptr<SoundOutput> output(new SoundOutput(Backend::Null));
    output->startNullThread(std::move(clock));
    return output;
}

SoundOutput::~SoundOutput()
{
    myStopping = true;
    // The device and its watch first: either may start the null thread.
    if (myRunner->watchThread.joinable())
        myRunner->watchThread.join();
    myRunner->serverStream.reset();
    if (myRunner->deviceThread) {
        myRunner->deviceThread->quit();
        myRunner->deviceThread->wait();
        delete myRunner->deviceThread;
    }
    std::lock_guard lock(myNullThreadLock);
    if (myRunner->nullThread.joinable())
        myRunner->nullThread.join();
}

void SoundOutput::renderForDevice(float *out, int frames)
{
    myDeviceFrames += frames;
    if (myBackend == Backend::Device)
        render(out, frames);
    else
        std::fill(out, out + size_t(frames) * kChannels, 0.0f); // given up: the null output mixes
}

void SoundOutput::fallBackToNull(const QString &why)
{
    Backend expected = Backend::Device;
    if (!myBackend.compare_exchange_strong(expected, Backend::Null))
        return;
    logMessage(QStringLiteral("Sound output %1 failed: %2. Playback goes on without sound.").arg(myDeviceName, why));
    startNullThread(std::make_shared<MonotonicClock>());
}

void SoundOutput::startStallWatch()
{
    myRunner->watchThread = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        int64_t seen = myDeviceFrames.load();
        Clock::time_point lastTaken = Clock::now();
        while (!myStopping && myBackend == Backend::Device) {
            std::this_thread::sleep_for(kStallWatchStep);
            const int64_t taken = myDeviceFrames.load();
            if (taken != seen) {
                seen = taken;
                lastTaken = Clock::now();
            } else if (Clock::now() - lastTaken >= kStallTime) {
                fallBackToNull(QStringLiteral("it took no sound for %1 s").arg(std::chrono::duration<double>(kStallTime).count()));
            }
        }
    });
}

bool SoundOutput::startServerStream()
{
    QString why;
    myRunner->serverStream = PulseSoundStream::open(
        kSampleRate, kChannels, [this](float *out, int frames) { renderForDevice(out, frames); },
        [this](const QString &failure) { fallBackToNull(failure); }, myLatencyFrames, &why);
    if (!myRunner->serverStream)
        return false; // no sound server: Qt's device, or the null output
    myBackend = Backend::Device;
    myDeviceName = QStringLiteral("the sound server %1").arg(myRunner->serverStream->serverName());
    return true;
}

void SoundOutput::startNullThread(std::shared_ptr<PlayerClock> clock)
{
    std::lock_guard lock(myNullThreadLock);
    if (myRunner->nullThread.joinable())
        return; // a device given up just as it took over: the null thread consumes the mix still
    myNullThreadStopping = false;
    // Consumes the mix at the clock's pace in small steps, as a device would.
    const double start = clock->seconds(); // from now, not from whenever the thread gets going
    myRunner->nullThread = std::thread([this, start, clock = std::move(clock)] {
        int64_t consumed = 0;
        std::vector<float> buffer;
        while (!myStopping && !myNullThreadStopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            const double elapsed = clock->seconds() - start;
            const int64_t due = int64_t(elapsed * kSampleRate) - consumed;
            if (due <= 0)
                continue;
            const int frames = int(std::min<int64_t>(due, kSampleRate)); // after a long stall, skip ahead
            buffer.resize(size_t(frames) * kChannels);
            render(buffer.data(), frames);
            consumed += due;
        }
    });
}

void SoundOutput::stopNullThread()
{
    std::lock_guard lock(myNullThreadLock);
    if (myBackend != Backend::Device || !myRunner->nullThread.joinable())
        return; // the device was given up as soon as it took over: the null thread goes on
    myNullThreadStopping = true;
    myRunner->nullThread.join();
}

bool SoundOutput::startDevice()
{
    if (!QCoreApplication::instance())
        return false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format))
        return false;
    myRunner->deviceThread = new QThread;
    myRunner->deviceThread->setObjectName(QStringLiteral("sound output"));
    myRunner->deviceThread->start();
    bool started = false;
    auto *anchor = new QObject; // lives on the output thread; the sink and reader hang below it
    anchor->moveToThread(myRunner->deviceThread);
    QMetaObject::invokeMethod(
        anchor,
        [&] {
            // Qt's own buffer size: smaller ones asked of its PulseAudio sink take a few
            // thousand frames and stall.
            myRunner->sink = new QAudioSink(device, format, anchor);
            myRunner->reader = new MixReader([this](float *out, int frames) { renderForDevice(out, frames); });
            myRunner->reader->setParent(anchor);
            myRunner->sink->start(myRunner->reader);
            started = myRunner->sink->error() == QAudio::NoError && myRunner->sink->state() != QAudio::StoppedState;
            myLatencyFrames = myRunner->sink->bufferSize() / int(sizeof(float) * kChannels);
            // finished is sent on the output thread itself: the sink goes down with it.
            QObject::connect(myRunner->deviceThread, &QThread::finished, anchor, [anchor] {
                if (auto *sink = anchor->findChild<QAudioSink *>())
                    sink->stop();
                delete anchor;
            }, Qt::DirectConnection);
        },
        Qt::BlockingQueuedConnection);
    if (!started) {
        myRunner->deviceThread->quit();
        myRunner->deviceThread->wait();
        delete myRunner->deviceThread;
        myRunner->deviceThread = nullptr;
        myLatencyFrames = 0;
        return false;
    }
    myBackend = Backend::Device;
    myDeviceName = device.description();
    return true;
}

void SoundOutput::addSource(SoundSource *source)
{
    std::lock_guard lock(mySourcesLock);
    if (std::find(mySources.begin(), mySources.end(), source) == mySources.end())
        mySources.push_back(source);
}

void SoundOutput::removeSource(SoundSource *source)
{
    std::lock_guard lock(mySourcesLock);
    mySources.erase(std::remove(mySources.begin(), mySources.end(), source), mySources.end());
}

void SoundOutput::render(float *out, int frames)
{
    const size_t count = size_t(frames) * kChannels;
    std::fill(out, out + count, 0.0f);
    std::lock_guard lock(mySourcesLock);
    for (SoundSource *source : mySources)
        source->mixInto(out, frames, kChannels, kSampleRate);
    for (size_t i = 0; i < count; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

} // namespace tq
