#include "Platform/Media/Player.h"

#include "Platform/Base/Log.h"
#include "Platform/Media/AudioDecoder.h"
#include "Platform/Media/VideoDecoder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <malloc.h>
#include <mutex>
#include <thread>

namespace tq {

namespace {

// Playing hands the allocator picture-sized buffers (decoded frames, converted frames, the
// canvas's bitmaps) by the dozen a second, from several threads. Left to itself the allocator
// raises its mapping threshold after the first such buffer goes and from then on serves them from
// per-thread heaps that it never gives back: a few HD movies would then hold hundreds of
// megabytes more than the frames in use. A fixed threshold keeps buffers of this size mapped
// pages of their own, returned whole when they go.
constexpr int kMappedBufferBytes = 1 << 20;

void mapPictureSizedBuffers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (mallopt(M_MMAP_THRESHOLD, kMappedBufferBytes) != 1)
            logWarning(QStringLiteral("Player: the allocator's mapping threshold could not be set"));
    });
}


constexpr size_t kFramesAhead = 4;           // decoded pictures waiting for their time
constexpr double kSoundAhead = 0.25;         // seconds of mixed-rate sound waiting in the ring
constexpr int kSoundChunk = 1024;            // frames decoded at a time
constexpr double kTimeEpsilon = 1e-4;        // frame times are rounded to their time scale
constexpr double kCatchUpDistance = 1.0;     // a decoder this far behind the clock seeks ahead
// A new time at most this far past the frames decoded so far is reached by decoding on: a seek
// goes back to the keyframe and decodes again what the queue already held.
constexpr double kForwardStepDistance = 1.0;

struct QueuedFrame {
    VideoFrame frame;
    double time = 0;
    double duration = 0;
    bool presented = false;
};

} // namespace

struct Player::State final : SoundSource {
    MediaSource source;
    bool isPdf = false;
    bool hasVideo = false;
    bool hasAudio = false;
    double duration = 0;
    double frameDuration = 1.0 / 30;
    SoundOutput *output = nullptr;
    std::shared_ptr<PlayerClock> clock;
    bool soundIsMaster = false;
    std::atomic<bool> quit{false};

    // Time (main thread writes, decoder threads read).
    mutable std::mutex timeLock;
    double anchorMovie = 0;
    double anchorClock = 0;
    double rate = 0;
    bool prerolling = false; // playing, with the clock held until picture and sound are ready

    // Pictures.
    std::mutex videoLock;
    std::condition_variable videoWake;
    std::deque<QueuedFrame> queue;
    bool videoEnded = false;
    bool seekPending = false;
    double seekTarget = 0;
    uint64_t videoGeneration = 0;
    // Decoding on towards a later time: frames that end before it are passed over.
    double skipBefore = -1;
    double decodedThrough = -1; // end time of the last frame decoded since the last seek
    QSize frameSize;
    bool awaitingSeekFrame = true; // the first frame after a seek shows whatever its time
    VideoFrame lastPresented;
    Statistics statistics;
    QString error;

    // Sound.
    std::mutex soundLock;
    std::condition_variable soundWake;
    std::vector<float> ring;
    size_t ringOffset = 0;
    bool soundEnded = false;
    bool soundResetPending = false;
    double soundResetTime = 0;
    double soundTempo = 1.0;
    double heardTime = 0;     // movie time of the next sample to be mixed
    int64_t skipFrames = 0;   // sound owed after an underrun, dropped to stay in step
    std::atomic<bool> playing{false};
    std::atomic<float> volume{1.0f};
    std::atomic<bool> muted{false};
    std::atomic<double> heardTimeForStats{0};

    // The sound clock: frames the output took from us, smoothed between mixes.
    QElapsedTimer steady;
    std::atomic<int64_t> deliveredFrames{0};
    std::atomic<int64_t> lastMixNanoseconds{0};
    std::atomic<int> lastChunkFrames{0};
    mutable std::atomic<double> lastSoundClock{0};

    std::thread videoThread;
    std::thread soundThread;
    // Asks the main thread to show a frame the decoder just queued: a frame someone waits for (a
    // step's, a seek's) or one already due would otherwise wait for the next poll of the timer.
    std::function<void()> wakeMain;
    std::atomic<bool> wakePending{false};

