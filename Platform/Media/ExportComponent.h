#pragma once
// Movie export components: a registry of exporters of type 'spit' (a container with its video and
// sound encoders on FFmpeg), each with settings kept as an atom container, and the export from
// procedures: the component pulls frames by time from a video data procedure, sound from a sound
// source, and reports progress to a progress procedure that may cancel.
#include "Platform/Media/AtomContainer.h"
#include "Platform/Media/ExportSettings.h"
#include "Platform/Media/MediaTime.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tq {

constexpr FourCharCode kMovieExportComponentType = fourCharCode("spit");
constexpr uint32_t kComponentCanExportFromProcedures = 0x8000;
constexpr uint32_t kComponentHasSettingsDialog = 0x20;            // bit 5
constexpr uint32_t kComponentIsThreadSafe = 1u << 28;             // bit 28
constexpr uint32_t kComponentIsMissing = 0x20000000;

// The threads an export's video encoder gets: the machine's, up to 12. Encoder threads beyond
// that cost a frame's memory each for little speed (x264 keeps one picture per frame thread): a
// 1080p export stays within a gigabyte on any machine.
int videoEncoderThreadCount();

// Type, subtype, manufacturer, flags, flags mask. In memory in host order; stored in templates
// and defaults as 20 big-endian bytes.
struct ComponentDescription {
    FourCharCode type = 0;
    FourCharCode subtype = 0;
    FourCharCode manufacturer = 0;
    uint32_t flags = 0;
    uint32_t flagsMask = 0;

    QByteArray toBigEndianBytes() const;
    static std::optional<ComponentDescription> fromBigEndianBytes(const QByteArray &bytes);
    QByteArray toHostBytes() const;
    static std::optional<ComponentDescription> fromHostBytes(const QByteArray &bytes);
    // A lookup description matches when its non-zero codes are equal and the flags agree under
    // its mask.
    bool matches(const ComponentDescription &component) const;
    friend bool operator==(const ComponentDescription &, const ComponentDescription &) = default;
};

// What an exporter writes and which choices its settings offer.
struct ExportComponentInfo {
    ComponentDescription description;   // flagsMask unused
    QString name;
    QString information;
    QString muxer;                      // FFmpeg muxer name
    QStringList fileExtensions;         // the first is the default
    QList<FourCharCode> videoCodecs;    // first is the default; empty: sound only
    QList<FourCharCode> soundFormats;   // first is the default
    ExportSettings defaults;
    // A component whose flags claim thread safety but that runs only on the main thread: its
    // export answers -2098 on any other thread.
    bool refusesOtherThreads = false;
};

// The byte order of the 32-bit pixels handed over: a, r, g, b as described to the movie
// framework, or r, g, b, a as the canvas reads frames back (no swizzle on the way).
enum class ExportPixelLayout { ARGB, RGBA };

// Frames handed to the component: 'raw ' pixels of depth 32 in the layout's byte order.
struct ExportImageDescription {
    FourCharCode codecType = fourCharCode("raw ");
    FourCharCode vendor = fourCharCode("appl");
    uint32_t spatialQuality = 0x400;
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    int64_t dataSize = 0;
    int depth = 32;
    ExportPixelLayout layout = ExportPixelLayout::ARGB;
};

// The exact rate an export times its frames by (29.97 fps is 30000/1001, 24, 30, 48, 60 and 120
// likewise; whole rates as they are; others the nearest small fraction), and the time it asks
// the video source for: frame i at i × den ÷ num seconds, rounded to the source's time scale.
// Whoever renders frames ahead predicts the next request with the same numbers.
struct ExportFrameRate {
    int64_t num = 30;
    int64_t den = 1;

