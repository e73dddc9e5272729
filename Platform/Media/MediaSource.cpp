/*
 * Builds the descriptors that say where a movie's bytes lie, and judges from leading bytes whether
 * a movie could be opened. The URL factory ends in the path factory, so both yield the same kind
 * of source. The file check reads a head and passes it to the data check, which looks for a PDF
 * header before asking FFmpeg to probe.
 */
#include "Platform/Media/MediaSource.h"

#include "Platform/Media/DecoderSupport.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Base/FileAdditions.h"

#include <QFile>
#include <QFileInfo>

namespace tq {

MediaSource MediaSource::fromPath(const QString &path)
{
    MediaSource source;
    source.myPath = path;
    source.myName = QFileInfo(path).fileName();
    // Valid means only that a path was given; whether the file exists shows when it is opened.
    source.myValid = !path.isEmpty();
    return source;
}

MediaSource MediaSource::fromUrl(const QUrl &url, Error *error)
{
    if (!url.isLocalFile()) {
        setMediaError(error, ResultCode::ParameterError, url.toDisplayString() + QStringLiteral(": only local files can be opened as movies"));
        return {};
    }
    return fromPath(url.toLocalFile());
}

MediaSource MediaSource::fromBytes(const QByteArray &bytes, const QString &name)
{
    MediaSource source;
    source.myBytes = bytes;
    source.myName = name;
    source.myInMemory = true;
    source.myValid = true;
    return source;
}

QString MediaSource::displayName() const
{
    if (!myName.isEmpty())
        return myName;
    // Reached only without a name, for example when the path ends in a slash.
    return myInMemory ? QStringLiteral("(movie data)") : myPath;
}

namespace {
bool looksLikePdf(const QByteArray &head)
{
    // The header may follow a little leading junk; readers accept it within the first KiB.
    return head.left(1024).contains("%PDF-");
}
} // namespace

bool canOpenMovieData(const QByteArray &head, const QString &name)
{
    if (head.isEmpty())
        return false;
    if (looksLikePdf(head))
        return true;
    // FFmpeg's probers may read past buf_size, so zeroed padding follows the data and is left out
    // of the size below.
    QByteArray padded = head;
    padded.append(QByteArray(AVPROBE_PADDING_SIZE, '\0'));
    // Kept in a local because the probe holds a bare pointer into it.
    const QByteArray fileName = name.toUtf8();
    AVProbeData probe{};
    probe.filename = fileName.constData();
    probe.buf = reinterpret_cast<unsigned char *>(padded.data());
    probe.buf_size = int(head.size());
    int score = 0;
    // AVPROBE_SCORE_EXTENSION is 50, so a score of 25 is refused and 26 passes, if the demuxer is
    // also accepted.
    const AVInputFormat *format = av_probe_input_format3(&probe, 1, &score);
    // Below the extension-only score a guess rests on the name alone; ask for real evidence.
    return format && score > AVPROBE_SCORE_EXTENSION / 2 && media::isAcceptedDemuxer(format->name);
}

bool canOpenMovie(const QString &path)
{
    // Checked before opening, since opening a FIFO could block.
    if (!isRegularFile(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A shorter file gives what it has; an empty one answers false.
    return canOpenMovieData(file.read(64 * 1024), QFileInfo(path).fileName());
}

QStringList movieFileExtensions()
{
    return {QStringLiteral("mov"), QStringLiteral("qt"), QStringLiteral("mp4"), QStringLiteral("m4v"),
            QStringLiteral("m4a"), QStringLiteral("3gp"), QStringLiteral("3g2"), QStringLiteral("mkv"),
            QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("ts"), QStringLiteral("mts"),
            QStringLiteral("m2ts"), QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("vob"),
            QStringLiteral("flv"), QStringLiteral("wmv"), QStringLiteral("asf"), QStringLiteral("wma"),
            QStringLiteral("ogg"), QStringLiteral("ogv"), QStringLiteral("oga"), QStringLiteral("wav"),
            QStringLiteral("mp3"), QStringLiteral("aac"), QStringLiteral("flac"), QStringLiteral("aif"),
            QStringLiteral("aiff"), QStringLiteral("caf"), QStringLiteral("au"), QStringLiteral("ac3"),
            QStringLiteral("dv"), QStringLiteral("mxf"), QStringLiteral("amr"), QStringLiteral("pdf")};
}

} // namespace tq
