#pragma once
// The exporter's canvas: composes the scene for the movie being written. It renders in the
// working colour space (never the screen's profile), keeps the export's progress and cancel
// state, and tells its delegate on the main thread when an export has ended in any way.
//
// One export: the chosen component is configured from its settings and the scene
// (TQExportGeometry), the movie is written from procedures into a private folder beside the
// destination (TQExportDestination), then flattened with the scene's chapters and renamed
// over the destination (TQExportSound.cpp). Frames are always rendered on the main thread
// (TQExportFrameDelivery.cpp): a thread-safe component runs on an export thread and asks for
// them through TQExportFrameExchange; any other runs on the main thread, which then watches
// only for Escape.
#include "Classes/canvas/TQCanvas.h"
#include "Classes/exporter/TQExportChoice.h"
#include "Classes/exporter/TQExportDestination.h"
#include "Classes/exporter/TQExportFrameExchange.h"
#include "Classes/exporter/TQExportGeometry.h"

#include "Platform/Media/Remux.h"

#include <QImage>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tq {

class Composition;
class TQExportCanvas;

// The scene's chapters (in order of their start) as the written movie holds them: a movie's
// chapters cover it from its start, so a span before the first marker is a chapter of its own
// without a title.
std::vector<Chapter> movieChapterList(std::vector<Chapter> markers);

// How the last export ended.
enum class TQExportOutcome { None, Written, Cancelled, Failed };

class TQExportCanvasDelegate {
public:
    virtual ~TQExportCanvasDelegate() = default;
    // Written, failed or cancelled: the export is over and the file finalised.
    virtual void canvasDidFinishExporting(TQExportCanvas *canvas) = 0;
    // Something the user should know of an export that goes on (a rate that was replaced).
    virtual void canvasWarns(TQExportCanvas *, const QString &message) { Q_UNUSED(message) }
    // The window the save panel is a sheet on; none: the panel is application-modal.
    virtual QWidget *windowForSheet() const { return nullptr; }
    // Progress of a long movie operation after the export (flattening), from 0 to 1; false stops it.
    virtual bool canvasShouldContinueOperation(TQExportCanvas *, const QString &operation, double fraction)
    {
        Q_UNUSED(operation)
        Q_UNUSED(fraction)
        return true;
    }
};

class TQExportCanvas : public TQCanvas {
    Q_OBJECT
public:
    // Export times are counted in 1/600 s.
    static constexpr int kTimeScale = 600;
    // A main-thread export starts this long after it was configured, so the window can redraw.
    static constexpr int kMainThreadStartDelayMilliseconds = 200;
    // Requests within this share of a frame of the end show the end; later ones get no frame.
    static constexpr double kEndToleranceFrames = 0.2;
    // Between two frames rendered for an export thread the main thread takes its events.
    static constexpr int kRenderPauseMilliseconds = 1;
    // The longest wait for the scene's movies to open before the first frame.
    static constexpr int kMovieLoadWaitMilliseconds = 30000;
    // Writing the flattened movie: a busy destination is tried this often, this far apart.
    static constexpr int kMaxFlattenWrites = 10;
    static constexpr int kBusyRetryMilliseconds = 500;

    explicit TQExportCanvas(const Rect &frame = Rect(), QWidget *parent = nullptr);
    // A running export is cancelled and its thread ended; the private folder goes.
    ~TQExportCanvas() override;

    bool shouldUseDisplayColorSpace() const override { return false; }
    // Every drawing shows the scene exactly at its time: movie clips decode the frame for it.
    bool wantsExactFrames() const override { return true; }
    // Exported frames have the scene's own pixels, whatever screen the process runs on.
    double drawingPixelRatio() const override { return 1.0; }

    TQExportCanvasDelegate *exportDelegate() const { return myExportDelegate; }
    void setExportDelegate(TQExportCanvasDelegate *delegate) { myExportDelegate = delegate; }
    // The document file: never a destination.
    void setDocumentPath(const QString &path) { myDocumentPath = path; }
    const QString &documentPath() const { return myDocumentPath; }

    int timeScale() const { return kTimeScale; }
    // 0 to 1; written by the export, read by the progress window's timer.
    float exportProgress() const { return myExportProgress.load(); }
    void setExportProgress(float progress) { myExportProgress.store(progress); }
    bool isCancellingExport() const { return myCancelExport.load(); }
    // From the configuration to the end told to the delegate.
    bool isExporting() const { return myIsExporting; }
    bool usesThreadedExport() const { return myUseThreadedExport; }
    TQExportOutcome exportOutcome() const { return myOutcome; }
    // Why the last export failed, or why its movie could not be flattened; null otherwise.
    const Error &exportError() const { return myExportError; }
    const TQExportGeometry &exportGeometry() const { return myGeometry; }
    // Frames rendered ahead for the export thread and never handed over (last export).
    int64_t framesRenderedNotTaken() const { return myFramesRenderedNotTaken; }
    // The wait for one frame on the export thread (tests shorten it).
    void setFrameWaitSeconds(double seconds) { myFrameWaitSeconds = seconds; }
    // Tests hold the main thread's rendering back to make an export thread wait.
    void setRenderingSuspended(bool suspended) { myRenderingSuspended = suspended; }
    // What writes the movie with its chapters (remuxMovieWithChapters); tests make it busy.
    using FlattenWriter = std::function<int16_t(const QString &source, const QString &destination, const std::vector<Chapter> &chapters,
                                                Error *error, const RemuxProgress &progress)>;
    void setFlattenWriter(FlattenWriter writer) { myFlattenWriter = std::move(writer); }