    double soundClockSeconds() const
    {
        const double rateOut = SoundOutput::kSampleRate;
        const double base = double(deliveredFrames.load()) / rateOut;
        const double sinceMix = (steady.nsecsElapsed() - lastMixNanoseconds.load()) / 1e9;
        const double value = base + std::clamp(sinceMix, 0.0, lastChunkFrames.load() / rateOut);
        double previous = lastSoundClock.load();
        while (value > previous && !lastSoundClock.compare_exchange_weak(previous, value)) {
        }
        return std::max(value, previous);
    }

    double clockNow() const { return soundIsMaster ? soundClockSeconds() : clock->seconds(); }

    double currentSeconds() const
    {
        std::lock_guard lock(timeLock);
        if (rate <= 0 || prerolling)
            return anchorMovie;
        const double t = anchorMovie + std::max(0.0, clockNow() - anchorClock) * rate;
        return std::clamp(t, 0.0, duration);
    }

    void mixInto(float *mix, int frames, int channels, int sampleRate) override
    {
        if (!playing.load())
            return;
        const float gain = muted.load() ? 0.0f : volume.load();
        {
            std::lock_guard lock(soundLock);
            const double secondsPerFrame = soundTempo / sampleRate;
            size_t available = (ring.size() - ringOffset) / size_t(channels);
            if (skipFrames > 0) { // catch up after an underrun
                const size_t drop = std::min<size_t>(available, size_t(skipFrames));
                ringOffset += drop * size_t(channels);
                available -= drop;
                skipFrames -= int64_t(drop);
                heardTime += drop * secondsPerFrame;
            }
            const size_t take = std::min<size_t>(available, size_t(frames));
            const float *from = ring.data() + ringOffset;
            for (size_t i = 0; i < take * size_t(channels); ++i)
                mix[i] += from[i] * gain;
            ringOffset += take * size_t(channels);
            heardTime += take * secondsPerFrame;
            // An underrun of the master clock's sound leaves the sound behind the picture: owe the
            // missed frames and drop them as they come (at most half a second's worth).
            if (soundIsMaster && take < size_t(frames) && !soundEnded && !soundResetPending)
                skipFrames = std::min<int64_t>(skipFrames + int64_t(frames) - int64_t(take), sampleRate / 2);
            else if (take < size_t(frames))
                heardTime += (frames - take) * secondsPerFrame;
            heardTimeForStats = heardTime;
        }
        soundWake.notify_one();
        deliveredFrames += frames;
        lastChunkFrames = frames;
        lastMixNanoseconds = steady.nsecsElapsed();
    }

    // The first picture at the position and the first sound from it are decoded (or there will
    // be none).
    bool readyToStart()
    {
        if (hasVideo) {
            std::lock_guard lock(videoLock);
            if (!videoEnded && (seekPending || queue.empty()))
                return false;
        }
        if (hasAudio) {
            std::lock_guard lock(soundLock);
            const size_t ready = (ring.size() - ringOffset) / SoundOutput::kChannels;
            if (!soundEnded && (soundResetPending || ready < size_t(kSoundChunk)))
                return false;
        }
        return true;
    }

    void requestSoundReset(double t, double tempo)
    {
        std::lock_guard lock(soundLock);
        soundResetPending = true;
        soundResetTime = t;
        soundTempo = tempo;
        ring.clear();
        ringOffset = 0;
        skipFrames = 0;
        heardTime = t;
        heardTimeForStats = t; // the next sample mixed is at t, though none may be mixed yet
        soundEnded = false;
        soundWake.notify_one();
    }

