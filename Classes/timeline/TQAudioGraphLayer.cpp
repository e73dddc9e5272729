#include "Classes/timeline/TQAudioGraphLayer.h"

#include "Classes/preview/TQAudioGrapher.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Media/Movie.h"

#include <QHash>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tq {

// One grapher per movie file, aborted when the last clip lets go of it.
struct TQAudioGraphLayer::SharedGrapher {
    std::weak_ptr<const Movie> movie;
    std::shared_ptr<TQAudioGrapher> grapher;
    ~SharedGrapher()
    {
        if (grapher)
            grapher->abort();
    }
};

namespace {

// Main thread: the graphers by movie; an entry counts only while its movie is the same.
std::shared_ptr<TQAudioGraphLayer::SharedGrapher> sharedGrapherForMovie(const std::shared_ptr<const Movie> &movie)
{
    static QHash<const Movie *, std::weak_ptr<TQAudioGraphLayer::SharedGrapher>> graphers;
    if (!movie)
        return nullptr;
    if (auto shared = graphers.value(movie.get()).lock(); shared && shared->movie.lock() == movie)
        return shared;
    auto shared = std::make_shared<TQAudioGraphLayer::SharedGrapher>();
    shared->movie = movie;
    // A movie longer than the span usually asked is graphed to its end all the same.
    const double duration = std::max(kTQAudioGraphDuration, movie->duration().seconds());
    shared->grapher = TQAudioGrapher::create(*movie, kTQAudioGraphStartTime, duration);
    if (!shared->grapher)
        return nullptr;   // too short to graph
    for (auto it = graphers.begin(); it != graphers.end();)
        it = it->expired() ? graphers.erase(it) : std::next(it);
    graphers.insert(movie.get(), shared);
    return shared;
}

// What one tile draws from: the grapher and the mapping of x to time, taken on the main thread.
class AudioGraphDrawing : public TileDrawing {
public:
    std::shared_ptr<TQAudioGrapher> grapher;
    double height = 0, secondsPerPoint = 1, startTime = 0;
    void draw(QPainter &painter) const override
    {
        // A point wider on either side: the outline's closing edges fall outside the tile, so
        // that neighbouring tiles join without a seam.
        const QRectF clip = painter.clipBoundingRect().adjusted(-1, 0, 1, 0);
        const QPainterPath path = audioGraphPath(*grapher, Rect(clip.x(), clip.y(), clip.width(), clip.height()), height, secondsPerPoint, startTime);
        if (!path.isEmpty())
            painter.fillPath(path, Qt::black);
    }
};

} // namespace

QPainterPath audioGraphPath(const TQAudioGrapher &grapher, const Rect &rect, double height, double secondsPerPoint, double startTime)
{
    if (rect.isEmpty())
        return {};
    const double t0 = rect.minX() * secondsPerPoint + startTime, t1 = rect.maxX() * secondsPerPoint + startTime;
    if (!(t1 - t0 >= kTQAudioGraphTimeTolerance))
        return {};
    // By how loud the sound mostly is: one click in an hour would keep the rest flat.
    const int loud = grapher.typicalLoudValue();
    const double gain = loud > 0 ? std::clamp(kTQAudioGraphLoudestLevel * 255 / loud, 1.0, kTQAudioGraphGreatestGain) : 1;
    auto segments = unsigned(std::trunc(kTQAudioGraphSegmentsPerPoint * rect.width()));
    double from = t0, duration = t1 - t0, x = rect.minX(), width = rect.width();
    if ((t1 - t0) * kEnvelopeValuesPerSecond < segments) {
        // Zoomed in beyond a value a segment (a tile may then cover less than one value, which
        // would draw nothing): the whole values the rectangle meets, one segment each.
        // One value more than the rectangle meets: the outline's last line, down to the bottom,
        // then lies beyond its right edge, where the next tile's outline goes on level instead.
        const double first = std::floor(t0 * kEnvelopeValuesPerSecond);
        segments = unsigned(std::max(std::ceil(t1 * kEnvelopeValuesPerSecond) - first, 1.0)) + 1;
        from = first / kEnvelopeValuesPerSecond;
        duration = double(segments) / kEnvelopeValuesPerSecond;   // exactly a value a segment
        x = (from - startTime) / secondsPerPoint;
        width = duration / secondsPerPoint;
    }
    QTransform transform;
    transform.translate(x, kTQAudioGraphVerticalInset);
    transform.scale(width, (height - 2 * kTQAudioGraphVerticalInset) * gain);
    return grapher.path(from, duration, segments, &transform, 1 / gain);   // louder moments reach the top
}

