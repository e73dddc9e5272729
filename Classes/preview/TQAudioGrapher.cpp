#include "Classes/preview/TQAudioGrapher.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/SoundExtraction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace tq {

namespace {

constexpr double kMinimumDuration = 0.01;
constexpr double kMinimumPathDuration = 0.001;
// Envelope length of a movie that does not say how long it is (30 s), and its growth step.
constexpr qsizetype kUnknownDurationEnvelopeLength = kEnvelopeValuesPerSecond * 30;
constexpr qsizetype kEnvelopeGrowth = 10;
// More filled buffers than this waiting make the extraction pause for a moment.
constexpr std::size_t kMaximumWaitingBuffers = 10;
constexpr auto kExtractionPause = std::chrono::milliseconds(10);
constexpr auto kReductionPoll = std::chrono::milliseconds(100);

int8_t toEnvelopeSample(float sample) { return int8_t(std::clamp<long>(std::lround(sample * 127.0f), -128, 127)); }

} // namespace

TQAudioGrapher::TQAudioGrapher(double startTime, double duration, qsizetype envelopeLength)
    : myStartTime(startTime), myDuration(duration), myAudioData(envelopeLength, '\0')
{
}

TQAudioGrapher::~TQAudioGrapher() = default;

std::shared_ptr<TQAudioGrapher> TQAudioGrapher::create(const Movie &movie, double startTime, double duration)
{
    const double length = movie.duration().seconds();
    qsizetype envelopeLength = kUnknownDurationEnvelopeLength;
    if (length > 0) {
        duration = std::min(duration, length - startTime);
        if (!(duration >= kMinimumDuration))
            return nullptr;
        envelopeLength = qsizetype(std::trunc(kEnvelopeValuesPerSecond * duration));
    } else if (!(duration >= kMinimumDuration)) {
        return nullptr;
    }
    std::shared_ptr<TQAudioGrapher> grapher(new TQAudioGrapher(startTime, duration, envelopeLength));
    grapher->start(movie.source(), length);
    return grapher;
}

std::shared_ptr<TQAudioGrapher> TQAudioGrapher::withAudioData(const QByteArray &envelope, double startTime, double duration)
{
    std::shared_ptr<TQAudioGrapher> grapher(new TQAudioGrapher(startTime, duration, 0));
    grapher->myAudioData = envelope;
    grapher->myIsDoneSampling = true;
    grapher->myDidPostIsFinished = true;
    return grapher;
}

void TQAudioGrapher::start(const MediaSource &source, double movieDuration)
{
    // Every thread keeps the grapher alive until it ends, so a caller may let go after abort().
    auto self = shared_from_this();
    std::thread([self, source, movieDuration] { self->runExtraction(source, movieDuration); }).detach();
    const int reducers = std::max(activeProcessorCount(), 2) - 1;
    for (int i = 0; i < reducers; ++i)
        std::thread([self] { self->runReduction(); }).detach();
}

void TQAudioGrapher::runExtraction(const MediaSource &source, double movieDuration)
{
    Error error;
    auto extractor = SoundExtractor::open(source, kEnvelopeMaxSampleRate, 1, &error);
    if (extractor && extractor->sourceSampleRate() < kEnvelopeMaxSampleRate)
        extractor = SoundExtractor::open(source, extractor->sourceSampleRate(), 1, &error);
    if (!extractor || !extractor->seek(std::max(myStartTime, 0.0))) {
        // No sound to read: the envelope stays silent and is done, so no thread polls for ever.
        logMessage(QStringLiteral("Could not extract sound of %1: %2").arg(source.displayName(), error.localizedDescription()));
        myIsDoneSampling = true;
        return;
    }
    const int rate = extractor->sampleRate();
    const double span = movieDuration > 0 ? std::min(myDuration, movieDuration - myStartTime) : myDuration;
    int64_t remaining = int64_t(std::trunc(span * rate));
    int64_t framesRead = 0;
    std::vector<float> decoded(kSampleBufferBytes);
    while (remaining > 0) {
        std::unique_ptr<SampleBuffer> buffer = nextBuffer();
        if (!buffer)
            return;
        const int64_t wanted = std::min<int64_t>(kSampleBufferBytes, remaining);
        const int64_t got = extractor->read(decoded.data(), wanted, &error);
        if (got < 0) {
            // A failed fill ends the extraction with what was read.
            logMessage(QStringLiteral("Could not extract sound of %1: %2").arg(source.displayName(), error.localizedDescription()));
            buffer->samples.clear();
            buffer->startFrame = framesRead;
            didSampleBuffer(std::move(buffer), true);
            return;
        }
        buffer->samples.resize(std::size_t(got));
        std::transform(decoded.begin(), decoded.begin() + got, buffer->samples.begin(), toEnvelopeSample);
        buffer->startFrame = framesRead;
        buffer->sampleRate = rate;
        framesRead += got;
        remaining -= got;
        const bool isLast = got < wanted || remaining <= 0;
        didSampleBuffer(std::move(buffer), isLast);
        if (isLast)
            return;
    }
    myIsDoneSampling = true;
}

