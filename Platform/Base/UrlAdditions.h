#pragma once
// File types of URLs and alias resolution.
//
// Type identifiers are MIME type names from the shared MIME database ("video/mp4",
// "text/plain"); conformance is MIME inheritance. The abstract kinds the system asks about keep
// their own identifiers below and cover whole MIME families (every "video/..." is a movie).
// Aliases are symbolic links.
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace tq {

inline const QString kMovieTypeIdentifier = QStringLiteral("public.movie");
inline const QString kImageTypeIdentifier = QStringLiteral("public.image");
inline const QString kAudioTypeIdentifier = QStringLiteral("public.audio");
inline const QString kTextTypeIdentifier = QStringLiteral("public.text");
inline const QString kPlainTextTypeIdentifier = QStringLiteral("public.plain-text");
inline const QString kPDFTypeIdentifier = QStringLiteral("com.adobe.pdf");

// The URL's type: for a file, by its name's extension, else by its content; for other URLs by
// the extension of the path. Empty when there is none (a missing file is logged as
// "Could not determine type of URL '<url>'").
QString utiString(const QUrl &url);

// Whether the URL's type conforms to the identifier; failing that, whether its lower-cased
// extension is one the movie layer opens (movie), the image layer reads (image), or a common
// sound file's (audio), even when the MIME database knows no type for it.
bool conformsToUTI(const QUrl &url, const QString &identifier);

// Whether the file's content (its first bytes, whatever its name says) is of the type.
bool contentConformsToUTI(const QString &path, const QString &identifier);

// The extensions the fallbacks use. The document model fills the movie and image lists with
// what the media and image layers open (TQRegisterLayerFileTypes); the getters' names differ
// from the media layer's own movieFileExtensions(), which is one of the sources.
void setMovieFileExtensions(const QStringList &extensions);
void setImageFileExtensions(const QStringList &extensions);
QStringList movieTypeFallbackExtensions();
QStringList imageTypeFallbackExtensions();

// The path with every symbolic link along it resolved, or nothing. A tail that does not exist
// yet (a file about to be written inside a linked folder) is kept as it is.
std::optional<QString> resolveAliasesInPath(const QString &path);
// For a file URL whose path resolves to another path, the URL of that path; otherwise the URL.
QUrl urlByResolvingAliases(const QUrl &url);

} // namespace tq
