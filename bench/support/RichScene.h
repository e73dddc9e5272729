#pragma once
// The scene the export and canvas benchmarks draw beside the ffmpeg program: two movie clips
// joined by a dissolve where they overlap (the first blurred), a picture and a text with a
// frame in front of them, over black; the filter graph that makes the same picture; and the
// PSNR check that both drew it. Made through the model as a user's document is, so that our
// side does all the work the graph does.
#include "Platform/Base/Geometry.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace tq {
class ManagedObjectContext;
class TQScene;
} // namespace tq

namespace tq::richscene {

// Shares of the scene's length: each clip's, and where the second starts (the dissolve runs
// from there to the first clip's end). The clips' movies start at their first frame.
constexpr double kClipShare = 0.6;
constexpr double kSecondClipShare = 0.4;
constexpr double kBlurRadius = 10; // the gaussian blur's default radius: its sigma
// Where pictures are compared, as shares of the length: the blurred first clip, the middle of
// the dissolve, the second clip.
constexpr double kCheckedShares[] = {0.15, 0.5, 0.85};
// Under this the two programs did not draw the same picture and their figures would compare
// different work.
constexpr double kLeastPsnr = 30;

struct Layout {
    int width = 0, height = 0, framesPerSecond = 0;
    double seconds = 0;
    QString first, second, picture; // movie and image files
    QSize pictureSize;
    QPoint pictureTopLeft;          // in pixels from the top-left corner
    QString text;
    int textPixels = 0;
    double textBaseline = 0;        // from the top, in pixels; the text is centred across
};

QString fontFamily();
QString fontFile();

// Adds the scene's tracks and graphics to `scene` (its size, rate and length set from the
// layout); track layer 0 lies in front: the text, then the picture, then the clips. Fails
// (false, with the reason) when the dissolve does not join the clips over their overlap.
bool addRichScene(ManagedObjectContext *context, TQScene *scene, const Layout &layout, QString *why);

// The ffmpeg filter graph drawing the same picture from inputs 0 (first movie), 1 (second)
// and 2 (the picture, looped), ending in the label [v] (4:2:0 with the picture's colours made
// YUV with the HD matrix). The blur sees black around the picture, as ours sees nothing there
// over the black background.
QString ffmpegVideoGraph(const Layout &layout);
// The inputs that graph reads, in order.
QStringList ffmpegInputs(const Layout &layout);

// The indexes of the frames compared: one at each checked share of the length.
std::vector<int64_t> checkedFrames(const Layout &layout);

// PSNR of two pictures' samples (0 when they differ in size, 99 when equal).
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// The least of the PSNRs measured at `frames`; `report` gets each one ("31.2 dB at 1.5 s").
double leastPsnr(const std::vector<double> &values, const std::vector<int64_t> &frames, int framesPerSecond, QString *report);

} // namespace tq::richscene
