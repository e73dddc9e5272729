/*
 * Keeps one list of movie exporters for the whole process, looks them up by a description whose
 * zero codes match anything, and opens the first match as a component. Lookups work on copies of
 * the list, so an opened component owns its info, settings and data sources, and later
 * registrations do not touch it. A caller opens a component, adjusts its settings and adds its
 * sources; a refused setting or source leaves the earlier one in place. The list and the dialog
 * runner are shared and guarded by one mutex, while a component has no lock of its own. The
 * frame-rate arithmetic converts between frame numbers and times rounded to a source's time scale.
 */
#include "Platform/Media/ExportComponent.h"

#include <QMutex>
#include <QtEndian>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/rational.h>
}

namespace tq {

QByteArray ComponentDescription::toBigEndianBytes() const
{
    return bigEndian32(type) + bigEndian32(subtype) + bigEndian32(manufacturer) + bigEndian32(flags) +
           bigEndian32(flagsMask);
}

std::optional<ComponentDescription> ComponentDescription::fromBigEndianBytes(const QByteArray &bytes)
{
    // Five fields of four bytes each; any other length is refused before the fixed offsets below
    // are read.
    if (bytes.size() != 20)
        return std::nullopt;
    const char *p = bytes.constData();
    return ComponentDescription{readBigEndian32(p), readBigEndian32(p + 4), readBigEndian32(p + 8),
                                readBigEndian32(p + 12), readBigEndian32(p + 16)};
}

// The bytes follow the machine's own byte order, so they can only be read back by fromHostBytes on
// a machine of the same order. Use toBigEndianBytes for anything stored.
QByteArray ComponentDescription::toHostBytes() const
{
    const uint32_t fields[5] = {type, subtype, manufacturer, flags, flagsMask};
    return QByteArray(reinterpret_cast<const char *>(fields), sizeof fields);
}

std::optional<ComponentDescription> ComponentDescription::fromHostBytes(const QByteArray &bytes)
{
    if (bytes.size() != 20)
        return std::nullopt;
    uint32_t f[5];
    // Copied rather than cast, since the byte array's data need not be aligned for 32-bit reads.
    std::memcpy(f, bytes.constData(), sizeof f);
    return ComponentDescription{f[0], f[1], f[2], f[3], f[4]};
}

// Called on the lookup description, not on the component: only this side's zero codes are
// wildcards, and only this side's mask counts. With flags and flagsMask both 0x8000, a component
// that also has the dialog or thread-safe bit still matches, because those bits are masked out on
// both sides. An all-zero description matches every component.
bool ComponentDescription::matches(const ComponentDescription &component) const
{
    return (type == 0 || type == component.type) && (subtype == 0 || subtype == component.subtype) &&
           (manufacturer == 0 || manufacturer == component.manufacturer) &&
           (component.flags & flagsMask) == (flags & flagsMask);
}

namespace {

constexpr FourCharCode kApple = fourCharCode("appl");
constexpr FourCharCode kTurbo = fourCharCode("scnr");

// The subtype is taken as an array of five characters, four plus the terminator, so a code of
// another length does not compile; short codes are padded with a space, as in "M4V ". A width of 0
// leaves the picture size open and the scaling mode unset.
ExportComponentInfo makeInfo(const char (&subtype)[5], FourCharCode manufacturer, const char *name,
                             const char *information, const char *muxer, QStringList extensions,
                             QList<FourCharCode> video, QList<FourCharCode> sound, bool dialog,
                             int width, int height, int64_t videoBitRate, int soundBitRate)
{
    ExportComponentInfo info;
    info.description = {kMovieExportComponentType, fourCharCode(subtype), manufacturer,
                        kComponentCanExportFromProcedures | kComponentIsThreadSafe |
                            (dialog ? kComponentHasSettingsDialog : 0u),
                        0};
    info.name = QString::fromUtf8(name);
    // The descriptions contain "×", which is outside ASCII, hence UTF-8 here.
    info.information = QString::fromUtf8(information);
    info.muxer = QString::fromLatin1(muxer);
    info.fileExtensions = extensions;
    info.videoCodecs = video;
    info.soundFormats = sound;
    info.defaults.width = width;
    info.defaults.height = height;
    info.defaults.hasScalingMode = width > 0;
    // The rate is given in bits but kept in bytes a second: 1500000 becomes 187500. The sound rate
    // below stays in bits.
    info.defaults.videoDataRate = videoBitRate / 8;
    info.defaults.soundBitRate = soundBitRate;
    // The first codec of a list becomes the default, so reordering the lists in builtInComponents
    // changes what a new component starts with.
    if (!video.isEmpty())
        info.defaults.videoCodec = video.first();
    if (!sound.isEmpty())
        info.defaults.soundFormat = sound.first();
    return info;
}

// The order matters: ExportComponentRegistry::open takes the first match, so a lookup without a
// subtype gets the earliest entry that fits its other fields. The first extension of each entry is
// likewise its default.
std::vector<ExportComponentInfo> builtInComponents()
{
    const QList<FourCharCode> allVideo = {kCodecH264, kCodecMPEG4, kCodecProRes, kCodecMotionJPEG, kCodecPNG, kCodecAnimation};
    const QList<FourCharCode> allSound = {kSoundFormatAAC, kSoundFormatPCM, kSoundFormatALAC};
    const QStringList mp4 = {"mp4", "m4v", "m4a"};
    // Devices take H.264 and AAC at fixed sizes; the settings of those without a dialog stay
    // what the device needs.
    return {
        makeInfo("MooV", kApple, "QuickTime Movie", "Movie in the QuickTime format, with a choice of video and sound encoders.",
                 "mov", {"mov"}, allVideo, allSound, true, 0, 0, 0, 192000),
        makeInfo("mpg4", kApple, "MPEG-4", "MPEG-4 file with H.264 or MPEG-4 video and AAC sound.",
                 "mp4", mp4, {kCodecH264, kCodecMPEG4}, {kSoundFormatAAC}, true, 0, 0, 0, 160000),
        makeInfo("M4V ", kApple, "Movie to Portable Player", "H.264 video at 640 × 480 with AAC sound, for portable players.",
                 "mp4", {"m4v"}, {kCodecH264}, {kSoundFormatAAC}, false, 640, 480, 1500000, 128000),
        makeInfo("M4VH", kApple, "Movie to TV Player", "H.264 video at 1280 × 720 with AAC sound, for TV players.",
                 "mp4", {"m4v"}, {kCodecH264}, {kSoundFormatAAC}, false, 1280, 720, 5000000, 160000),
        makeInfo("M4VP", kApple, "Movie to Phone", "H.264 video at 480 × 320 with AAC sound, for phones.",
                 "mp4", mp4, {kCodecH264}, {kSoundFormatAAC}, false, 480, 320, 1000000, 128000),
        makeInfo("iphE", kApple, "Movie to Phone (Cellular)", "Small H.264 video with AAC sound, for sending over a cellular network.",
                 "mp4", mp4, {kCodecH264}, {kSoundFormatAAC}, false, 176, 144, 200000, 64000),
        makeInfo("TrbA", kTurbo, "Fast H.264 for TV Players", "Fast H.264 encoding at 1280 × 720 for TV players.",
                 "mp4", {"m4v"}, {kCodecH264}, {kSoundFormatAAC}, false, 1280, 720, 5000000, 160000),
        makeInfo("TrbI", kTurbo, "Fast H.264 for Portable Players", "Fast H.264 encoding at 640 × 480 for portable players.",
                 "mp4", {"m4v"}, {kCodecH264}, {kSoundFormatAAC}, false, 640, 480, 1500000, 128000),
        makeInfo("TrbP", kTurbo, "Fast H.264 for Handheld Consoles", "Fast H.264 encoding at 480 × 272 for handheld consoles.",
                 "mp4", mp4, {kCodecH264}, {kSoundFormatAAC}, false, 480, 272, 768000, 128000),
        makeInfo("Turb", kTurbo, "Fast H.264", "Fast H.264 encoding with settings of your own.",
                 "mp4", mp4, {kCodecH264}, {kSoundFormatAAC}, true, 0, 0, 0, 160000),
    };
}

// Guards both registry() and settingsDialogRunner(), which hand out references without locking;
// take it before calling either. It is not recursive, so a holder must not call components(),
// find() or open().
QMutex gRegistryLock;
std::vector<ExportComponentInfo> &registry()
{
    // Built on first use, which happens under the lock, and so independent of the order in which
    // static objects are initialised.
    static std::vector<ExportComponentInfo> components = builtInComponents();
    return components;
}

ExportComponentRegistry::SettingsDialogRunner &settingsDialogRunner()
{
    static ExportComponentRegistry::SettingsDialogRunner runner;
    return runner;
}

} // namespace

namespace ExportComponentRegistry {

// The copy is made before the locker is released, so callers can walk the result while others
// register components.
std::vector<ExportComponentInfo> components()
{
    QMutexLocker locker(&gRegistryLock);
    return registry();
}

std::vector<ExportComponentInfo> find(const ComponentDescription &lookFor)
{
    std::vector<ExportComponentInfo> found;
    for (const auto &info : components())
        if (lookFor.matches(info.description))
            found.push_back(info);
    return found;
}

std::unique_ptr<ExportComponent> open(const ComponentDescription &lookFor)
{
    const auto found = find(lookFor);
    if (found.empty())
        return nullptr;
    return std::make_unique<ExportComponent>(found.front());
}

// Appended without a check for duplicates. A component with the same description as a built-in one
// is found by find() but comes after it, so open() still picks the built-in one.
void registerComponent(const ExportComponentInfo &info)
{
    QMutexLocker locker(&gRegistryLock);
    registry().push_back(info);
}

void setSettingsDialogRunner(SettingsDialogRunner runner)
{
    QMutexLocker locker(&gRegistryLock);
    settingsDialogRunner() = std::move(runner);
}

// Meant as a lookup: flags and mask both hold the one required bit, so the MPEG-4 entry matches
// despite its further flags.
ComponentDescription defaultDescription()
{
    return {kMovieExportComponentType, fourCharCode("mpg4"), kApple, kComponentCanExportFromProcedures,
            kComponentCanExportFromProcedures};
}

} // namespace ExportComponentRegistry

bool ExportComponent::runSettingsDialog(QWidget *parent)
{
    if (!hasSettingsDialog())
        return false;
    ExportComponentRegistry::SettingsDialogRunner runner;
    {
        // Only the copy is made under the lock. The runner is called after its release, since a
        // dialog can stay open for long and would deadlock if it used the registry meanwhile.
        QMutexLocker locker(&gRegistryLock);
        runner = settingsDialogRunner();
    }
    if (!runner)
        return false;
    const std::optional<ExportSettings> accepted = runner(myInfo, mySettings, parent);
    if (!accepted)
        return false;
    mySettings = *accepted;
    return true;
}

ExportComponent::ExportComponent(const ExportComponentInfo &info) : myInfo(info), mySettings(info.defaults)
{
    // An exporter without video codecs must not start with video enabled, or its own settings
    // would be refused by the codec check in setSettingsFromAtomContainer.
    if (myInfo.videoCodecs.isEmpty())
        mySettings.videoEnabled = false;
}

ExportComponent::~ExportComponent() = default;

AtomContainer ExportComponent::settingsAsAtomContainer() const { return mySettings.toAtomContainer(); }

int16_t ExportComponent::setSettingsFromAtomContainer(const AtomContainer &settings, Error *error)
{
    Error refusal;
    auto read = ExportSettings::fromAtomContainer(settings, mySettings, &refusal);
    // The codec matters only while its track is enabled. The comma keeps the reset under the same
    // condition as the refusal, and the reset comes last because the text still reads the codec.
    // Once reset, the sound check below is skipped, so the first reason is the one reported.
    if (read && read->videoEnabled && !myInfo.videoCodecs.contains(read->videoCodec))
        refusal = mediaError(ResultCode::ParameterError, QStringLiteral("The export settings name the video codec '%1', which %2 does not write.")
                                                            .arg(fourCharCodeString(read->videoCodec), myInfo.name)), read.reset();
    if (read && read->soundEnabled && !myInfo.soundFormats.contains(read->soundFormat))
        refusal = mediaError(ResultCode::ParameterError, QStringLiteral("The export settings name the sound format '%1', which %2 does not write.")
                                                            .arg(fourCharCodeString(read->soundFormat), myInfo.name)), read.reset();
    if (!read) {
        if (error)
            *error = refusal;
        return ResultCode::ParameterError;
    }
    // Assigned only after all checks have passed, so a refusal never leaves the settings half
    // changed.
    mySettings = *read;
    return ResultCode::NoError;
}

// Two failures can be told apart by the code: bytes that do not form a container answer
// InvalidAtomContainer, while a container with unsuitable settings answers ParameterError.
int16_t ExportComponent::setSettingsFromBytes(const QByteArray &bytes, Error *error)
{
    const auto container = AtomContainer::fromBytes(bytes, error);
    if (!container)
        return ResultCode::InvalidAtomContainer;
    return setSettingsFromAtomContainer(*container, error);
}

int16_t ExportComponent::setProperty(FourCharCode propertyClass, FourCharCode property, const QByteArray &value)
{
    // Any non-zero byte switches it on. Another class, property or length is refused and the flag
    // stays as it was.
    if (propertyClass == kMovieExportComponentType && property == fourCharCode("hrau") && value.size() == 1) {
        myHighResolutionAudio = value.at(0) != 0;
        return ResultCode::NoError;
    }
    return ResultCode::ParameterError;
}

int16_t ExportComponent::addVideoDataSource(int32_t timeScale, ExportVideoPropertyProc propertyProc,
                                            ExportVideoDataProc dataProc, Error *error)
{
    // The time scale must be positive because the frame arithmetic divides by it. A second
    // accepted call replaces the earlier picture source.
    if (timeScale <= 0 || !propertyProc || !dataProc) {
        setMediaError(error, ResultCode::ParameterError,
                      QStringLiteral("The picture source with the time scale %1 cannot be exported.").arg(timeScale));
        return ResultCode::ParameterError;
    }
    myVideoTimeScale = timeScale;
    myVideoPropertyProc = std::move(propertyProc);
    myVideoDataProc = std::move(dataProc);
    return ResultCode::NoError;
}

int16_t ExportComponent::addSoundDataSource(std::shared_ptr<ExportSoundSource> source, Error *error)
{
    if (!source) {
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("There is no sound source to export."));
        return ResultCode::ParameterError;
    }
    if (source->sampleRate() <= 0 || source->channelCount() <= 0) {
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("A sound source of %1 Hz with %2 channels cannot be exported.")
                                                             .arg(source->sampleRate()).arg(source->channelCount()));
        return ResultCode::ParameterError;
    }
    mySoundSource = std::move(source);
    return ResultCode::NoError;
}

