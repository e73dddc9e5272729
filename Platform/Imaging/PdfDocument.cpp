// PDF pages on poppler, held to one pixel budget. Both the image readers and the media layer's
// PDF movies render through here. Poppler lies in the PDF page module (Platform/PdfPages), loaded
// when the first PDF is opened.
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/ImageIOSupport.h"
#include "Platform/Imaging/ImagingError.h"
#include "Platform/PdfPages/PdfPages.h"

#include <QColorSpace>
#include <QFileInfo>

#include <cmath>
#include <mutex>

#include <dlfcn.h>

namespace tq {

namespace {

struct PdfPagesModule {
    const pdfpages::Functions *functions = nullptr;
    QString failure;   // why there are none
};

// The module beside this library (the layers' folder, in the build and in the install), loaded
// once for the process's life.
const PdfPagesModule &pdfPagesModule()
{
    // The static initialiser runs once, even when several threads open their first PDF together. A
    // failure is kept as well, so later calls report it again without another attempt to load.
    static const PdfPagesModule module = [] {
        PdfPagesModule loaded;
        Dl_info self{};
        // Looking up the address of a function of this library gives the library's own file, so
        // the module is found whatever the working directory is.
        if (!dladdr(reinterpret_cast<const void *>(&pdfPagesModule), &self) || !self.dli_fname) {
            loaded.failure = QStringLiteral("the imaging library's folder is unknown");
            return loaded;
        }
        const QByteArray path = QFile::encodeName(QFileInfo(QFile::decodeName(self.dli_fname)).absolutePath() + QLatin1Char('/')
                                                  + QLatin1String(pdfpages::kModuleFileName));
        // RTLD_NOW resolves the module's symbols here, so a missing one fails the load instead of
        // a later call. RTLD_LOCAL keeps its symbols, and those of the libraries it brings in,
        // from being used to resolve libraries loaded afterwards.
        void *library = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // dlerror describes the latest failure, so it is read before any other call of the dl
            // family.
            loaded.failure = QString::fromLocal8Bit(dlerror());
            return loaded;
        }
        const auto entry = reinterpret_cast<pdfpages::Entry>(dlsym(library, pdfpages::kEntryName));
        const pdfpages::Functions *functions = entry ? entry() : nullptr;
        // The version is compared before any function of the table is called, because a table of
        // another version may be laid out differently.
        if (!functions || functions->interfaceVersion != pdfpages::kInterfaceVersion) {
            loaded.failure = QFile::decodeName(path) + QStringLiteral(" is not this version's PDF module");
            return loaded;
        }
        // The library handle is never closed: the function table must stay usable by documents
        // until the process ends.
        loaded.functions = functions;
        return loaded;
    }();
    return module;
}

} // namespace

struct PdfDocument::Data {
    const pdfpages::Functions *pages = nullptr;
    // Owned by this object and closed through the same function table that opened it.
    pdfpages::Document *document = nullptr;
    QString name;
    mutable std::mutex lock; // poppler documents are not safe to share between threads

    ~Data()
    {
        // The document stays null when opening failed, and pages may be null then too. A document
        // can only come from pages, so this one test covers both.
        if (document)
            pages->close(document);
    }
};

namespace {

// The module's functions, or null with `error` set naming the PDF `name`.
const pdfpages::Functions *pdfPages(const QString &name, Error *error)
{
    const PdfPagesModule &module = pdfPagesModule();
    // The error is set on each call, with the name of the PDF at hand, although the loading was
    // tried only once.
    if (!module.functions)
        setImagingError(error, kImagingUnsupportedError,
                        QStringLiteral("The PDF \"%1\" cannot be read: PDF support is missing (%2).").arg(name, module.failure));
    return module.functions;
}

} // namespace

PdfDocument::PdfDocument(std::unique_ptr<Data> data) : d(std::move(data)) {}
PdfDocument::~PdfDocument() = default;

