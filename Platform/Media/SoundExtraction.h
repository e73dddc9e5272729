#pragma once
// Sound of a movie as decoded PCM: interleaved float at a chosen rate and channel count over any
// time range, read at once or in pieces, and the signed 8-bit mono stream (at most 8 kHz) from
// which sound envelopes are made. Each extractor opens its own decoder on the source, so any
// number may run on different threads.
#include "Platform/Media/MediaError.h"
#include "Platform/Media/MediaSource.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tq {

namespace media { class AudioDecoder; }

struct SoundBuffer {
    std::vector<float> samples; // interleaved, channels values per frame
    int sampleRate = 0;
    int channels = 0;
    int64_t frameCount() const { return channels > 0 ? int64_t(samples.size()) / channels : 0; }
};

class SoundExtractor {
public:
    ~SoundExtractor();
    // Null with an error naming the file when the source has no decodable sound. The track is a
    // sound track's index among the movie's tracks (MovieTrack::index), or kMainSoundTrack.
    static constexpr int kMainSoundTrack = -1;
    static std::unique_ptr<SoundExtractor> open(const MediaSource &source, int sampleRate, int channels,
                                                Error *error = nullptr, int track = kMainSoundTrack);

    int sampleRate() const;
    int channels() const;
    int sourceSampleRate() const;
    int sourceChannels() const;
    double sourceDuration() const; // seconds, 0 when the file does not say

    // The next read starts exactly at this movie time (seconds).
    bool seek(double seconds);
    // Reads up to frames frames into out (frames × channels floats). Returns the frames read:
    // fewer than asked only at the end of the sound, -1 at an error (a read that stops short of
    // the end included).
    int64_t read(float *out, int64_t frames, Error *error = nullptr);
    // The sound from start for duration seconds (a negative duration reads to the end).
    std::optional<SoundBuffer> extract(double start, double duration, Error *error = nullptr);

private:
    SoundExtractor() = default;
    std::unique_ptr<media::AudioDecoder> myDecoder;
};

// One-shot forms of the above.
std::optional<SoundBuffer> extractSound(const MediaSource &source, double start, double duration, int sampleRate,
                                        int channels, Error *error = nullptr);

// Mono signed 8-bit samples (-128..127) at the smaller of the source's rate and 8000 Hz.
struct EnvelopeSamples {
    std::vector<int8_t> samples;
    int sampleRate = 0;
};
constexpr int kEnvelopeMaxSampleRate = 8000;
std::optional<EnvelopeSamples> extractEnvelopeSamples(const MediaSource &source, double start, double duration,
                                                      Error *error = nullptr);

} // namespace tq
