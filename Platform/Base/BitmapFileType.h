#pragma once
// The bitmap file types frames are saved as, and their file-name extensions.
#include <QString>

namespace tq {

enum BitmapFileType {
    kBitmapFileTypeTIFF = 0,
    kBitmapFileTypeBMP = 1,
    kBitmapFileTypeGIF = 2,
    kBitmapFileTypeJPEG = 3,
    kBitmapFileTypePNG = 4,
    kBitmapFileTypeJPEG2000 = 5,
};

// "tiff", "bmp", "gif", "jpg", "png", "jp2"; "png" for any other value.
QString TQFileExtensionForBitmapFileType(int type);
// The first type whose extension equals the text exactly; PNG when none does ("jpeg" is PNG).
int TQBitmapFileTypeForFileExtension(const QString &extension);

} // namespace tq