    static ExportFrameRate forFramesPerSecond(double fps);
    int64_t requestTime(int64_t index, int64_t timeScale) const { return (2 * index * den * timeScale + num) / (2 * num); }
    // The frame whose request time lies nearest to `time`.
    int64_t frameIndexAt(int64_t time, int64_t timeScale) const;
    // Frames that start before the end of `duration`.
    int64_t frameCount(const MediaTime &duration) const;
    // The exact time (seconds) of the frame asked for at `time`; a time off this rate's grid as
    // it stands. A source needs it: a request rounded to its scale can lie before the frame's start.
    double frameSecondsAt(int64_t time, int64_t timeScale) const;
};

// The get-data record of the video data procedure.
struct ExportFrameRequest {
    int32_t sourceTimeScale = 600;      // in
    int64_t requestedTime = 0;          // in, in sourceTimeScale units
    ExportFrameRate frameRate{0, 0};    // in: the rate of the frames asked for (0/0: not told)
    int64_t actualTime = 0;             // out
    const uint8_t *data = nullptr;      // out: rows of the described frame
    int64_t dataSize = 0;               // out
    const ExportImageDescription *description = nullptr;   // out
    FourCharCode descriptionType = 0;   // out: 'vide'
    int32_t descriptionSeed = 0;        // out
    int32_t actualSampleCount = 0;      // out
    int32_t durationPerSample = 0;      // out
    int32_t sampleFlags = 0;            // out

    // The exact time of the frame asked for: by the frame rate when told, else the requested time.
    double requestedSeconds() const;
};


// Properties a video property procedure is asked: 'dura' (value: MediaTime), 'ucfg' (value: one
// byte, true to use the configured settings), 'frat' (value: int32_t, frames per second as 16.16
// fixed; asked only when the settings leave the rate to the source; when it is not answered either,
// the first frame's duration per sample gives the rate). Unknown ones answer -50.
constexpr FourCharCode kVideoPropertyDuration = fourCharCode("dura");
constexpr FourCharCode kVideoPropertyUseConfiguredSettings = fourCharCode("ucfg");
constexpr FourCharCode kVideoPropertyFrameRate = fourCharCode("frat");
using ExportVideoPropertyProc = std::function<int16_t(FourCharCode property, void *value)>;
// Answers 0 with a frame, -39 when there are no more frames, -128 to cancel, or another failure.
using ExportVideoDataProc = std::function<int16_t(ExportFrameRequest &request)>;

// Progress messages, and the operation code passed with them.
enum ExportProgressMessage { ExportProgressOpen = 0, ExportProgressUpdate = 1, ExportProgressClose = 2 };
constexpr FourCharCode kExportProgressOperation = fourCharCode("expo");
// percentDone is 16.16 fixed (0x10000 = done); a non-zero answer cancels the export.
using ExportProgressProc = std::function<int16_t(int message, FourCharCode operation, int32_t percentDone)>;

// Sound pulled by the component: interleaved float samples at the source's own rate.
class ExportSoundSource {
public:
    virtual ~ExportSoundSource() = default;
    virtual int sampleRate() const = 0;
    virtual int channelCount() const = 0;
    virtual MediaTime duration() const = 0;
    // Fills frameCount frames starting at startFrame (silence past the end). A failure answers
    // false with the error (its result code and what went wrong).
    [[nodiscard]] virtual bool readSound(int64_t startFrame, int frameCount, float *interleaved, Error *error) = 0;
};

class ExportComponent {
public:
    explicit ExportComponent(const ExportComponentInfo &info);
    ~ExportComponent();
    ExportComponent(const ExportComponent &) = delete;
    ExportComponent &operator=(const ExportComponent &) = delete;

    const ExportComponentInfo &info() const { return myInfo; }
    const ComponentDescription &description() const { return myInfo.description; }
    bool hasSettingsDialog() const { return myInfo.description.flags & kComponentHasSettingsDialog; }
    bool isThreadSafe() const { return myInfo.description.flags & kComponentIsThreadSafe; }

