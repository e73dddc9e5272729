/*
 * Builds one composition twice, as model objects in a scene and as an ffmpeg filter graph, and
 * measures how closely two renderings agree. Both descriptions derive their times and positions
 * from the same Layout and share constants, so a change to one side needs its counterpart on the
 * other. The checked frames give the moments to compare, psnr scores one pair of pictures, and
 * leastPsnr reduces the scores to the worst one and a readable report.
 */
#include "bench/support/RichScene.h"

#include "Classes/model/TQAttributedString.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQText.h"
#include "Platform/Base/Color.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QFont>
#include <QFontMetricsF>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tq::richscene {

namespace {

// T has to be the class the context makes for the entity name; the cast gives null for any other.
template <typename T>
T *insert(ManagedObjectContext *context, const char *entity)
{
    return qobject_cast<T *>(context->insertNewObject(QString::fromLatin1(entity)));
}

TQGraphicsTrack *addTrack(ManagedObjectContext *context, TQScene *scene, float layer)
{
    auto *track = insert<TQGraphicsTrack>(context, "GraphicsTrack");
    track->setLayer(layer);
    scene->addObjectForKey(track, QStringLiteral("graphicTracks"));
    return track;
}

TQMovieClip *addClip(ManagedObjectContext *context, TQGraphicsTrack *track, const QString &path, double start, double duration)
{
    auto *clip = insert<TQMovieClip>(context, "MovieClip");
    clip->setMediaData(TQMovieMediaData::movieMediaDataWithURLString(QUrl::fromLocalFile(path).toString(), context));
    clip->setTrack(track);
    clip->setStartTime(start, 0);
    clip->setDuration(duration);
    return clip;
}

// Through the graphic's attributes, which push the values into its geometry.
void setValue(TQGraphic *graphic, const QString &key, const QVariant &value) { graphic->setGraphicAttributeValueForKey(value, key, 0, false); }

// The text's font as the document gives it: sizes are in points on the default resolution.
QFont textFont(int pixels)
{
    QFont font(fontFamily());
    // A point is 1/72 inch, so 48 pixels at 96 dpi become 36 points. The dpi is read from a
    // default font's metrics.
    font.setPointSizeF(pixels * 72.0 / QFontMetricsF(QFont()).fontDpi());
    return font;
}

} // namespace

