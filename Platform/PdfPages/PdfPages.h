#pragma once
// The PDF page module (libscenira_pdfpages.so beside the layers): poppler behind a table of
// functions. The imaging layer loads it with dlopen when a PDF is first read, so that poppler and
// the libraries it brings (NSS, its font and colour code) are not loaded and bound at every start
// of a program that never meets a PDF. Only the imaging layer's PdfDocument uses it.
#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

namespace tq::pdfpages {

struct Document;   // a poppler document, owned by the module

struct Functions {
    int interfaceVersion;
    // Null when the file or data is no PDF poppler can open.
    Document *(*openFile)(const QString &path);
    Document *(*openData)(const QByteArray &bytes);
    void (*close)(Document *document);
    bool (*isLocked)(const Document *document);
    int (*pageCount)(const Document *document);
    // In points; empty for a page that does not exist or cannot be read.
    QSizeF (*pageSize)(const Document *document, int pageIndex);
    // The page drawn at these resolutions (pixels per inch) into an image of `pixels`; null when
    // it cannot be drawn.
    QImage (*renderPage)(const Document *document, int pageIndex, double xResolution, double yResolution, QSize pixels);
};

// Raised whenever Functions changes, so that a stale module is refused rather than misread.
constexpr int kInterfaceVersion = 1;
constexpr const char *kModuleFileName = "libscenira_pdfpages.so";
// The module's one exported function: extern "C" const Functions *sceniraPdfPages().
constexpr const char *kEntryName = "sceniraPdfPages";
using Entry = const Functions *(*)();

} // namespace tq::pdfpages
