/*
 * Turns image bytes into sRGB QImages and QImages into file bytes. Reading looks at the leading
 * bytes to pick OpenJPEG, the TIFF decoder or the PDF renderer, and hands everything else to Qt;
 * except for PDF files, the density found in the header is then stamped on the result. OpenJPEG
 * works on memory through read, write, skip and seek callbacks that share one cursor per stream.
 * Writing runs through encodeImage, which chooses an encoder by file type, and writeImageFile,
 * which stores the finished bytes. A failure comes back as a null image or an empty array, with
 * the reason in the optional error.
 */
#include "Platform/Imaging/ImageIO.h"

#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/ImageIOSupport.h"
#include "Platform/Imaging/ImagingError.h"
#include "Platform/Base/FileAdditions.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tq {

// The side tests come first, so the product is formed only from two sides already within maxSide;
// with the defaults it is at most 32768 x 32768 and cannot overflow. Both limits matter: 20000 x
// 20000 passes the side test, but its 400,000,000 pixels exceed the default 268,435,456.
bool withinDecodeLimits(qint64 w, qint64 h, const ImageDecodeLimits &limits)
{
    return w > 0 && h > 0 && w <= limits.maxSide && h <= limits.maxSide && w * h <= limits.maxPixels;
}

bool failTooLarge(Error *error, qint64 w, qint64 h)
{
    return setImagingError(error, kImagingTooLargeError, QStringLiteral("The image is too large to open (%1 x %2 pixels).").arg(w).arg(h));
}