// Returns null with the error set on failure. A password is not tested for here: callers ask
// isLocked, and the page methods test for it themselves.
std::unique_ptr<PdfDocument> PdfDocument::open(const QString &path, Error *error)
{
    auto data = std::make_unique<Data>();
    data->name = path;
    data->pages = pdfPages(path, error);
    if (!data->pages)
        return nullptr;
    data->document = data->pages->openFile(path);
    if (!data->document) {
        setImagingError(error, kImagingDataCorruptError, QStringLiteral("The PDF file \"%1\" could not be opened.").arg(path), path);
        return nullptr;
    }
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(data)));
}

std::unique_ptr<PdfDocument> PdfDocument::openData(const QByteArray &bytes, const QString &name, Error *error)
{
    auto data = std::make_unique<Data>();
    // The name appears only in error messages; an empty one is replaced so that they still read
    // well.
    data->name = name.isEmpty() ? QStringLiteral("data") : name;
    data->pages = pdfPages(data->name, error);
    if (!data->pages)
        return nullptr;
    data->document = data->pages->openData(bytes);
    if (!data->document) {
        // Unlike open, no path is passed with the error, since the bytes need not come from a
        // file.
        setImagingError(error, kImagingDataCorruptError, QStringLiteral("The PDF \"%1\" could not be opened.").arg(data->name));
        return nullptr;
    }
    return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(data)));
}

bool PdfDocument::isLocked() const
{
    // The mutex is not recursive. A method holding it must call the module's functions directly,
    // because calling another public method of this class would deadlock.
    std::lock_guard lock(d->lock);
    return d->pages->isLocked(d->document);
}

int PdfDocument::pageCount() const
{
    std::lock_guard lock(d->lock);
    // A locked document reports no pages and sets no error, so a caller that needs the reason has
    // to ask isLocked.
    return d->pages->isLocked(d->document) ? 0 : d->pages->pageCount(d->document);
}

QSizeF PdfDocument::pageSize(int pageIndex) const
{
    std::lock_guard lock(d->lock);
    // The default QSizeF is invalid and counts as empty, which renderPdfPage relies on.
    return d->pages->isLocked(d->document) ? QSizeF() : d->pages->pageSize(d->document, pageIndex);
}

