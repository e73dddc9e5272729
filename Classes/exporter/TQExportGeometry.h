#pragma once
// What one export renders and hands over, fixed from the scene and the component's settings
// before any buffer is made: the size frames are rendered at (source) and handed over at
// (target), the scaling mode, the frame rate and the duration. Every document value is checked
// here, so that frame delivery never divides by a zero rate or writes past a buffer.
#include "Platform/Base/Error.h"
#include "Platform/Media/ExportSettings.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tq {

struct TQExportSceneValues {
    double width = 0;
    double height = 0;
    double framesPerSecond = 0;
    double duration = 0;
};

struct TQExportGeometry {
    // A rate is taken from the settings or the scene only strictly between these.
    static constexpr double kMinFramesPerSecond = 0.001;
    static constexpr double kMaxFramesPerSecond = 1000;
    // The rate of a scene that has none it can be exported at.
    static constexpr double kDefaultFramesPerSecond = 30;
    // The longest export: its frame times, in 1/600 s, must fit the 32-bit time keys.
    static constexpr double kMaxDurationSeconds = 24 * 3600;
    static constexpr int kBytesPerPixel = 4;

    bool videoEnabled = true;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int targetWidth = 0;
    int targetHeight = 0;
    FourCharCode scalingMode = kScaleFit;
    double framesPerSecond = kDefaultFramesPerSecond;
    // Neither the settings nor the scene had a usable rate: kDefaultFramesPerSecond is used.
    bool usesDefaultRate = false;
    double duration = 0;

    // Bytes of one row of every frame buffer: source and target rows are the same width.
    int rowBytes() const { return kBytesPerPixel * targetWidth; }
    int64_t targetFrameBytes() const { return int64_t(rowBytes()) * targetHeight; }
    int64_t sourceFrameBytes() const { return int64_t(rowBytes()) * sourceHeight; }

    // The geometry of an export of a scene with these settings. The settings' size is brought
    // to what is handed over ('fit ' narrows one side to the scene's aspect). A scene whose
    // size or duration cannot be exported is refused with an error saying why.
    static std::optional<TQExportGeometry> make(const TQExportSceneValues &scene, const ExportSettings &settings,
                                                Error *error = nullptr);
};

// Where the rows of a rendered frame (source rows, top row first) lie for the component:
// cropped to the middle rows when rendered taller than the target (no copy), letterboxed into
// `letterbox` (zero rows above and below) when rendered lower, else the frame itself.
const uint8_t *shapeExportFrame(const uint8_t *rendered, const TQExportGeometry &geometry,
                                std::vector<uint8_t> &letterbox);

} // namespace tq
