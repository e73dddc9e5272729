#pragma once
// Where a movie's bytes come from: a file on disk or bytes held in memory (self-contained documents
// keep movie bytes in the store). The name is what error messages and format probing see.
#include <QByteArray>
#include <QString>
#include <QUrl>

namespace tq {

class Error;

class MediaSource {
public:
    MediaSource() = default;
    static MediaSource fromPath(const QString &path);
    // Only file URLs are accepted: media never reach the network. Anything else gives an invalid
    // source and, when asked, the reason.
    static MediaSource fromUrl(const QUrl &url, Error *error = nullptr);
    static MediaSource fromBytes(const QByteArray &bytes, const QString &name);

    bool isValid() const { return myValid; }
    bool isInMemory() const { return myInMemory; }
    const QString &path() const { return myPath; }
    const QByteArray &bytes() const { return myBytes; }
    // The file name shown in messages ("clip.mov"), or the name given to in-memory bytes.
    QString displayName() const;

private:
    QString myPath;
    QByteArray myBytes;
    QString myName;
    bool myInMemory = false;
    bool myValid = false;
};

// A quick answer, from the first bytes and the name only, whether a file looks like something
// Movie can open: a movie or sound container of the accepted formats, or a PDF. Text files,
// playlists and still images answer false. Nothing is decoded.
bool canOpenMovie(const QString &path);
bool canOpenMovieData(const QByteArray &head, const QString &name);

// File name extensions of the movie and sound formats Movie opens (without still-image types).
QStringList movieFileExtensions();

} // namespace tq