// An image without a valid colour space goes through unchanged, so its values are taken to be sRGB
// already. The parameter is a copy, so the caller's image keeps its own colour space.
QImage toSrgb(QImage image)
{
    const QColorSpace cs = image.colorSpace();
    if (cs.isValid() && cs != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

namespace {

bool fail(Error *error, int code, const QString &text) { return setImagingError(error, code, text); }

// The allocation limit is in megabytes at four bytes per pixel: the default limits give
// 268,435,456 * 4 / 1,048,576 + 1 = 1025. The added 1 also keeps a small pixel limit from rounding
// down to 0, which Qt takes as no limit at all.
QImage readWithQt(QIODevice *device, Error *error, const ImageDecodeLimits &limits)
{
    QImageReader reader(device);
    // Applies the orientation stored in the file. The size checked below is the one before a
    // quarter turn, which does no harm because the limits treat width and height alike.
    reader.setAutoTransform(true);
    // Qt refuses allocations beyond this on its own as well; our limit is the first check.
    reader.setAllocationLimit(int(std::min<qint64>(limits.maxPixels * 4 / (1024 * 1024) + 1, 4096)));
    // Some formats cannot tell their size before decoding; the size is then invalid, this check is
    // passed over and the one after the read decides.
    const QSize size = reader.size();
    if (size.isValid() && !withinDecodeLimits(size.width(), size.height(), limits)) {
        failTooLarge(error, size.width(), size.height());
        return {};
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        // Keeps a format Qt has no reader for apart from a file of a known format that is damaged.
        const bool unknown = reader.error() == QImageReader::UnsupportedFormatError;
        fail(error, unknown ? kImagingUnsupportedError : kImagingDataCorruptError,
             QStringLiteral("The image could not be read: %1").arg(reader.errorString()));
        return {};
    }
    if (!withinDecodeLimits(image.width(), image.height(), limits)) {
        failTooLarge(error, image.width(), image.height());
        return {};
    }
    return toSrgb(image);
}

// The density the header states, as Qt keeps it (whole dots per metre), so that writers and
// QImage users see the same value.
QImage withDensity(QImage image, const ImageDensity &density)
{
    // A null image passes through untouched, so callers need not test for a failed decode first.
    // For 72 dpi the stored value is 72 / 0.0254 = 2834.6, rounded to 2835.
    if (!image.isNull()) {
        image.setDotsPerMeterX(int(std::lround(density.x / 0.0254)));
        image.setDotsPerMeterY(int(std::lround(density.y / 0.0254)));
    }
    return image;
}

// ---- OpenJPEG memory streams --------------------------------------------------------------

struct MemoryReader {
    // Borrowed, not owned: the array must outlive the stream that reads from it.
    const QByteArray *data;
    // Stays between 0 and the size of the data; each of the three callbacks below keeps it there.
    qint64 pos = 0;
};

// OpenJPEG expects -1, not 0, at the end of the data. A short count is fine before that: with 100
// bytes left and 65536 asked for, this returns 100, and the next call returns -1.
OPJ_SIZE_T readMemory(void *buffer, OPJ_SIZE_T bytes, void *user)
{
    auto *m = static_cast<MemoryReader *>(user);
    const qint64 left = m->data->size() - m->pos;
    if (left <= 0)
        return OPJ_SIZE_T(-1);
    const qint64 n = std::min<qint64>(left, qint64(bytes));
    std::memcpy(buffer, m->data->constData() + m->pos, std::size_t(n));
    m->pos += n;
    return OPJ_SIZE_T(n);
}

// Returns the distance really moved, which can be less than asked: at position 90 of 100, a skip
// of 20 stops at 100 and returns 10.
OPJ_OFF_T skipMemory(OPJ_OFF_T bytes, void *user)
{
    auto *m = static_cast<MemoryReader *>(user);
    const qint64 target = std::clamp<qint64>(m->pos + bytes, 0, m->data->size());
    const OPJ_OFF_T moved = target - m->pos;
    m->pos = target;
    return moved;
}

// The position just past the last byte is allowed, and a read there reports the end. A refused
// seek leaves the position as it was.
OPJ_BOOL seekMemory(OPJ_OFF_T pos, void *user)
{
    auto *m = static_cast<MemoryReader *>(user);
    if (pos < 0 || pos > m->data->size())
        return OPJ_FALSE;
    m->pos = pos;
    return OPJ_TRUE;
}

// Collects the encoder's output. The position can lie before the end of the data, because the
// encoder goes back to fill in lengths it knows only after writing what follows them.
struct MemoryWriter {
    QByteArray data;
    qint64 pos = 0;
};

// Overwrites in place and grows the array only when the write passes its end: 20 bytes at position
// 90 of 100 make it 110 long, while the same write at position 10 leaves the length alone.
OPJ_SIZE_T writeMemory(void *buffer, OPJ_SIZE_T bytes, void *user)
{
    auto *m = static_cast<MemoryWriter *>(user);
    const qint64 end = m->pos + qint64(bytes);
    if (end > m->data.size())
        m->data.resize(end);
    std::memcpy(m->data.data() + m->pos, buffer, bytes);
    m->pos = end;
    return bytes;
}

// The array grows at once, so the position does not end up past its end. The bytes added by resize
// have no defined value until a later write covers them.
OPJ_OFF_T skipWrite(OPJ_OFF_T bytes, void *user)
{
    auto *m = static_cast<MemoryWriter *>(user);
    m->pos += bytes;
    if (m->pos > m->data.size())
        m->data.resize(m->pos);
    return bytes;
}

// Like skipWrite, but to an absolute position; seeking past the end extends the data.
OPJ_BOOL seekWrite(OPJ_OFF_T pos, void *user)
{
    auto *m = static_cast<MemoryWriter *>(user);
    if (pos < 0)
        return OPJ_FALSE;
    m->pos = pos;
    if (m->pos > m->data.size())
        m->data.resize(m->pos);
    return OPJ_TRUE;
}

// Drops the library's messages; failures are noticed through the return values of its calls
// instead.
void quietHandler(const char *, void *) {}

// Frees whatever has been created so far on every way out of the encoder and decoder. The members
// start as null, so an early return releases only what exists.
struct CodecGuard {
    opj_codec_t *codec = nullptr;
    opj_stream_t *stream = nullptr;
    opj_image_t *image = nullptr;
    ~CodecGuard()
    {
        if (image)
            opj_image_destroy(image);
        if (stream)
            opj_stream_destroy(stream);
        if (codec)
            opj_destroy_codec(codec);
    }
};

// Brings one sample of 1 to 16 bits to 0..255; decodeJpeg2000 checks that range beforehand. Signed
// samples are first shifted up by half their range, so 8-bit -128 becomes 0. Deeper samples lose
// their low bits: 12-bit 4095 >> 4 is 255. Shallower ones are scaled with rounding: 2-bit 1
// becomes (1 * 255 + 1) / 3 = 85. The last clamp catches values that lossy coding pushed outside
// the nominal range.
int sampleTo8(const opj_image_comp_t &c, std::size_t i)
{
    int v = c.data[i];
    if (c.sgnd)
        v += 1 << (c.prec - 1);
    if (c.prec > 8)
        v >>= (c.prec - 8);
    else if (c.prec < 8) {
        // Scaled so that the top code stays white (bit replication falls short below 4 bits).
        const int top = (1 << c.prec) - 1;
        v = (std::clamp(v, 0, top) * 255 + top / 2) / top;
    }
    return std::clamp(v, 0, 255);
}

} // namespace

// Accepts either a JP2 file or a bare codestream. The comparison has an explicit length because
// the first signature begins with zero bytes, where a string comparison would stop. A head too
// short for a signature does not match it.
bool looksLikeJpeg2000(const QByteArray &head)
{
    static const char jp2[] = "\x00\x00\x00\x0cjP  \r\n\x87\n";
    return (head.size() >= 12 && std::memcmp(head.constData(), jp2, 12) == 0)
        || (head.size() >= 4 && std::memcmp(head.constData(), "\xff\x4f\xff\x51", 4) == 0);
}

bool looksLikePdf(const QByteArray &head) { return head.startsWith("%PDF-"); }

QImage decodeJpeg2000(const QByteArray &data, Error *error, const ImageDecodeLimits &limits)
{
    if (!looksLikeJpeg2000(data)) {
        fail(error, kImagingUnsupportedError, QStringLiteral("The data is not a JPEG 2000 image."));
        return {};
    }
    // The two forms need different codecs: a bare codestream has none of the boxes that the JP2
    // codec parses first.
    const bool codestream = data.startsWith("\xff\x4f\xff\x51");
    CodecGuard g;
    MemoryReader reader{&data};
    g.codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    opj_set_error_handler(g.codec, quietHandler, nullptr);
    opj_set_warning_handler(g.codec, quietHandler, nullptr);
    opj_set_info_handler(g.codec, quietHandler, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(g.codec, &params)) {
        fail(error, kImagingRenderError, QStringLiteral("The JPEG 2000 decoder could not be set up."));
        return {};
    }
    g.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    opj_stream_set_user_data(g.stream, &reader, nullptr);
    // OpenJPEG cannot ask the callbacks for the total length, so it is told here and can work out
    // how many bytes remain.
    opj_stream_set_user_data_length(g.stream, OPJ_UINT64(data.size()));
    opj_stream_set_read_function(g.stream, readMemory);
    opj_stream_set_skip_function(g.stream, skipMemory);
    opj_stream_set_seek_function(g.stream, seekMemory);
    if (!opj_read_header(g.stream, g.codec, &g.image) || !g.image) {
        fail(error, kImagingDataCorruptError, QStringLiteral("The JPEG 2000 header is damaged."));
        return {};
    }
    // Only the header has been read so far, so an oversized image is refused before its samples
    // are decoded. The unsigned corners are widened to 64 bits first: x0 = 10 and x1 = 5 give -5,
    // which fails the limit check, instead of wrapping to a huge width.
    const qint64 w = qint64(g.image->x1) - g.image->x0, h = qint64(g.image->y1) - g.image->y0;
    if (!withinDecodeLimits(w, h, limits)) {
        failTooLarge(error, w, h);
        return {};
    }
    if (g.image->numcomps < 1 || g.image->numcomps > 4) {
        fail(error, kImagingUnsupportedError, QStringLiteral("The JPEG 2000 image has %1 components; 1 to 4 are supported.").arg(g.image->numcomps));
        return {};
    }
    if (!opj_decode(g.codec, g.stream, g.image) || !opj_end_decompress(g.codec, g.stream)) {
        fail(error, kImagingDataCorruptError, QStringLiteral("The JPEG 2000 data is damaged."));
        return {};
    }
    const opj_image_t &im = *g.image;
    // The pixel loop uses one index for all components, so each must hold exactly w x h samples; a
    // 50 x 50 chroma plane in a 100 x 100 image would be read past its end. The precision test is
    // what sampleTo8 relies on.
    for (OPJ_UINT32 c = 0; c < im.numcomps; ++c) {
        const opj_image_comp_t &comp = im.comps[c];
        if (!comp.data || comp.w != OPJ_UINT32(w) || comp.h != OPJ_UINT32(h) || comp.prec < 1 || comp.prec > 16) {
            fail(error, kImagingUnsupportedError, QStringLiteral("Subsampled or unusual JPEG 2000 components are not supported."));
            return {};
        }
    }
    const int n = int(im.numcomps);
    // The component count alone decides the layout: 1 is grey, 2 grey with alpha, 3 colour, 4
    // colour with alpha.
    const bool hasAlpha = n == 2 || n == 4;
    const bool ycc = im.color_space == OPJ_CLRSPC_SYCC && n >= 3;
    QImage out(int(w), int(h), QImage::Format_RGBA8888);
    if (out.isNull()) {
        failTooLarge(error, w, h);
        return {};
    }
    for (int y = 0; y < h; ++y) {
        uchar *row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            int r, gch, b, a = 255;
            if (n >= 3) {
                r = sampleTo8(im.comps[0], i);
                gch = sampleTo8(im.comps[1], i);
                b = sampleTo8(im.comps[2], i);
                if (ycc) {
                    // Chroma is stored around 128, so 128 means no colour. With Y = 100, cb = 128
                    // and cr = 228, red is 100 + 140.2 = 240, green 100 - 71.4 = 29 and blue stays
                    // 100. The clamps are needed because valid triples can land outside 0..255.
                    const float Y = float(r), cb = float(gch) - 128.0f, cr = float(b) - 128.0f;
                    r = std::clamp(int(std::lround(Y + 1.402f * cr)), 0, 255);
                    gch = std::clamp(int(std::lround(Y - 0.344136f * cb - 0.714136f * cr)), 0, 255);
                    b = std::clamp(int(std::lround(Y + 1.772f * cb)), 0, 255);
                }
                if (n == 4)
                    a = sampleTo8(im.comps[3], i);
            } else {
                r = gch = b = sampleTo8(im.comps[0], i);
                if (n == 2)
                    a = sampleTo8(im.comps[1], i);
            }
            row[x * 4 + 0] = uchar(r);
            row[x * 4 + 1] = uchar(gch);
            row[x * 4 + 2] = uchar(b);
            row[x * 4 + 3] = uchar(a);
        }
    }
    // Moves to a format without alpha, so that hasAlphaChannel is false and the writers do not
    // store or flatten an alpha the file never had.
    if (!hasAlpha)
        out = out.convertToFormat(QImage::Format_RGBX8888);
    out.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return out;
}

QByteArray encodeJpeg2000(const QImage &source, double quality, Error *error)
{
    if (source.isNull()) {
        fail(error, kImagingUnsupportedError, QStringLiteral("There is no image to write."));
        return {};
    }
    // This format has the bytes in the order R, G, B, A on every platform, so component c is
    // simply byte c of a pixel in the copy loop below.
    const QImage img = toSrgb(source).convertToFormat(QImage::Format_RGBA8888);
    const int w = img.width(), h = img.height();
    // Asked of the source, because img has an alpha channel whatever came in.
    const bool alpha = source.hasAlphaChannel();
    const int n = alpha ? 4 : 3;
    opj_image_cmptparm_t parms[4];
    std::memset(parms, 0, sizeof parms);
    for (int c = 0; c < n; ++c) {
        parms[c].dx = parms[c].dy = 1;
        parms[c].w = OPJ_UINT32(w);
        parms[c].h = OPJ_UINT32(h);
        parms[c].prec = 8;
        parms[c].sgnd = 0;
    }
    CodecGuard g;
    g.image = opj_image_create(OPJ_UINT32(n), parms, OPJ_CLRSPC_SRGB);
    if (!g.image) {
        fail(error, kImagingTooLargeError, QStringLiteral("The JPEG 2000 image could not be made."));
        return {};
    }
    g.image->x0 = g.image->y0 = 0;
    g.image->x1 = OPJ_UINT32(w);
    g.image->y1 = OPJ_UINT32(h);
    // Marks the fourth component as opacity rather than another colour.
    if (alpha)
        g.image->comps[3].alpha = 1;
    // Spreads the interleaved pixels over OpenJPEG's separate planes, one integer per sample.
    for (int y = 0; y < h; ++y) {
        const uchar *row = img.constScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c)
                g.image->comps[c].data[std::size_t(y) * w + x] = row[x * 4 + c];
    }
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    quality = std::clamp(quality, 0.0, 1.0);
    if (quality < 1.0) {
        // Quality as a target signal-to-noise ratio: 0 is rough (20 dB), 0.9 is near-transparent.
        params.irreversible = 1;
        // Makes the encoder aim for the ratio in tcp_distoratio: quality 0.5 asks for 35 dB, 0.9
        // for 47 dB.
        params.cp_fixed_quality = 1;
        params.tcp_distoratio[0] = float(20.0 + 30.0 * quality);
    } else {
        // The reversible transform stays in force here, since irreversible is set only in the
        // branch above; with no rate limit nothing is discarded.
        params.cp_disto_alloc = 1;
        params.tcp_rates[0] = 0; // lossless
    }
    // Each resolution after the first halves the image, and the shorter side must keep at least
    // one pixel. A 100 x 4 image gets 3 levels (4, 2, 1); from 32 pixels on the shorter side the
    // cap of 6 applies.
    int levels = 1;
    while (levels < 6 && (std::min(w, h) >> levels) >= 1)
        ++levels;
    params.numresolution = levels;
    g.codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_set_error_handler(g.codec, quietHandler, nullptr);
    opj_set_warning_handler(g.codec, quietHandler, nullptr);
    opj_set_info_handler(g.codec, quietHandler, nullptr);
    if (!opj_setup_encoder(g.codec, &params, g.image)) {
        fail(error, kImagingUnsupportedError, QStringLiteral("The JPEG 2000 encoder could not be set up."));
        return {};
    }
    MemoryWriter writer;
    g.stream = opj_stream_create(64 * 1024, OPJ_FALSE);
    opj_stream_set_user_data(g.stream, &writer, nullptr);
    opj_stream_set_write_function(g.stream, writeMemory);
    opj_stream_set_skip_function(g.stream, skipWrite);
    opj_stream_set_seek_function(g.stream, seekWrite);
    // The three calls must run in this order, and the output is complete only after the last one,
    // which finishes the file.
    if (!opj_start_compress(g.codec, g.image, g.stream) || !opj_encode(g.codec, g.stream) || !opj_end_compress(g.codec, g.stream)) {
        fail(error, kImagingDataCorruptError, QStringLiteral("The JPEG 2000 image could not be encoded."));
        return {};
    }
    return writer.data;
}

