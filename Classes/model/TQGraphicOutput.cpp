// A graphic's placement and images: transforms into track and scene coordinates, its own
// image through the active effect chain, the accumulator for rotated graphics with effects,
// the clipping rect and the cached poster; and the rest of the effect tree (related graphics,
// appending filters, refusing references that would feed a graphic into itself).
#include "Classes/model/TQGraphic.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicGeometry.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImageContext.h"
#include "Classes/model/TQImageFilter.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQSceneView.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Log.h"

#include <QSet>

namespace tq {

namespace {

const QString kPosterImage = QStringLiteral("posterImage");

// Climbs from a keyframe through its attribute to the graphic. A null keyframe, or one outside any
// attribute, answers null, so the tree walks below can pass over loose keyframes.
TQGraphic *ownerOfKeyframe(const TQTimedValue *keyframe)
{
    const TQGraphicAttribute *a = keyframe ? keyframe->graphicAttribute() : nullptr;
    return a ? a->graphic() : nullptr;
}

// A graphic outside a scene is measured against 1280 by 720, so that its transform can still be
// computed.
Size sceneSizeOf(const TQGraphic *graphic)
{
    const TQScene *scene = graphic->scene();
    return scene ? Size(scene->width(), scene->height()) : Size(1280, 720);
}

// Runs once at static initialization and makes the getters reachable by key. The const_cast is
// needed because the image getters push values into the graphic's fields and fill the poster
// cache, so they are not const.
const bool registered = [] {
    const QMetaObject *cls = &TQGraphic::staticMetaObject;
    const auto g = [](const Object *o) { return const_cast<TQGraphic *>(static_cast<const TQGraphic *>(o)); };
    // An empty image becomes an invalid QVariant, so that a reader by key sees "no value" and not
    // an Image that holds nothing.
    const auto image = [](const Image &i) { return i ? QVariant::fromValue(i) : QVariant(); };
    Object::registerAccessor(cls, QStringLiteral("outputCIImage"), [=](const Object *o) { return image(g(o)->outputCIImage()); });
    Object::registerAccessor(cls, QStringLiteral("filteredOutputCIImage"), [=](const Object *o) { return image(g(o)->filteredOutputCIImage()); });
    Object::registerAccessor(cls, QStringLiteral("transformedToTrackOutputCIImage"),
                             [=](const Object *o) { return image(g(o)->transformedToTrackOutputCIImage()); });
    Object::registerAccessor(cls, QStringLiteral("transformedToGlobalOutputCIImage"),
                             [=](const Object *o) { return image(g(o)->transformedToGlobalOutputCIImage()); });
    Object::registerAccessor(cls, QStringLiteral("filteredAndTransformedToTrackOutputCIImage"),
                             [=](const Object *o) { return image(g(o)->filteredAndTransformedToTrackOutputCIImage()); });
    Object::registerAccessor(cls, QStringLiteral("filteredAndTransformedToGlobalOutputCIImage"),
                             [=](const Object *o) { return image(g(o)->filteredAndTransformedToGlobalOutputCIImage()); });
    Object::registerAccessor(cls, QStringLiteral("clippingRect"), [=](const Object *o) { return QVariant::fromValue(g(o)->clippingRect()); });
    Object::registerAccessor(cls, kPosterImage, [=](const Object *o) {
        const QImage p = g(o)->posterImage();
        return p.isNull() ? QVariant() : QVariant(p);
    });
    Object::registerAccessor(cls, QStringLiteral("affineTransform"), [=](const Object *o) { return QVariant::fromValue(g(o)->affineTransform()); });
    Object::registerAccessor(cls, QStringLiteral("affineTransformToTrack"),
                             [=](const Object *o) { return QVariant::fromValue(g(o)->affineTransformToTrack()); });
    Object::registerAccessor(cls, QStringLiteral("affineTransformToGlobal"),
                             [=](const Object *o) { return QVariant::fromValue(g(o)->affineTransformToGlobal()); });
    Object::registerAccessor(cls, QStringLiteral("affineTransformFromGlobal"),
                             [=](const Object *o) { return QVariant::fromValue(g(o)->affineTransformFromGlobal()); });
    // The graphic and its filter chain, as the selection manager's effects level lists them.
    Object::registerAccessor(cls, QStringLiteral("graphicAndRelatedGraphics"), [=](const Object *o) {
        QVariantList list;
        for (TQGraphic *related : g(o)->graphicAndRelatedGraphics())
            list << toVariant(related);
        return QVariant(list);
    });
    // Each entry names the step just before it. A new angle, for example, reaches
    // transformedToGlobalOutputCIImage by way of affineTransform, affineTransformToTrack and
    // affineTransformToGlobal, so a key dropped from the middle cuts off those behind it.
    const auto depends = [cls](const char *key, QStringList on) { Object::registerAffectingKeyPaths(cls, QString::fromLatin1(key), on); };
    depends("clippingRect", {"outputCIImage"});
    depends("graphicAndRelatedGraphics", {"timedValuesThatHaveMeAsGraphicValue"});
    depends("filteredOutputCIImage", {"outputCIImage", "graphicAndRelatedGraphics"});
    depends("affineTransform", {"scale", "angle", "offset"});
    depends("affineTransformToTrack", {"affineTransform"});
    depends("affineTransformToGlobal", {"affineTransformToTrack"});
    depends("affineTransformFromGlobal", {"affineTransformToGlobal"});
    depends("filteredAndTransformedToGlobalOutputCIImage", {"filteredOutputCIImage", "affineTransformToGlobal"});
    depends("filteredAndTransformedToTrackOutputCIImage", {"filteredOutputCIImage", "affineTransformToTrack"});
    depends("transformedToGlobalOutputCIImage", {"outputCIImage", "affineTransformToGlobal"});
    depends("transformedToTrackOutputCIImage", {"outputCIImage", "affineTransformToTrack"});
    return true;
}();

} // namespace

// --- Image context ----------------------------------------------------------------------------

TQImageContextProvider::~TQImageContextProvider() = default;

// The scene's canvas is the provider. Without a scene or a canvas the answer is null, which
// callers must expect.
TQImageContextProvider *tqImageContextProvider(const TQScene *scene)
{
    return scene ? scene->canvas() : nullptr;
}

// Calls `render` exactly once, before returning, so a callback may capture locals by reference.
// Without a canvas it gets the shared context and ARGB8, and no lock is taken.
void tqRenderWithSceneContext(const TQScene *scene, const std::function<void(const Context &, PixelFormat)> &render)
{
    TQImageContextProvider *provider = tqImageContextProvider(scene);
    if (!provider) {
        render(Context::shared(), PixelFormat::ARGB8);
        return;
    }
    provider->lockImageContext();
    // The lock must be given back when the callback throws too, or the next render through this
    // canvas would find it still held. The exception then goes on to the caller.
    try {
        render(provider->ciContext(), provider->ciFormat());
    } catch (...) {
        provider->unlockImageContext();
        throw;
    }
    provider->unlockImageContext();
}

// --- Transforms -------------------------------------------------------------------------------

AffineTransform TQGraphic::affineTransformForAttribute(const TQGraphicAttribute *attribute) const
{
    // The fields must hold this turn's values before they are read (once per turn, cheap after).
    const_cast<TQGraphic *>(this)->prepareForRendering();
    // A null attribute asks for the graphic's whole transform, and an attribute for the one that
    // belongs to its key. The filtered extent is passed as a function because finding it means
    // building the effect chain's image, a cost that arises only if the function is called.
    const QString key = attribute ? attribute->key() : QString();
    return tqGraphicTransform(key, attribute == nullptr, myScale, myAngle, myOffset, [this] {
        const Image filtered = const_cast<TQGraphic *>(this)->filteredOutputCIImage();
        return filtered ? filtered.extent() : Rect(0, 0, 0, 0);
    }, sceneSizeOf(this));
}

AffineTransform TQGraphic::affineTransformToTrackForAttribute(const TQGraphicAttribute *attribute) const
{
    return affineTransformForAttribute(attribute);
}

// Takes the transform to the track, then appends the track's own transform and its origin. A
// graphic without a track has nothing to append, so its track coordinates serve as global ones.
AffineTransform TQGraphic::affineTransformToGlobalForAttribute(const TQGraphicAttribute *attribute) const
{
    const AffineTransform toTrack = affineTransformToTrackForAttribute(attribute);
    const TQGraphicsTrack *track = this->track();
    if (!track)
        return toTrack;
    AffineTransform trackOwn;
    // A track is a graphic too and may be its own track. Its transform is then already in
    // `toTrack`, and null is passed below so that it is not applied twice.
    const bool isOwnTrack = static_cast<const TQGraphic *>(track) == this;
    if (!isOwnTrack)
        trackOwn = track->affineTransformForAttribute(nullptr);
    return tqAppendTrackTransform(toTrack, isOwnTrack ? nullptr : &trackOwn, track->origin(), attribute ? attribute->key() : QString());
}

// Derived by inverting the forward transform rather than built separately, so the two directions
// cannot drift apart when the forward one changes.
AffineTransform TQGraphic::affineTransformFromGlobalForAttribute(const TQGraphicAttribute *attribute) const
{
    AffineTransform t = affineTransformToGlobalForAttribute(attribute);
    t.invert();
    return t;
}

// --- Images -----------------------------------------------------------------------------------

Image TQGraphic::outputCIImage()
{
    // The base graphic has no picture, but it still pushes this turn's values, because the
    // transform getters below call this first and then read the fields.
    prepareForRendering();
    return {};
}

namespace {

// The output of a graphic's chain up to its current leaf filter (none: the graphic's own).
Image outputThroughLeaf(TQGraphic *graphic, TQGraphic *currentLeaf)
{
    // The leaf is the last filter of the chain, so its output stands for the chain as a whole. It
    // is prepared first so that its fields hold this turn's values.
    if (currentLeaf) {
        currentLeaf->prepareForRendering();
        return currentLeaf->outputCIImage();
    }
    return graphic->outputCIImage();
}

} // namespace

Image TQGraphic::filteredOutputCIImage()
{
    return outputThroughLeaf(this, currentLeafFilter());
}

Image TQGraphic::transformedToTrackOutputCIImage()
{
    const Image image = outputCIImage(); // pushes the values the transform reads
    // An empty image stays empty: without this test the transform would be computed for nothing
    // and applied to no picture.
    return image ? image.transformed(affineTransformToTrack().toEngineMatrix()) : Image();
}

Image TQGraphic::transformedToGlobalOutputCIImage()
{
    const Image image = outputCIImage();
    return image ? image.transformed(affineTransformToGlobal().toEngineMatrix()) : Image();
}

namespace {

// The filtered image of a rotated graphic, rendered once unrotated so that the rotation
// resamples pixels instead of re-running the effects at every rotated sample. The chain is
// walked for its current leaf once, for the image and for the test.
Image filteredAndAccumulatedIfRotated(TQGraphic *graphic, bool canvasFormat)
{
    TQGraphic *leaf = graphic->currentLeafFilter();
    Image image = outputThroughLeaf(graphic, leaf);
    // Both the angle and the presence of a filter go into the test. When it says no, the image is
    // returned as the unrendered recipe.
    if (!tqNeedsAccumulator(graphic->angle(), leaf != nullptr, image))
        return image;
    tqRenderWithSceneContext(graphic->scene(), [&](const Context &context, PixelFormat format) {
        // An extent beyond the engine's budget, or a failed render, keeps the recipe: slower to
        // rotate, but the graphic still shows.
        ImageAccumulator accumulator(image.extent(), canvasFormat ? format : PixelFormat::ARGB8);
        // `image` is replaced only after a successful render. It is captured by reference, so the
        // assignment reaches the return below.
        if (accumulator.setImage(image, context))
            image = accumulator.image();
    });
    return image;
}

} // namespace

Image TQGraphic::filteredAndTransformedToTrackOutputCIImage()
{
    // The push first, so that the transform sees this turn's offset, scale and angle.
    prepareForRendering();
    const AffineTransform t = affineTransformToTrack();
    // With true the accumulator uses the canvas's pixel format. The global variant below passes
    // false and renders in ARGB8 whatever the canvas uses.
    const Image image = filteredAndAccumulatedIfRotated(this, true);
    return image ? image.transformed(t.toEngineMatrix()) : Image();
}

Image TQGraphic::filteredAndTransformedToGlobalOutputCIImage()
{
    prepareForRendering();
    const AffineTransform t = affineTransformToGlobal();
    const Image image = filteredAndAccumulatedIfRotated(this, false);
    return image ? image.transformed(t.toEngineMatrix()) : Image();
}

// The extent of the graphic's own image, before effects and in its own coordinates. No image gives
// a rectangle of zero size.
Rect TQGraphic::clippingRect()
{
    const Image image = outputCIImage();
    return image ? image.extent() : Rect(0, 0, 0, 0);
}

// --- Poster -----------------------------------------------------------------------------------

QImage TQGraphic::posterImage()
{
    // The poster is made on first use. While setPosterImage is running the counter is above zero,
    // so an observer that reads the poster after it was set to null gets the null image and does
    // not start a render that would set it again.
    if (myPosterImage.isNull() && myIsSettingPosterImage == 0)
        updatePosterImage();
    return myPosterImage;
}

void TQGraphic::setPosterImage(const QImage &image)
{
    // A counter and not a flag, because an observer may set the poster again from inside the
    // notifications; the guard then lasts until the outermost call ends.
    ++myIsSettingPosterImage;
    // cacheKey compares the identity of the image data, not the pixels. A copy of the stored
    // QImage counts as the same and notifies nobody, while a second render with equal pixels
    // counts as new.
    const bool same = image.isNull() ? myPosterImage.isNull() : image.cacheKey() == myPosterImage.cacheKey();
    if (!same) {
        willChangeValueForKey(kPosterImage);
        myPosterImage = image;
        didChangeValueForKey(kPosterImage);
        postAttributedValueChangedForKey(kPosterImage);
    }
    --myIsSettingPosterImage;
}

void TQGraphic::posterImageDidArrive()
{
    // Nothing is stored here: the pair only tells observers to read the poster again.
    willChangeValueForKey(kPosterImage);
    didChangeValueForKey(kPosterImage);
    postAttributedValueChangedForKey(kPosterImage);
    // A track shows its current graphic's poster.
    if (TQGraphicsTrack *t = track(); t && t != this && t->currentGraphic() == this)
        t->posterImageDidArrive();
}

// Renders the graphic's own image, without its effects, into a fresh poster and caches it through
// setPosterImage. Each failure on the way returns a null image and leaves the cached poster as it
// was.
QImage TQGraphic::updatePosterImage()
{
    Image image = outputCIImage();
    if (!image)
        return {};
    const std::optional<TQPosterGeometry> geometry = tqPosterGeometry(image.extent());
    if (!geometry)
        return {};
    if (geometry->scale != 1.0)
        image = image.transformed(AffineMatrix::scale(geometry->scale, geometry->scale));
    QImage poster;
    tqRenderWithSceneContext(scene(), [&](const Context &context, PixelFormat) {
        poster = context.createQImage(image, geometry->rect);
    });
    if (poster.isNull())
        return {};
    setPosterImage(poster);
    return poster;
}

// --- Effect tree ------------------------------------------------------------------------------

std::vector<TQGraphic *> TQGraphic::graphicAndRelatedGraphics() const
{
    // A depth-first walk over both directions of the graph, inputs and consumers, starting with
    // this graphic, which is therefore first in the result. The visited set puts each graphic in
    // the list once, even when two paths lead to it.
    std::vector<TQGraphic *> result;
    result.reserve(10);
    QSet<const TQGraphic *> visited;
    std::vector<TQGraphic *> stack{const_cast<TQGraphic *>(this)};
    while (!stack.empty()) {
        TQGraphic *g = stack.back();
        stack.pop_back();
        if (!g || visited.contains(g))
            continue;
        visited.insert(g);
        result.push_back(g);
        // Pushed in reverse, so that the walk visits inputs before consumers, each in order.
        std::vector<TQGraphic *> next;
        for (TQGraphicAttribute *a : g->graphicAttributes())
            if (TQTimedValue *k = a->currentTimedValue(); k && k->graphicValue())
                next.push_back(k->graphicValue());
        // Transitions are not followed from an input to its consumer, since a transition also
        // takes the neighbouring clip and would draw that clip's whole chain into the list.
        for (TQTimedValue *k : g->timedValuesThatHaveMeAsGraphicValue())
            if (TQGraphic *user = ownerOfKeyframe(k); user && !user->isTransition())
                next.push_back(user);
        // The stack is read from its end: for next = {A, B} it receives B, then A, so A and
        // everything newly reached through it come before B.
        stack.insert(stack.end(), next.rbegin(), next.rend());
    }
    return result;
}

// Appends the filter behind the present leaf, or directly behind this graphic when it has no
// filters yet. Anything that is not a TQImageFilter is ignored.
void TQGraphic::addFiltersObject(TQGraphic *filter)
{
    auto *f = qobject_cast<TQImageFilter *>(filter);
    if (!f)
        return;
    TQGraphic *leaf = leafFilter();
    f->setFilterParentGraphic(leaf ? leaf : this);
}

// Follows the consumers of `consumer` and looks for `input` among them. If A feeds B and B feeds
// C, then letting A take C as input walks A, B, C and answers true. A graphic offered to itself is
// found at the first step, and a null on either side closes no circle.
bool tqReferenceClosesCycle(const TQGraphic *consumer, const TQGraphic *input)
{
    if (!consumer || !input)
        return false;
    // The input must not already be fed, directly or further down, by the consumer.
    QSet<const TQGraphic *> visited;
    std::vector<const TQGraphic *> stack{consumer};
    while (!stack.empty()) {
        const TQGraphic *g = stack.back();
        stack.pop_back();
        if (g == input)
            return true;
        if (visited.contains(g))
            continue;
        visited.insert(g);
        // Transitions are followed here, unlike in graphicAndRelatedGraphics, because a circle
        // through a transition is a circle all the same.
        for (TQTimedValue *k : g->timedValuesThatHaveMeAsGraphicValue())
            if (const TQGraphic *user = ownerOfKeyframe(k))
                stack.push_back(user);
    }
    return false;
}

} // namespace tq
