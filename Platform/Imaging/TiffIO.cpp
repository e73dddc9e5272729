// TIFF on libtiff: reading any image libtiff can turn into RGBA (its own decoders for none,
// LZW, PackBits, deflate and JPEG compression, strips and tiles, every photometric kind), and
// writing 8-bit RGB(A) with the compression asked for. Both work on memory; the file
// functions of ImageIO.cpp read and write the bytes.
#include "Platform/Imaging/ImageIOSupport.h"
#include "Platform/Imaging/ImagingError.h"

#include <QColorSpace>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace tq {

namespace {

// A byte buffer seen as a file by libtiff.
struct MemoryFile {
    QByteArray data;
    qint64 pos = 0;
    bool writable = false;
};

tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t size)
{
    auto *m = static_cast<MemoryFile *>(handle);
    const qint64 n = std::clamp<qint64>(m->data.size() - m->pos, 0, size);
    std::memcpy(buffer, m->data.constData() + m->pos, size_t(n));
    m->pos += n;
    return tmsize_t(n);
}

tmsize_t writeProc(thandle_t handle, void *buffer, tmsize_t size)
{
    auto *m = static_cast<MemoryFile *>(handle);
    if (!m->writable || size < 0)
        return -1;
    if (m->pos + size > m->data.size())
        m->data.resize(m->pos + size);
    std::memcpy(m->data.data() + m->pos, buffer, size_t(size));
    m->pos += size;
    return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto *m = static_cast<MemoryFile *>(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = m->pos;
    else if (whence == SEEK_END)
        base = m->data.size();
    const qint64 target = base + qint64(offset);
    // Reading may not leave the data; writing may seek past the end (the gap is zeros).
    if (target < 0 || (!m->writable && target > m->data.size()))
        return toff_t(-1);
    m->pos = target;
    return toff_t(target);
}

int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return toff_t(static_cast<MemoryFile *>(handle)->data.size()); }

int mapProc(thandle_t handle, void **base, toff_t *size)
{
    auto *m = static_cast<MemoryFile *>(handle);
    if (m->writable)
        return 0;
    *base = const_cast<char *>(m->data.constData()); // libtiff only reads a file opened for reading
    *size = toff_t(m->data.size());
    return 1;
}

void unmapProc(thandle_t, void *, toff_t) {}

// libtiff's first error message of one open file, for our error text; warnings are dropped.
int keepFirstError(TIFF *, void *user, const char *, const char *format, va_list args)
{
    auto *message = static_cast<QString *>(user);
    if (message->isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        *message = QString::fromLocal8Bit(text);
    }
    return 1;
}

int ignoreWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// What libtiff may allocate at once while it reads a directory: its tag arrays and strip
// tables. The pixels' buffers get a cap of their own once the size is known.
constexpr qint64 kDirectoryAllocation = qint64(16) << 20;
// Samples and bits beyond these are no image the readers show.
constexpr int kMaxSamplesPerPixel = 8;
constexpr int kMaxBitsPerSample = 16;

struct TiffHandle {
    TIFF *tiff = nullptr;
    ~TiffHandle()
    {
        if (tiff)
            TIFFClose(tiff);
    }
};

TIFF *openMemory(MemoryFile &file, const char *mode, QString &message, qint64 maxAllocation)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepFirstError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    // A hostile header can make libtiff allocate for tables, strips and tiles; none of them
    // needs more than the pixels allowed.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(maxAllocation));
    TIFF *tiff = TIFFClientOpenExt("memory", mode, &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                   unmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

QString withLibraryMessage(const QString &text, const QString &message)
{
    return message.isEmpty() ? text : text + QStringLiteral(" (") + message + QStringLiteral(")");
}

quint16 compressionTag(TiffCompression compression)
{
    switch (compression) {
    case TiffCompression::None: return COMPRESSION_NONE;
    case TiffCompression::LZW: return COMPRESSION_LZW;
    case TiffCompression::PackBits: return COMPRESSION_PACKBITS;
    case TiffCompression::JPEG: return COMPRESSION_JPEG;
    }
    return COMPRESSION_NONE;
}

} // namespace

bool looksLikeTiff(const QByteArray &head)
{
    // Classic TIFF in either byte order, and BigTIFF (43).
    return head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4))
        || head.startsWith(QByteArray("II+\0", 4)) || head.startsWith(QByteArray("MM\0+", 4));
}