// Both functions must name the same typeface: the scene looks it up by family and the graph opens
// the file, and differing glyphs would lower the PSNR.
QString fontFamily() { return QStringLiteral("DejaVu Sans"); }
QString fontFile() { return QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"); }

bool addRichScene(ManagedObjectContext *context, TQScene *scene, const Layout &layout, QString *why)
{
    const double seconds = layout.seconds;
    scene->setWidth(layout.width);
    scene->setHeight(layout.height);
    scene->setFramesPerSecond(layout.framesPerSecond);
    scene->setBackgroundColor(QVariant::fromValue(Color(0, 0, 0, 1)));

    TQGraphicsTrack *titles = addTrack(context, scene, 0);
    TQGraphicsTrack *pictures = addTrack(context, scene, 1);
    TQGraphicsTrack *clips = addTrack(context, scene, 2);
    // In a scene of 10 s each clip lasts 6 s and the second starts at 4 s, so they overlap from 4
    // s to 6 s.
    const double clipSeconds = seconds * kClipShare;
    TQMovieClip *a = addClip(context, clips, layout.first, 0, clipSeconds);
    TQMovieClip *b = addClip(context, clips, layout.second, seconds * kSecondClipShare, clipSeconds);
    auto *blur = insert<TQImageFilter>(context, "ImageFilter");
    // No radius is set, so the scene blurs with the filter's default. Changing kBlurRadius alone
    // would alter only the ffmpeg side.
    blur->setFilterWithName(QStringLiteral("CIGaussianBlur"));
    a->addFiltersObject(blur);
    // Dropped at the join, the dissolve takes the clips' overlap as its time. It is given that
    // length before: one of the default length finds no clips to join in a short scene.
    auto *dissolve = insert<TQImageFilter>(context, "ImageFilter");
    dissolve->setFilterWithName(QStringLiteral("CIDissolveTransition"));
    dissolve->setDuration(clipSeconds - seconds * kSecondClipShare);
    // This is the middle of the overlap, 5 s in a 10 s scene. The check below expects the join to
    // have moved the start to 4 s, with the stop at 6 s.
    dissolve->setStartTime(seconds * (kClipShare + kSecondClipShare) / 2, 0);
    dissolve->setTrack(clips);
    // The times are compared with a tolerance because shares such as 0.6 and 0.4 have no exact
    // binary form. On failure the tracks and clips added so far stay in the scene.
    if (dissolve->sourceGraphic() != a || dissolve->targetGraphic() != b ||
        std::fabs(dissolve->startTime() - seconds * kSecondClipShare) > 1e-6 || std::fabs(dissolve->stopTime() - clipSeconds) > 1e-6) {
        *why = QStringLiteral("the dissolve does not join the clips over their overlap");
        return false;
    }

    // The scene's y axis points up: the offset is the picture's lower left corner.
    auto *picture = insert<TQImage>(context, "Image");
    picture->setMediaData(TQImageMediaData::imageMediaDataWithURLString(QUrl::fromLocalFile(layout.picture).toString(), context));
    picture->setTrack(pictures);
    picture->setStartTime(0, 0);
    picture->setDuration(seconds);
    // With a scene 1080 high, a picture 200 high placed 100 from the top gets y = 1080 - 100 - 200
    // = 780. pictureSize serves only this sum, and the graph overlays the file unscaled, so it
    // must be the image's own size.
    setValue(picture, QStringLiteral("offset"),
             QVariant::fromValue(Point(layout.pictureTopLeft.x(), layout.height - layout.pictureTopLeft.y() - layout.pictureSize.height())));

    auto *text = insert<TQText>(context, "Text");
    text->setTrack(titles);
    text->setStartTime(0, 0);
    text->setDuration(seconds);
    const QFont font = textFont(layout.textPixels);
    // One run covers the whole text. Its size comes from the same font that is measured below, so
    // the baseline sum fits the text drawn.
    const QVariantMap run{{"location", 0}, {"length", layout.text.size()}, {"fontFamily", fontFamily()},
                          {"fontSize", font.pointSizeF()}, {"foregroundColor", "1 1 1 1"}, {"alignment", "center"}};
    setValue(text, QStringLiteral("attributedString"), QVariant::fromValue(TQAttributedString(layout.text, {run})));
    // Any margin would shift the text inside its frame and off the baseline worked out below.
    for (const char *margin : {"bottomMargin", "topMargin", "leftMargin", "rightMargin"})
        setValue(text, QString::fromLatin1(margin), 0.0);
    setValue(text, QStringLiteral("fillColor"), QVariant::fromValue(Color(0, 0, 0, 0)));
    setValue(text, QStringLiteral("strokeColor"), QVariant::fromValue(Color(0, 0, 0, 0)));
    // A frame as wide as the picture with the first line's baseline at textBaseline.
    const QFontMetricsF metrics(font);
    const double frameHeight = 2 * layout.textPixels;
    const double top = layout.textBaseline - metrics.ascent();
    // For a scene 1080 high, a baseline at 900, an ascent of 45 and 48-pixel text, top is 855, the
    // frame is 96 high and its lower edge lies at 1080 - 855 - 96 = 129.
    setValue(text, QStringLiteral("frame"), QVariant::fromValue(Rect(0, layout.height - top - frameHeight, layout.width, frameHeight)));
    scene->setDuration(seconds);
    return true;
}

QString ffmpegVideoGraph(const Layout &layout)
{
    // Three sigmas hold nearly all of a gaussian's weight: sigma 10 gives 30 pixels of black on
    // each side, which the crop removes after the blur.
    const int pad = int(std::ceil(3 * kBlurRadius));
    // Each arg call fills the lowest-numbered marker left, so the calls must stay in the order %1
    // to %13. For 10 s the xfade lasts 2 s from offset 4, matching the scene's dissolve. The
    // text's y subtracts the ascent from the baseline, as addRichScene does for its frame.
    return QStringLiteral("[0:v]pad=w=iw+%7:h=ih+%7:x=%8:y=%8:color=black,gblur=sigma=%1,crop=w=%9:h=%10:x=%8:y=%8[a];"
                          "[a][1:v]xfade=transition=fade:duration=%2:offset=%3[ab];"
                          "[2:v]scale=out_color_matrix=bt709:out_range=tv,format=yuva420p[picture];"
                          "[ab][picture]overlay=x=%4:y=%5[abc];"
                          "[abc]drawtext=fontfile=%6:text=%11:fontsize=%12:fontcolor=white:x=(w-text_w)/2:y=%13-ascent[v]")
        .arg(kBlurRadius)
        .arg(layout.seconds * (kClipShare - kSecondClipShare))
        .arg(layout.seconds * kSecondClipShare)
        .arg(layout.pictureTopLeft.x())
        .arg(layout.pictureTopLeft.y())
        .arg(fontFile())
        .arg(2 * pad)
        .arg(pad)
        .arg(layout.width)
        .arg(layout.height)
        .arg(layout.text)
        .arg(layout.textPixels)
        .arg(layout.textBaseline);
}

QStringList ffmpegInputs(const Layout &layout)
{
    // The order fixes the graph's input numbers 0, 1 and 2. ffmpeg applies options to the input
    // that follows them, so the loop and frame rate must stand directly before the picture.
    return {QStringLiteral("-i"), layout.first, QStringLiteral("-i"), layout.second,
            QStringLiteral("-loop"), QStringLiteral("1"), QStringLiteral("-framerate"), QString::number(layout.framesPerSecond),
            QStringLiteral("-i"), layout.picture};
}

std::vector<int64_t> checkedFrames(const Layout &layout)
{
    std::vector<int64_t> frames;
    // A 10 s scene at 30 frames per second gives 45, 150 and 255. Rounding keeps a product just
    // under a whole number from naming the frame before.
    for (const double share : kCheckedShares)
        frames.push_back(std::llround(layout.seconds * share * layout.framesPerSecond));
    return frames;
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    // Samples that are all off by 8 give a mean square of 64 and about 30.1 dB, just above
    // kLeastPsnr. Equal pictures would divide by zero, hence the fixed 99.
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

double leastPsnr(const std::vector<double> &values, const std::vector<int64_t> &frames, int framesPerSecond, QString *report)
{
    double least = 99;
    QStringList each;
    // Values and frames are paired by index, and the loop stops at the shorter list.
    for (size_t i = 0; i < values.size() && i < frames.size(); ++i) {
        least = std::min(least, values[i]);
        each << QStringLiteral("%1 dB at %2 s").arg(values[i], 0, 'f', 1).arg(double(frames[i]) / framesPerSecond);
    }
    *report = each.join(QStringLiteral(", "));
    // With nothing measured the result is 0, so an empty run falls below kLeastPsnr instead of
    // returning the starting 99.
    return values.empty() ? 0 : least;
}

} // namespace tq::richscene
