#include "Platform/Media/FrameLookahead.h"

#include "Platform/Media/VideoDecoder.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tq {

namespace {

// Requested times are summed from floats (the decoder allows as much).
constexpr double kTimeTolerance = 1e-6;
constexpr double kForever = 1e300;

struct TimedFrame {
    VideoFrame frame;
    double time = 0;
    double end = 0; // when the next frame shows
    QSize size;     // as asked for
    bool covers(double t, QSize asked) const
    {
        return !frame.isNull() && asked == size && time <= t + kTimeTolerance && t + kTimeTolerance < end;
    }
};

} // namespace

struct FrameLookahead::State {
    MediaSource source;
    std::unique_ptr<media::FormatInput> opened; // handed to the decoder, when there is one
    std::mutex lock;
    std::condition_variable wake;
    bool quit = false;
    // A request and its answer.
    bool requested = false;
    double requestTime = 0;
    QSize requestSize;
    bool answered = false;
    std::optional<VideoFrame> answer;
    QString answerError;
    // Decoded ahead: the frame after the last one handed out.
    bool wantAhead = false;
    std::thread worker;

    void run()
    {
        QString openError;
        std::unique_ptr<media::VideoDecoder> decoder =
            opened ? media::VideoDecoder::open(std::move(opened), &openError) : media::VideoDecoder::open(source, &openError);
        TimedFrame last, ahead;
        bool atEnd = false; // decoding ahead met the stream's end after `last`
        auto decodeNext = [&](const AVFrame *frame, QSize size) {
            TimedFrame out;
            if (!frame)
                return out;
            out.time = decoder->frameTime(frame);
            const double length = decoder->frameDuration(frame);
            out.end = out.time + (length > 0 ? length : 1e9);
            out.size = size;
            out.frame = decoder->convert(frame, size);
            return out;
        };
        for (;;) {
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return quit || requested || wantAhead; });
            if (quit)
                return;
            if (!requested) {
                wantAhead = false;
                const QSize size = last.size;
                guard.unlock();
                if (decoder && !atEnd) {
                    QString why;
                    const AVFrame *following = decoder->nextFrame(&why);
                    TimedFrame next = decodeNext(following, size);
                    if (!next.frame.isNull() && last.end > next.time)
                        last.end = next.time; // a frame lasts until the next one shows
                    if (!following && why.isEmpty()) {
                        // The stream ended: its last frame shows from then on, as frameAt
                        // answers, without a seek back to decode it again for every request.
                        atEnd = true;
                        last.end = kForever;
                    }
                    ahead = std::move(next);
                }
                continue;
            }
            const double t = requestTime;
            const QSize size = requestSize;
            requested = false;
            guard.unlock();

            std::optional<VideoFrame> result;
            QString why;
            if (!decoder) {
                why = openError;
            } else if (last.covers(t, size)) {
                result = last.frame;
            } else if (ahead.covers(t, size)) {
                last = std::move(ahead);
                ahead = {};
                result = last.frame;
            } else {
                // Out of order or past the frame decoded ahead: the decoder decodes on from the
                // frames it holds where that beats a seek.
                ahead = {};
                atEnd = false;
                const AVFrame *frame = decoder->frameAt(std::isfinite(t) ? t : 0, &why);
                last = decodeNext(frame, size);
                if (!last.frame.isNull())
                    result = last.frame;
                else if (frame && why.isEmpty())
                    why = source.displayName() + QStringLiteral(": cannot convert the frame at %1 s").arg(t);
            }
            guard.lock();
            answer = std::move(result);
            answerError = why;
            answered = true;
            wantAhead = answer.has_value() && ahead.frame.isNull();
            wake.notify_all();
        }
    }
};

FrameLookahead::FrameLookahead(const MediaSource &source) : FrameLookahead(source, nullptr) {}

FrameLookahead::FrameLookahead(const MediaSource &source, std::unique_ptr<media::FormatInput> opened) : myState(std::make_shared<State>())
{
    myState->source = source;
    myState->opened = std::move(opened);
    myState->worker = std::thread([state = myState.get()] { state->run(); });
}

FrameLookahead::~FrameLookahead()
{
    {
        std::lock_guard guard(myState->lock);
        myState->quit = true;
    }
    myState->wake.notify_all();
    myState->worker.join();
}

std::optional<VideoFrame> FrameLookahead::frameAt(double seconds, QSize size, QString *error)
{
    State &s = *myState;
    std::unique_lock guard(s.lock);
    s.requestTime = seconds;
    s.requestSize = size;
    s.requested = true;
    s.answered = false;
    s.wake.notify_all();
    s.wake.wait(guard, [&] { return s.answered; });
    if (!s.answer && error)
        *error = s.answerError;
    return std::move(s.answer);
}

} // namespace tq
