// poppler-qt6 behind the PDF page module's table of functions (PdfPages.h).
#include "Platform/PdfPages/PdfPages.h"

#include <poppler-qt6.h>

#include <memory>

namespace tq::pdfpages {

// Completes the type the header only declares, so callers hold a bare pointer and poppler's types
// stay inside the module.
struct Document {
    std::unique_ptr<Poppler::Document> poppler;
};

namespace {

// Wraps a loaded document for the caller, who gives it back through close(). A failed load comes
// in as null and goes out as null, so a non-null Document has a poppler document in it.
Document *adopt(std::unique_ptr<Poppler::Document> poppler)
{
    if (!poppler)
        return nullptr;
    poppler->setRenderHint(Poppler::Document::Antialiasing);
    poppler->setRenderHint(Poppler::Document::TextAntialiasing);
    return new Document{std::move(poppler)};
}

Document *openFile(const QString &path)
{
    return adopt(Poppler::Document::load(path));
}

Document *openData(const QByteArray &bytes)
{
    return adopt(Poppler::Document::loadFromData(bytes));
}

void close(Document *document)
{
    delete document;
}

bool isLocked(const Document *document)
{
    return document->poppler->isLocked();
}

int pageCount(const Document *document)
{
    return document->poppler->numPages();
}

QSizeF pageSize(const Document *document, int pageIndex)
{
    // Indexes count from zero: a three-page document accepts 0 to 2.
    if (pageIndex < 0 || pageIndex >= document->poppler->numPages())
        return {};
    const std::unique_ptr<Poppler::Page> page = document->poppler->page(pageIndex);
    return page ? page->pageSizeF() : QSizeF();
}

QImage renderPage(const Document *document, int pageIndex, double xResolution, double yResolution, QSize pixels)
{
    if (pageIndex < 0 || pageIndex >= document->poppler->numPages())
        return {};
    const std::unique_ptr<Poppler::Page> page = document->poppler->page(pageIndex);
    // The resolutions alone set the scale; `pixels` sets the area taken from the page's top left
    // corner. A page 612 points wide at 144 pixels per inch needs a width of 1224 to show whole.
    return page ? page->renderToImage(xResolution, yResolution, 0, 0, pixels.width(), pixels.height()) : QImage();
}

} // namespace

} // namespace tq::pdfpages

extern "C" __attribute__((visibility("default"))) const tq::pdfpages::Functions *sceniraPdfPages()
{
    using namespace tq::pdfpages;
    // Built on the first call only, so the error function is in place before a caller gets the
    // table to open anything with.
    static const Functions functions = [] {
        // Poppler's messages about damaged files: the imaging layer's errors say it.
        Poppler::setDebugErrorFunction([](const QString &, const QVariant &) {}, QVariant());
        return Functions{kInterfaceVersion, openFile, openData, close, isLocked, pageCount, pageSize, renderPage};
    }();
    return &functions;
}
