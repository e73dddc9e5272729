#pragma once
// The envelope's reader: the sound of a span of a movie decoded to signed 8-bit mono at the
// smaller of the source's rate and 8 kHz, handed to its delegate in buffers of 8192 frames.
// The delegate supplies the buffers (recycling them) and says when to stop.
#include "Platform/Media/MediaSource.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tq {

constexpr int kSampleBufferBytes = 8192;

class TQAudioSampleBuffer {
public:
    explicit TQAudioSampleBuffer(int bufferSize = kSampleBufferBytes) { mySampleData.reserve(std::size_t(bufferSize)); }
    // The frames read (one signed byte each); empty before the buffer is filled.
    std::vector<int8_t> &data() { return mySampleData; }
    const std::vector<int8_t> &data() const { return mySampleData; }
    // Index of its first frame within the extraction.
    int64_t startFrame() const { return myStartFrame; }
    void setStartFrame(int64_t frame) { myStartFrame = frame; }
    int sampleRate() const { return mySampleRate; }
    void setSampleRate(int rate) { mySampleRate = rate; }

private:
    std::vector<int8_t> mySampleData;
    int64_t myStartFrame = 0;
    int mySampleRate = 0;
};

class TQAudioSamplerDelegate {
public:
    virtual ~TQAudioSamplerDelegate() = default;
    // The buffer to fill next; false ends the extraction.
    virtual bool getNextAudioSampleBuffer(std::unique_ptr<TQAudioSampleBuffer> &buffer) = 0;
    // A filled buffer; the last one of the span, or the one after which a read failed, says so.
    virtual void didSampleAudioWithBuffer(std::unique_ptr<TQAudioSampleBuffer> buffer, bool isLast) = 0;
};

class TQAudioSampler {
public:
    // The span in movie seconds; the movie's duration (0 when unknown) bounds it.
    TQAudioSampler(MediaSource source, double startTime, double duration, double movieDuration);
    void setDelegate(TQAudioSamplerDelegate *delegate) { myDelegate = delegate; }

    // Reads the span through, on the calling thread. A movie without sound ends at once with
    // a last, empty buffer; a failed read ends with what was read (logged).
    void run();

private:
    TQAudioSamplerDelegate *myDelegate = nullptr;
    MediaSource mySource;
    double myStartTime;
    double myDuration;
    double myMovieDuration;
};

} // namespace tq