QImage decodeTiff(const QByteArray &data, Error *error, const ImageDecodeLimits &limits)
{
    if (!looksLikeTiff(data)) {
        setImagingError(error, kImagingUnsupportedError, QStringLiteral("The data is not a TIFF image."));
        return {};
    }
    MemoryFile file{data};
    QString message;
    TiffHandle h;
    // The header first, under a small cap: its sizes decide the cap of the decode.
    h.tiff = openMemory(file, "rm", message, kDirectoryAllocation);
    if (!h.tiff) {
        setImagingError(error, kImagingDataCorruptError, withLibraryMessage(QStringLiteral("The TIFF header is damaged."), message));
        return {};
    }
    uint32_t w = 0, hgt = 0;
    uint16_t samples = 1, bits = 1;
    TIFFGetField(h.tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(h.tiff, TIFFTAG_IMAGELENGTH, &hgt);
    TIFFGetFieldDefaulted(h.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(h.tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    // Checked before the raster is allocated.
    if (!withinDecodeLimits(w, hgt, limits)) {
        failTooLarge(error, w, hgt);
        return {};
    }
    if (samples < 1 || samples > kMaxSamplesPerPixel || bits < 1 || bits > kMaxBitsPerSample) {
        setImagingError(error, kImagingUnsupportedError,
                        QStringLiteral("TIFF images of %1 samples of %2 bits are not supported.").arg(samples).arg(bits));
        return {};
    }
    // No buffer of the decode needs more than the image's own samples, plus room for padded
    // tiles and strips: a header cannot make libtiff allocate for pixels it does not have.
    TIFFClose(h.tiff);
    h.tiff = nullptr;
    file.pos = 0;
    const qint64 imageBytes = qint64(w) * hgt * samples * ((bits + 7) / 8);
    h.tiff = openMemory(file, "rm", message, imageBytes + kDirectoryAllocation);
    if (!h.tiff) {
        setImagingError(error, kImagingDataCorruptError, withLibraryMessage(QStringLiteral("The TIFF header is damaged."), message));
        return {};
    }
    char why[1024] = {};
    if (!TIFFRGBAImageOK(h.tiff, why)) {
        setImagingError(error, kImagingUnsupportedError, QStringLiteral("This kind of TIFF image is not supported (%1).").arg(QString::fromLocal8Bit(why)));
        return {};
    }
    // libtiff's raster is 0xAABBGGRR per pixel, alpha associated: bytes R, G, B, A in memory.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the RGBA raster is read as bytes R, G, B, A");
    QImage image(int(w), int(hgt), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        failTooLarge(error, w, hgt);
        return {};
    }
    if (!TIFFReadRGBAImageOriented(h.tiff, w, hgt, reinterpret_cast<uint32_t *>(image.bits()), ORIENTATION_TOPLEFT, 1)) {
        setImagingError(error, kImagingDataCorruptError, withLibraryMessage(QStringLiteral("The TIFF data is damaged."), message));
        return {};
    }
    uint16_t extraCount = 0;
    uint16_t *extraKinds = nullptr;
    const bool hasAlpha = TIFFGetField(h.tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraCount > 0;
    if (!hasAlpha)
        image = image.convertToFormat(QImage::Format_RGBX8888);
    uint32_t profileBytes = 0;
    void *profile = nullptr;
    if (TIFFGetField(h.tiff, TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile && profileBytes > 0) {
        const QColorSpace space = QColorSpace::fromIccProfile(QByteArray(static_cast<const char *>(profile), int(profileBytes)));
        if (space.isValid())
            image.setColorSpace(space);
    }
    if (!image.colorSpace().isValid())
        image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return toSrgb(image);
}

QByteArray encodeTiff(const QImage &source, const ImageWriteOptions &options, Error *error)
{
    if (source.isNull()) {
        setImagingError(error, kImagingUnsupportedError, QStringLiteral("There is no image to write."));
        return {};
    }
    const bool alpha = source.hasAlphaChannel();
    // Our own copy: libtiff's predictor may work in the row it is handed.
    QImage image = toSrgb(source).convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    MemoryFile file;
    file.writable = true;
    QString message;
    TiffHandle h;
    h.tiff = openMemory(file, "w", message, qint64(1) << 31);
    if (!h.tiff) {
        setImagingError(error, kImagingRenderError, withLibraryMessage(QStringLiteral("The TIFF writer could not be set up."), message));
        return {};
    }
    TIFF *t = h.tiff;
    const quint16 samples = alpha ? 4 : 3;
    const quint16 compression = compressionTag(options.tiffCompression);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (alpha) {
        const uint16_t kinds[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (!TIFFSetField(t, TIFFTAG_COMPRESSION, compression)) {
        setImagingError(error, kImagingUnsupportedError, withLibraryMessage(QStringLiteral("The TIFF compression is not available."), message));
        return {};
    }
    if (compression == COMPRESSION_LZW)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (compression == COMPRESSION_JPEG)
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, int(std::lround(std::clamp(options.quality, 0.0, 1.0) * 100)));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(options.density.x));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(options.density.y));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
    if (!icc.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    for (int y = 0; y < image.height(); ++y) {
        if (TIFFWriteScanline(t, image.scanLine(y), uint32_t(y), 0) < 0) {
            setImagingError(error, kImagingRenderError, withLibraryMessage(QStringLiteral("The TIFF image could not be encoded."), message));
            return {};
        }
    }
    // Closing writes the directory; its failure is the write's.
    TIFF *closing = h.tiff;
    h.tiff = nullptr;
    if (!TIFFFlush(closing) || !message.isEmpty()) {
        TIFFClose(closing);
        setImagingError(error, kImagingRenderError, withLibraryMessage(QStringLiteral("The TIFF image could not be encoded."), message));
        return {};
    }
    TIFFClose(closing);
    return file.data;
}

} // namespace tq
