#pragma once
// The work of the cache worker clipwright, one job at a time: a movie's poster (JPEG 2000) and
// attributes, or its mini movie (a QuickTime movie made with the given export settings). Files
// are written in the cache's staging folder and renamed to the destination only when complete.
// Also used in-process by the benchmark that weighs the cost of the worker processes.
#include <QCborMap>
#include <QString>

namespace tq::clipwright {

// A poster is at most this many pixels on its longer side.
constexpr int kMaximumPosterDimension = 512;
// JPEG 2000 quality of posters, in [0, 1].
constexpr double kPosterQuality = 0.8;

struct PosterResult {
    QCborMap attributes;   // wire form (TQClipwrightProtocol.h)
    QString posterPath;    // the destination; kProtectedMoviePath; or empty when there is none
};

// The absolute file URL the job names, or empty when it is none (the worker reads local files only).
QString moviePathFromURLString(const QString &urlString);
// The staging path of a destination: "<cache folder>/Incoming/<file name>".
QString stagingPathForDestination(const QString &destinationPath);
// Writes the bytes aside and renames them to the destination; false, with the reason, on failure.
bool writeFileAtomically(const QString &destinationPath, const QByteArray &bytes, QString *error);

PosterResult makePosterAndAttributes(const QString &urlString, const QString &destinationPath);
// Answers whether the mini movie was written at the destination.
bool makeMiniMovie(const QString &urlString, const QString &destinationPath, const QByteArray &settings, QString *error);

// The program: parses the command line, connects and works until there is no job.
int clipwrightMain(int argc, char **argv);

} // namespace tq::clipwright
