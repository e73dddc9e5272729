// GIF writing on giflib: one frame with a palette of at most 256 entries. An image of few
// colours keeps them exactly; others are reduced by giflib's median cut. Pixels under half
// opacity become one transparent entry (GIF has no partial transparency).
#include "Platform/Imaging/ImageIOSupport.h"
#include "Platform/Imaging/ImagingError.h"

#include <QHash>
#include <gif_lib.h>

#include <vector>

namespace tq {

namespace {

constexpr int kMaxGifSide = 65535;     // the format's 16-bit sizes
constexpr int kPaletteSize = 256;
constexpr int kOpaqueAlpha = 128;     // at least this alpha is drawn, less is transparent

// giflib's write callback. UserData is the pointer given to EGifOpen, here encodeGif's byte array,
// and returning the full count tells giflib that nothing was cut short.
int appendToBytes(GifFileType *gif, const GifByteType *bytes, int count)
{
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(bytes), count);
    return count;
}

// encodeGif sizes indices to width x height before either builder runs, since both write by
// position. transparentIndex is -1 without transparent pixels; otherwise it starts as a
// provisional 255 and ends as the entry right after the colours.
struct Palette {
    std::vector<GifByteType> indices; // one per pixel
    std::vector<GifColorType> colours;
    int transparentIndex = -1;
};

// Exact palette when the opaque colours fit in the entries left; false when they do not.
bool exactPalette(const QImage &rgba, int entries, Palette &palette)
{
    QHash<quint32, GifByteType> index;
    const int w = rgba.width();
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *row = rgba.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uchar *p = row + x * 4;
            GifByteType &out = palette.indices[std::size_t(y) * w + x];
            if (p[3] < kOpaqueAlpha) {
                out = GifByteType(palette.transparentIndex);
                continue;
            }
            // Alpha is left out of the key, so pixels that differ only in an alpha of 128 or more
            // share an entry. (255, 128, 0) gives 0xFF8000.
            const quint32 key = (quint32(p[0]) << 16) | (quint32(p[1]) << 8) | p[2];
            auto it = index.constFind(key);
            if (it == index.constEnd()) {
                // Checked before adding, so positions stop at 255 at most and fit a byte. The
                // half-filled palette is left to the caller, which clears the colours and has the
                // indices written again.
                if (int(palette.colours.size()) == entries)
                    return false;
                it = index.insert(key, GifByteType(palette.colours.size()));
                palette.colours.push_back(GifColorType{p[0], p[1], p[2]});
            }
            out = it.value();
        }
    }
    return true;
}

[[nodiscard]] bool reducedPalette(const QImage &rgba, int entries, Palette &palette, Error *error)
{
    const std::size_t n = std::size_t(rgba.width()) * rgba.height();
    // GifQuantizeBuffer reads three separate planes of width x height bytes, so the interleaved
    // pixels are split first. Transparent pixels go in too and get their own index afterwards.
    std::vector<GifByteType> r(n), g(n), b(n);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) {
            const std::size_t i = std::size_t(y) * rgba.width() + x;
            r[i] = row[x * 4];
            g[i] = row[x * 4 + 1];
            b[i] = row[x * 4 + 2];
        }
    }
    int size = entries;
    std::vector<GifColorType> map(kPaletteSize);
    if (GifQuantizeBuffer(unsigned(rgba.width()), unsigned(rgba.height()), &size, r.data(), g.data(), b.data(),
                          palette.indices.data(), map.data()) == GIF_ERROR)
        return setImagingError(error, kImagingRenderError, QStringLiteral("The colours of the GIF image could not be reduced."));
    // Never more than entries, so that with transparency no colour can take position 255, which
    // marks transparent pixels until encodeGif renumbers them.
    map.resize(std::size_t(std::clamp(size, 1, entries)));
    palette.colours = map;
    if (palette.transparentIndex >= 0) {
        for (int y = 0; y < rgba.height(); ++y) {
            const uchar *row = rgba.constScanLine(y);
            for (int x = 0; x < rgba.width(); ++x)
                if (row[x * 4 + 3] < kOpaqueAlpha)
                    palette.indices[std::size_t(y) * rgba.width() + x] = GifByteType(palette.transparentIndex);
        }
    }
    return true;
}