namespace {

// A decode failure of a file, said with the file's name.
Error namingFile(const Error &reason, const QString &path)
{
    // The code is carried over, so a caller can still tell an unsupported file from a damaged one.
    return imagingError(reason.code(),
                        QStringLiteral("The file \"%1\" could not be read: %2").arg(path, reason.localizedDescription()), path);
}

// The first page of a PDF at one pixel per point, made smaller when that would exceed the
// budget: the image of a poster-sized page is still an image.
QImage firstPdfPage(const PdfDocument &document, Error *error, const ImageDecodeLimits &limits)
{
    // The stricter of the caller's limit and the surface budget applies, and the same figure goes
    // to both the size calculation and the renderer. A missing first page is not tested here:
    // renderPage reports it.
    const qint64 budget = std::min(limits.maxPixels, surfacePixelBudget(PixelFormat::RGBA8));
    const QSizeF points = document.pageSize(0);
    return document.renderPage(0, sizeWithinPixelBudget(points, budget), error, budget);
}

// Qt comes last as the fallback, so data that no signature matches gets its error from Qt's
// reader.
QImage decodeData(const QByteArray &data, Error *error, const ImageDecodeLimits &limits)
{
    if (data.isEmpty()) {
        fail(error, kImagingDataCorruptError, QStringLiteral("The image data is empty."));
        return {};
    }
    if (looksLikeJpeg2000(data))
        return decodeJpeg2000(data, error, limits);
    if (looksLikeTiff(data))
        return decodeTiff(data, error, limits);
    if (looksLikePdf(data)) {
        // On a null document the error has already been set by openData.
        const std::unique_ptr<PdfDocument> document = PdfDocument::openData(data, {}, error);
        return document ? firstPdfPage(*document, error, limits) : QImage();
    }
    // QBuffer wants a non-const array. The copy shares its bytes with the original, and reading
    // does not detach it.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return readWithQt(&buffer, error, limits);
}

} // namespace

