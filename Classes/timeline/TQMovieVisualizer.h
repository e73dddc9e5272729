#pragma once
// The base of the pictures of a clip's medium inside its body (film strip, waveform): it knows
// the movie (by URL, and opened where a subclass needs it), the span of the movie that the clip
// shows (start time and duration in movie seconds) and the timeline's scale, and converts
// between x positions in the layer and movie times.
//
// An opened movie is shared by every visualizer of the same file (main thread), so fifty clips
// of one file open it once.
#include "Classes/timeline/TQTiledLayer.h"

#include <QUrl>
#include <memory>
#include <mutex>

namespace tq {

class Movie;

class TQMovieVisualizer : public TQTiledLayer {
    Q_OBJECT
public:
    ~TQMovieVisualizer() override;

    const QUrl &movieURL() const { return myMovieURL; }
    // An equal URL does nothing; otherwise the movie is opened (aliases resolved; shared with
    // the other visualizers of that file) and handed to setMovie (null when it does not open).
    virtual void setMovieURL(const QUrl &url);
    // The opened movie, read and written under the visualizer's lock.
    std::shared_ptr<const Movie> movie() const;
    // Stores the movie and takes its duration when it has one; then update().
    virtual void setMovie(std::shared_ptr<const Movie> movie);
    // A hook for subclasses, sent when the movie changed.
    virtual void update() {}

    double secondsPerPoint() const { return mySecondsPerPoint; }
    virtual void setSecondsPerPoint(double seconds) { mySecondsPerPoint = seconds; }
    double movieDuration() const { return myMovieDuration; }
    virtual void setMovieDuration(double seconds) { myMovieDuration = seconds; }
    double startTime() const { return myStartTime; }
    virtual void setStartTime(double seconds) { myStartTime = seconds; }

    // x × secondsPerPoint + startTime, and back.
    double timeForX(double x) const { return x * mySecondsPerPoint + myStartTime; }
    double xForTime(double seconds) const { return (seconds - myStartTime) / mySecondsPerPoint; }

    virtual QString visualizerKind() const = 0;
    // Whether the medium has what the layer pictures (a waveform: sound); a clip gives room
    // only to pictures that show something.
    virtual bool hasPicture() const { return true; }

    // The opened movie of a URL, shared while anyone holds it; null when it does not open.
    static std::shared_ptr<const Movie> sharedMovieForURL(const QUrl &url);

protected:
    void storeMovieURL(const QUrl &url) { myMovieURL = url; }

private:
    QUrl myMovieURL;
    mutable std::mutex myMovieLock;
    std::shared_ptr<const Movie> myMovie;
    double mySecondsPerPoint = 1;
    double myMovieDuration = 0;
    double myStartTime = 0;
};

} // namespace tq
