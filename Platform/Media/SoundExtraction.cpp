#include "Platform/Media/SoundExtraction.h"

#include "Platform/Media/AudioDecoder.h"

#include <cmath>

namespace tq {

SoundExtractor::~SoundExtractor() = default;

std::unique_ptr<SoundExtractor> SoundExtractor::open(const MediaSource &source, int sampleRate, int channels, QString *error,
                                                     int track)
{
    static_assert(kMainSoundTrack == media::AudioDecoder::kMainSoundStream);
    auto decoder = media::AudioDecoder::open(source, error, track); // track indexes are stream indexes
    if (!decoder)
        return nullptr;
    if (sampleRate <= 0 || channels <= 0) {
        if (error)
            *error = source.displayName() + QStringLiteral(": invalid sound format requested (%1 Hz, %2 channels)").arg(sampleRate).arg(channels);
        return nullptr;
    }
    if (!decoder->configure(sampleRate, channels)) {
        if (error)
            *error = source.displayName() + QStringLiteral(": cannot convert the sound to %1 Hz, %2 channels").arg(sampleRate).arg(channels);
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

int64_t SoundExtractor::read(float *out, int64_t frames, QString *error)
{
    return frames <= 0 ? 0 : myDecoder->read(out, frames, error);
}

namespace {

std::optional<SoundBuffer> readRange(media::AudioDecoder &decoder, double start, double duration, QString *error)
{
    if (!std::isfinite(start) || std::isnan(duration)) {
        if (error)
            *error = decoder.input().describe(QStringLiteral("invalid time range for sound extraction"));
        return std::nullopt;
    }
    decoder.seek(start);
    SoundBuffer buffer;
    buffer.sampleRate = decoder.sampleRate();
    buffer.channels = decoder.channels();
    constexpr int64_t kChunk = 16384;
    const int64_t wanted = duration < 0 || std::isinf(duration) ? -1 : int64_t(std::llround(duration * buffer.sampleRate));
    int64_t total = 0;
    while (wanted < 0 || total < wanted) {
        const int64_t ask = wanted < 0 ? kChunk : std::min(kChunk, wanted - total);
        buffer.samples.resize(size_t(total + ask) * size_t(buffer.channels));
        const int64_t got = decoder.read(buffer.samples.data() + total * buffer.channels, ask, error);
        if (got < 0)
            return std::nullopt;
        total += got;
        if (got < ask)
            break;
    }
    buffer.samples.resize(size_t(total) * size_t(buffer.channels));
    return buffer;
}

} // namespace

std::optional<SoundBuffer> SoundExtractor::extract(double start, double duration, QString *error)
{
    return readRange(*myDecoder, start, duration, error);
}

std::optional<SoundBuffer> extractSound(const MediaSource &source, double start, double duration, int sampleRate,
                                        int channels, QString *error)
{
    auto extractor = SoundExtractor::open(source, sampleRate, channels, error);
    if (!extractor)
        return std::nullopt;
    return extractor->extract(start, duration, error);
}

std::optional<EnvelopeSamples> extractEnvelopeSamples(const MediaSource &source, double start, double duration, QString *error)
{
    auto probe = media::AudioDecoder::open(source, error);
    if (!probe)
        return std::nullopt;
    const int rate = std::min(probe->sourceSampleRate(), kEnvelopeMaxSampleRate);
    if (!probe->configure(rate, 1)) {
        if (error)
            *error = source.displayName() + QStringLiteral(": cannot convert the sound");
        return std::nullopt;
    }
    auto buffer = readRange(*probe, start, duration, error);
    if (!buffer)
        return std::nullopt;
    EnvelopeSamples envelope;
    envelope.sampleRate = rate;
    envelope.samples.reserve(buffer->samples.size());
    for (float sample : buffer->samples)
        envelope.samples.push_back(int8_t(std::clamp<long>(std::lround(sample * 127.0f), -128, 127)));
    return envelope;
}

} // namespace tq
