/*
 * Decodes a stretch of a movie's sound into memory, as floats in a chosen format or as 8-bit mono
 * for envelopes. Each way in opens an AudioDecoder and configures it before any sound is read; the
 * whole-range calls then meet in readRange, which seeks, reads in chunks and enforces one size
 * limit. A SoundExtractor keeps its decoder between calls, so seek, read and extract share one
 * position: after an extract, a plain read goes on from where that left off.
 */
#include "Platform/Media/SoundExtraction.h"

#include "Platform/Media/AudioDecoder.h"

#include <QFile>

#include <cmath>
#include <new>

namespace tq {

// Defined here because the header only declares AudioDecoder, and unique_ptr needs the whole type
// to delete it.
SoundExtractor::~SoundExtractor() = default;


std::unique_ptr<SoundExtractor> SoundExtractor::open(const MediaSource &source, int sampleRate, int channels, Error *error,
                                                     int track)
{
    static_assert(kMainSoundTrack == media::AudioDecoder::kMainSoundStream);
    QString why;
    auto decoder = media::AudioDecoder::open(source, &why, track); // track indexes are stream indexes
    if (!decoder) {
        setMediaError(error, openFailureCode(source), why);
        return nullptr;
    }
    // Tested after opening, so a source that cannot be opened reports that first, even when the
    // format is bad too.
    if (sampleRate <= 0 || channels <= 0) {
        setMediaError(error, ResultCode::ParameterError,
                      source.displayName() + QStringLiteral(": invalid sound format requested (%1 Hz, %2 channels)").arg(sampleRate).arg(channels));
        return nullptr;
    }
    if (!decoder->configure(sampleRate, channels)) {
        setMediaError(error, ResultCode::CodecError,
                      source.displayName() + QStringLiteral(": cannot convert the sound to %1 Hz, %2 channels").arg(sampleRate).arg(channels));
        return nullptr;
    }
    std::unique_ptr<SoundExtractor> extractor(new SoundExtractor);
    extractor->myDecoder = std::move(decoder);
    return extractor;
}

int SoundExtractor::sampleRate() const { return myDecoder->sampleRate(); }
int SoundExtractor::channels() const { return myDecoder->channels(); }
int SoundExtractor::sourceSampleRate() const { return myDecoder->sourceSampleRate(); }
int SoundExtractor::sourceChannels() const { return myDecoder->sourceChannels(); }
double SoundExtractor::sourceDuration() const { return myDecoder->duration(); }
bool SoundExtractor::seek(double seconds) { return myDecoder->seek(seconds); }

int64_t SoundExtractor::read(float *out, int64_t frames, Error *error)
{
    if (frames <= 0)
        return 0;
    QString why;
    const int64_t got = myDecoder->read(out, frames, &why);
    if (got < 0)
        setMediaError(error, ResultCode::InvalidMovie, why);
    return got;
}

namespace {

// Extracted sound is held whole in memory: a range longer than this (a gap of hours in a movie's
// stamps is hours of silence) is refused with the reason, before or as it is decoded.
constexpr int64_t kMaxExtractedBytes = int64_t(4) << 30;

// Only reports; the caller gives up. The limit told is rounded down: stereo at 44,100 Hz takes
// 352,800 bytes a second, so 4 GiB holds 12,173 s.
void refuseTooLarge(const media::AudioDecoder &decoder, double start, double seconds, Error *error)
{
    const double limit = double(kMaxExtractedBytes) / (double(sizeof(float)) * decoder.channels() * decoder.sampleRate());
    setMediaError(error, ResultCode::OutOfMemory,
                  decoder.input().describe(QStringLiteral("the sound from %1 s on is too long to hold in memory (%2 s asked for; at "
                                                          "%3 Hz and %4 channels at most %5 s are extracted at once)")
                                               .arg(start).arg(std::round(seconds)).arg(decoder.sampleRate())
                                               .arg(decoder.channels()).arg(std::floor(limit))));
}

std::optional<SoundBuffer> readRange(media::AudioDecoder &decoder, double start, double duration, Error *error)
{
    // An infinite duration passes, since it means to the end, as a negative one does; the start
    // must be finite.
    if (!std::isfinite(start) || std::isnan(duration)) {
        setMediaError(error, ResultCode::ParameterError, decoder.input().describe(QStringLiteral("invalid time range for sound extraction")));
        return std::nullopt;
    }
    SoundBuffer buffer;
    buffer.sampleRate = decoder.sampleRate();
    buffer.channels = decoder.channels();
    const int64_t maxFrames = kMaxExtractedBytes / int64_t(sizeof(float) * size_t(buffer.channels));
    // To the end: as far as the movie says its sound lasts, then as far as it goes.
    const double asked = duration < 0 || std::isinf(duration) ? decoder.endTime() - start : duration;
    // A first refusal, before any memory is taken, from the length asked for or the movie's own
    // figure. A start past the end gives a negative length here and passes.
    if (asked * buffer.sampleRate > double(maxFrames)) {
        refuseTooLarge(decoder, start, asked, error);
        return std::nullopt;
    }
    decoder.seek(start);
    constexpr int64_t kChunk = 16384;
    // -1 reads until the sound stops. Otherwise 0.5 s at 44,100 Hz wants 22,050 frames, asked for
    // as 16,384 and then 5,666.
    const int64_t wanted = duration < 0 || std::isinf(duration) ? -1 : int64_t(std::llround(duration * buffer.sampleRate));
    int64_t total = 0;
    while (wanted < 0 || total < wanted) {
        const int64_t ask = wanted < 0 ? kChunk : std::min(kChunk, wanted - total);
        // Needed again here because a range without an end can run past the end time that the
        // first test went by.
        if (total + ask > maxFrames) {
            refuseTooLarge(decoder, start, double(total + ask) / buffer.sampleRate, error);
            return std::nullopt;
        }
        try {
            // Growing may move the samples, so the place to write is worked out from data() anew
            // for each chunk.
            buffer.samples.resize(size_t(total + ask) * size_t(buffer.channels));
        } catch (const std::bad_alloc &) {
            refuseTooLarge(decoder, start, double(total + ask) / buffer.sampleRate, error);
            return std::nullopt;
        }
        QString why;
        const int64_t got = decoder.read(buffer.samples.data() + total * buffer.channels, ask, &why);
        if (got < 0) {
            setMediaError(error, ResultCode::InvalidMovie, why);
            return std::nullopt;
        }
        total += got;
        // A short read is the end of the sound, not an error: a range reaching past it gives the
        // frames there were, perhaps none.
        if (got < ask)
            break;
    }
    // Cuts off the part of the last chunk that was not filled.
    buffer.samples.resize(size_t(total) * size_t(buffer.channels));
    return buffer;
}

} // namespace

std::optional<SoundBuffer> SoundExtractor::extract(double start, double duration, Error *error)
{
    return readRange(*myDecoder, start, duration, error);
}

std::optional<SoundBuffer> extractSound(const MediaSource &source, double start, double duration, int sampleRate,
                                        int channels, Error *error)
{
    auto extractor = SoundExtractor::open(source, sampleRate, channels, error);
    if (!extractor)
        return std::nullopt;
    return extractor->extract(start, duration, error);
}

std::optional<EnvelopeSamples> extractEnvelopeSamples(const MediaSource &source, double start, double duration, Error *error)
{
    QString why;
    auto probe = media::AudioDecoder::open(source, &why);
    if (!probe) {
        setMediaError(error, openFailureCode(source), why);
        return std::nullopt;
    }
    // Never raises the rate: a 44,100 Hz source is brought down to 8,000, a 6,000 Hz one stays as
    // it is.
    const int rate = std::min(probe->sourceSampleRate(), kEnvelopeMaxSampleRate);
    if (!probe->configure(rate, 1)) {
        setMediaError(error, ResultCode::CodecError, source.displayName() + QStringLiteral(": cannot convert the sound"));
        return std::nullopt;
    }
    auto buffer = readRange(*probe, start, duration, error);
    if (!buffer)
        return std::nullopt;
    EnvelopeSamples envelope;
    envelope.sampleRate = rate;
    envelope.samples.reserve(buffer->samples.size());
    // Full scale maps to ±127, and -128 is reached only by samples beyond it: 0.5 gives 63.5,
    // rounded to 64, and -1.2 gives -152, clamped to -128.
    for (float sample : buffer->samples)
        envelope.samples.push_back(int8_t(std::clamp<long>(std::lround(sample * 127.0f), -128, 127)));
    return envelope;
}

} // namespace tq
