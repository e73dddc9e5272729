/*
 * A worker process asks a cache, over a named connection, for one job after another and turns a
 * movie file into either a poster with a map of attributes or a small silent preview movie. After
 * parsing the options and connecting, the main loop runs until the cache answers null, and sends
 * the outcome of each job back together with its source URL. Output goes to a staging file that is
 * renamed to the destination, so the final name appears with its content already written. A movie
 * that fails is reported and the loop goes on, while a malformed job or a connection exception
 * ends the program with failure.
 */
#include "Classes/clipwright/TQClipwright.h"

#include "Classes/clipwright/TQClipwrightProtocol.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Connection.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/ProcessInfo.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Media/ExportComponent.h"
#include "Platform/Media/ExportFrameBuffer.h"
#include "Platform/Media/Movie.h"
#include "Platform/Media/ResultCodes.h"

#include <QCborArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tq::clipwright {

namespace {

// Calls to the cache are small and answered at once; anything slower is a cache that is gone.
constexpr double kCacheTimeoutSeconds = 30.0;
// Settings files are a few hundred bytes.
constexpr qint64 kMaximumSettingsBytes = 64 * 1024;
constexpr int32_t kExportTimeScale = 600;
const FourCharCode kQuickTimeMovie = fourCharCode("MooV");

// Reads errno at the moment of the call, so it has to run before any cleanup, such as close or
// unlink, that may overwrite it.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The size that fits the natural size into the box, keeping its shape; even sides, as encoders like.
QSize fittedSize(QSizeF natural, QSize box)
{
    // An empty or negative size on either side gives the box back unchanged, which also keeps the
    // divisions below away from zero.
    if (natural.width() <= 0 || natural.height() <= 0 || box.width() <= 0 || box.height() <= 0)
        return box;
    // The 1.0 keeps small movies from being enlarged. A 1920 x 1080 movie in a 640 x 640 box takes
    // the smallest of 1, 0.333 and 0.593, and becomes 640 x 360.
    const double scale = std::min({1.0, box.width() / natural.width(), box.height() / natural.height()});
    // Halving, rounding and doubling finds the nearest even number: 853.3 becomes 426.65, then
    // 427, then 854. The least side of 2 keeps a very flat or narrow movie from losing a
    // dimension.
    const auto even = [](double side) { return std::max(2, int(std::lround(side / 2)) * 2); };
    return {even(natural.width() * scale), even(natural.height() * scale)};
}

QCborMap attributesOf(const Movie &movie)
{
    const MediaTime duration = movie.duration();
    QCborMap attributes;
    // Stored as value and time scale rather than seconds, so nothing is lost to rounding. A
    // negative value or a time scale of zero leaves the entry out.
    if (duration.timeScale > 0 && duration.value >= 0)
        attributes.insert(kDurationAttribute, QCborArray{qint64(duration.value), qint64(duration.timeScale)});
    if (movie.timeScale() > 0)
        attributes.insert(kTimeScaleAttribute, qint64(movie.timeScale()));
    // A duration of exactly zero can still be stored above, but counts as having none here.
    attributes.insert(kHasDurationAttribute, duration.value > 0);
    attributes.insert(kHasVideoAttribute, movie.hasVideo());
    attributes.insert(kHasAudioAttribute, movie.hasAudio());
    // A movie without video has no size of its own (the media layer answers a negative one).
    const QSizeF size = movie.hasVideo() ? movie.naturalSize() : QSizeF(0, 0);
    attributes.insert(kNaturalSizeAttribute, QCborArray{std::max(0.0, size.width()), std::max(0.0, size.height())});
    return attributes;
}

// Hands the movie's frames to an export component at the requested times, converted to the
// component's a, r, g, b byte order.
class FrameFeeder {
public:
    // Keeps a reference to the movie, which therefore has to outlive the feeder.
    FrameFeeder(Movie &movie, QSize size) : myMovie(movie), mySize(size) {}
    // Answers a question for the duration by writing through the untyped pointer, which must point
    // at a MediaTime. Any other property is refused and leaves the value untouched.
    [[nodiscard]] int16_t property(FourCharCode property, void *value)
    {
        if (property == kVideoPropertyDuration) {
            *static_cast<MediaTime *>(value) = myMovie.duration();
            return 0;
        }
        return ResultCode::ParameterError;
    }
    // Has the movie render the frame for the requested time at mySize, so the images match the
    // size the export settings were fitted to. The buffer that takes the image is a member and
    // outlives the single request.
    [[nodiscard]] int16_t frame(ExportFrameRequest &request)
    {
        const double seconds = request.requestedSeconds();
        Error error;
        const auto frame = myMovie.frameImageAtTime(seconds, mySize, &error);
        if (!frame || frame->isNull()) {
            myError = error.localizedDescription();
            return ResultCode::EndOfFile;
        }
        myFrameBuffer.deliver(frame->image(), request);
        return 0;
    }
    QString error() const { return myError; }

private:
    Movie &myMovie;
    QSize mySize;
    ExportFrameBuffer myFrameBuffer;
    QString myError;
};

// A staging file made exclusively. It is ours, and removed again unless renamed into place,
// only once the exclusive create succeeded: a file another worker made there stays untouched.
class StagedFile {
public:
    // The file created and open for writing; nullopt, with the reason, when it exists or cannot be made.
    static std::optional<StagedFile> create(const QString &path, QString *error)
    {
        // O_EXCL makes the open fail when the name is taken, which keeps two workers with the same
        // destination from writing into one file. O_NOFOLLOW refuses a symbolic link, and mode
        // 0600 gives access to the owning user alone.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(path, errnoText());
            return std::nullopt;
        }
        // Locked while it is being written: a clean of any program that shares the cache leaves
        // a locked staging file alone, and one that is not locked was left by a worker that died.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(path, errnoText());
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return std::nullopt;
        }
        return StagedFile(path, fd);
    }
    // Needed to hand the file out of create. The source is left with descriptor -1 and without
    // ownership, so its destructor neither closes nor unlinks what the new object now holds.
    StagedFile(StagedFile &&other) noexcept
        : myPath(std::move(other.myPath)), myFd(std::exchange(other.myFd, -1)), myOwned(std::exchange(other.myOwned, false))
    {
    }
    // Two copies would close the same descriptor and unlink the same path, and an assignment would
    // first have to dispose of the file already held.
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    StagedFile &operator=(StagedFile &&) = delete;
    // Runs on every early return of the functions that stage a file, so none of them has to clean
    // up by itself.
    ~StagedFile()
    {
        closeFile(nullptr);
        if (myOwned)
            ::unlink(QFile::encodeName(myPath).constData());
    }
    QString path() const { return myPath; }
    int fd() const { return myFd; }
    // May be called again without harm. The descriptor becomes -1 before the result of close is
    // looked at, so a failed close is not repeated on a number the system may have given to
    // another file.
    bool closeFile(QString *error)
    {
        if (myFd < 0)
            return true;
        const bool closed = ::close(std::exchange(myFd, -1)) == 0;
        if (!closed && error)
            *error = errnoText();
        return closed;
    }
    // Puts the file under its final name, replacing one already there. The descriptor must still
    // be open, because fsync fails on -1 and nothing would be renamed.
    bool commit(const QString &destination, QString *error)
    {
        // Renamed while still locked, so that no clean takes it for a dead worker's file in
        // between; a file whose bytes did not all reach the disk is taken back.
        if (::fsync(myFd) != 0 || ::rename(QFile::encodeName(myPath).constData(), QFile::encodeName(destination).constData()) != 0) {
            if (error)
                *error = errnoText();
            return false;
        }
        // The rename has freed the staging name, and another worker may already have made a new
        // file there, so the destructor must no longer unlink it.
        myOwned = false;
        if (!closeFile(error)) {
            ::unlink(QFile::encodeName(destination).constData());
            return false;
        }
        return true;
    }

