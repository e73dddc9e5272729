/*
 * Maps bitmap types to extensions with one switch and searches that same switch for the way back,
 * so the two directions cannot disagree.
 */
#include "Platform/Base/BitmapFileType.h"

namespace tq {

QString TQFileExtensionForBitmapFileType(int type)
{
    switch (type) {
    case kBitmapFileTypeTIFF: return QStringLiteral("tiff");
    case kBitmapFileTypeBMP: return QStringLiteral("bmp");
    case kBitmapFileTypeGIF: return QStringLiteral("gif");
    case kBitmapFileTypeJPEG: return QStringLiteral("jpg");
    case kBitmapFileTypeJPEG2000: return QStringLiteral("jp2");
    case kBitmapFileTypePNG:
    default: return QStringLiteral("png");
    }
}

int TQBitmapFileTypeForFileExtension(const QString &extension)
{
    // Relies on the enum values running without gaps from TIFF to JPEG2000: "jp2" fails for 0 to 4
    // and returns 5.
    for (int type = kBitmapFileTypeTIFF; type <= kBitmapFileTypeJPEG2000; ++type)
        if (TQFileExtensionForBitmapFileType(type) == extension)
            return type;
    return kBitmapFileTypePNG;
}

} // namespace tq