bool hasTransparentPixels(const QImage &rgba)
{
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x)
            if (row[x * 4 + 3] < kOpaqueAlpha)
                return true;
    }
    return false;
}

QString gifMessage(int code)
{
    const char *text = GifErrorString(code);
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(code);
}

} // namespace

// An empty result means failure, with the reason in error. Bytes written before a failure are
// dropped.
QByteArray encodeGif(const QImage &image, Error *error)
{
    if (image.isNull()) {
        setImagingError(error, kImagingUnsupportedError, QStringLiteral("There is no image to write."));
        return {};
    }
    if (image.width() > kMaxGifSide || image.height() > kMaxGifSide) {
        setImagingError(error, kImagingTooLargeError,
                        QStringLiteral("A GIF image holds at most %1 pixels a side (%2 x %3).").arg(kMaxGifSide).arg(image.width()).arg(image.height()));
        return {};
    }
    // Puts the bytes in R, G, B, A order on any processor, which the palette code relies on when
    // it reads p[0] to p[3].
    const QImage rgba = toSrgb(image).convertToFormat(QImage::Format_RGBA8888);
    Palette palette;
    palette.indices.resize(std::size_t(rgba.width()) * rgba.height());
    const bool transparent = hasTransparentPixels(rgba);
    // The transparent entry is the last one, after the colours.
    const int entries = transparent ? kPaletteSize - 1 : kPaletteSize;
    if (transparent)
        palette.transparentIndex = entries;
    if (!exactPalette(rgba, entries, palette)) {
        palette.colours.clear();
        if (!reducedPalette(rgba, entries, palette, error))
            return {};
    }
    // Moves the provisional index 255 down to just after the colours in use, so that the table
    // stays small. With 3 colours, transparent pixels go from 255 to 3 and the palette has 4
    // entries.
    if (transparent) {
        palette.transparentIndex = int(palette.colours.size());
        for (GifByteType &i : palette.indices)
            if (i == GifByteType(entries))
                i = GifByteType(palette.transparentIndex);
        palette.colours.push_back(GifColorType{0, 0, 0});
    }
    // giflib's colour maps have a power of two of entries.
    int mapSize = 2;
    // 5 entries give a table of 8, and 256 stay 256. The black entries added as filling are not
    // used by any pixel.
    while (mapSize < int(palette.colours.size()))
        mapSize *= 2;
    palette.colours.resize(std::size_t(mapSize), GifColorType{0, 0, 0});
    ColorMapObject *map = GifMakeMapObject(mapSize, palette.colours.data());
    if (!map) {
        setImagingError(error, kImagingRenderError, QStringLiteral("The GIF colour table could not be made."));
        return {};
    }
    QByteArray out;
    int status = 0;
    GifFileType *gif = EGifOpen(&out, appendToBytes, &status);
    if (!gif) {
        GifFreeMapObject(map);
        setImagingError(error, kImagingRenderError, QStringLiteral("The GIF writer could not be set up: %1.").arg(gifMessage(status)));
        return {};
    }
    // Transparency needs the 89a version of the format. It is set before the screen descriptor,
    // because the header with the version is written there.
    EGifSetGifVersion(gif, transparent);
    bool ok = EGifPutScreenDesc(gif, rgba.width(), rgba.height(), 8, 0, map) != GIF_ERROR;
    if (ok && transparent) {
        const GifByteType control[4] = {0x01, 0, 0, GifByteType(palette.transparentIndex)}; // transparency on, no delay
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
    }
    // With a null map the frame uses the global colour table from the screen descriptor.
    ok = ok && EGifPutImageDesc(gif, 0, 0, rgba.width(), rgba.height(), false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < rgba.height(); ++y)
        ok = EGifPutLine(gif, palette.indices.data() + std::size_t(y) * rgba.width(), rgba.width()) != GIF_ERROR;
    // Read before closing, because EGifCloseFile frees gif. The close error is reported only when
    // every write before it went through.
    const int writeError = gif->Error;
    int closeError = 0;
    // Closing writes the trailer and frees the file and the map it copied.
    const bool closed = EGifCloseFile(gif, &closeError) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!ok || !closed) {
        setImagingError(error, kImagingRenderError,
                        QStringLiteral("The GIF image could not be encoded: %1.").arg(gifMessage(ok ? closeError : writeError)));
        return {};
    }
    return out;
}

} // namespace tq