// The density is taken from the raw bytes, not from the decoder. JPEG 2000 and PDF data match none
// of the headers known there and get 72 dpi.
QImage readImageData(const QByteArray &data, Error *error, const ImageDecodeLimits &limits)
{
    QImage image = decodeData(data, error, limits);
    return withDensity(std::move(image), imageDensityOfData(data));
}

QImage readImageFile(const QString &path, Error *error, const ImageDecodeLimits &limits)
{
    // Opening a FIFO or a device would block for ever, or never end.
    if (QFileInfo::exists(path) && !isRegularFile(path)) {
        fail(error, kImagingFileError, QStringLiteral("The file \"%1\" could not be opened: it is not a regular file").arg(path));
        return {};
    }
    // A path that does not exist gets past the test above, so that the system's own reason is
    // reported here.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, kImagingFileError, QStringLiteral("The file \"%1\" could not be opened: %2").arg(path, file.errorString()));
        return {};
    }
    // Peeking leaves the position at the start; 16 bytes cover the longest signature tested, which
    // is 12.
    const QByteArray head = file.peek(16);
    Error reason;
    QImage image;
    if (looksLikePdf(head)) {
        // The document is opened by its path, so this handle is no longer needed.
        file.close();
        if (const std::unique_ptr<PdfDocument> document = PdfDocument::open(path, error))
            return firstPdfPage(*document, error, limits);
        return {};
    }
    const ImageDensity density = imageDensityOfDevice(file);
    // The density search has moved the position about in the header; without the rewind the
    // decoders would start in the middle of the file.
    if (!file.seek(0)) {
        fail(error, kImagingFileError, QStringLiteral("The file \"%1\" could not be read: %2").arg(path, file.errorString()));
        return {};
    }
    // These two decoders need the whole file in memory, so its size is bounded before readAll: the
    // default limits allow 268,435,456 * 8 bytes, which is 2 GiB. Qt reads from the open file
    // instead.
    if (looksLikeJpeg2000(head) || looksLikeTiff(head)) {
        // Compressed data is never larger than a few bytes per pixel of the allowed maximum.
        if (file.size() > limits.maxPixels * 8) {
            fail(error, kImagingTooLargeError, QStringLiteral("The file \"%1\" is too large to open.").arg(path));
            return {};
        }
        const QByteArray data = file.readAll();
        image = looksLikeTiff(head) ? decodeTiff(data, &reason, limits) : decodeJpeg2000(data, &reason, limits);
    } else {
        image = readWithQt(&file, &reason, limits);
    }
    if (image.isNull()) {
        if (error)
            *error = namingFile(reason, path);
        return {};
    }
    return withDensity(std::move(image), density);
}