    // Starts an export: asks where to write the movie and with which settings (the save panel,
    // TQExportSavePanel.cpp). Returns at once; the end is told to the delegate.
    void exportToQTMovie();
    // Configures the chosen component from its settings and runs the export to the choice's
    // destination; the panel's end and the tests call it. Returns at once; a choice that
    // cannot be exported ends at once (told to the delegate on the next turn) with the error.
    void exportQTMovieToURL(const TQExportChoice &choice);
    // What a stopped export leaves. The user's Stop keeps the movie written so far, flattened
    // with its chapters, where no file stood at the destination (a file that stood there stays
    // as it was); a stopping signal keeps nothing.
    enum class StopKeeps { WrittenMovie, Nothing };
    // Cancels a running export; the delegate hears of its end once the file is finalised.
    void stopExportingToQTMovie(StopKeeps keeps = StopKeeps::WrittenMovie);

    // The in-memory movie holding the scene's mixed sound (TQExportSound.cpp); made again on
    // each call. The export takes its sound from it. Fails, naming the clip, when a clip's sound
    // cannot be put in it as the scene plays it.
    [[nodiscard]] bool prepareSoundMovie(Error *error = nullptr);
    Composition *soundMovie() const { return mySoundMovie.get(); }

    // The frame last rendered for the movie (top row first); null before the first one. The
    // progress window shows it instead of rendering the scene again.
    QImage lastDeliveredFrame() const { return myLastDeliveredFrame; }

    // The procedures the component calls (TQExportFrameDelivery.cpp).
    [[nodiscard]] int16_t exportFrame(ExportFrameRequest &request);
    [[nodiscard]] int16_t videoProperty(FourCharCode property, void *value) const;
    [[nodiscard]] int16_t exportProgressChanged(int message, int32_t percentDone);

protected:
    void setLastDeliveredFrame(QImage frame) { myLastDeliveredFrame = std::move(frame); }

private:
    // Configuration (TQExportCanvas.cpp).
    [[nodiscard]] bool configureExport(const TQExportChoice &choice, Error *error);
    QStringList filesInUse() const;
    [[nodiscard]] bool waitForMoviesToLoad(Error *error);
    // Every media file a graphic shows is there and readable; else the error names the first
    // that is not.
    [[nodiscard]] bool checkMediaFiles(Error *error);
    // A clip whose movie ends before the clip does shows its last frame to the clip's end: the
    // export goes on and says so, naming the clip and the times.
    void warnOfShortenedClips();
    void startExport();
    void runExportThread();
    void mainThreadExport();
    void exportThreadEnded(int16_t result);
    void finishExport(int16_t result);
    void exportMovieFinished();
    void failAtOnce(const Error &error);
    void warn(const QString &message);

    // Frame delivery (TQExportFrameDelivery.cpp).
    struct FrameTime {
        double seconds = 0;
        int64_t actualTime = 0;
    };
    std::optional<FrameTime> frameTimeFor(const ExportFrameRequest &request) const;
    void answerFrame(ExportFrameRequest &request, const FrameTime &time, const uint8_t *data) const;
    [[nodiscard]] int16_t threadExportFrame(ExportFrameRequest &request);
    [[nodiscard]] int16_t mainThreadExportFrame(ExportFrameRequest &request);
    void scheduleRendering();
    void sampleFrames();
    QImage sampleDataAtTime(double seconds);
    // Takes the events for up to that long (the clicks and keys go nowhere); whether Escape was
    // among them.
    bool takeEscapeFromEvents(int milliseconds);
    [[nodiscard]] int16_t frameFailure(double seconds);

    // Sound, chapters and flattening (TQExportSound.cpp).
    // Copies the written movie with the chapters and puts it at the destination. When the
    // chapters cannot be added, the movie as written takes its place and `warning` says so.
    // False when no movie could be put in place: the destination is then as it was. After a
    // stop (`afterStop`) the stop itself does not end the flattening.
    [[nodiscard]] bool flattenWrittenMovie(Error *error, Error *warning, bool afterStop = false);
    // The stopped export's movie so far, flattened, at a destination where no file stands.
    void keepMovieWrittenBeforeStop();
    void deleteTempFiles();

    TQExportCanvasDelegate *myExportDelegate = nullptr;
    QString myDocumentPath;
    std::atomic<float> myExportProgress{0};
    std::atomic<bool> myCancelExport{false};
    std::atomic<bool> myTimedOut{false};
    StopKeeps myStopKeeps = StopKeeps::WrittenMovie;   // main thread only
    QImage myLastDeliveredFrame;

    bool myIsExporting = false;
    bool myUseThreadedExport = false;
    TQExportOutcome myOutcome = TQExportOutcome::None;
    Error myExportError;
    Error myFrameError;                      // a frame that could not be rendered
    std::unique_ptr<Composition> mySoundMovie;
    std::unique_ptr<ExportComponent> myExportComponent;
    std::optional<TQExportDestination> myDestination;
    std::vector<Chapter> myChapters;
    TQExportGeometry myGeometry;
    ExportFrameRate myFrameRate;
    ExportImageDescription myOutputImageDescription;
    std::unique_ptr<TQExportFrameExchange> myExchange;
    std::atomic<bool> myRenderScheduled{false};
    bool myRenderingSuspended = false;
    double myFrameWaitSeconds = TQExportFrameExchange::kDefaultFrameWaitSeconds;
    int64_t myFramesRenderedNotTaken = 0;
    std::thread myExportThread;
    FlattenWriter myFlattenWriter;

    // Buffers of the export thread (the frame handed over stays alive while the component
    // reads it) and of the main thread; each with its letterbox buffer, made on first need.
    QImage myLastSampleData;
    std::vector<uint8_t> myThreadLetterbox;
    QImage myFrameData;
    std::vector<uint8_t> myFullFrameData;
};

} // namespace tq
