// PDF documents as movies: page i (counted from 0) shows from i to i + 1 seconds, one frame a
// second, at the first page's size in points as the natural size. Pages are drawn by the image
// layer's one PDF renderer, within its pixel budget.
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Media/DecoderSupport.h"
#include "Platform/Media/MovieBackend.h"

#include <cmath>
#include <cstring>

namespace tq::media {

namespace {

constexpr int kMaxPages = 100000;

class PdfMovie final : public MovieBackend {
public:
    bool load(const MediaSource &source, QString *error)
    {
        myName = source.displayName();
        auto fail = [&](const QString &why) {
            if (error)
                *error = myName + QStringLiteral(": ") + why;
            return false;
        };
        myDocument = source.isInMemory() ? PdfDocument::openData(source.bytes(), myName) : PdfDocument::open(source.path());
        if (!myDocument)
            return fail(QStringLiteral("not a readable PDF document"));
        if (myDocument->isLocked()) {
            myInfo.encrypted = true;
            return fail(QStringLiteral("the PDF document is protected by a password"));
        }
        const int pages = myDocument->pageCount();
        if (pages <= 0)
            return fail(QStringLiteral("the PDF document has no pages"));
        if (pages > kMaxPages)
            return fail(QStringLiteral("the PDF document has too many pages (%1)").arg(pages));
        const QSizeF size = myDocument->pageSize(0);
        if (size.isEmpty())
            return fail(QStringLiteral("the first page of the PDF document cannot be read"));
        if (!(size.width() >= 1 && size.height() >= 1) || size.width() > kMaxFrameDimension || size.height() > kMaxFrameDimension)
            return fail(QStringLiteral("the PDF page size is unusable"));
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
        if (size.isEmpty())
            size = myInfo.naturalSize.toSize();
        // A frame larger than the budget is drawn at the largest size of its shape that fits.
        size = sizeWithinPixelBudget(size.boundedTo(QSize(kMaxFrameDimension, kMaxFrameDimension)),
                                     surfacePixelBudget(PixelFormat::RGBA8));
        // Each page fills the frame; pages of another shape than the first are stretched, as a
        // movie's frames are to the asked size.
        Error why;
        QImage rendered = myDocument->renderPage(index, size, &why);
        if (rendered.isNull()) {
            if (error)
                *error = myName + QStringLiteral(": ") + why.localizedDescription();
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
    std::unique_ptr<PdfDocument> myDocument;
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