void ExportComponent::removeDataSources()
{
    // Zero is a scale that addVideoDataSource refuses, so it cannot be mistaken for a source that
    // was added.
    myVideoTimeScale = 0;
    myVideoPropertyProc = nullptr;
    myVideoDataProc = nullptr;
    mySoundSource.reset();
}

ExportFrameRate ExportFrameRate::forFramesPerSecond(double fps)
{
    for (int base : {24, 30, 48, 60, 120}) {
        const double ntsc = base * 1000.0 / 1001.0;
        // The tolerance accepts rates rounded to two decimals: 23.98 is about 0.004 from
        // 24000/1001 and becomes that fraction, while an exact 24 is 0.024 away and falls through
        // to the whole rates.
        if (std::fabs(fps - ntsc) < 0.005)
            return {base * 1000, 1001};
    }
    if (std::fabs(fps - std::round(fps)) < 1e-6)
        return {int64_t(std::round(fps)), 1};
    // Both terms are kept to at most 100000; 12.5 becomes 25/2.
    const AVRational q = av_d2q(fps, 100000);
    return {q.num, q.den};
}

int64_t ExportFrameRate::frameIndexAt(int64_t time, int64_t timeScale) const
{
    // index ≈ time × num ÷ (den × scale), rounded
    const int64_t divisor = den * timeScale;
    // Doubling both sides rounds to the nearest frame in integers. At 30000/1001 and scale 600,
    // frame 1 is requested at 20; plain division would give 600000 / 600600 = 0, rounding gives 1.
    return (2 * time * num + divisor) / (2 * divisor);
}

