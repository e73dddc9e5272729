/*
 * Reads decoded mono sound block by block, converts it to signed bytes and passes it to the
 * delegate, which must be set before run() since it is called unchecked. For each block run() asks
 * for a buffer, fills it, stamps it with its first frame and rate, and gives it back. The end is
 * told by one call with isLast set, except when the delegate refuses a buffer inside the loop.
 */
#include "Classes/preview/TQAudioSampler.h"

#include "Platform/Base/Error.h"
#include "Platform/Base/Log.h"
#include "Platform/Media/SoundExtraction.h"

#include <algorithm>
#include <cmath>

namespace tq {

namespace {

// Full scale maps to 127 and -127; louder input is clamped, so 1.2 gives 127 instead of wrapping
// round.
int8_t toEnvelopeSample(float sample) { return int8_t(std::clamp<long>(std::lround(sample * 127.0f), -128, 127)); }

} // namespace

TQAudioSampler::TQAudioSampler(MediaSource source, double startTime, double duration, double movieDuration)
    : mySource(std::move(source)), myStartTime(startTime), myDuration(duration), myMovieDuration(movieDuration)
{
}

void TQAudioSampler::run()
{
    Error error;
    auto extractor = SoundExtractor::open(mySource, kEnvelopeMaxSampleRate, 1, &error);
    // The first opening reveals the source's own rate; a slower source is reopened at that rate,
    // so it is not upsampled.
    if (extractor && extractor->sourceSampleRate() < kEnvelopeMaxSampleRate)
        extractor = SoundExtractor::open(mySource, extractor->sourceSampleRate(), 1, &error);
    const auto finish = [&](int64_t framesRead) {
        std::unique_ptr<TQAudioSampleBuffer> last;
        if (myDelegate->getNextAudioSampleBuffer(last) && last) {
            last->data().clear();
            last->setStartFrame(framesRead);
        } else {
            // Even a delegate that refuses a buffer here gets the closing call, with an empty one.
            last = std::make_unique<TQAudioSampleBuffer>(0);
        }
        myDelegate->didSampleAudioWithBuffer(std::move(last), true);
    };
    if (!extractor || !extractor->seek(std::max(myStartTime, 0.0))) {
        // No sound to read: the envelope stays silent and is complete.
        logMessage(QStringLiteral("Could not extract sound of %1: %2").arg(mySource.displayName(), error.localizedDescription()));
        finish(0);
        return;
    }
    const int rate = extractor->sampleRate();
    const double span = myMovieDuration > 0 ? std::min(myDuration, myMovieDuration - myStartTime) : myDuration;
    int64_t remaining = int64_t(std::trunc(span * rate));
    int64_t framesRead = 0;
    std::vector<float> decoded(kSampleBufferBytes);
    while (remaining > 0) {
        std::unique_ptr<TQAudioSampleBuffer> buffer;
        // Returns without a closing call, as the delegate itself asked to stop.
        if (!myDelegate->getNextAudioSampleBuffer(buffer) || !buffer)
            return;
        const int64_t wanted = std::min<int64_t>(kSampleBufferBytes, remaining);
        const int64_t got = extractor->read(decoded.data(), wanted, &error);
        if (got < 0) {
            // A failed fill ends the extraction with what was read.
            logMessage(QStringLiteral("Could not extract sound of %1: %2").arg(mySource.displayName(), error.localizedDescription()));
            buffer->data().clear();
            buffer->setStartFrame(framesRead);
            myDelegate->didSampleAudioWithBuffer(std::move(buffer), true);
            return;
        }
        buffer->data().resize(std::size_t(got));
        std::transform(decoded.begin(), decoded.begin() + got, buffer->data().begin(), toEnvelopeSample);
        buffer->setStartFrame(framesRead);
        buffer->setSampleRate(rate);
        framesRead += got;
        remaining -= got;
        // A short read means the sound ended before the span did. Otherwise 2 s at 8000 Hz come as
        // 8192 and 7808 frames, the second being last.
        const bool isLast = got < wanted || remaining <= 0;
        myDelegate->didSampleAudioWithBuffer(std::move(buffer), isLast);
        if (isLast)
            return;
    }
    // Reached only when the span holds no whole frame, because the loop leaves by returning.
    finish(framesRead);
}

} // namespace tq
