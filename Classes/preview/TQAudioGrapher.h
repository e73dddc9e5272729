#pragma once
// The sound envelope of a span of a movie: 40 values a second, each twice the loudest positive
// sample of its 1/40 s in the movie's sound reduced to 8-bit mono at no more than 8 kHz. It is
// built in the background (one extraction thread filling 8192-byte buffers, reduction threads on
// all processors but one) and can be read as an outline at any time while it fills.
// "TQAudioGrapherDidFinish" is posted once, on the main thread, when it is complete or aborted.
#include "Platform/Media/MediaSource.h"

#include <QByteArray>
#include <QObject>
#include <QPainterPath>
#include <QTransform>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

class Movie;

inline const QString kAudioGrapherDidFinishNotification = QStringLiteral("TQAudioGrapherDidFinish");

constexpr int kEnvelopeValuesPerSecond = 40;
constexpr int kSampleBufferBytes = 8192;

class TQAudioGrapher : public QObject, public std::enable_shared_from_this<TQAudioGrapher> {
    Q_OBJECT
public:
    // Starts the work at once; null when the span (shortened to the movie) is under 0.01 s.
    static std::shared_ptr<TQAudioGrapher> create(const Movie &movie, double startTime, double duration);
    // Over a copy of ready envelope bytes; starts nothing and posts no notice.
    static std::shared_ptr<TQAudioGrapher> withAudioData(const QByteArray &envelope, double startTime, double duration);
    ~TQAudioGrapher() override;

    QByteArray audioData() const;
    double startTime() const { return myStartTime; }
    double duration() const { return myDuration; }

    // The closed outline of the span (seconds relative to the grapher's start) in n segments,
    // scaled into the unit square and mapped by the transform when given.
    QPainterPath path(double startTime, double duration, unsigned segments, const QTransform *transform = nullptr) const;

    bool isDone() const;
    // Makes every thread stop at its next check.
    void abort() { myAbort = true; }

private:
    struct SampleBuffer {
        std::vector<int8_t> samples;   // kSampleBufferBytes when empty, the frames read when filled
        int64_t startFrame = 0;        // index of its first frame within the extraction
        int sampleRate = 0;
    };
    TQAudioGrapher(double startTime, double duration, qsizetype envelopeLength);
    void start(const MediaSource &source, double movieDuration);
    void runExtraction(const MediaSource &source, double movieDuration);
    std::unique_ptr<SampleBuffer> nextBuffer();
    void didSampleBuffer(std::unique_ptr<SampleBuffer> buffer, bool isLast);
    void runReduction();
    void reduceBuffer(const SampleBuffer &buffer);
    void postFinished();

    const double myStartTime;
    double myDuration;
    std::atomic<bool> myIsDoneSampling{false};
    std::atomic<bool> myDidPostIsFinished{false};
    std::atomic<bool> myAbort{false};

    // Filled buffers waiting for reduction, and how many are being reduced.
    mutable std::mutex myQueueMutex;
    std::condition_variable myQueueCondition;
    std::deque<std::unique_ptr<SampleBuffer>> myPostProcessingQueue;
    int myBeingPostProcessed = 0;
    std::mutex myRecycleMutex;
    std::vector<std::unique_ptr<SampleBuffer>> myRecycleQueue;

    mutable std::mutex myAudioDataMutex;
    QByteArray myAudioData;
};

} // namespace tq
