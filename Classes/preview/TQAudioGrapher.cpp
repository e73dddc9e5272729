/*
 * Reduces 8-bit sound frames to an array of peak bytes and draws outlines from it. create()
 * settles the span and array size, then start() queues an operation whose sampler borrows and
 * returns buffers through the two delegate methods on the worker thread. Each returned buffer is
 * folded into myAudioData by reduceBuffer(). Readers may look in from other threads meanwhile, so
 * they and the reducing thread take myAudioDataMutex, while flags and levels are atomics. The
 * operation's completion leads to postFinished() on the main thread.
 */
#include "Classes/preview/TQAudioGrapher.h"

#include "Platform/Base/BackgroundWork.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Media/Movie.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tq {

namespace {

constexpr double kMinimumDuration = 0.01;
constexpr double kMinimumPathDuration = 0.001;
// Envelope length of a movie that does not say how long it is (30 s), and its growth step.
constexpr qsizetype kUnknownDurationEnvelopeLength = kEnvelopeValuesPerSecond * 30;
constexpr qsizetype kEnvelopeGrowth = 10;
// The typical loud value leaves out the loudest 1 in this many sounding values.
constexpr qsizetype kTypicalLoudValueShare = 100;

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
        // Asking for 5 s from second 8 of a 10 s movie leaves 2 s, so 80 values.
        duration = std::min(duration, length - startTime);
        // A start past the movie's end makes the duration negative and is refused here; the
        // negated comparison refuses NaN too.
        if (!(duration >= kMinimumDuration))
            return nullptr;
        envelopeLength = qsizetype(std::trunc(kEnvelopeValuesPerSecond * duration));
    } else if (!(duration >= kMinimumDuration)) {
        return nullptr;
    }
    // start() calls shared_from_this(), which needs an owning shared_ptr, so it cannot run from
    // the constructor.
    std::shared_ptr<TQAudioGrapher> grapher(new TQAudioGrapher(startTime, duration, envelopeLength));
    grapher->start(movie.source(), length);
    return grapher;
}

std::shared_ptr<TQAudioGrapher> TQAudioGrapher::withAudioData(const QByteArray &envelope, double startTime, double duration)
{
    std::shared_ptr<TQAudioGrapher> grapher(new TQAudioGrapher(startTime, duration, 0));
    grapher->myAudioData = envelope;
    // Bytes above 127 would read as negative where char is signed, hence the uchar.
    for (const char value : envelope)
        grapher->myLoudest = std::max<int>(grapher->myLoudest, uchar(value));
    // With both flags set, isDone() holds from the outset, typicalLoudValue() may keep its result,
    // and postFinished() would return without a notice.
    grapher->myIsDoneSampling = true;
    grapher->myDidPostIsFinished = true;
    return grapher;
}

void TQAudioGrapher::start(const MediaSource &source, double movieDuration)
{
    // The operation keeps the grapher alive until it ends, so a caller may let go after abort().
    // Its end is told on the main thread, cancelled before it ran or not.
    auto self = shared_from_this();
    auto operation = std::make_shared<Operation>([self, source, movieDuration](Operation &) {
        TQAudioSampler sampler(source, self->myStartTime, self->myDuration, movieDuration);
        sampler.setDelegate(self.get());
        sampler.run();
    });
    std::weak_ptr<TQAudioGrapher> guard = self;
    operation->setCompletionBlock([guard] { background::deliver(guard, [](TQAudioGrapher &grapher) { grapher.postFinished(); }); });
    myOperation = operation;
    background::queue(BackgroundWorkKind::Envelopes).addOperation(operation);
}

void TQAudioGrapher::abort()
{
    // The flag stops a sampler that is already running, when it next asks for a buffer; cancel()
    // is for an operation still waiting in the queue.
    myAbort = true;
    if (const OperationRef operation = myOperation.lock())
        operation->cancel();
}

bool TQAudioGrapher::getNextAudioSampleBuffer(std::unique_ptr<TQAudioSampleBuffer> &buffer)
{
    if (myAbort || myIsDoneSampling)
        return false;
    // Moving out leaves myRecycled null until the buffer comes back, so one buffer normally serves
    // the whole extraction.
    buffer = myRecycled ? std::move(myRecycled) : std::make_unique<TQAudioSampleBuffer>();
    return true;
}

void TQAudioGrapher::didSampleAudioWithBuffer(std::unique_ptr<TQAudioSampleBuffer> buffer, bool isLast)
{
    reduceBuffer(*buffer);
    buffer->data().clear();
    myRecycled = std::move(buffer);
    if (isLast)
        myIsDoneSampling = true;
}

bool TQAudioGrapher::isDone() const { return myAbort || myIsDoneSampling; }