private:
    // Private, so that an object owning a file comes only from create or from moving such an
    // object.
    StagedFile(QString path, int fd) : myPath(std::move(path)), myFd(fd), myOwned(true) {}
    QString myPath;
    int myFd = -1;
    bool myOwned = false;
};

} // namespace

QString moviePathFromURLString(const QString &urlString)
{
    const QUrl url(urlString, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file") || !url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    const QString path = url.toLocalFile();
    return QDir::isAbsolutePath(path) ? path : QString();
}

// Names a file in a folder beside the destination's own: /c/P/a.x is staged in /c, inside
// kStagingFolderName, as a.x. Equal destinations thus meet at one name, on which the exclusive
// create relies. The folder is not made here and has to exist already.
QString stagingPathForDestination(const QString &destinationPath)
{
    const QFileInfo destination(destinationPath);
    return QDir::cleanPath(destination.absolutePath() + QStringLiteral("/../") + kStagingFolderName) + QLatin1Char('/') + destination.fileName();
}

bool writeFileAtomically(const QString &destinationPath, const QByteArray &bytes, QString *error)
{
    auto staged = StagedFile::create(stagingPathForDestination(destinationPath), error);
    if (!staged)
        return false;
    qsizetype written = 0;
    // A write may take fewer bytes than offered, so the loop goes on from where it stopped: if 60
    // of 100 bytes were taken, the next call starts at 60 and offers 40. An interrupted call is
    // simply tried again. Empty input skips the loop and commits an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(staged->fd(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error)
                *error = errnoText();
            return false;
        }
        written += n;
    }
    return staged->commit(destinationPath, error);
}

