/*
 * Opens each movie file once and hands the shared object to the visualizers that show it. A new
 * URL goes through the table of opened movies to setMovie, which stores the result, passes on its
 * duration and sends update().
 */
#include "Classes/timeline/TQMovieVisualizer.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Media/Movie.h"

#include <QHash>

namespace tq {

TQMovieVisualizer::~TQMovieVisualizer() = default;

std::shared_ptr<const Movie> TQMovieVisualizer::sharedMovieForURL(const QUrl &url)
{
    // Main thread only, like the movies themselves.
    static QHash<QString, std::weak_ptr<const Movie>> opened;
    // The table holds weak pointers, so a movie closes with its last user. Failed opens are not
    // stored, and the next request tries again.
    if (url.isEmpty())
        return nullptr;
    const QUrl resolved = urlByResolvingAliases(url);
    const QString key = resolved.toString(QUrl::FullyEncoded);
    if (auto movie = opened.value(key).lock())
        return movie;
    Error error;
    std::shared_ptr<const Movie> movie = Movie::openUrl(resolved, &error);
    if (!movie) {
        logMessage(QStringLiteral("Error %1 when creating movie for %2").arg(error.localizedDescription(), url.toString()));
        return nullptr;
    }
    for (auto it = opened.begin(); it != opened.end();)
        it = it->expired() ? opened.erase(it) : std::next(it);
    opened.insert(key, movie);
    return movie;
}

void TQMovieVisualizer::setMovieURL(const QUrl &url)
{
    if (url == myMovieURL)
        return;
    myMovieURL = url;
    setMovie(sharedMovieForURL(url));
}

std::shared_ptr<const Movie> TQMovieVisualizer::movie() const
{
    std::lock_guard lock(myMovieLock);
    return myMovie;
}

void TQMovieVisualizer::setMovie(std::shared_ptr<const Movie> movie)
{
    {
        // The lock ends before the calls below: an override that called movie() would otherwise
        // lock the same non-recursive mutex twice and hang.
        std::lock_guard lock(myMovieLock);
        if (movie == myMovie)
            return;
        myMovie = movie;
    }
    if (movie && movie->duration().seconds() > 0)
        setMovieDuration(movie->duration().seconds());
    update();
}

} // namespace tq