    void runSound()
    {
        QString why;
        auto decoder = media::AudioDecoder::open(source, &why);
        if (!decoder) {
            std::lock_guard lock(videoLock);
            if (error.isEmpty())
                error = why;
            std::lock_guard soundGuard(soundLock);
            soundEnded = true;
            return;
        }
        std::vector<float> chunk(size_t(kSoundChunk) * SoundOutput::kChannels);
        const size_t ahead = size_t(kSoundAhead * SoundOutput::kSampleRate) * SoundOutput::kChannels;
        double configuredTempo = -1;
        for (;;) {
            std::unique_lock lock(soundLock);
            soundWake.wait_for(lock, std::chrono::milliseconds(20), [&] {
                return quit.load() || soundResetPending || (!soundEnded && ring.size() - ringOffset < ahead);
            });
            if (quit)
                return;
            if (soundResetPending) {
                const double t = soundResetTime, tempo = soundTempo;
                soundResetPending = false;
                lock.unlock();
                if (tempo != configuredTempo) {
                    decoder->configure(SoundOutput::kSampleRate, SoundOutput::kChannels, tempo);
                    configuredTempo = tempo;
                }
                decoder->seek(t);
                continue;
            }
            if (soundEnded || ring.size() - ringOffset >= ahead)
                continue;
            lock.unlock();
            const int64_t got = decoder->read(chunk.data(), kSoundChunk, nullptr);
            lock.lock();
            if (soundResetPending)
                continue; // decoded for a position that no longer holds
            if (ringOffset > 0 && ringOffset * 2 > ring.size()) { // compact now and then
                ring.erase(ring.begin(), ring.begin() + long(ringOffset));
                ringOffset = 0;
            }
            if (got > 0)
                ring.insert(ring.end(), chunk.begin(), chunk.begin() + got * SoundOutput::kChannels);
            if (got < kSoundChunk)
                soundEnded = true;
        }
    }

    void runVideo()
    {
        QString why;
        std::unique_ptr<media::VideoDecoder> decoder;
        std::unique_ptr<Movie> pages; // PDF: pages are rendered, not decoded
        if (isPdf) {
            Error opened;
            pages = Movie::open(source, &opened);
            why = opened.localizedDescription();
        } else
            // Frame threads decode any movie faster than it plays, also several at once and on a
            // busy machine; each holds pictures of its own (some tens of megabytes at 1080p).
            decoder = media::VideoDecoder::open(source, &why, media::VideoDecoder::kPlayerFrameThreads);
        if (decoder)
            decoder->setQuickShrinking(true);
        if (!decoder && !pages) {
            std::lock_guard lock(videoLock);
            error = why;
            videoEnded = true;
            return;
        }
        double nextPage = 0;
        for (;;) {
            std::unique_lock lock(videoLock);
            videoWake.wait_for(lock, std::chrono::milliseconds(20), [&] {
                return quit.load() || seekPending || (!videoEnded && queue.size() < kFramesAhead);
            });
            if (quit)
                return;
            bool fromSeek = false;
            double target = 0;
            if (seekPending) {
                seekPending = false;
                target = seekTarget;
                queue.clear();
                videoEnded = false;
                skipBefore = -1;
                decodedThrough = -1;
                fromSeek = true;
            } else if (videoEnded || queue.size() >= kFramesAhead) {
                continue;
            }
            const uint64_t generation = videoGeneration;
            const QSize size = frameSize;
            lock.unlock();

            QueuedFrame queued;
            if (pages) {
                const double page = fromSeek ? std::floor(std::max(0.0, target)) : nextPage;
                if (page >= duration) {
                    std::lock_guard guard(videoLock);
                    if (generation == videoGeneration)
                        videoEnded = true;
                    continue;
                }
                auto image = pages->frameImageAtTime(page, size, nullptr);
                nextPage = page + 1;
                if (!image)
                    continue;
                queued = QueuedFrame{*image, page, 1.0, false};
            } else {
                const AVFrame *frame = fromSeek ? decoder->frameAt(target, nullptr) : decoder->nextFrame(nullptr);
                if (!frame) {
                    std::lock_guard guard(videoLock);
                    if (generation == videoGeneration)
                        videoEnded = true;
                    continue;
                }
                const double time = decoder->frameTime(frame);
                const double length = decoder->frameDuration(frame);
                bool passedOver;
                {
                    std::lock_guard guard(videoLock);
                    if (generation == videoGeneration)
                        decodedThrough = time + length;
                    passedOver = endsBefore(time, length, skipBefore);
                }
                if (passedOver)
                    continue; // decoding on towards a step's time
                if (!fromSeek) {
                    // A frame whose time has passed is not worth converting; far behind, jump.
                    const double now = currentSeconds();
                    double speed;
                    {
                        std::lock_guard guard(timeLock);
                        speed = rate;
                    }
                    if (speed > 0 && time + std::max(length, 1e-3) < now - kTimeEpsilon) {
                        std::lock_guard guard(videoLock);
                        if (generation != videoGeneration)
                            continue;
                        ++statistics.droppedFrames;
                        if (now - time > kCatchUpDistance * std::max(1.0, speed)) {
                            seekPending = true;
                            seekTarget = std::min(duration, now + 0.1 * speed);
                        }
                        continue;
                    }
                }
                queued = QueuedFrame{decoder->convert(frame, size), time, length, false};
                if (queued.frame.isNull())
                    continue;
            }
            bool wanted = false;
            const double now = currentSeconds();
            {
                std::lock_guard guard(videoLock);
                // A step forward made while this frame was decoded may have passed it (the seek's
                // own frame too: shown, it would take the place of the step's frame).
                if (generation == videoGeneration && !endsBefore(queued.time, queued.duration, skipBefore)) {
                    const bool due = queue.empty() && (awaitingSeekFrame || queued.time <= now + kTimeEpsilon);
                    queue.push_back(std::move(queued));
                    wanted = due;
                }
            }
            if (wanted && wakeMain && !wakePending.exchange(true))
                wakeMain();
        }
    }

