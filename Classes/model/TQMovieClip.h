#pragma once
// The graphic that shows a span of a movie file on a track. For now only what the scene reads
// of it: the clip's own movie, which it owns, and the point in the movie where it begins; its
// own timing, attributes, output and playback come later.
#include "Classes/model/TQGraphic.h"
#include "Platform/Media/Movie.h"

#include <memory>

namespace tq {

class TQMovieClip : public TQGraphic {
    Q_OBJECT
public:
    TQMovieClip();
    ~TQMovieClip() override;

    // The clip's own movie, or null before one is opened.
    Movie *qtMovie() const { return myQTMovie.get(); }
    void setQtMovie(std::unique_ptr<Movie> movie);

    double movieStartTime() const;   // seconds; 0 when unset

    void willTurnIntoFault() override;

private:
    std::unique_ptr<Movie> myQTMovie;
};

} // namespace tq
