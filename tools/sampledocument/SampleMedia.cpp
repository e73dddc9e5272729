/*
 * Draws a test movie and a still picture in code and writes both to disk. The movie is pulled
 * rather than pushed: an exporter calls back for frame properties, for one drawn frame at a time
 * and for blocks of sound, and the picture and the tone are computed from the requested time
 * alone. Both sources take their length from the same options, so they end together. The movie is
 * exported under a temporary name and then renamed, while the picture is painted once and handed
 * to the image writer.
 */
#include "SampleMedia.h"

#include "Platform/Base/BitmapFileType.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Media/ExportComponent.h"
#include "Platform/Media/ExportFrameBuffer.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"

#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

namespace tq::sample {

namespace {

// The time units the frames are asked for in.
constexpr int32_t kVideoTimeScale = 600;
constexpr int kSoundRate = 44100;
constexpr int kSoundChannels = 2;
constexpr float kToneAmplitude = 0.25f;
// The tone fades in and out over this long, so that it starts and stops without a click.
constexpr double kToneFadeSeconds = 0.05;

// Colour bars (white, yellow, cyan, green, magenta, red, blue) over the top two thirds, a grey
// ramp below, and a white square that crosses the picture once over the movie's length.
QImage patternFrame(QSize size, double progress)
{
    static const QColor bars[] = {QColor(235, 235, 235), QColor(235, 235, 16), QColor(16, 235, 235), QColor(16, 235, 16),
                                  QColor(235, 16, 235), QColor(235, 16, 16), QColor(16, 16, 235)};
    // QImage leaves its pixels uninitialised; the bars and the ramp together cover the whole
    // frame, so nothing has to be cleared first.
    QImage frame(size, QImage::Format_ARGB32);
    QPainter painter(&frame);
    const int barHeight = size.height() * 2 / 3;
    const int count = int(std::size(bars));
    for (int i = 0; i < count; ++i) {
        // Both edges come from the same formula, so neighbours share an edge and rounding leaves
        // no gap: at width 640 the bars start at 0, 91, 182 and so on, and the last ends at
        // exactly 640.
        const int left = size.width() * i / count, right = size.width() * (i + 1) / count;
        painter.fillRect(left, 0, right - left, barHeight, bars[i]);
    }
    QLinearGradient ramp(0, 0, size.width(), 0);
    ramp.setColorAt(0, Qt::black);
    ramp.setColorAt(1, Qt::white);
    painter.fillRect(0, barHeight, size.width(), size.height() - barHeight, ramp);
    const int side = size.height() / 4;
    // The travel is the width less the square's side, which keeps the square inside the picture:
    // at 640 by 360 the side is 90 and x runs from 0 towards 550, with 275 at half time.
    const int x = int(std::lround(progress * (size.width() - side)));
    painter.fillRect(x, (barHeight - side) / 2, side, side, Qt::white);
    // The outline keeps the white square visible while it passes over the nearly white first bar.
    painter.setPen(QPen(Qt::black, 4));
    painter.drawRect(x, (barHeight - side) / 2, side, side);
    return frame;
}

// Frames of the pattern at the times the exporter asks for, in the byte order a, r, g, b.
class PatternFrames {
public:
    explicit PatternFrames(const MovieOptions &options) : myOptions(options) {}

    // The caller must pass storage that matches the property: a MediaTime for the duration, an
    // int32_t for the frame rate. The returned function holds this object's address, as does the
    // one from dataProc, so the object must stay in place while either is in use.
    ExportVideoPropertyProc propertyProc()
    {
        return [this](FourCharCode property, void *value) -> int16_t {
            if (property == kVideoPropertyDuration) {
                *static_cast<MediaTime *>(value) = MediaTime::fromSeconds(myOptions.seconds, kVideoTimeScale);
                return ResultCode::NoError;
            }
            if (property == kVideoPropertyFrameRate) {
                *static_cast<int32_t *>(value) = int32_t(std::lround(myOptions.framesPerSecond * 65536));
                return ResultCode::NoError;
            }
            return ResultCode::ParameterError;
        };
    }

