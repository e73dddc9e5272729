/*
 * Provisional timeline clips that stand for something not yet in a scene: an archived graphic, a
 * filter, or an image, movie or text given by URL or as data. Until the import they answer
 * duration, title, poster and how far later clips must move, finding the costlier answers on first
 * request and keeping them. importGraphicToScene then makes the real graphic. In the filter,
 * image, movie and text clips a non-empty archive dictionary takes precedence there over the other
 * sources.
 */
#include "Classes/timeline/TQTemporaryClips.h"

#include "Classes/model/TQFilterCatalogue.h"
#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQGraphicPasteboard.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQManagedObject.h"
#include "Classes/model/TQMovieClip.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQText.h"
#include "Classes/preview/TQMovieCacheDB.h"
#include "Classes/preview/TQMovieReference.h"
#include "Classes/views/TQPastedGraphics.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/ImageAdditions.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QFileInfo>
#include <QPointer>
#include <cmath>

namespace tq {

namespace {

const QString kDurationKey = QStringLiteral("duration");
const QString kFilterNameKey = QStringLiteral("filterName");

QString text(const QString &english) { return localizedString(Bundle::main(), english); }

// Guards against a preference that is missing, zero, negative, infinite or not a number. A stored
// 2.5 is returned as it is, while 0 or -3 gives the fallback, so a clip does not get an unusable
// length from the preferences.
double positiveDefault(const QString &key, double fallback)
{
    const double value = UserDefaults::standard().doubleForKey(key);
    return std::isfinite(value) && value > 0 ? value : fallback;
}

// A URL path of /clips/a.mov gives a.mov. A path that ends in a slash gives an empty name, as
// QFileInfo takes what follows the last slash.
QString lastPathComponent(const QUrl &url) { return url.isEmpty() ? QString() : QFileInfo(url.path()).fileName(); }

// One question per drop: several movies dropped into an empty scene at once ask about the first.
bool gVideoPropertiesQuestionPending = false;

// Puts the question after the current event, so the import that calls this finishes first. The
// flag is set here and cleared in the answer's handler; calls in between return without asking.
void askToUseVideoProperties(TQMovieClip *clip)
{
    if (gVideoPropertiesQuestionPending)
        return;
    gVideoPropertiesQuestionPending = true;
    // The handler runs later, when the clip may already be destroyed. The guarded pointer then
    // reads null, where a plain pointer would dangle.
    QPointer<TQMovieClip> guarded(clip);
    Alert::runModalAfterCurrentEvent(
        tqConfigureVideoPropertiesAlert,
        [guarded](int response) {
            // Cleared before the early returns below. If one of them came first, the flag would
            // stay set and no later import could ask again.
            gVideoPropertiesQuestionPending = false;
            // A drop that was taken back (or a clip deleted meanwhile) leaves nothing to adopt.
            if (response != kAlertFirstButtonReturn || !guarded || guarded->isDeleted() || !guarded->track())
                return;
            TQScene *scene = guarded->scene();
            if (!scene)
                return;
            scene->sizeToMovieClip(guarded);
            // Names the undo step after the resize. A scene without a context or an undo manager
            // is still resized, just without a name for the step.
            if (ManagedObjectContext *context = scene->managedObjectContext())
                if (UndoManager *undo = context->undoManager())
                    undo->setActionName(text(QStringLiteral("Use Video Properties")));
        });
}

} // namespace

double tqDefaultTemporaryImageDuration() { return positiveDefault(kTQDefaultImageDurationKey, kTQDefaultTemporaryImageDuration); }

double tqDefaultTemporaryTransitionDuration()
{
    return positiveDefault(kTQDefaultTransitionDurationKey, kTQDefaultTemporaryTransitionDuration);
}

// The base ------------------------------------------------------------------------------------

std::shared_ptr<TQTimelineTemporaryClip> TQTimelineTemporaryClip::clipWithArchiveDictionary(const QVariantMap &dictionary)
{
    // A dictionary without an entity name yields an empty string, matches none of the names below
    // and ends in the warning and a null result, which callers have to expect.
    const QString entity = dictionary.value(kTQClipDictionaryEntityNameKey).toString();
    if (entity == QLatin1String("LineGraphic"))
        return std::make_shared<TQTimelineLineGraphicClip>(dictionary);
    if (entity == QLatin1String("RectangleGraphic"))
        return std::make_shared<TQTimelineRectangleGraphicClip>(dictionary);
    if (entity == QLatin1String("OvalGraphic"))
        return std::make_shared<TQTimelineOvalGraphicClip>(dictionary);
    if (entity == QLatin1String("Text"))
        return std::make_shared<TQTimelineTextClip>(dictionary);
    if (entity == QLatin1String("Image"))
        return std::make_shared<TQTimelineImageClip>(dictionary);
    if (entity == QLatin1String("ImageFilter"))
        return std::make_shared<TQTimelineCIFilterClip>(dictionary);
    if (entity == QLatin1String("MovieClip"))
        return std::make_shared<TQTimelineMovieClip>(dictionary);
    // The name comes from the archive and can have any length, so at most 80 characters of it go
    // to the log.
    logWarning(QStringLiteral("Warning: Unknown entity %1 in +[%2 %3]")
                   .arg(entity.left(80), QStringLiteral("TQTimelineTemporaryClip"), QStringLiteral("clipWithArchiveDictionary:")));
    return nullptr;
}

TQTimelineTemporaryClip::TQTimelineTemporaryClip(const QVariantMap &archiveDictionary) : myArchiveDictionary(archiveDictionary)
{
    // The duration sits one level down, in the attributes dictionary. When it is absent, not a
    // number, infinite or negative, myDuration keeps its initial value. Zero is accepted here, but
    // durationOr later treats it as not set.
    const QVariant duration = archiveDictionary.value(kTQClipDictionaryAttributesKey).toMap().value(kDurationKey);
    bool ok = false;
    const double seconds = duration.toDouble(&ok);
    if (ok && std::isfinite(seconds) && seconds >= 0)
        myDuration = seconds;
}

TQTimelineTemporaryClip::~TQTimelineTemporaryClip() = default;

QImage TQTimelineTemporaryClip::posterImage() const
{
    // An engaged optional means the lookup was done, even if it holds a null image. A clip without
    // a resource name is therefore not looked up again on each draw.
    if (!myPosterImage) {
        const QString name = posterImageName();
        myPosterImage = name.isEmpty() ? QImage() : CreateCGImageForImageResource(name);
    }
    return *myPosterImage;
}

double TQTimelineTemporaryClip::timeOffsetForClipsAfterThis() const
{
    if (myOffsetLaterClipsDisabled)
        return 0;
    // A transition pulls later clips earlier, other media push them back: a transition of 1 second
    // returns -1, a still of 5 seconds returns 5.
    return mediaType() == kTQTimelineTransitionMediaType ? -duration() : duration();
}

// A duration equal to or below TQTimeTolerance counts as not set, which lets subclasses supply a
// default without storing it. The default is thus read anew on each call and follows a changed
// preference.
double TQTimelineTemporaryClip::durationOr(double fallback) const { return myDuration > TQTimeTolerance ? myDuration : fallback; }

TQGraphic *TQTimelineTemporaryClip::unarchivedGraphic(TQScene &scene) const
{
    // The graphic is unarchived into the scene's own managed object context. The archived bytes
    // are an empty array when the dictionary has none.
    return tqGraphicFromClipArchive(myArchiveDictionary.value(kTQClipDictionaryArchivedObjectKey).toByteArray(), scene.managedObjectContext());
}

TQGraphic *TQTimelineTemporaryClip::importGraphicToScene(TQScene &scene) { return unarchivedGraphic(scene); }

// Filters -------------------------------------------------------------------------------------

TQTimelineCIFilterClip::TQTimelineCIFilterClip(const QVariantMap &archiveDictionary, ConstFilterPtr filter)
    : TQTimelineTemporaryClip(archiveDictionary), myFilter(std::move(filter))
{
}

// The filter is looked up by the name in the archived attributes and may come back null for an
// unknown name. The methods below therefore check myFilter before they use it.
TQTimelineCIFilterClip::TQTimelineCIFilterClip(const QVariantMap &archiveDictionary)
    : TQTimelineCIFilterClip(archiveDictionary,
                             TQFilterCatalogue::shared().sharedFilterWithName(
                                 archiveDictionary.value(kTQClipDictionaryAttributesKey).toMap().value(kFilterNameKey).toString()))
{
}

// Unlike the archive constructor, this refuses an unknown name, so a clip made here has a filter.
std::shared_ptr<TQTimelineCIFilterClip> TQTimelineCIFilterClip::clipWithFilterName(const QString &name)
{
    ConstFilterPtr filter = TQFilterCatalogue::shared().sharedFilterWithName(name);
    if (!filter)
        return nullptr;
    return std::shared_ptr<TQTimelineCIFilterClip>(new TQTimelineCIFilterClip(QVariantMap(), std::move(filter)));
}

// Without a filter this is false, and the clip then counts as a still with the default image
// duration.
bool TQTimelineCIFilterClip::isTransition() const { return myFilter && myFilter->categories().contains(kCICategoryTransition); }

bool TQTimelineCIFilterClip::canBeEffectsStackRoot() const { return myFilter && tqCanBeEffectsStackRoot(*myFilter); }

TQTimelineMediaType TQTimelineCIFilterClip::mediaType() const
{
    return isTransition() ? kTQTimelineTransitionMediaType : kTQTimelineStillMediaType;
}

double TQTimelineCIFilterClip::duration() const
{
    return durationOr(isTransition() ? tqDefaultTemporaryTransitionDuration() : tqDefaultTemporaryImageDuration());
}

// Three cases: a transition of 1 second gives -1, a filter that can be the root of an effects
// stack and lasts 5 seconds gives 5, and another filter gives 0, as it takes no time of its own
// from the clips after it.
double TQTimelineCIFilterClip::timeOffsetForClipsAfterThis() const
{
    if (!shouldOffsetLaterClips())
        return 0;
    if (isTransition())
        return -duration();
    return canBeEffectsStackRoot() ? duration() : 0;
}

QImage TQTimelineCIFilterClip::posterImage() const
{
    if (!myPosterImage)
        myPosterImage = myFilter ? TQFilterCatalogue::shared().cgIcon(myFilter->name()) : QImage();
    return *myPosterImage;
}

QString TQTimelineCIFilterClip::title() const
{
    return myFilter ? myFilter->attributes().value(kCIAttributeFilterDisplayName).toString() : QString();
}

TQGraphic *TQTimelineCIFilterClip::importGraphicToScene(TQScene &scene)
{
    // An archived clip is restored from its archived object, so its settings are not replaced by a
    // fresh filter that has just the name.
    if (!archiveDictionary().isEmpty())
        return unarchivedGraphic(scene);
    ManagedObjectContext *context = scene.managedObjectContext();
    if (!context || !myFilter)
        return nullptr;
    auto *graphic = qobject_cast<TQImageFilter *>(context->insertNewObject(QStringLiteral("ImageFilter")));
    if (!graphic)
        return nullptr;
    graphic->setFilterName(myFilter->name());
    graphic->setStartTime(startTime(), 0);
    return graphic;
}

// Images --------------------------------------------------------------------------------------

TQTimelineImageClip::TQTimelineImageClip(const QUrl &url) : myURL(url) {}

// The given picture fills the poster cache at once, so posterImage() returns it without decoding
// the data.
TQTimelineImageClip::TQTimelineImageClip(const QByteArray &imageData, const QImage &picture) : myImageData(imageData)
{
    myPosterImage = picture;
}

QImage TQTimelineImageClip::posterImage() const
{
    if (!myPosterImage) {
        QImage image;
        if (myURL.isLocalFile()) {
            const std::optional<QString> path = resolveAliasesInPath(myURL.toLocalFile());
            if (path)
                image = readImageFile(*path); // within the imaging layer's limits
        }
        // The data is the second choice, used when the URL is not a local file, its aliases do not
        // resolve or the file cannot be read.
        if (image.isNull() && !myImageData.isEmpty())
            image = readImageData(myImageData);
        // A null result is kept as well, so an unreadable image is not read from disk again on
        // each call.
        myPosterImage = image;
    }
    return *myPosterImage;
}

double TQTimelineImageClip::duration() const { return durationOr(tqDefaultTemporaryImageDuration()); }

QString TQTimelineImageClip::title() const { return lastPathComponent(myURL); }

TQGraphic *TQTimelineImageClip::importGraphicToScene(TQScene &scene)
{
    if (!archiveDictionary().isEmpty())
        return unarchivedGraphic(scene);
    TQGraphic *graphic = nullptr;
    // The URL is tried first and the raw data serves when there is no URL or its import gave
    // nothing. Both routes meet at setStartTime below, so the graphic lands at the clip's time
    // either way.
    if (!myURL.isEmpty())
        graphic = scene.importGraphicsFromURL(myURL);
    if (!graphic && !myImageData.isEmpty())
        graphic = tqInsertImageWithData(myImageData, scene);
    if (graphic)
        graphic->setStartTime(startTime());
    return graphic;
}

// Movies --------------------------------------------------------------------------------------

TQTimelineMovieClip::TQTimelineMovieClip(const QUrl &url, TQMovieCacheDB *cache) : myURL(url), myCache(cache) {}

// A cache passed to the constructor wins over the shared one.
TQMovieCacheDB &TQTimelineMovieClip::cache() const { return myCache ? *myCache : TQMovieCacheDB::sharedMovieCacheDB(); }

QImage TQTimelineMovieClip::posterImage() const
{
    // Kept once there is one: the cache makes posters in the background.
    if (!myPosterImage || myPosterImage->isNull()) {
        // A null poster is not final here, unlike in the image clip: each call asks the cache
        // again until a picture arrives. An empty URL is never passed to the cache.
        TQMovieReference *reference = myURL.isEmpty() ? nullptr : cache().movieReferenceWithURL(myURL);
        myPosterImage = reference ? reference->posterImage() : QImage();
    }
    return *myPosterImage;
}

// Tries the clip's own duration, then the cache's stored attribute, then the movie itself, and
// last the default for images. The first two spare opening the movie.
double TQTimelineMovieClip::duration() const
{
    const double own = TQTimelineTemporaryClip::duration();
    if (own > TQTimeTolerance)
        return own;
    // The method is const but keeps a duration it has found, so that later calls return at the
    // first test.
    auto *self = const_cast<TQTimelineMovieClip *>(this);
    if (TQMovieReference *reference = myURL.isEmpty() ? nullptr : cache().movieReferenceWithURL(myURL)) {
        bool ok = false;
        const double stored = reference->movieAttributes().value(kDurationNumberKey).toDouble(&ok);
        if (ok && std::isfinite(stored) && stored > 0) {
            self->setDuration(stored);
            return stored;
        }
        if (const std::unique_ptr<Movie> movie = reference->movie()) {
            const double seconds = movie->duration().seconds();
            // A movie that has not reached the Loaded state is passed over, since its duration may
            // not be final. Zero, infinite and NaN values are passed over too.
            if (int(movie->loadState()) >= int(MovieLoadState::Loaded) && std::isfinite(seconds) && seconds > 0) {
                self->setDuration(seconds);
                return seconds;
            }
        }
    }
    return tqDefaultTemporaryImageDuration(); // not kept: asked again next time
}

QString TQTimelineMovieClip::title() const { return lastPathComponent(myURL); }

TQGraphic *TQTimelineMovieClip::importGraphicToScene(TQScene &scene)
{
    if (!archiveDictionary().isEmpty())
        return unarchivedGraphic(scene);
    if (myURL.isEmpty())
        return nullptr;
    // Must be read before the import, which can add a track itself; read afterwards, the scene
    // might no longer look empty.
    const bool sceneHadNoTrack = scene.sortedGraphicTracks().empty();
    TQGraphic *graphic = scene.importGraphicsFromURL(myURL);
    if (!graphic)
        return nullptr;
    graphic->setStartTime(startTime());
    auto *clip = qobject_cast<TQMovieClip *>(graphic);
    // The question concerns movies with a picture that arrive in a scene without tracks. Audio
    // clips have no video properties to adopt, and a scene that already has tracks keeps its
    // settings.
    if (clip && !clip->isAudio() && sceneHadNoTrack)
        askToUseVideoProperties(clip);
    return graphic;
}

// Texts ---------------------------------------------------------------------------------------

TQTimelineTextClip::TQTimelineTextClip(const QUrl &url) : myURL(url) {}

TQTimelineTextClip::TQTimelineTextClip(const TQAttributedString &string) : myAttributedString(string) {}

double TQTimelineTextClip::duration() const { return durationOr(tqDefaultTemporaryImageDuration()); }

QString TQTimelineTextClip::title() const { return lastPathComponent(myURL); }

TQGraphic *TQTimelineTextClip::importGraphicToScene(TQScene &scene)
{
    if (!archiveDictionary().isEmpty())
        return unarchivedGraphic(scene);
    // A URL that imports to nothing falls through to the attributed string, if the clip has one.
    // With neither source the result is null.
    if (!myURL.isEmpty())
        if (TQGraphic *graphic = scene.importGraphicsFromURL(myURL))
            return graphic;
    if (myAttributedString)
        return tqInsertTextGraphic(*myAttributedString, scene);
    return nullptr;
}

} // namespace tq
