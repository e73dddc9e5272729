// The file types the image readers of ImageIO.cpp open.
#include "Platform/Imaging/ImageIO.h"

#include <QImageReader>
#include <QStringList>

namespace tq {

QStringList readableImageFileExtensions()
{
    QStringList extensions;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        extensions << QString::fromLatin1(format).toLower();
    // OpenJPEG's JPEG 2000 files and poppler's PDF pages.
    extensions << QStringLiteral("jp2") << QStringLiteral("j2k") << QStringLiteral("jpf") << QStringLiteral("jpx") << QStringLiteral("pdf");
    extensions.removeDuplicates();
    return extensions;
}

} // namespace tq
