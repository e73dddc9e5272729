/*
 * Turns an image into a small TIFF and back, supporting one layout only: little-endian,
 * uncompressed, premultiplied RGBA with 8 bits a sample in a single strip. The writer works out
 * all offsets first and then appends header, directory, bit depths and pixels in exactly that
 * order. The reader collects the directory into a map and checks sizes and offsets against the
 * data before it copies pixels. A change to the written layout needs the matching change in the
 * reader's checks.
 */
#include "Classes/frametool/TiffFrameData.h"

#include <cstring>
#include <map>
#include <optional>

namespace tq::stillcutter {

namespace {

// The numbers are those of the TIFF standard, as are the field types and values below.
enum Tag : quint16 {
    kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258, kCompression = 259,
    kPhotometric = 262, kStripOffsets = 273, kSamplesPerPixel = 277, kRowsPerStrip = 278,
    kStripByteCounts = 279, kPlanarConfiguration = 284, kExtraSamples = 338,
};
enum FieldType : quint16 { kShort = 3, kLong = 4 };
constexpr quint16 kNoCompression = 1;
constexpr quint16 kRgb = 2;
constexpr quint16 kChunky = 1;
// Says the colours are already multiplied by alpha, which matches the QImage format used at both
// ends.
constexpr quint16 kAssociatedAlpha = 1;
constexpr int kSamples = 4;
constexpr int kHeaderSize = 8;
// Tag and type take two bytes each, count and value four each.
constexpr int kEntrySize = 12;

// Low byte first whatever the host's byte order: 258 is written as 2, 1.
void put16(QByteArray &b, quint16 v) { b.append(char(v & 0xff)).append(char(v >> 8)); }
void put32(QByteArray &b, quint32 v) { put16(b, quint16(v & 0xffff)); put16(b, quint16(v >> 16)); }

// Reads byte by byte, so the pointer needs no alignment. The caller must have checked that the
// bytes exist.
quint16 get16(const uchar *p) { return quint16(p[0] | p[1] << 8); }
quint32 get32(const uchar *p) { return quint32(get16(p)) | quint32(get16(p + 2)) << 16; }

struct Entry {
    quint16 type = 0;
    quint32 count = 0;
    quint32 value = 0;   // the value itself for one short or long, else the offset
};

} // namespace

// A null image gives empty data, which callers take as failure.
QByteArray tiffDataFromImage(const QImage &source)
{
    if (source.isNull())
        return {};
    // This format fixes the bytes in memory as R, G, B, A on any platform, so rows can be appended
    // unchanged.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const quint32 width = quint32(image.width()), height = quint32(image.height());
    const quint32 rowBytes = width * kSamples;
    struct Field { quint16 tag, type; quint32 count, value; };
    constexpr int fieldCount = 11;
    // 8 + 2 + 11 * 12 + 4 = 146, where the bit depths start; their four shorts take 8 bytes, so
    // the pixels start at 154. A 640 x 360 image has rows of 2560 bytes and a strip of 921600,
    // 921754 bytes in all.
    const quint32 ifdEnd = kHeaderSize + 2 + fieldCount * kEntrySize + 4;
    const quint32 bitsOffset = ifdEnd;
    const quint32 pixelsOffset = bitsOffset + kSamples * 2;
    // TIFF wants directory entries in ascending tag order, so a new field goes in by its number
    // and fieldCount grows with it. The bit depths are stored by offset because four shorts do not
    // fit the four-byte value.
    const Field fields[fieldCount] = {
        {kImageWidth, kLong, 1, width},       {kImageLength, kLong, 1, height},
        {kBitsPerSample, kShort, kSamples, bitsOffset}, {kCompression, kShort, 1, kNoCompression},
        {kPhotometric, kShort, 1, kRgb},      {kStripOffsets, kLong, 1, pixelsOffset},
        {kSamplesPerPixel, kShort, 1, kSamples}, {kRowsPerStrip, kLong, 1, height},
        {kStripByteCounts, kLong, 1, rowBytes * height}, {kPlanarConfiguration, kShort, 1, kChunky},
        {kExtraSamples, kShort, 1, kAssociatedAlpha},
    };
    QByteArray bytes;
    bytes.reserve(qsizetype(pixelsOffset + rowBytes * height));
    bytes.append("II", 2);
    put16(bytes, 42);
    put32(bytes, kHeaderSize);
    put16(bytes, fieldCount);
    for (const Field &f : fields) {
        put16(bytes, f.tag);
        put16(bytes, f.type);
        put32(bytes, f.count);
        // A lone short sits in the first two bytes of the value field and the rest is padding.
        if (f.type == kShort && f.count == 1) {
            put16(bytes, quint16(f.value));
            put16(bytes, 0);
        } else {
            put32(bytes, f.value);
        }
    }
    put32(bytes, 0);   // no next directory
    // These must follow the directory directly, since bitsOffset points here.
    for (int i = 0; i < kSamples; ++i)
        put16(bytes, 8);
    // Going row by row keeps the strip tightly packed whatever line length the image uses in
    // memory.
    for (quint32 y = 0; y < height; ++y)
        bytes.append(reinterpret_cast<const char *>(image.constScanLine(int(y))), qsizetype(rowBytes));
    return bytes;
}

// Any failed check returns a null image and, if the caller passed a reason, says why.
QImage imageFromTiffData(const QByteArray &data, QSize maximumSize, QString *reason)
{
    const auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return QImage();
    };
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    // Held in 64 bits, as is the directory offset, so that sums of 32-bit values from the data
    // cannot wrap round and slip past a bounds check.
    const quint64 size = quint64(data.size());
    if (size < kHeaderSize || std::memcmp(bytes, "II", 2) != 0 || get16(bytes + 2) != 42)
        return fail(QStringLiteral("not a little-endian TIFF"));
    const quint64 ifd = get32(bytes + 4);
    // The two bytes of the entry count are checked before they are read, then the whole table
    // before any entry is.
    if (ifd + 2 > size)
        return fail(QStringLiteral("the directory lies outside the data"));
    const quint16 count = get16(bytes + ifd);
    if (ifd + 2 + quint64(count) * kEntrySize > size)
        return fail(QStringLiteral("the directory lies outside the data"));
    std::map<quint16, Entry> entries;
    for (quint16 i = 0; i < count; ++i) {
        const uchar *p = bytes + ifd + 2 + quint64(i) * kEntrySize;
        Entry e{get16(p + 2), get32(p + 4), 0};
        e.value = e.type == kShort ? get16(p + 8) : get32(p + 8);
        if (e.type == kShort && e.count == 2)
            e.value = get32(p + 8);
        // If a tag occurs twice, the later entry wins.
        entries[get16(p)] = e;
    }
    // The fallback stands in only for an absent optional tag. An entry of another type or count
    // gives nullopt, which compares unequal to any expected value and so fails the checks below.
    const auto single = [&](quint16 tag, quint32 fallback, bool required) -> std::optional<quint32> {
        const auto it = entries.find(tag);
        if (it == entries.end())
            return required ? std::nullopt : std::optional<quint32>(fallback);
        if (it->second.count != 1 || (it->second.type != kShort && it->second.type != kLong))
            return std::nullopt;
        return it->second.value;
    };
    const auto width = single(kImageWidth, 0, true), height = single(kImageLength, 0, true);
    if (!width || !height || *width == 0 || *height == 0)
        return fail(QStringLiteral("no image size"));
    // Compared as 64-bit numbers, since a width of 4294967295 would turn negative as an int.
    // Passing this also makes the int casts for the new image exact.
    if (qint64(*width) > maximumSize.width() || qint64(*height) > maximumSize.height())
        return fail(QStringLiteral("the image of %1 x %2 is larger than %3 x %4")
                        .arg(*width).arg(*height).arg(maximumSize.width()).arg(maximumSize.height()));
    // An absent compression or planar tag counts as the supported value, but an absent sample
    // count means 1 and is refused.
    if (single(kCompression, kNoCompression, false) != kNoCompression || single(kPhotometric, 0, true) != kRgb
        || single(kSamplesPerPixel, 1, false) != quint32(kSamples) || single(kPlanarConfiguration, kChunky, false) != kChunky
        || single(kExtraSamples, 0, true) != kAssociatedAlpha)
        return fail(QStringLiteral("not uncompressed premultiplied RGBA"));
    const auto bits = entries.find(kBitsPerSample);
    if (bits == entries.end() || bits->second.type != kShort || bits->second.count != kSamples
        || quint64(bits->second.value) + kSamples * 2 > size)
        return fail(QStringLiteral("no bits per sample"));
    for (int i = 0; i < kSamples; ++i)
        if (get16(bytes + bits->second.value + i * 2) != 8)
            return fail(QStringLiteral("not 8 bits per sample"));
    const quint64 rowBytes = quint64(*width) * kSamples;
    const auto offset = single(kStripOffsets, 0, true), byteCount = single(kStripByteCounts, 0, true);
    // One strip may claim more rows than the image has, so only a smaller number is refused.
    if (!offset || !byteCount || single(kRowsPerStrip, *height, false) < *height)
        return fail(QStringLiteral("not one strip"));
    // The byte count must match the size exactly: 640 x 360 needs 921600. With the end of the
    // strip inside the data, the copy below cannot read past it.
    if (quint64(*byteCount) != rowBytes * *height || quint64(*offset) + *byteCount > size)
        return fail(QStringLiteral("the pixels lie outside the data"));
    QImage image(int(*width), int(*height), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        return fail(QStringLiteral("no memory for the image"));
    for (quint32 y = 0; y < *height; ++y)
        std::memcpy(image.scanLine(int(y)), bytes + *offset + y * rowBytes, size_t(rowBytes));
    return image;
}

} // namespace tq::stillcutter
