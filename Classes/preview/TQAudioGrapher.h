#pragma once
// The sound envelope of a span of a movie: 40 values a second, each twice the loudest positive
// sample of its 1/40 s in the movie's sound reduced to 8-bit mono at no more than 8 kHz. It is
// built in the background by one operation on the envelopes' shared queue, whose cap (every
// processor but one) bounds how many envelopes are read at once: its sampler fills 8192-byte
// buffers, each reduced as it arrives. It can be read as an outline at any time while it fills.
// "TQAudioGrapherDidFinish" is posted once, on the main thread, when it is complete or aborted.
#include "Classes/preview/TQAudioSampler.h"
#include "Platform/Base/OperationQueue.h"
#include "Platform/Media/MediaSource.h"

#include <QByteArray>
#include <QObject>
#include <QPainterPath>
#include <QTransform>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

class Movie;

inline const QString kAudioGrapherDidFinishNotification = QStringLiteral("TQAudioGrapherDidFinish");

constexpr int kEnvelopeValuesPerSecond = 40;

class TQAudioGrapher : public QObject, public TQAudioSamplerDelegate, public std::enable_shared_from_this<TQAudioGrapher> {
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
    // scaled into the unit square (values above `ceiling` at it) and mapped by the transform
    // when given.
    QPainterPath path(double startTime, double duration, unsigned segments, const QTransform *transform = nullptr,
                      double ceiling = 1.0) const;

    // The largest envelope value so far (0 to 254).
    int loudestValue() const { return myLoudest.load(); }
    // The level under which the sounding values stay but for their loudest hundredth (0 to
    // 254): how loud the sound is, which a few clicks in a long movie do not tell.
    int typicalLoudValue() const;

    bool isDone() const;
    // Makes the work stop at its next buffer (or never start) and tells once.
    void abort();

    // As the sampler's delegate, on the operation's thread.
    bool getNextAudioSampleBuffer(std::unique_ptr<TQAudioSampleBuffer> &buffer) override;
    void didSampleAudioWithBuffer(std::unique_ptr<TQAudioSampleBuffer> buffer, bool isLast) override;

private:
    TQAudioGrapher(double startTime, double duration, qsizetype envelopeLength);
    void start(const MediaSource &source, double movieDuration);
    void reduceBuffer(const TQAudioSampleBuffer &buffer);
    void postFinished();

    const double myStartTime;
    double myDuration;
    std::atomic<bool> myIsDoneSampling{false};
    std::atomic<bool> myDidPostIsFinished{false};
    std::atomic<bool> myAbort{false};
    std::atomic<int> myLoudest{0};
    mutable std::atomic<int> myTypicalLoudValue{-1};   // once sampling is done
    std::weak_ptr<Operation> myOperation;   // the queue holds it, and it holds the grapher
    std::unique_ptr<TQAudioSampleBuffer> myRecycled;   // the sampler's thread only

    mutable std::mutex myAudioDataMutex;
    QByteArray myAudioData;
};

} // namespace tq