    // Settings as an atom container; settings that cannot be read for this component (atoms of
    // the wrong size, unknown codecs) are refused with -50 and an error text, the old ones kept.
    AtomContainer settingsAsAtomContainer() const;
    // Answer the result code; the error, when asked for, carries the same code and the reason.
    [[nodiscard]] int16_t setSettingsFromAtomContainer(const AtomContainer &settings, Error *error = nullptr);
    [[nodiscard]] int16_t setSettingsFromBytes(const QByteArray &bytes, Error *error = nullptr);
    const ExportSettings &settings() const { return mySettings; }

    // Component properties; class 'spit', property 'hrau' (one byte) is high-resolution audio.
    [[nodiscard]] int16_t setProperty(FourCharCode propertyClass, FourCharCode property, const QByteArray &value);
    bool highResolutionAudio() const { return myHighResolutionAudio; }

    void setProgressProc(ExportProgressProc proc) { myProgressProc = std::move(proc); }
    // Answer the result code; a refused source (-50) is told in the error, when asked for.
    [[nodiscard]] int16_t addVideoDataSource(int32_t timeScale, ExportVideoPropertyProc propertyProc, ExportVideoDataProc dataProc,
                               Error *error = nullptr);
    [[nodiscard]] int16_t addSoundDataSource(std::shared_ptr<ExportSoundSource> source, Error *error = nullptr);
    void removeDataSources();

    // Writes the file. A cancelled or failed export still finalises what was written so far.
    // Answers 0, -128 when cancelled, -2098 when a component that is not thread-safe is asked to
    // run off the main thread, -50 for missing sources, or the failure of a source or encoder.
    // The procedures and the sound source are called on the calling thread only; video is
    // encoded on a thread of the export's own while the next frame is asked for.
    [[nodiscard]] int16_t exportFromProceduresToFile(const QString &path);
    // The failure of the last export (its result code and reason); null after a success.
    const Error &lastError() const { return myLastError; }

    // The settings dialog (components with the settings-dialog flag), shown through the runner
    // the kit registers; answers whether the user accepted. Settings are changed only on
    // acceptance; without a registered dialog the answer is NO.
    bool runSettingsDialog(QWidget *parent = nullptr);

private:
    friend class ExportSession;
    ExportComponentInfo myInfo;
    ExportSettings mySettings;
    bool myHighResolutionAudio = false;
    ExportProgressProc myProgressProc;
    int32_t myVideoTimeScale = 0;
    ExportVideoPropertyProc myVideoPropertyProc;
    ExportVideoDataProc myVideoDataProc;
    std::shared_ptr<ExportSoundSource> mySoundSource;
    Error myLastError;
};

// Whether the encoder of `codec` takes pictures of this size; else the error names its limit
// ("8192 × 64 is larger than the encoder allows (at most 8190 pixels a side).").
[[nodiscard]] bool canEncodePictureSize(FourCharCode codec, int width, int height, Error *error = nullptr);

// The registry of export components: the ten kinds the exporter offers, plus any registered.
namespace ExportComponentRegistry {
std::vector<ExportComponentInfo> components();
std::vector<ExportComponentInfo> find(const ComponentDescription &lookFor);
// The first component that matches, opened; none when nothing matches.
std::unique_ptr<ExportComponent> open(const ComponentDescription &lookFor);
void registerComponent(const ExportComponentInfo &info);
// Shows a component's settings dialog over the settings it has; answers the accepted settings, or
// none when the user cancels. The media layer has no widgets: the kit registers its dialog here
// when it is loaded.
using SettingsDialogRunner =
    std::function<std::optional<ExportSettings>(const ExportComponentInfo &, const ExportSettings &, QWidget *parent)>;
void setSettingsDialogRunner(SettingsDialogRunner runner);
// The default: 'spit' 'mpg4' 'appl', can export from procedures.
ComponentDescription defaultDescription();
} // namespace ExportComponentRegistry

} // namespace tq
