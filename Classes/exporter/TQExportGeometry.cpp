#include "Classes/exporter/TQExportGeometry.h"

#include "Platform/Base/Log.h"
#include "Platform/Imaging/Context.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq {

namespace {

// Aspects closer than this count as equal.
constexpr double kAspectTolerance = 0.001;

bool isUsableRate(double fps)
{
    return std::isfinite(fps) && fps > TQExportGeometry::kMinFramesPerSecond && fps < TQExportGeometry::kMaxFramesPerSecond;
}

// A side in whole pixels (add one half, drop the fraction), or 0 when it cannot be rendered.
int usableSide(double side)
{
    if (!std::isfinite(side))
        return 0;
    const double rounded = std::floor(side + 0.5);
    return rounded >= 1 && rounded <= kMaxSurfaceSide ? int(rounded) : 0;
}

// A side derived from another by the aspect, truncated, kept within what can be rendered.
int derivedSide(double side) { return int(std::clamp(std::trunc(side), 1.0, double(kMaxSurfaceSide))); }

} // namespace

std::optional<TQExportGeometry> TQExportGeometry::make(const TQExportSceneValues &scene, const ExportSettings &settings,
                                                       Error *error)
{
    TQExportGeometry g;
    const int sceneWidth = usableSide(scene.width), sceneHeight = usableSide(scene.height);
    if (sceneWidth == 0 || sceneHeight == 0) {
        setMediaError(error, ResultCode::ParameterError,
                      QStringLiteral("The scene's size of %1 × %2 cannot be exported.").arg(scene.width).arg(scene.height));
        return std::nullopt;
    }
    if (!std::isfinite(scene.duration) || scene.duration <= 0 || scene.duration > kMaxDurationSeconds) {
        setMediaError(error, ResultCode::ParameterError,
                      QStringLiteral("The scene's duration of %1 s cannot be exported.").arg(scene.duration));
        return std::nullopt;
    }
    g.duration = scene.duration;
    if (isUsableRate(settings.frameRate)) {
        g.framesPerSecond = settings.frameRate;
    } else if (isUsableRate(scene.framesPerSecond)) {
        g.framesPerSecond = scene.framesPerSecond;
    } else {
        g.framesPerSecond = kDefaultFramesPerSecond;
        g.usesDefaultRate = true;
    }
    g.videoEnabled = settings.videoEnabled;

    // The settings' size, else the scene's; a side that cannot be rendered keeps the scene's.
    const int settingsWidth = settings.width > 0 ? usableSide(settings.width) : 0;
    const int settingsHeight = settings.height > 0 ? usableSide(settings.height) : 0;
    g.targetWidth = settingsWidth > 0 ? settingsWidth : sceneWidth;
    g.targetHeight = settingsHeight > 0 ? settingsHeight : sceneHeight;
    g.sourceWidth = g.targetWidth;
    g.sourceHeight = g.targetHeight;
    // Without a scaling mode the frames are rendered at the size they are handed over at, so
    // that the rows read back always match the described frame.
    if (!settings.hasScalingMode)
        return g;
    g.scalingMode = settings.scalingMode;
    const double sceneAspect = double(scene.width) / double(scene.height);
    if (g.scalingMode == kScaleFit) {
        const double targetAspect = double(g.targetWidth) / double(g.targetHeight);
        if (targetAspect - sceneAspect > kAspectTolerance)
            g.sourceWidth = g.targetWidth = derivedSide(g.targetHeight * sceneAspect);
        else if (sceneAspect - targetAspect > kAspectTolerance)
            g.sourceHeight = g.targetHeight = derivedSide(g.targetWidth / sceneAspect);
    } else if (g.scalingMode == kScaleTrim || g.scalingMode == kScaleLetterbox) {
        // The scene's aspect across the whole target width, then cropped or letterboxed.
        g.sourceHeight = derivedSide(g.targetWidth / sceneAspect);
    }
    return g;
}

const uint8_t *shapeExportFrame(const uint8_t *rendered, const TQExportGeometry &geometry, std::vector<uint8_t> &letterbox)
{
    const int d = geometry.targetHeight - geometry.sourceHeight;
    const size_t rowBytes = size_t(geometry.rowBytes());
    if (d < 0)
        return rendered + size_t(-d / 2) * rowBytes;
    if (d == 0)
        return rendered;
    // Made once per export; the rows above and below the frame stay transparent black.
    if (letterbox.size() != size_t(geometry.targetFrameBytes()))
        letterbox.assign(size_t(geometry.targetFrameBytes()), 0);
    std::memcpy(letterbox.data() + size_t(d / 2) * rowBytes, rendered, size_t(geometry.sourceFrameBytes()));
    return letterbox.data();
}

} // namespace tq
