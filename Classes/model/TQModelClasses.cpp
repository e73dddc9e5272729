#include "Classes/model/TQAudioMixer.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"

namespace tq {

double TQChapterMarker::time() const
{
    return primitiveValueForKey(QStringLiteral("time")).toDouble();
}

QString TQChapterMarker::name() const
{
    return primitiveValueForKey(QStringLiteral("name")).toString();
}

TQMovieClip::TQMovieClip() = default;
TQMovieClip::~TQMovieClip() = default;

void TQMovieClip::setQtMovie(std::unique_ptr<Movie> movie)
{
    willChangeValueForKey(QStringLiteral("qtMovie"));
    myQTMovie = std::move(movie);
    didChangeValueForKey(QStringLiteral("qtMovie"));
}

double TQMovieClip::movieStartTime() const
{
    return primitiveValueForKey(QStringLiteral("movieStartTime")).toDouble();
}

void TQMovieClip::willTurnIntoFault()
{
    TQManagedObject::willTurnIntoFault();
    myQTMovie.reset();
}

namespace {
const TQRegisterModelClass<TQScene> registerScene("TQScene");
const TQRegisterModelClass<TQAudioMixer> registerAudioMixer("TQAudioMixer");
const TQRegisterModelClass<TQChapterMarker> registerChapterMarker("TQChapterMarker");
const TQRegisterModelClass<TQMovieClip> registerMovieClip("TQMovieClip");
} // namespace

} // namespace tq
