#pragma once
// The waveform of a sound clip: the envelope of the movie's sound as a filled black outline
// inside the clip body, from 2 points above its bottom to 2 points below its top. The envelope
// of the whole movie is built once per movie file in the background and shared by every clip of
// that file; each tile asks for the span it covers, two envelope columns a point, and the
// layer redraws as a whole when the envelope is complete.
#include "Classes/timeline/TQMovieVisualizer.h"

#include <QPainterPath>
#include <memory>
#include <mutex>

namespace tq {

class TQAudioGrapher;

inline const QString kTQAudioGraphVisualizerKind = QStringLiteral("audioGraph");
// New tiles fade in this fast.
inline constexpr double kTQAudioGraphFadeDuration = 0.05;
// Changes of start time or duration of this much or less are neither stored nor drawn.
inline constexpr double kTQAudioGraphTimeTolerance = 0.001;
// The span asked of the grapher: the whole movie, which it shortens to the movie's length (a
// longer movie is asked for its whole length).
inline constexpr double kTQAudioGraphStartTime = 0;
inline constexpr double kTQAudioGraphDuration = 10000;
// The outline keeps this far from the layer's bottom and top, and has this many segments a point.
inline constexpr double kTQAudioGraphVerticalInset = 2;
inline constexpr double kTQAudioGraphSegmentsPerPoint = 2;
// A quiet movie's envelope is enlarged until its typical loud moments (all but the loudest
// hundredth, TQAudioGrapher::typicalLoudValue) reach this part of the height, by no more than
// the greatest gain, so that it reads as well as a loud one; the few louder moments reach the
// top. Louder movies are drawn as they are.
inline constexpr double kTQAudioGraphLoudestLevel = 0.85;
inline constexpr double kTQAudioGraphGreatestGain = 32;

// The outline of the envelope over `rect` of a layer `height` high showing `startTime` at x = 0
// at `secondsPerPoint`, scaled to the grapher's typical loud value; empty for an empty rectangle or
// a span under 0.001 s.
QPainterPath audioGraphPath(const TQAudioGrapher &grapher, const Rect &rect, double height, double secondsPerPoint, double startTime);

class TQAudioGraphLayer : public TQMovieVisualizer {
    Q_OBJECT
public:
    TQAudioGraphLayer();
    ~TQAudioGraphLayer() override;
    static std::shared_ptr<TQAudioGraphLayer> layer() { return std::make_shared<TQAudioGraphLayer>(); }
    QString visualizerKind() const override { return kTQAudioGraphVisualizerKind; }
    double fadeDuration() const override { return kTQAudioGraphFadeDuration; }

    // A new movie gets the grapher of its file (made when it has none yet) before the old one
    // is let go; the last clip to let go of a grapher aborts it.
    void setMovie(std::shared_ptr<const Movie> movie) override;
    std::shared_ptr<TQAudioGrapher> audioGrapher() const;
    // Whether its movie has sound.
    bool hasPicture() const override;
    void update() override;
    void setStartTime(double seconds) override;
    void setMovieDuration(double seconds) override;
    void setSecondsPerPoint(double seconds) override;

    // The outline over a rectangle in layer coordinates; empty without a grapher.
    QPainterPath pathInRect(const Rect &rect) const;

    // The grapher shared by the clips of a movie (tests and benchmarks look at it).
    struct SharedGrapher;

protected:
    std::shared_ptr<const TileDrawing> makeTileDrawing() const override;

private:
    void setSharedGrapher(std::shared_ptr<SharedGrapher> grapher);
    mutable std::mutex myGrapherLock;
    std::shared_ptr<SharedGrapher> myGrapher;
};

} // namespace tq
