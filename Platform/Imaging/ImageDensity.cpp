// The pixel density a file states in its own header. Qt's readers report rounded or made-up
// densities (96 dpi for a PNG that states none), while an image's size in points on import
// comes from its density, so the headers are read here: PNG pHYs, JPEG JFIF or EXIF, TIFF
// resolution. Only a few bytes at checked offsets are read; nothing is decoded.
#include "Platform/Imaging/ImageIOSupport.h"

#include <QBuffer>
#include <QFile>

#include <cmath>
#include <functional>
#include <optional>

namespace tq {

namespace {

constexpr double kCentimetresPerInch = 2.54;
constexpr double kMetresPerInch = 0.0254;
// Densities outside this range are damage, not a statement.
constexpr double kMinDensityDpi = 1.0;
constexpr double kMaxDensityDpi = 1e6;
// Chunks or segments walked before giving up on a header.
constexpr int kMaxHeaderItems = 4096;

// Reads `n` bytes at `offset`; shorter or empty at the end.
using ReadAt = std::function<QByteArray(qint64 offset, qint64 n)>;

quint32 be32(const QByteArray &b, int i)
{
    return (quint32(quint8(b[i])) << 24) | (quint32(quint8(b[i + 1])) << 16) | (quint32(quint8(b[i + 2])) << 8) | quint8(b[i + 3]);
}
quint16 be16(const QByteArray &b, int i) { return quint16((quint8(b[i]) << 8) | quint8(b[i + 1])); }

std::optional<ImageDensity> stated(double x, double y)
{
    auto sane = [](double v) { return std::isfinite(v) && v >= kMinDensityDpi && v <= kMaxDensityDpi; };
    if (!sane(x) || !sane(y))
        return std::nullopt;
    return ImageDensity{x, y, true};
}

// Whole dots per metre can only come near a density in dots per inch (72 dpi is written as
// 2835, which reads back as 72.009): a count that is the nearest to a whole number of dots per
// inch stands for that number.
double dpiFromDotsPerMetre(quint32 dotsPerMetre)
{
    const double dpi = dotsPerMetre * kMetresPerInch;
    const double whole = std::round(dpi);
    return std::lround(whole / kMetresPerInch) == long(dotsPerMetre) ? whole : dpi;
}

// PNG: the pHYs chunk, which comes before the first data chunk; unit 1 is the metre.
std::optional<ImageDensity> pngDensity(const ReadAt &read)
{
    qint64 pos = 8;
    for (int i = 0; i < kMaxHeaderItems; ++i) {
        const QByteArray head = read(pos, 8);
        if (head.size() < 8)
            return std::nullopt;
        const quint32 length = be32(head, 0);
        const QByteArray type = head.mid(4, 4);
        if (type == "IDAT" || type == "IEND")
            return std::nullopt;
        if (type == "pHYs" && length == 9) {
            const QByteArray body = read(pos + 8, 9);
            if (body.size() < 9 || body[8] != 1)
                return std::nullopt;
            return stated(dpiFromDotsPerMetre(be32(body, 0)), dpiFromDotsPerMetre(be32(body, 4)));
        }
        pos += 12 + qint64(length);
    }
    return std::nullopt;
}

// A TIFF structure (a TIFF file, or the EXIF block of a JPEG): XResolution, YResolution and
// ResolutionUnit of the first directory.
std::optional<ImageDensity> tiffStructureDensity(const ReadAt &read)
{
    const QByteArray header = read(0, 8);
    if (header.size() < 8)
        return std::nullopt;
    const bool little = header.startsWith("II");
    if (!little && !header.startsWith("MM"))
        return std::nullopt;
    auto u16 = [&](const QByteArray &b, int i) { return little ? quint16(quint8(b[i]) | (quint8(b[i + 1]) << 8)) : be16(b, i); };
    auto u32 = [&](const QByteArray &b, int i) {
        return little ? quint32(quint8(b[i])) | (quint32(quint8(b[i + 1])) << 8) | (quint32(quint8(b[i + 2])) << 16) | (quint32(quint8(b[i + 3])) << 24)
                      : be32(b, i);
    };
    if (u16(header, 2) != 42) // 43 is BigTIFF, which states densities the same way but is rare
        return std::nullopt;
    const qint64 directory = u32(header, 4);
    const QByteArray countBytes = read(directory, 2);
    if (countBytes.size() < 2)
        return std::nullopt;
    const int count = std::min<int>(u16(countBytes, 0), kMaxHeaderItems);
    const QByteArray entries = read(directory + 2, qint64(count) * 12);
    constexpr quint16 kXResolution = 282, kYResolution = 283, kResolutionUnit = 296, kRational = 5;
    auto rational = [&](int i) -> double {
        if (u16(entries, i + 2) != kRational || u32(entries, i + 4) != 1)
            return std::nan("");
        const QByteArray v = read(u32(entries, i + 8), 8);
        if (v.size() < 8 || u32(v, 4) == 0)
            return std::nan("");
        return double(u32(v, 0)) / double(u32(v, 4));
    };
    double x = std::nan(""), y = std::nan("");
    int unit = 2; // inches unless said otherwise
    for (int i = 0; i + 12 <= entries.size(); i += 12) {
        switch (u16(entries, i)) {
        case kXResolution: x = rational(i); break;
        case kYResolution: y = rational(i); break;
        case kResolutionUnit: unit = u16(entries, i + 8); break;
        default: break;
        }
    }
    if (unit == 3)
        return stated(x * kCentimetresPerInch, y * kCentimetresPerInch);
    if (unit != 2)
        return std::nullopt; // 1: no absolute unit, an aspect ratio at most
    return stated(x, y);
}

// JPEG: the JFIF segment when it states a unit, else the EXIF block's resolution.
std::optional<ImageDensity> jpegDensity(const ReadAt &read)
{
    qint64 pos = 2;
    std::optional<ImageDensity> exif;
    for (int i = 0; i < kMaxHeaderItems; ++i) {
        const QByteArray marker = read(pos, 4);
        if (marker.size() < 4 || quint8(marker[0]) != 0xff)
            break;
        const quint8 kind = quint8(marker[1]);
        if (kind == 0xff) { // fill byte
            ++pos;
            continue;
        }
        if (kind == 0xd8 || kind == 0x01 || (kind >= 0xd0 && kind <= 0xd7)) { // markers without a length
            pos += 2;
            continue;
        }
        if (kind == 0xda || kind == 0xd9) // image data or the end: headers are over
            break;
        const int length = be16(marker, 2);
        if (length < 2)
            break;
        if (kind == 0xe0) {
            const QByteArray jfif = read(pos + 4, 12);
            if (jfif.size() >= 12 && jfif.startsWith(QByteArray("JFIF\0", 5))) {
                const int units = quint8(jfif[7]);
                const double x = be16(jfif, 8), y = be16(jfif, 10);
                if (units == 1)
                    return stated(x, y);
                if (units == 2)
                    return stated(x * kCentimetresPerInch, y * kCentimetresPerInch);
            }
        } else if (kind == 0xe1 && !exif) {
            const QByteArray segment = read(pos + 4, length - 2);
            if (segment.startsWith(QByteArray("Exif\0\0", 6))) {
                const QByteArray tiff = segment.mid(6);
                exif = tiffStructureDensity([&tiff](qint64 offset, qint64 n) {
                    return offset < 0 || offset >= tiff.size() ? QByteArray() : tiff.mid(offset, n);
                });
            }
        }
        pos += 2 + length;
    }
    return exif;
}

ImageDensity densityFrom(const ReadAt &read)
{
    const QByteArray head = read(0, 8);
    std::optional<ImageDensity> density;
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        density = pngDensity(read);
    else if (head.startsWith("\xff\xd8"))
        density = jpegDensity(read);
    else if (looksLikeTiff(head))
        density = tiffStructureDensity(read);
    return density.value_or(ImageDensity{});
}

} // namespace

ImageDensity imageDensityOfDevice(QIODevice &device)
{
    // A short read or a failed seek ends the walk: the density is then the default.
    return densityFrom([&device](qint64 offset, qint64 n) {
        constexpr qint64 kMaxRead = qint64(1) << 16; // a JPEG segment's largest size
        if (offset < 0 || n <= 0 || n > kMaxRead || !device.seek(offset))
            return QByteArray();
        return device.read(n);
    });
}

ImageDensity imageDensityOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return imageDensityOfDevice(file);
}

ImageDensity imageDensityOfData(const QByteArray &data)
{
    return densityFrom([&data](qint64 offset, qint64 n) {
        return offset < 0 || offset >= data.size() || n <= 0 ? QByteArray() : data.mid(offset, n);
    });
}

} // namespace tq
