#pragma once
// What a kind of movie source provides to Movie: its attributes once, then frames on request.
// Internal to the media layer.
#include "Platform/Media/DecoderSupport.h"
#include "Platform/Media/Movie.h"

namespace tq::media {

struct MovieInfo {
    double durationSeconds = 0;
    int32_t timeScale = 600;
    QSizeF naturalSize;
    bool hasVideo = false;
    bool hasAudio = false;
    QList<MovieTrack> tracks;
    double frameRate = 0;
    int64_t frameCount = 0;
    bool frameCountIsEstimate = false;
    bool interlaced = false;
    bool encrypted = false;
};

class MovieBackend {
public:
    virtual ~MovieBackend() = default;
    const MovieInfo &info() const { return myInfo; }
    virtual std::optional<VideoFrame> frameAt(double seconds, QSize size, QString *error) = 0;
    virtual bool isPdf() const { return false; }
    // The container this backend opened for the attributes, while no frame has been read from
    // it (null otherwise); a later frameAt opens the source again.
    virtual std::unique_ptr<FormatInput> takeUnreadInput() { return nullptr; }

protected:
    MovieInfo myInfo;
};

// Opens the right backend for the source (PDF or container). Null with an error naming the file.
std::unique_ptr<MovieBackend> openMovieBackend(const MediaSource &source, QString *error);

// PDF pages as a movie; see Movie.h for how pages map to time.
std::unique_ptr<MovieBackend> openPdfMovie(const MediaSource &source, QString *error);

} // namespace tq::media
