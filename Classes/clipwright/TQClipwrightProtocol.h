#pragma once
// The exchange between the movie cache and its worker program clipwright, the only interface
// between them besides the command lines below. The worker calls the cache's root object over a
// tq::ConnectionProxy: it asks for jobs of its kind until it gets none, writes each file aside
// in the cache's staging folder, renames it to the job's destination path and reports it.
#include <QString>

namespace tq::clipwright {

// Command lines: "-posterImages -server <name>" and
// "-server <name> -settings <path of minimovie.atomdata> -miniMovies".
inline const QString kPosterImagesOption = QStringLiteral("-posterImages");
inline const QString kMiniMoviesOption = QStringLiteral("-miniMovies");
inline const QString kServerOption = QStringLiteral("-server");
inline const QString kSettingsOption = QStringLiteral("-settings");

// No arguments. Result: a job map {kSourceURLStringKey, kDestinationPathKey}, or null when
// there is no job.
inline const QString kNextPosterJobMethod = QStringLiteral("nextQueuedPosterAndAttributesJob");
inline const QString kNextMiniMovieJobMethod = QStringLiteral("nextQueuedMiniMovieJob");
inline const QString kSourceURLStringKey = QStringLiteral("sourceURLString");
inline const QString kDestinationPathKey = QStringLiteral("destinationPath");

// One-way results. Arguments: the written file's path (the job's destination path; empty when
// no file could be made; kProtectedMoviePath for a protected movie's poster), the job's URL
// string. A mini-movie job ends with its path; a poster job ends with its attributes, which
// come after its poster.
inline const QString kSetMiniMoviePathMethod = QStringLiteral("setMiniMovieFilePath:forURLString:");
inline const QString kSetPosterPathMethod = QStringLiteral("setPosterImageFilePath:forURLString:");
// Arguments: the attributes map (keys below), the URL string.
inline const QString kSetAttributesMethod = QStringLiteral("setMovieAttributes:forURLString:");
inline const QString kProtectedMoviePath = QStringLiteral("DRM");

// Attribute keys, the movie framework's names. On the wire the duration is [time value,
// time scale] and the natural size [width, height]; the others are booleans and an integer.
inline const QString kDurationAttribute = QStringLiteral("QTMovieDurationAttribute");
inline const QString kTimeScaleAttribute = QStringLiteral("QTMovieTimeScaleAttribute");
inline const QString kHasDurationAttribute = QStringLiteral("QTMovieHasDurationAttribute");
inline const QString kHasVideoAttribute = QStringLiteral("QTMovieHasVideoAttribute");
inline const QString kHasAudioAttribute = QStringLiteral("QTMovieHasAudioAttribute");
inline const QString kNaturalSizeAttribute = QStringLiteral("QTMovieNaturalSizeAttribute");
// Ours: the reason a movie could not be read (text); such a movie has no poster.
inline const QString kLoadErrorAttribute = QStringLiteral("TQMovieLoadErrorAttribute");

// The folder beside "MiniMovies" and "PosterImages" where files are written before they are
// renamed into place, so that a worker that dies leaves nothing half-written in those folders.
inline const QString kStagingFolderName = QStringLiteral("Incoming");

// The largest message either side sends: jobs and results are a few hundred bytes.
constexpr qint64 kMaximumMessageBytes = 64 * 1024;

} // namespace tq::clipwright
