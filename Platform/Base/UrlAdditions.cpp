/*
 * Names the type of a URL as a MIME type and tests it against abstract kinds, and separately
 * resolves links in paths. A type test asks the MIME database first and, when that finds no match,
 * compares the lowercased extension with a list for the kind. The movie and image lists are
 * replaceable state shared behind one mutex; the audio list is fixed. Path resolution touches none
 * of this: it follows links in the part of a path that exists and keeps the missing rest.
 */
#include "Platform/Base/UrlAdditions.h"

#include "Platform/Base/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <mutex>

namespace tq {

namespace {
// `mutex` guards both lists, and the getters below copy under it, so a caller never reads a list
// while another thread replaces it. Entries are compared exactly with a lowercased extension
// without its dot: "MOV" or ".mov" in a list would match nothing.
struct Extensions {
    std::mutex mutex;
    QStringList movie{"mov", "qt", "mp4", "m4v", "avi", "dv", "mpg", "mpeg", "m2v", "mkv", "webm", "flv", "3gp", "3g2", "wmv", "ogv", "mts", "m2ts"};
    QStringList image{"tif", "tiff", "png", "jpg", "jpeg", "gif", "bmp", "jp2", "j2k", "jpf", "jpx", "webp", "ppm", "pgm", "pbm", "xpm", "ico", "svg"};
};

Extensions &extensions()
{
    static Extensions e;
    return e;
}

const QStringList &audioExtensions()
{
    static const QStringList list{"m4a", "mp3", "m4p", "aiff", "ogg", "wma", "au"};
    return list;
}

// The MIME families that stand for each abstract kind.
bool kindCovers(const QString &identifier, const QMimeType &type)
{
    const QString name = type.name();
    // An ancestor counts as well as the name, so an application type derived from text/plain
    // belongs to the text family.
    const auto family = [&](const char *prefix) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
        for (const QString &parent : type.allAncestors())
            if (parent.startsWith(QLatin1String(prefix)))
                return true;
        return false;
    };
    if (identifier == kMovieTypeIdentifier)
        return family("video/");
    if (identifier == kImageTypeIdentifier)
        return family("image/");
    if (identifier == kAudioTypeIdentifier)
        return family("audio/");
    if (identifier == kTextTypeIdentifier)
        return family("text/");
    if (identifier == kPlainTextTypeIdentifier)
        return type.inherits(QStringLiteral("text/plain"));
    if (identifier == kPDFTypeIdentifier)
        return type.inherits(QStringLiteral("application/pdf"));
    // Any other identifier is taken as a MIME type name.
    return type.inherits(identifier);
}

QString extensionOf(const QUrl &url) { return QFileInfo(url.path()).suffix(); }

// Exists as a directory entry, also when it is a link whose target is gone.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}
} // namespace

void setMovieFileExtensions(const QStringList &list)
{
    std::lock_guard lock(extensions().mutex);
    extensions().movie = list;
}

void setImageFileExtensions(const QStringList &list)
{
    std::lock_guard lock(extensions().mutex);
    extensions().image = list;
}

QStringList movieTypeFallbackExtensions()
{
    std::lock_guard lock(extensions().mutex);
    return extensions().movie;
}

QStringList imageTypeFallbackExtensions()
{
    std::lock_guard lock(extensions().mutex);
    return extensions().image;
}

QString utiString(const QUrl &url)
{
    QMimeDatabase db;
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        if (!QFileInfo::exists(path)) {
            logMessage(QStringLiteral("Could not determine type of URL '%1'").arg(url.toString()));
            return {};
        }
        // By the name's extension when it has one, else by content (our stand-in for type codes).
        const QMimeType type = QFileInfo(path).suffix().isEmpty() ? db.mimeTypeForFile(path, QMimeDatabase::MatchContent)
                                                                  : db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        return type.isValid() ? type.name() : QString();
    }
    const QString ext = extensionOf(url);
    if (ext.isEmpty())
        return {};
    // For a URL that is not a local file the extension alone is judged, under a made-up name;
    // nothing is fetched.
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    return type.isValid() ? type.name() : QString();
}

bool conformsToUTI(const QUrl &url, const QString &identifier)
{
    const QString uti = utiString(url);
    if (!uti.isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForName(uti);
        // A miss here is not final, since the database may know only a general type for the
        // extension. A missing local "clip.mov" has no type at all, yet passes as a movie by the
        // default list below.
        if (type.isValid() && kindCovers(identifier, type))
            return true;
    }
    const QString ext = extensionOf(url).toLower();
    if (ext.isEmpty())
        return false;
    if (identifier == kMovieTypeIdentifier)
        return movieTypeFallbackExtensions().contains(ext);
    if (identifier == kImageTypeIdentifier)
        return imageTypeFallbackExtensions().contains(ext);
    if (identifier == kAudioTypeIdentifier)
        return audioExtensions().contains(ext);
    // Text, PDF and other identifiers have no extension list.
    return false;
}

bool contentConformsToUTI(const QString &path, const QString &identifier)
{
    // The name plays no part: plain text saved as "a.png" is no image here.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchContent);
    return type.isValid() && kindCovers(identifier, type);
}

std::optional<QString> resolveAliasesInPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QString head = QDir::cleanPath(QDir(path).absolutePath());
    QStringList trailing;
    // The longest part of the path that exists; the rest waits in `trailing`.
    while (!entryExists(head)) {
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || head == QLatin1String("/"))
            return std::nullopt;
        // For "/a/b/c" with only "/a" present, `head` steps back to "/a" and `trailing` becomes
        // [b, c]; prepending keeps the order.
        trailing.prepend(head.mid(slash + 1));
        head = slash == 0 ? QStringLiteral("/") : head.left(slash);
    }
    QString resolved = QFileInfo(head).canonicalFilePath(); // follows every link, chains too
    if (resolved.isEmpty())
        return std::nullopt; // a link whose target is gone
    while (!trailing.isEmpty()) {
        // A missing rest can only hang below a folder: "/a/file/x" has no answer when "file" is a
        // regular file.
        if (!QFileInfo(resolved).isDir())
            return std::nullopt;
        const QString next = resolved + (resolved.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + trailing.first();
        if (!entryExists(next))
            break;
        const QString nextResolved = QFileInfo(next).canonicalFilePath();
        if (nextResolved.isEmpty())
            return std::nullopt;
        resolved = nextResolved;
        trailing.removeFirst();
    }
    QString result = resolved;
    for (const QString &component : trailing)
        result += (result.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + component;
    return result;
}

QUrl urlByResolvingAliases(const QUrl &url)
{
    if (!url.isLocalFile())
        return url;
    const QString path = url.toLocalFile();
    const auto resolved = resolveAliasesInPath(path);
    // Compared with the path cleaned as resolveAliasesInPath() cleans it, so a path without links
    // gives back the caller's own URL, as does one that cannot be resolved.
    if (!resolved || *resolved == QDir::cleanPath(QDir(path).absolutePath()))
        return url;
    return QUrl::fromLocalFile(*resolved);
}

} // namespace tq