    static bool endsBefore(double time, double length, double t) { return time + std::max(length, 1e-3) <= t + kTimeEpsilon; }

    // Under videoLock: a new time that the queued frames or decoding on reach, without a seek.
    // Frames before it leave the queue; the decoder passes over those it has yet to reach.
    bool stepForwardTo(double t)
    {
        if (seekPending || isPdf || t >= duration - frameDuration)
            return false; // the last frame is found by a seek, which never passes it over
        const double first = queue.empty() ? decodedThrough : queue.front().time;
        if (first < 0 || t + kTimeEpsilon < first || t > decodedThrough + kForwardStepDistance)
            return false; // backwards, or farther than a seek costs
        while (queue.size() >= 2 && queue[1].time <= t + kTimeEpsilon)
            queue.pop_front();
        if (!queue.empty() && queue.front().time > t + kTimeEpsilon)
            queue.clear(); // between frames: decode on
        if (!queue.empty() && endsBefore(queue.front().time, queue.front().duration, t))
            queue.clear(); // the queue ends before t
        skipBefore = t;
        if (queue.empty()) {
            awaitingSeekFrame = true;
        } else if (queue.front().presented && queue.front().frame.constBits() == lastPresented.constBits()) {
            awaitingSeekFrame = false; // the frame showing is the one at t
        } else {
            queue.front().presented = false;
            awaitingSeekFrame = true;
        }
        return true;
    }
};

Player::Player(const Movie &movie, QObject *parent) : Player(movie, nullptr, nullptr, parent) {}

Player::Player(const Movie &movie, std::shared_ptr<PlayerClock> clock, SoundOutput *output, QObject *parent)
    : QObject(parent), myState(std::make_shared<State>())
{
    mapPictureSizedBuffers();
    State &s = *myState;
    s.source = movie.source();
    s.isPdf = movie.isPdf();
    s.hasVideo = movie.hasVideo() && !movie.isEncrypted();
    s.hasAudio = movie.hasAudio() && !movie.isEncrypted();
    s.duration = std::max(0.0, movie.duration().seconds());
    if (movie.frameRate() > 0)
        s.frameDuration = 1.0 / movie.frameRate();
    s.output = output ? output : &SoundOutput::shared();
    s.soundIsMaster = !clock && s.hasAudio;
    s.clock = clock ? std::move(clock) : std::make_shared<MonotonicClock>();
    s.steady.start();
    if (!movie.isLoaded())
        s.error = movie.source().displayName() + QStringLiteral(": the movie is not loaded");
    else if (movie.isEncrypted())
        s.error = movie.source().displayName() + QStringLiteral(": the movie is protected and cannot be played");
    s.anchorClock = s.clockNow();
    s.wakeMain = [this] { QMetaObject::invokeMethod(this, &Player::update, Qt::QueuedConnection); };

    if (s.hasVideo) {
        s.seekPending = true;
        s.seekTarget = 0;
        s.videoThread = std::thread([&s] { s.runVideo(); });
    }
    if (s.hasAudio) {
        s.requestSoundReset(0, 1.0);
        s.soundThread = std::thread([&s] { s.runSound(); });
        s.output->addSource(&s);
    }
    myTimer.setTimerType(Qt::PreciseTimer);
    connect(&myTimer, &QTimer::timeout, this, &Player::update);
    scheduleTimer();
}