// Works in stages, and each early return hands back what is known so far: a load error for a movie
// that cannot be opened, the attributes with a fixed path for an encrypted one, the attributes
// alone for one without video. An empty posterPath means that no poster was made.
PosterResult makePosterAndAttributes(const QString &urlString, const QString &destinationPath)
{
    PosterResult result;
    const QString path = moviePathFromURLString(urlString);
    Error openError;
    auto movie = path.isEmpty() ? nullptr : Movie::openFile(path, &openError);
    // An empty path never reaches openFile, so openError has no reason to give and the text is
    // supplied here.
    QString error = path.isEmpty() ? QStringLiteral("not a file URL") : openError.localizedDescription();
    if (!movie) {
        result.attributes.insert(kHasVideoAttribute, false);
        result.attributes.insert(kHasAudioAttribute, false);
        result.attributes.insert(kLoadErrorAttribute, error.isEmpty() ? QStringLiteral("the movie could not be opened") : error);
        return result;
    }
    result.attributes = attributesOf(*movie);
    if (movie->isEncrypted()) {
        result.posterPath = kProtectedMoviePath;
        return result;
    }
    if (!movie->hasVideo())
        return result;
    const QSize size = fittedSize(movie->naturalSize(), {kMaximumPosterDimension, kMaximumPosterDimension});
    Error imageError;
    const auto frame = movie->posterFrame(size, &imageError);
    const QByteArray data = frame && !frame->isNull() ? encodeJpeg2000(frame->image(), kPosterQuality, &imageError) : QByteArray();
    // Holds the reason for a missing frame or a failed encoding. With no data the write below is
    // skipped and this text is logged; when the write itself fails, it puts its own reason in
    // place of this one.
    error = imageError.localizedDescription();
    if (data.isEmpty() || !writeFileAtomically(destinationPath, data, &error))
        logMessage(QStringLiteral("Could not make a poster for %1: %2").arg(urlString, error));
    else
        result.posterPath = destinationPath;
    return result;
}

// The settings are applied twice: first as the bytes given, so that the component parses them,
// then with the size and sound changed for this movie. The error pointer must not be null, since
// it is written without a test.
bool makeMiniMovie(const QString &urlString, const QString &destinationPath, const QByteArray &settings, QString *error)
{
    const QString path = moviePathFromURLString(urlString);
    if (path.isEmpty()) {
        *error = QStringLiteral("not a file URL");
        return false;
    }
    Error failure;
    // Captures failure by reference and reads it when called, so it reports whatever the step just
    // before it stored there.
    const auto fail = [&] {
        *error = failure.localizedDescription();
        return false;
    };
    auto movie = Movie::openFile(path, &failure);
    if (!movie)
        return fail();
    if (!movie->hasVideo() || movie->isEncrypted()) {
        *error = QStringLiteral("the movie has no video to preview");
        return false;
    }
    auto component = ExportComponentRegistry::open({kMovieExportComponentType, kQuickTimeMovie, 0, 0, 0});
    if (!component || component->setSettingsFromBytes(settings, &failure) != 0)
        return fail();
    // The settings give the largest size; each mini movie keeps its movie's shape within it.
    ExportSettings fitted = component->settings();
    // Only shrinks: a movie already smaller than the settings allow keeps its size, apart from the
    // rounding to even sides.
    const QSize size = fittedSize(movie->naturalSize(), {fitted.width, fitted.height});
    fitted.width = size.width();
    fitted.height = size.height();
    fitted.soundEnabled = false;
    if (component->setSettingsFromAtomContainer(fitted.toAtomContainer(), &failure) != 0)
        return fail();
    // The callbacks below capture the feeder by reference and are used by the export, so it has to
    // stay alive until exportFromProceduresToFile has returned.
    FrameFeeder feeder(*movie, size);
    if (component->addVideoDataSource(kExportTimeScale, [&](FourCharCode p, void *v) { return feeder.property(p, v); },
                                      [&](ExportFrameRequest &r) { return feeder.frame(r); }, &failure) != 0)
        return fail();
    // The exclusive create claims the staging name before the movie is written over it; its
    // descriptor stays open, and the file locked, until the movie is in place.
    auto staged = StagedFile::create(stagingPathForDestination(destinationPath), error);
    if (!staged)
        return false;
    if (component->exportFromProceduresToFile(staged->path()) != 0) {
        *error = component->lastError().localizedDescription();
        return false;
    }
    return staged->commit(destinationPath, error);
}

// ----- the program ----------------------------------------------------------------------------------

