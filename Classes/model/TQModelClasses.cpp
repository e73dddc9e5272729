/*
 * Gives the chapter marker and the movie clip their stored-value readers and links each model
 * class to the name it is registered under. The readers convert what primitiveValueForKey returns,
 * so a value that was not set comes out as 0 or an empty string. The registrations are
 * namespace-scope constants and run during static initialization, without a call from elsewhere.
 */
#include "Classes/model/TQAudioMixer.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQShapeGraphics.h"
#include "Classes/model/TQText.h"
#include "Classes/model/TQTimedValue.h"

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

// Takes ownership. The old movie is destroyed between the two change calls, so an observer must
// not keep a pointer to it.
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

// The base class goes first, while the movie still exists; the movie is then freed without a
// change notification.
void TQMovieClip::willTurnIntoFault()
{
    TQGraphic::willTurnIntoFault();
    myQTMovie.reset();
}

namespace {
// The name is a plain string beside the template argument; the compiler does not check that the
// two agree.
const TQRegisterModelClass<TQScene> registerScene("TQScene");
const TQRegisterModelClass<TQAudioMixer> registerAudioMixer("TQAudioMixer");
const TQRegisterModelClass<TQChapterMarker> registerChapterMarker("TQChapterMarker");
const TQRegisterModelClass<TQGraphic> registerGraphic("TQGraphic");
const TQRegisterModelClass<TQGraphicsTrack> registerGraphicsTrack("TQGraphicsTrack");
const TQRegisterModelClass<TQGraphicAttribute> registerGraphicAttribute("TQGraphicAttribute");
const TQRegisterModelClass<TQTimedValue> registerTimedValue("TQTimedValue");
const TQRegisterModelClass<TQImage> registerImage("TQImage");
const TQRegisterModelClass<TQImageFilter> registerImageFilter("TQImageFilter");
const TQRegisterModelClass<TQMovieClip> registerMovieClip("TQMovieClip");
const TQRegisterModelClass<TQRectangleGraphic> registerRectangleGraphic("TQRectangleGraphic");
const TQRegisterModelClass<TQOvalGraphic> registerOvalGraphic("TQOvalGraphic");
const TQRegisterModelClass<TQLineGraphic> registerLineGraphic("TQLineGraphic");
const TQRegisterModelClass<TQText> registerText("TQText");
// The int only gives the lambda a constant to initialize, so that the value type is registered
// along with the classes.
const int registerAttributedString = [] {
    qRegisterMetaType<TQAttributedString>("tq::TQAttributedString");
    return 0;
}();
} // namespace

} // namespace tq