Player::~Player()
{
    State &s = *myState;
    if (s.hasAudio)
        s.output->removeSource(&s);
    s.quit = true;
    s.videoWake.notify_all();
    s.soundWake.notify_all();
    if (s.videoThread.joinable())
        s.videoThread.join();
    if (s.soundThread.joinable())
        s.soundThread.join();
}

Error Player::error() const
{
    std::lock_guard lock(myState->videoLock);
    return myState->error.isEmpty() ? Error() : mediaError(ResultCode::InvalidMovie, myState->error);
}

MediaTime Player::duration() const { return MediaTime::fromSeconds(myState->duration); }

double Player::rate() const
{
    std::lock_guard lock(myState->timeLock);
    return myState->rate;
}

double Player::clockNow() const { return myState->clockNow(); }

void Player::reanchor(double movieTime, double rate)
{
    State &s = *myState;
    // Sound mixed from now on is heard after the output's latency: the picture waits as long.
    const double latency = s.soundIsMaster && rate > 0 ? s.output->latencySeconds() : 0.0;
    std::lock_guard lock(s.timeLock);
    s.anchorMovie = movieTime;
    s.anchorClock = s.clockNow() + latency;
    s.rate = rate;
    s.prerolling = false;
}

void Player::startPreroll()
{
    State &s = *myState;
    s.playing = false;
    {
        std::lock_guard lock(s.timeLock);
        s.prerolling = true;
    }
    finishPrerollIfReady();
}

void Player::finishPrerollIfReady()
{
    State &s = *myState;
    double movieTime, speed;
    {
        std::lock_guard lock(s.timeLock);
        if (!s.prerolling)
            return;
        movieTime = s.anchorMovie;
        speed = s.rate;
    }
    if (!s.readyToStart())
        return;
    reanchor(movieTime, speed); // the clock starts now, with the first picture and sound at hand
    s.playing = true;
}

bool Player::isPrerolling() const
{
    std::lock_guard lock(myState->timeLock);
    return myState->prerolling;
}

void Player::setRate(double rate)
{
    State &s = *myState;
    if (!std::isfinite(rate) || rate <= 0)
        rate = 0;
    else
        rate = std::clamp(rate, kMinimumRate, kMaximumRate);
    const double old = this->rate();
    if (rate == old)
        return;
    const double now = currentSeconds();
    s.playing = false; // no sound is mixed while the clock is re-anchored
    if (s.hasAudio && rate > 0 && old <= 0)
        s.output->findDeviceIfNone(); // before the latency the picture waits is taken
    reanchor(now, rate);
    // A start goes on from the picture's time: the sound mixed before the stop ran one output
    // latency ahead of the picture, and going on from the next sample to be mixed would keep
    // that lead on top of the latency the picture waits again.
    if (s.hasAudio && rate > 0) {
        bool tempoChanged;
        {
            std::lock_guard lock(s.soundLock);
            tempoChanged = s.soundTempo != rate;
        }
        if (tempoChanged || old <= 0)
            s.requestSoundReset(now, rate);
    }
    {
        std::lock_guard lock(s.videoLock);
        s.statistics = {};
    }
    if (rate > 0)
        startPreroll();
    scheduleTimer();
    emit rateChanged(rate);
}

double Player::currentSeconds() const { return myState->currentSeconds(); }

MediaTime Player::currentTime() const { return MediaTime::fromSeconds(currentSeconds()); }