double ExportFrameRate::frameSecondsAt(int64_t time, int64_t timeScale) const
{
    // A rate of 0/0 means it was not told; the test also keeps zero divisors out of frameIndexAt
    // and requestTime.
    if (num > 0 && den > 0 && timeScale > 0) {
        const int64_t index = frameIndexAt(time, timeScale);
        // The round trip proves that the time is on the grid. At 30000/1001 and scale 600, time 20
        // is frame 1 and gives 1001/30000 = 0.033367 s rather than 20/600 = 0.033333 s. Time 21 is
        // also nearest to frame 1, whose request time is 20, so it stays 21/600 = 0.035 s.
        if (requestTime(index, timeScale) == time)
            return double(index) * double(den) / double(num);
    }
    return timeScale > 0 ? double(time) / double(timeScale) : 0.0;
}

double ExportFrameRequest::requestedSeconds() const
{
    return frameRate.frameSecondsAt(requestedTime, sourceTimeScale);
}

int64_t ExportFrameRate::frameCount(const MediaTime &duration) const
{
    if (duration.timeScale <= 0)
        return 0;
    // Rounds up, so a frame that starts just before the end counts: at 30 fps and scale 600, a
    // duration of 600 gives 30 frames and 601 gives 31. A negative duration gives 0.
    return std::max<int64_t>(0, (duration.value * num + int64_t(duration.timeScale) * den - 1) / (int64_t(duration.timeScale) * den));
}

} // namespace tq