Image imageFromFile(const QString &path, Error *error)
{
    const QImage img = readImageFile(path, error);
    return img.isNull() ? Image() : Image::fromQImage(img);
}

Image imageFromData(const QByteArray &data, Error *error)
{
    const QImage img = readImageData(data, error);
    return img.isNull() ? Image() : Image::fromQImage(img);
}

// ---- writing ------------------------------------------------------------------------------

namespace {

// Quality is set for JPEG only, as a percentage: 0.9 becomes 90. PNG and BMP keep Qt's default
// setting.
QByteArray encodeWithQt(const QImage &image, const char *format, const ImageWriteOptions &options, Error *error)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (qstrcmp(format, "jpeg") == 0)
        writer.setQuality(int(std::lround(std::clamp(options.quality, 0.0, 1.0) * 100)));
    // JPEG has no alpha: transparent pixels are laid over white, as a page shows them.
    QImage source = withDensity(toSrgb(image), options.density);
    if (qstrcmp(format, "jpeg") == 0 && source.hasAlphaChannel()) {
        QImage flat(source.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // The flattened image is a new one, so colour space and density must be carried over or
        // they would be missing from the file.
        flat.setColorSpace(source.colorSpace());
        flat.setDotsPerMeterX(source.dotsPerMeterX());
        flat.setDotsPerMeterY(source.dotsPerMeterY());
        // The painter is a temporary that ends with this statement, so painting is finished before
        // the image is assigned.
        QPainter(&flat).drawImage(0, 0, source);
        source = flat;
    }
    if (!writer.write(source)) {
        fail(error, kImagingUnsupportedError, QStringLiteral("The image could not be encoded: %1").arg(writer.errorString()));
        return {};
    }
    return out;
}

} // namespace

