#pragma once
// Images from files and data: Qt's readers for the common formats (with decode limits),
// OpenJPEG for JPEG 2000, poppler for PDF pages. Every reader checks the declared size before
// decoding, so a huge or lying file is a clear error, never an allocation storm.
#include "Platform/Imaging/Image.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tq {

struct ImageDecodeLimits {
    int maxSide = 32768;                    // pixels per side
    qint64 maxPixels = qint64(16384) * 16384; // width x height
};

// A decoded image brought into sRGB; null with `error` set on failure.
QImage readImageFile(const QString &path, QString *error = nullptr, const ImageDecodeLimits &limits = {});
QImage readImageData(const QByteArray &data, QString *error = nullptr, const ImageDecodeLimits &limits = {});
// The same as engine images (null on failure).
Image imageFromFile(const QString &path, QString *error = nullptr);
Image imageFromData(const QByteArray &data, QString *error = nullptr);

bool looksLikeJpeg2000(const QByteArray &head);
QImage decodeJpeg2000(const QByteArray &data, QString *error = nullptr, const ImageDecodeLimits &limits = {});
// JP2 file data; quality in [0, 1], 1 is lossless.
QByteArray encodeJpeg2000(const QImage &image, double quality, QString *error = nullptr);

bool looksLikePdf(const QByteArray &head);
int pdfPageCount(const QString &path, QString *error = nullptr);
// A PDF page rendered at `scale` pixels per point, transparent where the page draws nothing
// is kept white as PDF viewers show it.
QImage renderPdfPage(const QString &path, int pageIndex, double scale = 1.0, QString *error = nullptr,
                     const ImageDecodeLimits &limits = {});

} // namespace tq

#include <QStringList>

namespace tq {

// Lower-case file name extensions of the formats readImageFile reads: Qt's image readers
// present at run time, JPEG 2000 and PDF.
QStringList readableImageFileExtensions();

} // namespace tq
