// PDF documents as movies: page i (counted from 0) shows from i to i + 1 seconds, one frame a
// second, at the first page's size in points as the natural size.
#include "Platform/Media/DecoderSupport.h"
#include "Platform/Media/MovieBackend.h"

#include <poppler-qt6.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace tq::media {

namespace {

constexpr int kMaxPages = 100000;

class PdfMovie final : public MovieBackend {
public:
    bool load(const MediaSource &source, QString *error)
    {
        myName = source.displayName();
        static std::once_flag quiet; // poppler's messages about damaged files: our errors say it
        std::call_once(quiet, [] { Poppler::setDebugErrorFunction([](const QString &, const QVariant &) {}, QVariant()); });
        auto fail = [&](const QString &why) {
            if (error)
                *error = myName + QStringLiteral(": ") + why;
            return false;
        };
        myDocument = source.isInMemory() ? Poppler::Document::loadFromData(source.bytes()) : Poppler::Document::load(source.path());
        if (!myDocument)
            return fail(QStringLiteral("not a readable PDF document"));
        if (myDocument->isLocked()) {
            myInfo.encrypted = true;
            return fail(QStringLiteral("the PDF document is protected by a password"));
        }
        const int pages = myDocument->numPages();
        if (pages <= 0)
            return fail(QStringLiteral("the PDF document has no pages"));
        if (pages > kMaxPages)
            return fail(QStringLiteral("the PDF document has too many pages (%1)").arg(pages));
        std::unique_ptr<Poppler::Page> first = myDocument->page(0);
        if (!first)
            return fail(QStringLiteral("the first page of the PDF document cannot be read"));
        QSizeF size = first->pageSizeF();
        if (!(size.width() >= 1 && size.height() >= 1) || size.width() > kMaxFrameDimension || size.height() > kMaxFrameDimension)
            return fail(QStringLiteral("the PDF page size is unusable"));
        myDocument->setRenderHint(Poppler::Document::Antialiasing);
        myDocument->setRenderHint(Poppler::Document::TextAntialiasing);
        myPageCount = pages;
        myInfo.durationSeconds = pages;
        myInfo.timeScale = 600;
        myInfo.naturalSize = QSizeF(std::round(size.width()), std::round(size.height()));
        myInfo.hasVideo = true;
        myInfo.frameRate = 1.0;
        myInfo.frameCount = pages;
        MovieTrack track;
        track.kind = MovieTrackKind::Video;
        track.codecName = QStringLiteral("pdf");
        track.duration = pages;
        track.pixelSize = myInfo.naturalSize.toSize();
        track.frameRate = 1.0;
        myInfo.tracks.append(track);
        return true;
    }

    bool isPdf() const override { return true; }

    std::optional<VideoFrame> frameAt(double seconds, QSize size, QString *error) override
    {
        const int index = std::isfinite(seconds) ? std::clamp(int(std::floor(seconds)), 0, myPageCount - 1) : 0;
        std::unique_ptr<Poppler::Page> page = myDocument->page(index);
        if (!page) {
            if (error)
                *error = myName + QStringLiteral(": page %1 cannot be read").arg(index + 1);
            return std::nullopt;
        }
        const QSizeF points = page->pageSizeF();
        if (size.isEmpty())
            size = myInfo.naturalSize.toSize();
        size = size.boundedTo(QSize(kMaxFrameDimension, kMaxFrameDimension));
        if (!(points.width() > 0 && points.height() > 0)) {
            if (error)
                *error = myName + QStringLiteral(": page %1 has no size").arg(index + 1);
            return std::nullopt;
        }
        // Each page fills the frame; pages of another shape than the first are stretched, as a
        // movie's frames are to the asked size.
        const double xResolution = 72.0 * size.width() / points.width();
        const double yResolution = 72.0 * size.height() / points.height();
        QImage rendered = page->renderToImage(xResolution, yResolution, 0, 0, size.width(), size.height());
        if (rendered.isNull()) {
            if (error)
                *error = myName + QStringLiteral(": page %1 cannot be rendered").arg(index + 1);
            return std::nullopt;
        }
        rendered = rendered.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        VideoFrame frame(size.width(), size.height());
        const int rows = std::min(size.height(), rendered.height());
        const int bytes = std::min(size.width(), rendered.width()) * 4;
        for (int y = 0; y < rows; ++y)
            std::memcpy(frame.bits() + y * frame.bytesPerRow(), rendered.constScanLine(y), size_t(bytes));
        frame.setTime(MediaTime{int64_t(index) * 600, 600});
        frame.setDuration(1.0);
        return frame;
    }

private:
    QString myName;
    std::unique_ptr<Poppler::Document> myDocument;
    int myPageCount = 0;
};

} // namespace

std::unique_ptr<MovieBackend> openPdfMovie(const MediaSource &source, QString *error)
{
    auto movie = std::make_unique<PdfMovie>();
    if (!movie->load(source, error))
        return nullptr;
    return movie;
}

} // namespace tq::media