// The GIF encoder receives none of the options, and the JPEG 2000 encoder only the quality.
QByteArray encodeImage(const QImage &image, int bitmapFileType, const ImageWriteOptions &options, Error *error)
{
    if (image.isNull()) {
        fail(error, kImagingUnsupportedError, QStringLiteral("There is no image to write."));
        return {};
    }
    switch (bitmapFileType) {
    case kBitmapFileTypeTIFF: return encodeTiff(image, options, error);
    case kBitmapFileTypeBMP: return encodeWithQt(image, "bmp", options, error);
    case kBitmapFileTypeGIF: return encodeGif(image, error);
    case kBitmapFileTypeJPEG: return encodeWithQt(image, "jpeg", options, error);
    case kBitmapFileTypePNG: return encodeWithQt(image, "png", options, error);
    case kBitmapFileTypeJPEG2000: return encodeJpeg2000(image, options.quality, error);
    default:
        fail(error, kImagingUnsupportedError, QStringLiteral("There is no image file type %1.").arg(bitmapFileType));
        return {};
    }
}

[[nodiscard]] bool writeImageFile(const QImage &image, const QString &path, int bitmapFileType, const ImageWriteOptions &options, Error *error)
{
    Error reason;
    // Encoding finishes before the destination is opened, so an image that cannot be encoded does
    // not touch the file. The reason is kept apart to be reworded with the path.
    const QByteArray data = encodeImage(image, bitmapFileType, options, &reason);
    if (data.isEmpty()) {
        if (error)
            *error = imagingError(reason.code(),
                                  QStringLiteral("The file \"%1\" could not be written: %2").arg(path, reason.localizedDescription()), path);
        return false;
    }
    // A short write counts as a failure too. If any step before commit fails, the save file is
    // destroyed uncommitted and its temporary data is dropped.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return setImagingError(error, kImagingFileError,
                               QStringLiteral("The file \"%1\" could not be written: %2").arg(path, file.errorString()), path);
    return true;
}

} // namespace tq
