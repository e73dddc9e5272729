#pragma once
// A movie opened from a file, a file URL or bytes in memory: its attributes, its tracks, its frame
// at any time and size, and its sound. PDF files open as movies of their pages: page i (from 0)
// shows from i to i + 1 seconds, so a PDF of n pages lasts n seconds at 1 frame a second.
//
// A Movie is used from one thread at a time. copy() opens a decoder of its own on the same
// source, for use elsewhere. An asynchronously opened movie reports its progress through its
// load state and didLoad(), delivered on the main thread; it must be destroyed there.
#include "Platform/Media/MediaError.h"
#include "Platform/Media/MediaSource.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/SoundExtraction.h"
#include "Platform/Media/VideoFrame.h"

#include <QList>
#include <QObject>
#include <QSizeF>

#include <memory>
#include <optional>

namespace tq {

// The movie framework's load states; Loaded (2000) is the threshold callers test against.
enum class MovieLoadState : int {
    Error = -1,
    Loading = 1000,
    Loaded = 2000,
    Playable = 10000,
    Complete = 100000,
};

enum class MovieTrackKind { Video, Sound, Text, Data, Other };

struct MovieTrack {
    int index = 0;
    MovieTrackKind kind = MovieTrackKind::Other;
    QString codecName;
    double duration = 0; // seconds, 0 when the file does not say
    // The track's own time scale, where its range starts in the movie (seconds; a track that
    // begins later than the movie's first sample) and its volume (1 is full; containers we read
    // keep none, so every track plays at full volume).
    int32_t timeScale = 600;
    double rangeStart = 0;
    float volume = 1.0f;
    QSize pixelSize;     // video: coded size
    double frameRate = 0;     // video: frames a second, the average of a variable-rate stream
    int64_t frameCount = 0;   // video: frames in the track
    bool frameCountIsEstimate = false; // the container has no count: duration × nominal rate
    bool isInterlaced = false; // video: two fields per frame
    int sampleRate = 0;  // sound
    int channels = 0;
    bool isCoverArt = false; // a still picture attached to a sound file: not video
    bool isEncrypted = false;
    QString language;
};

namespace media { class MovieBackend; struct LoadJob; struct MovieInfo; }
class FrameLookahead;

class Movie : public QObject {
    Q_OBJECT
public:
    ~Movie() override;

    // Null with the error (its description naming the file; -43 for a file that is not there,
    // -2010 for one that cannot be read as a movie) on failure.
    static std::unique_ptr<Movie> open(const MediaSource &source, Error *error = nullptr);
    static std::unique_ptr<Movie> openFile(const QString &path, Error *error = nullptr);
    static std::unique_ptr<Movie> openUrl(const QUrl &url, Error *error = nullptr);
    static std::unique_ptr<Movie> openData(const QByteArray &bytes, const QString &name, Error *error = nullptr);
    // Returns at once with the load state Loading; the file is opened on a worker thread.
    static std::unique_ptr<Movie> openAsync(const MediaSource &source);

    // A new movie on the same source with a decoder of its own (opened synchronously).
    std::unique_ptr<Movie> copy(Error *error = nullptr) const;

    MovieLoadState loadState() const { return myLoadState; }
    bool isLoaded() const { return int(myLoadState) >= int(MovieLoadState::Loaded); }
    // Why an asynchronous open failed (null otherwise).
    const Error &error() const { return myError; }
    const MediaSource &source() const { return mySource; }
    bool isPdf() const;

    // Attributes (empty until loaded).
    MediaTime duration() const;
    int32_t timeScale() const;
    QSizeF naturalSize() const; // sample aspect ratio and rotation applied
    bool hasVideo() const;
    bool hasAudio() const;
    const QList<MovieTrack> &tracks() const;
    // Of the main video track. The rate is frames a second (0 when unknown), for a variable-rate
    // stream its frames over its duration; the count is the container's, else duration × rate
    // and then marked as an estimate.
    double frameRate() const;
    int64_t frameCount() const;
    bool frameCountIsEstimate() const;
    // Whether one of the video tracks shows two fields per frame.
    bool isInterlaced() const;
    bool isEncrypted() const;
    MediaTime posterTime() const;

    // The frame showing at the time, at the size (an empty size means the natural size), with the
    // reason on failure (-2010). Past the end the last frame shows.
    std::optional<VideoFrame> frameImageAtTime(MediaTime time, QSize size, Error *error = nullptr);
    std::optional<VideoFrame> frameImageAtTime(double seconds, QSize size, Error *error = nullptr);
    std::optional<VideoFrame> posterFrame(QSize size, Error *error = nullptr);
    // A reader of exact frames walking forward (FrameLookahead.h). It reads the file this movie
    // opened for its attributes when no frame has been read from it yet, so that the file is not
    // opened a second time; frames asked of the movie afterwards open it again.
    std::unique_ptr<FrameLookahead> makeFrameLookahead();

    // Decoded sound over a range (a negative duration reads to the end); opens its own decoder.
    std::optional<SoundBuffer> extractSound(double start, double duration, int sampleRate, int channels,
                                            Error *error = nullptr) const;

signals:
    void loadStateChanged(tq::MovieLoadState state);
    // Sent once, on the main thread, when an asynchronous open has finished (loaded or failed).
    void didLoad();

private:
    explicit Movie(const MediaSource &source);
    void finishLoading(media::LoadJob &job);
    const media::MovieInfo &info() const;

    MediaSource mySource;
    MovieLoadState myLoadState = MovieLoadState::Loading;
    Error myError;
    std::unique_ptr<media::MovieBackend> myBackend;
    std::shared_ptr<media::LoadJob> myJob;
};

} // namespace tq