    ExportVideoDataProc dataProc()
    {
        return [this](ExportFrameRequest &request) -> int16_t {
            if (request.sourceTimeScale <= 0)
                return ResultCode::ParameterError;
            // The request carries its own time scale: time 1200 at scale 600 is 2 seconds, which
            // is progress 0.5 in a 4 second movie.
            const double seconds = double(request.requestedTime) / request.sourceTimeScale;
            // The end time itself is already past the last frame, so progress stays below 1.
            if (seconds >= myOptions.seconds)
                return ResultCode::EndOfFile;
            myFrame.deliver(patternFrame(myOptions.size, seconds / myOptions.seconds), request);
            // The duration is in the request's units: 600 / 25 gives 24. A rate that does not
            // divide the scale is rounded to the nearest unit.
            request.durationPerSample = int32_t(std::lround(request.sourceTimeScale / myOptions.framesPerSecond));
            return ResultCode::NoError;
        };
    }

private:
    MovieOptions myOptions;
    ExportFrameBuffer myFrame;
};

class ToneSound : public ExportSoundSource {
public:
    // The length is fixed here in whole sample frames, 176400 for 4 seconds; a fraction of a frame
    // is dropped.
    explicit ToneSound(const MovieOptions &options) : myFrames(int64_t(options.seconds * kSoundRate)), myHz(options.toneHz) {}
    int sampleRate() const override { return kSoundRate; }
    int channelCount() const override { return kSoundChannels; }
    MediaTime duration() const override { return {myFrames, kSoundRate}; }
    [[nodiscard]] bool readSound(int64_t startFrame, int frameCount, float *interleaved, Error *) override
    {
        const int64_t fade = int64_t(kToneFadeSeconds * kSoundRate);
        for (int i = 0; i < frameCount; ++i) {
            const int64_t n = startFrame + i;
            float v = 0;
            // Frames outside the tone are written as silence, so the caller's buffer is filled
            // completely whatever range it asks for.
            if (n >= 0 && n < myFrames) {
                // The smallest of the three is the gain: with a fade of 2205 frames, frame 0 gets
                // 0, frame 2205 gets 1, and the last frame gets 1/2205. In a tone shorter than two
                // fades the ramps cross before reaching 1.
                const double envelope = std::min({1.0, double(n) / fade, double(myFrames - n) / fade});
                // The phase follows from the absolute frame number, not from a running state, so
                // consecutive blocks join without a jump and can be read in any order.
                v = float(kToneAmplitude * envelope * std::sin(2 * M_PI * myHz * double(n) / kSoundRate));
            }
            for (int c = 0; c < kSoundChannels; ++c)
                interleaved[i * kSoundChannels + c] = v;
        }
        return true;
    }

private:
    int64_t myFrames;
    double myHz;
};

[[nodiscard]] bool moveOver(const QString &from, const QString &to, Error *error)
{
    // QFile::rename refuses an existing target, whereas the POSIX rename replaces it. A failed
    // move also deletes the source, so no temporary file stays behind.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    QFile::remove(from);
    if (error)
        *error = Error::withDescription(applicationErrorDomain(), kFileNotFoundErrorCode,
                                        QStringLiteral("The file \"%1\" could not be written.").arg(to), to);
    return false;
}

} // namespace

[[nodiscard]] bool writeSampleMovie(const QString &path, const MovieOptions &options, Error *error)
{
    std::unique_ptr<ExportComponent> exporter = ExportComponentRegistry::open(ExportComponentRegistry::defaultDescription());
    if (!exporter) {
        setMediaError(error, ResultCode::ParameterError, QStringLiteral("There is no movie exporter."));
        return false;
    }
    // Must outlive the export below, because the exporter's callbacks point into it.
    PatternFrames frames(options);
    // The temporary file sits beside the target, so the rename does not have to cross file
    // systems, and an earlier movie at the path stays untouched until the export has succeeded.
    const QString aside = path + QStringLiteral(".part");
    int16_t result = exporter->addVideoDataSource(kVideoTimeScale, frames.propertyProc(), frames.dataProc());
    if (result == ResultCode::NoError)
        result = exporter->addSoundDataSource(std::make_shared<ToneSound>(options));
    if (result == ResultCode::NoError)
        result = exporter->exportFromProceduresToFile(aside);
    // Each step above runs only if those before it succeeded, so this one check covers them all.
    // The exporter's own error is preferred, with a general one carrying the result code when it
    // has none.
    if (result != ResultCode::NoError) {
        QFile::remove(aside);
        if (error)
            *error = exporter->lastError().isNull()
                         ? Error::withDescription(applicationErrorDomain(), result, QStringLiteral("The movie could not be made."), path)
                         : exporter->lastError();
        return false;
    }
    return moveOver(aside, path, error);
}

[[nodiscard]] bool writeSamplePicture(const QString &path, QSize size, Error *error)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(250, 190, 120));
    painter.fillRect(picture.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 235, 140));
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.35), size.height() * 0.12, size.height() * 0.12);
    const QColor hills[] = {QColor(60, 120, 70), QColor(35, 85, 50)};
    for (int layer = 0; layer < 2; ++layer) {
        QPainterPath hill;
        // The hills are painted back to front: the second layer starts lower, at 0.77 of the
        // height instead of 0.65, and overlaps the first. Its wave is shifted by 0.3 of a period
        // so that the two outlines differ.
        const double base = size.height() * (0.65 + 0.12 * layer);
        hill.moveTo(0, size.height());
        hill.lineTo(0, base);
        for (int x = 0; x <= size.width(); x += 8)
            hill.lineTo(x, base - size.height() * 0.08 * std::sin((x / double(size.width()) + 0.3 * layer) * 2 * M_PI));
        hill.lineTo(size.width(), size.height());
        hill.closeSubpath();
        painter.setBrush(hills[layer]);
        painter.drawPath(hill);
    }
    // Painting must be finished before the image is read for writing.
    painter.end();
    ImageWriteOptions options;
    options.density = ImageDensity{kDefaultImageDensityDpi, kDefaultImageDensityDpi, true};
    return writeImageFile(picture, path, kBitmapFileTypePNG, options, error);
}

} // namespace tq::sample