TQAudioGraphLayer::TQAudioGraphLayer() { setNeedsDisplayOnBoundsChange(true); }

TQAudioGraphLayer::~TQAudioGraphLayer()
{
    std::lock_guard lock(myGrapherLock);
    myGrapher.reset();   // the last holder aborts it; the observation ends with this object
}

void TQAudioGraphLayer::setMovie(std::shared_ptr<const Movie> movie)
{
    if (movie == this->movie())
        return;
    // The new grapher first, so that a file shown before and after keeps its envelope.
    std::shared_ptr<SharedGrapher> grapher = sharedGrapherForMovie(movie);
    TQMovieVisualizer::setMovie(movie);
    setSharedGrapher(std::move(grapher));
}

std::shared_ptr<TQAudioGrapher> TQAudioGraphLayer::audioGrapher() const
{
    std::lock_guard lock(myGrapherLock);
    return myGrapher ? myGrapher->grapher : nullptr;
}

bool TQAudioGraphLayer::hasPicture() const
{
    const std::shared_ptr<const Movie> m = movie();
    return m && m->hasAudio();
}

void TQAudioGraphLayer::setSharedGrapher(std::shared_ptr<SharedGrapher> grapher)
{
    std::shared_ptr<SharedGrapher> old;
    {
        std::lock_guard lock(myGrapherLock);
        if (grapher == myGrapher)
            return;
        old = std::move(myGrapher);
        myGrapher = grapher;
    }
    if (old)
        NotificationCenter::defaultCenter().removeObserver(this, kAudioGrapherDidFinishNotification, old->grapher.get());
    old.reset();   // the last holder aborts it
    if (grapher)
        NotificationCenter::defaultCenter().addObserver(kAudioGrapherDidFinishNotification, grapher->grapher.get(),
                                                        [this](const Notification &) { update(); }, this);
    setNeedsDisplay();
}

void TQAudioGraphLayer::update()
{
    if (movie())
        setNeedsDisplay();
}

void TQAudioGraphLayer::setStartTime(double seconds)
{
    if (std::abs(seconds - startTime()) <= kTQAudioGraphTimeTolerance)
        return;
    TQMovieVisualizer::setStartTime(seconds);
    setNeedsDisplay();
}

void TQAudioGraphLayer::setMovieDuration(double seconds)
{
    if (std::abs(seconds - movieDuration()) <= kTQAudioGraphTimeTolerance)
        return;
    TQMovieVisualizer::setMovieDuration(seconds);
    setNeedsDisplay();
}

void TQAudioGraphLayer::setSecondsPerPoint(double seconds)
{
    if (seconds == secondsPerPoint())
        return;
    TQMovieVisualizer::setSecondsPerPoint(seconds);
    setNeedsDisplay();   // x maps to other times
}

QPainterPath TQAudioGraphLayer::pathInRect(const Rect &rect) const
{
    const std::shared_ptr<TQAudioGrapher> grapher = audioGrapher();
    return grapher ? audioGraphPath(*grapher, rect, bounds().height(), secondsPerPoint(), startTime()) : QPainterPath();
}

std::shared_ptr<const TileDrawing> TQAudioGraphLayer::makeTileDrawing() const
{
    std::shared_ptr<TQAudioGrapher> grapher = audioGrapher();
    if (!grapher)
        return nullptr;
    auto drawing = std::make_shared<AudioGraphDrawing>();
    drawing->grapher = std::move(grapher);
    drawing->height = bounds().height();
    drawing->secondsPerPoint = secondsPerPoint();
    drawing->startTime = startTime();
    return drawing;
}

} // namespace tq