namespace {

enum class Mode { None, Posters, MiniMovies };

// When parseCommandLine returns one of these, a mode is set, the server name is not empty, and
// MiniMovies comes with a settings path.
struct CommandLine {
    Mode mode = Mode::None;
    QString server;
    QString settingsPath;
};

// Options may come in any order, but only one mode is allowed: a second mode option fails the
// Mode::None tests and ends at the rejection. So do an unknown word and an option whose value is
// missing at the end. If the server or settings option is repeated, the last value wins.
std::optional<CommandLine> parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    // Argument 0 is the program's own name. The extra ++i in the branches steps over an option's
    // value, so it is not read as an option.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == kPosterImagesOption && line.mode == Mode::None)
            line.mode = Mode::Posters;
        else if (a == kMiniMoviesOption && line.mode == Mode::None)
            line.mode = Mode::MiniMovies;
        else if (a == kServerOption && i + 1 < arguments.size())
            line.server = arguments[++i];
        else if (a == kSettingsOption && i + 1 < arguments.size())
            line.settingsPath = arguments[++i];
        else
            return std::nullopt;
    }
    if (line.mode == Mode::None || line.server.isEmpty() || (line.mode == Mode::MiniMovies && line.settingsPath.isEmpty()))
        return std::nullopt;
    return line;
}

// A job as the cache hands it out: two strings, the destination a cache file name.
std::optional<std::pair<QString, QString>> jobFrom(const QCborValue &answer)
{
    if (!answer.isMap())
        return std::nullopt;
    const QCborMap map = answer.toMap();
    // A missing key gives an undefined value, which fails isString, so absence and a wrong type
    // are refused alike. A relative destination is refused because it would depend on this
    // process's working directory.
    const QCborValue source = map.value(kSourceURLStringKey), destination = map.value(kDestinationPathKey);
    if (!source.isString() || !destination.isString() || !QDir::isAbsolutePath(destination.toString()))
        return std::nullopt;
    return std::make_pair(source.toString(), destination.toString());
}

} // namespace

int clipwrightMain(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    setMainBundleIdentifier(QStringLiteral("org.scenira.clipwright"));
    const auto line = parseCommandLine(application.arguments());
    if (!line) {
        logMessage(QStringLiteral("usage: clipwright -posterImages -server <name> | -server <name> -settings <path> -miniMovies"));
        return EXIT_FAILURE;
    }
    // Read once for all jobs, and before connecting, so that an unreadable settings file ends the
    // program without a job having been taken.
    QByteArray settings;
    if (line->mode == Mode::MiniMovies) {
        QFile file(line->settingsPath);
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumSettingsBytes) {
            logMessage(QStringLiteral("Could not read the settings %1").arg(line->settingsPath));
            return EXIT_FAILURE;
        }
        settings = file.readAll();
    }
    QString reason;
    const auto cache = ConnectionProxy::connectToName(line->server, &reason);
    if (!cache) {
        logMessage(QStringLiteral("Could not connect to %1: %2").arg(line->server, reason));
        return EXIT_FAILURE;
    }
    // The limits are set before the first call, so they are in place for every job.
    cache->setRequestTimeout(kCacheTimeoutSeconds);
    cache->setReplyTimeout(kCacheTimeoutSeconds);
    cache->setMaximumMessageSize(kMaximumMessageBytes);
    const bool posters = line->mode == Mode::Posters;
    // One try surrounds the whole loop, so an exception from the connection ends the worker and
    // not just the job: without the cache there is no one to report to.
    try {
        for (;;) {
            // The next job is asked for only after the last one's results were sent, so a worker
            // holds at most one job at a time.
            const QCborValue answer = cache->call(posters ? kNextPosterJobMethod : kNextMiniMovieJobMethod);
            if (answer.isNull())
                return EXIT_SUCCESS;
            const auto job = jobFrom(answer);
            if (!job) {
                logMessage(QStringLiteral("The movie cache handed out a job that is none"));
                return EXIT_FAILURE;
            }
            const auto &[source, destination] = *job;
            if (posters) {
                const PosterResult result = makePosterAndAttributes(source, destination);
                // The path is sent only when there is one. The attributes follow for every poster
                // job, so a load error reaches the cache as well.
                if (!result.posterPath.isEmpty())
                    cache->sendOneWay(kSetPosterPathMethod, {result.posterPath, source});
                cache->sendOneWay(kSetAttributesMethod, {result.attributes, source});
            } else {
                QString error;
                const bool made = makeMiniMovie(source, destination, settings, &error);
                if (!made)
                    logMessage(QStringLiteral("Could not make a mini movie for %1: %2").arg(source, error));
                // Sent after a failure too, with an empty path, so the cache gets an answer for
                // this job either way.
                cache->sendOneWay(kSetMiniMoviePathMethod, {made ? destination : QString(), source});
            }
        }
    } catch (const Exception &exception) {
        logMessage(QStringLiteral("The movie cache went away: %1 %2").arg(exception.name(), exception.reason()));
        return EXIT_FAILURE;
    }
}

} // namespace tq::clipwright