std::unique_ptr<TQAudioGrapher::SampleBuffer> TQAudioGrapher::nextBuffer()
{
    for (;;) {
        if (myAbort || myIsDoneSampling)
            return nullptr;
        {
            std::lock_guard lock(myRecycleMutex);
            if (!myRecycleQueue.empty()) {
                auto buffer = std::move(myRecycleQueue.back());
                myRecycleQueue.pop_back();
                return buffer;
            }
        }
        std::size_t waiting;
        {
            std::lock_guard lock(myQueueMutex);
            waiting = myPostProcessingQueue.size();
        }
        if (waiting <= kMaximumWaitingBuffers) {
            auto buffer = std::make_unique<SampleBuffer>();
            buffer->samples.reserve(kSampleBufferBytes);
            return buffer;
        }
        std::this_thread::sleep_for(kExtractionPause);
    }
}

void TQAudioGrapher::didSampleBuffer(std::unique_ptr<SampleBuffer> buffer, bool isLast)
{
    {
        std::lock_guard lock(myQueueMutex);
        myPostProcessingQueue.push_back(std::move(buffer));
        if (isLast)
            myIsDoneSampling = true;
    }
    myQueueCondition.notify_one();
}

bool TQAudioGrapher::isDone() const
{
    if (myAbort)
        return true;
    if (!myIsDoneSampling)
        return false;
    std::lock_guard lock(myQueueMutex);
    return myPostProcessingQueue.empty() && myBeingPostProcessed == 0;
}

void TQAudioGrapher::runReduction()
{
    for (;;) {
        if (isDone()) {
            performOnMainThread([this] { postFinished(); }, true);
            return;
        }
        std::unique_ptr<SampleBuffer> buffer;
        {
            std::unique_lock lock(myQueueMutex);
            if (!myQueueCondition.wait_for(lock, kReductionPoll, [this] { return !myPostProcessingQueue.empty() || myAbort; }))
                continue;
            if (myPostProcessingQueue.empty())
                continue;
            buffer = std::move(myPostProcessingQueue.front());
            myPostProcessingQueue.pop_front();
            ++myBeingPostProcessed;
        }
        reduceBuffer(*buffer);
        buffer->samples.clear();
        {
            std::lock_guard lock(myRecycleMutex);
            myRecycleQueue.push_back(std::move(buffer));
        }
        {
            std::lock_guard lock(myQueueMutex);
            --myBeingPostProcessed;
        }
        myQueueCondition.notify_all();
    }
}

void TQAudioGrapher::reduceBuffer(const SampleBuffer &buffer)
{
    const int64_t rate = buffer.sampleRate;
    if (rate < kEnvelopeValuesPerSecond || buffer.samples.empty())
        return;
    // Frame f belongs to value f × 40 ÷ rate. A run cut by the buffer's end is finished by the
    // next buffer: values merge by their maximum, whichever buffer is reduced first.
    const int64_t end = buffer.startFrame + int64_t(buffer.samples.size());
    int64_t frame = buffer.startFrame;
    while (frame < end) {
        const int64_t index = frame * kEnvelopeValuesPerSecond / rate;
        const int64_t runEnd = std::min(end, ((index + 1) * rate + kEnvelopeValuesPerSecond - 1) / kEnvelopeValuesPerSecond);
        int peak = 0;
        for (int64_t f = frame; f < runEnd; ++f)
            peak = std::max<int>(peak, buffer.samples[std::size_t(f - buffer.startFrame)]);
        frame = runEnd;
        const char value = char(2 * peak);
        std::lock_guard lock(myAudioDataMutex);
        while (myAudioData.size() < index + 1)
            myAudioData.append(kEnvelopeGrowth, '\0');
        if (uchar(myAudioData[qsizetype(index)]) < uchar(value))
            myAudioData[qsizetype(index)] = value;
    }
}

void TQAudioGrapher::postFinished()
{
    if (myDidPostIsFinished.exchange(true))
        return;
    NotificationCenter::defaultCenter().postNotificationName(kAudioGrapherDidFinishNotification, this);
}

QByteArray TQAudioGrapher::audioData() const
{
    std::lock_guard lock(myAudioDataMutex);
    return myAudioData;
}

QPainterPath TQAudioGrapher::path(double startTime, double duration, unsigned segments, const QTransform *transform) const
{
    QPainterPath path;
    if (duration < kMinimumPathDuration || segments == 0)
        return path;
    const auto map = [&](double x, double y) { return transform ? transform->map(QPointF(x, y)) : QPointF(x, y); };
    std::lock_guard lock(myAudioDataMutex);
    const qsizetype length = myAudioData.size();
    double perSegment = kEnvelopeValuesPerSecond * duration / segments;
    if (perSegment < 1) {
        segments = unsigned(std::trunc(double(length) * duration / myDuration));
        perSegment = 1;
    }
    const int64_t base = int64_t(std::trunc(kEnvelopeValuesPerSecond * startTime));
    path.moveTo(map(0, 0));
    for (unsigned k = 0; k < segments; ++k) {
        int peak = 0;
        for (int64_t j = int64_t(std::trunc(k * perSegment)); j < (k + 1) * perSegment && base + j < length; ++j)
            if (base + j >= 0)
                peak = std::max<int>(peak, uchar(myAudioData[qsizetype(base + j)]));
        path.lineTo(map(double(k) / segments, peak / 255.0));
    }
    path.lineTo(map(1, 0));
    path.closeSubpath();
    return path;
}

} // namespace tq