QImage PdfDocument::renderPage(int pageIndex, QSize pixels, Error *error, qint64 maxPixels) const
{
    // A positive maxPixels can only lower the surface budget. If that budget were 100 million, a
    // maxPixels of 4 million would give 4 million, while zero or a negative value would leave 100
    // million.
    const qint64 budget = maxPixels > 0 ? std::min(maxPixels, surfacePixelBudget(PixelFormat::RGBA8))
                                        : surfacePixelBudget(PixelFormat::RGBA8);
    std::lock_guard lock(d->lock);
    if (d->pages->isLocked(d->document)) {
        setImagingError(error, kImagingUnsupportedError, QStringLiteral("The PDF \"%1\" is protected by a password.").arg(d->name));
        return {};
    }
    // Indices count from zero but messages count from one, so index 4 is reported as page 5.
    if (pageIndex < 0 || pageIndex >= d->pages->pageCount(d->document)) {
        setImagingError(error, kImagingDataCorruptError, QStringLiteral("The PDF \"%1\" has no page %2.").arg(d->name).arg(pageIndex + 1));
        return {};
    }
    const QSizeF points = d->pages->pageSize(d->document, pageIndex);
    // Written as a negated test so that a NaN size is refused too; these sizes are divisors below.
    if (!(points.width() > 0 && points.height() > 0)) {
        setImagingError(error, kImagingDataCorruptError, QStringLiteral("Page %1 of the PDF \"%2\" cannot be read.").arg(pageIndex + 1).arg(d->name));
        return {};
    }
    // The area is computed in 64 bits: 60000 x 60000 is 3.6 billion, more than an int holds.
    if (pixels.width() <= 0 || pixels.height() <= 0 || qint64(pixels.width()) * pixels.height() > budget) {
        setImagingError(error, kImagingTooLargeError,
                        QStringLiteral("Page %1 of the PDF \"%2\" is too large to draw at %3 x %4 pixels (at most %5 pixels).")
                            .arg(pageIndex + 1)
                            .arg(d->name)
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(budget));
        return {};
    }
    // The page fills the size asked for; only those pixels are drawn.
    const double xResolution = 72.0 * pixels.width() / points.width();
    // PDF sizes are in points, 72 to the inch, so a side of 612 points drawn over 1224 pixels
    // needs 144 dots per inch. Each axis has its own resolution, so a size of other proportions
    // stretches the page instead of leaving a margin.
    const double yResolution = 72.0 * pixels.height() / points.height();
    QImage image = d->pages->renderPage(d->document, pageIndex, xResolution, yResolution, pixels);
    if (image.isNull()) {
        setImagingError(error, kImagingRenderError, QStringLiteral("Page %1 of the PDF \"%2\" could not be drawn.").arg(pageIndex + 1).arg(d->name));
        return {};
    }
    // This only tags the image as sRGB; the pixel values are not converted.
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

QSize sizeWithinPixelBudget(QSizeF size, qint64 maxPixels)
{
    // NaN fails the comparisons and infinity fails isfinite, so neither reaches the conversion to
    // int.
    if (!(size.width() > 0 && size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        return {};
    double w = std::max(1.0, std::round(size.width())), h = std::max(1.0, std::round(size.height()));
    if (w * h > double(maxPixels)) {
        // Both sides shrink by the square root of the ratio of areas, which keeps the proportions.
        // For 4000 x 3000 and a maximum of 3 million pixels, k is the root of 3/12, or 0.5, and
        // the result is 2000 x 1500.
        const double k = std::sqrt(double(maxPixels) / (w * h));
        w = std::max(1.0, std::floor(w * k));
        h = std::max(1.0, std::floor(h * k));
    }
    return QSize(int(w), int(h));
}

int pdfPageCount(const QString &path, Error *error)
{
    const std::unique_ptr<PdfDocument> document = PdfDocument::open(path, error);
    if (!document)
        return 0;
    // Tested separately because pageCount would return 0 without setting an error.
    if (document->isLocked()) {
        setImagingError(error, kImagingUnsupportedError, QStringLiteral("The PDF file \"%1\" is protected by a password.").arg(path), path);
        return 0;
    }
    return document->pageCount();
}

QImage renderPdfPage(const QString &path, int pageIndex, double scale, Error *error, const ImageDecodeLimits &limits)
{
    const std::unique_ptr<PdfDocument> document = PdfDocument::open(path, error);
    if (!document)
        return {};
    const QSizeF points = document->pageSize(pageIndex);
    // The size is empty for a locked document as well as for an unreadable page. renderPage tests
    // for these before it looks at the pixel size, so the 1 x 1 here serves only to get the
    // matching error.
    if (points.isEmpty())
        return document->renderPage(pageIndex, QSize(1, 1), error); // says why
    // Rounded up so that a partly covered last row or column is kept: 612.5 points at scale 1 need
    // 613 pixels.
    const double w = std::ceil(points.width() * scale), h = std::ceil(points.height() * scale);
    // A NaN scale fails the first test, so the conversions are not reached. Capping the sides at
    // 1e9 keeps huge or infinite products within qint64.
    if (!(scale > 0) || !std::isfinite(scale) || !withinDecodeLimits(qint64(std::min(w, 1e9)), qint64(std::min(h, 1e9)), limits)) {
        setImagingError(error, kImagingTooLargeError,
                        QStringLiteral("Page %1 of the PDF file \"%2\" is too large to open at this scale.").arg(pageIndex + 1).arg(path), path);
        return {};
    }
    return document->renderPage(pageIndex, QSize(int(w), int(h)), error, limits.maxPixels);
}

} // namespace tq