void TQAudioGrapher::reduceBuffer(const TQAudioSampleBuffer &buffer)
{
    const int64_t rate = buffer.sampleRate();
    // A closing buffer without frames may carry rate 0, which would divide by zero below.
    if (rate < kEnvelopeValuesPerSecond || buffer.data().empty())
        return;
    // Frame f belongs to value f × 40 ÷ rate. A run cut by the buffer's end is finished by the
    // next buffer: values merge by their maximum, whichever buffer is reduced first.
    const int64_t end = buffer.startFrame() + int64_t(buffer.data().size());
    int64_t frame = buffer.startFrame();
    while (frame < end) {
        const int64_t index = frame * kEnvelopeValuesPerSecond / rate;
        // The run ends at the first frame of the next value, rounded up. At 8000 Hz a value spans
        // 200 frames: a buffer starting at frame 8192 has index 40 and runEnd 8200, finishing the
        // value whose frames 8000 to 8191 came in the buffer before.
        const int64_t runEnd = std::min(end, ((index + 1) * rate + kEnvelopeValuesPerSecond - 1) / kEnvelopeValuesPerSecond);
        // Starting from 0 ignores negative samples, and the largest sample, 127, doubles to 254,
        // which still fits a byte.
        int peak = 0;
        for (int64_t f = frame; f < runEnd; ++f)
            peak = std::max<int>(peak, buffer.data()[std::size_t(f - buffer.startFrame())]);
        frame = runEnd;
        const char value = char(2 * peak);
        if (2 * peak > myLoudest.load())
            myLoudest = 2 * peak;   // the reducing thread is the only writer
        // Locked for one value at a time, so a reader never waits for a whole buffer.
        std::lock_guard lock(myAudioDataMutex);
        // The length was truncated or assumed, so frames can run past it: 1.01 s gives 40 values,
        // but its last frames have index 40 and the array grows to 50.
        while (myAudioData.size() < index + 1)
            myAudioData.append(kEnvelopeGrowth, '\0');
        if (uchar(myAudioData[qsizetype(index)]) < uchar(value))
            myAudioData[qsizetype(index)] = value;
    }
}

void TQAudioGrapher::postFinished()
{
    // exchange() tests and sets in one step, so a second call posts nothing.
    if (myDidPostIsFinished.exchange(true))
        return;
    NotificationCenter::defaultCenter().postNotificationName(kAudioGrapherDidFinishNotification, this);
}

QByteArray TQAudioGrapher::audioData() const
{
    std::lock_guard lock(myAudioDataMutex);
    return myAudioData;
}

int TQAudioGrapher::typicalLoudValue() const
{
    if (const int known = myTypicalLoudValue.load(); known >= 0)
        return known;
    // Read before the bytes: if sampling ends during the count, the level is returned but not
    // kept. Read afterwards, it could make a level from a partial envelope permanent.
    const bool done = myIsDoneSampling.load();
    std::array<qsizetype, 256> counts{};
    qsizetype sounding = 0;
    {
        std::lock_guard lock(myAudioDataMutex);
        for (const char value : myAudioData)
            if (uchar(value) > 0) {
                ++counts[uchar(value)];
                ++sounding;
            }
    }
    int level = 0;
    const qsizetype allowedAbove = sounding / kTypicalLoudValueShare;
    qsizetype above = 0;
    // Walks down from the loudest until more than the allowed number have been passed. With 250
    // sounding values 2 may lie above, so 254, 254, 200 at the top give 200. Under 100 values none
    // may, and the loudest is the answer; silence gives 0.
    for (level = 255; level > 0; --level) {
        above += counts[size_t(level)];
        if (above > allowedAbove)
            break;
    }
    if (done)
        myTypicalLoudValue = level;
    return level;
}

QPainterPath TQAudioGrapher::path(double startTime, double duration, unsigned segments, const QTransform *transform, double ceiling) const
{
    QPainterPath path;
    if (duration < kMinimumPathDuration || segments == 0)
        return path;
    const auto map = [&](double x, double y) { return transform ? transform->map(QPointF(x, y)) : QPointF(x, y); };
    std::lock_guard lock(myAudioDataMutex);
    const qsizetype length = myAudioData.size();
    double perSegment = kEnvelopeValuesPerSecond * duration / segments;
    // More segments than values would only repeat values, so each value gets one segment. For 2 s
    // of a 10 s envelope of 400 bytes, 200 segments become 80.
    if (perSegment < 1) {
        segments = unsigned(std::trunc(double(length) * duration / myDuration));
        perSegment = 1;
    }
    const int64_t base = int64_t(std::trunc(kEnvelopeValuesPerSecond * startTime));
    path.moveTo(map(0, 0));
    for (unsigned k = 0; k < segments; ++k) {
        int peak = 0;
        // A fractional step lets neighbours share a value, so no peak is lost: at 2.5 per segment,
        // the first reads 0 to 2 and the second 2 to 4. Positions outside the envelope count as
        // silence.
        for (int64_t j = int64_t(std::trunc(k * perSegment)); j < (k + 1) * perSegment && base + j < length; ++j)
            if (base + j >= 0)
                peak = std::max<int>(peak, uchar(myAudioData[qsizetype(base + j)]));
        path.lineTo(map(double(k) / segments, std::min(peak / 255.0, ceiling)));
    }
    path.lineTo(map(1, 0));
    path.closeSubpath();
    return path;
}

} // namespace tq