void Player::setCurrentTime(double seconds)
{
    State &s = *myState;
    if (!std::isfinite(seconds))
        return;
    seconds = std::clamp(seconds, 0.0, s.duration);
    reanchor(seconds, rate());
    if (s.hasVideo) {
        std::lock_guard lock(s.videoLock);
        s.statistics = {};
        if (!s.stepForwardTo(seconds)) {
            s.seekPending = true;
            s.seekTarget = seconds;
            ++s.videoGeneration;
            s.queue.clear();
            s.awaitingSeekFrame = true;
        }
        s.videoWake.notify_one();
    }
    if (s.hasAudio) {
        double tempo;
        {
            std::lock_guard lock(s.soundLock);
            tempo = s.soundTempo;
        }
        s.requestSoundReset(seconds, rate() > 0 ? rate() : tempo);
    }
    if (rate() > 0)
        startPreroll();
    scheduleTimer();
}

float Player::volume() const { return myState->volume.load(); }
void Player::setVolume(float volume) { myState->volume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 2.0f) : 1.0f; }
bool Player::isMuted() const { return myState->muted.load(); }
void Player::setMuted(bool muted) { myState->muted = muted; }

void Player::setFrameSize(QSize size)
{
    State &s = *myState;
    {
        std::lock_guard lock(s.videoLock);
        if (s.frameSize == size)
            return;
        s.frameSize = size;
        // Frames decoded at the old size are dropped: the next time seeks, never steps on.
        s.queue.clear();
        s.decodedThrough = -1;
    }
    setCurrentTime(currentSeconds());
}

void Player::setFrameSink(FrameSink sink)
{
    myFrameSink = std::move(sink);
}

VideoFrame Player::currentFrame() const
{
    std::lock_guard lock(myState->videoLock);
    return myState->lastPresented;
}

Player::Statistics Player::statistics() const
{
    std::lock_guard lock(myState->videoLock);
    return myState->statistics;
}

void Player::scheduleTimer()
{
    State &s = *myState;
    bool awaiting;
    {
        std::lock_guard lock(s.videoLock);
        awaiting = s.awaitingSeekFrame && s.hasVideo;
    }
    const double speed = rate();
    if (speed <= 0 && !awaiting) {
        myTimer.stop();
        return;
    }
    // Twice per frame at the playing rate, at most once per 16 ms (a display refresh).
    const double perFrame = speed > 0 ? s.frameDuration / speed : s.frameDuration;
    myTimer.setInterval(std::clamp(int(perFrame * 500), 4, 16));
    if (!myTimer.isActive())
        myTimer.start();
}

void Player::update()
{
    State &s = *myState;
    s.wakePending = false;
    finishPrerollIfReady();
    const double t = currentSeconds();
    const double speed = rate();
    const bool atEnd = speed > 0 && t >= s.duration - kTimeEpsilon;

    VideoFrame toShow;
    {
        std::lock_guard lock(s.videoLock);
        while (s.queue.size() >= 2 && s.queue[1].time <= t + kTimeEpsilon) {
            if (!s.queue.front().presented)
                ++s.statistics.droppedFrames;
            s.queue.pop_front();
        }
        s.videoWake.notify_one();
        if (!s.queue.empty() && !s.queue.front().presented
            && (s.awaitingSeekFrame || s.queue.front().time <= t + kTimeEpsilon)) {
            QueuedFrame &front = s.queue.front();
            front.presented = true;
            s.awaitingSeekFrame = false;
            s.lastPresented = front.frame;
            toShow = front.frame;
            if (speed > 0) {
                ++s.statistics.presentedFrames;
                if (t > front.time + std::max(front.duration, 1e-3) + kTimeEpsilon)
                    ++s.statistics.lateFrames;
                if (s.soundIsMaster) {
                    const double heard = s.heardTimeForStats.load() - s.output->latencySeconds() * speed;
                    const double end = front.time + front.duration;
                    const double offset = heard < front.time ? front.time - heard : heard > end ? heard - end : 0.0;
                    bool soundLeft;
                    {
                        std::lock_guard soundGuard(s.soundLock);
                        soundLeft = !s.soundEnded;
                    }
                    if (soundLeft)
                        s.statistics.maxSoundOffset = std::max(s.statistics.maxSoundOffset, offset);
                }
            }
        }
    }
    if (!toShow.isNull() && myFrameSink)
        myFrameSink(toShow);
    if (atEnd) {
        s.playing = false;
        reanchor(s.duration, 0);
        scheduleTimer();
        emit rateChanged(0);
        emit reachedEnd();
        return;
    }
    if (speed <= 0)
        scheduleTimer();
}

} // namespace tq
