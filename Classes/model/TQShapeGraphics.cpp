/*
 * Draws rectangles, ovals and lines as images, and exposes their look to key-value coding and to
 * graphic attributes. A look setter drops changes too small to matter, announces the others by
 * hand, clears the cached image and posts the change. outputCIImage then redraws on demand: the
 * subclass's bezierPath gives the outline at 0,0, outlineRect bounds it, and renderImage paints it
 * into a pixel layer that is placed back in scene units. The position is no part of the path. On
 * insertion each class adds its attributes with their defaults on top of those of its base.
 */
#include "Classes/model/TQShapeGraphics.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQImageContext.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQSceneView.h"

#include <QPainter>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace tq {

namespace {

// The same strings name the accessors, the change notifications and the graphic attributes, so a
// key must be spelled alike in all three.
const QString kLineWidth = QStringLiteral("lineWidth");
const QString kStrokeColor = QStringLiteral("strokeColor");
const QString kFillColor = QStringLiteral("fillColor");
const QString kSize = QStringLiteral("size");
const QString kFrame = QStringLiteral("frame");
const QString kCornerRoundness = QStringLiteral("cornerRoundness");
const QString kStartPoint = QStringLiteral("startPoint");
const QString kEndPoint = QStringLiteral("endPoint");
const QString kAngle = QStringLiteral("angle");

// Changes at or under these are not changes of the look.
constexpr float kLineWidthThreshold = 0.1f;
constexpr double kSizeThreshold = 0.5;
constexpr float kRoundnessThreshold = 1e-7f;
// Corner radii under this draw a plain rectangle.
constexpr double kSmallestCornerRadius = 0.01;
// A line is stroked at least this wide, so that it always shows.
constexpr double kThinnestLineWidth = 1.0;

// Ends the slider only: setLineWidth itself takes larger widths.
constexpr float kMaximumLineWidthSlider = 100;
const Rect kDefaultFrame(0, 0, 100, 100);
const Point kDefaultLineStart(0, 0);
const Point kDefaultLineEnd(10, 10);

// An unchecked cast, correct only because each accessor below is registered on the meta-object of
// the very class it casts to.
template <typename T>
T *as(Object *o) { return static_cast<T *>(o); }
template <typename T>
const T *as(const Object *o) { return static_cast<const T *>(o); }

// Only a variant that holds exactly a Color gives one. Anything else, an invalid variant included,
// gives nothing, which the colour setters take as "unset".
std::optional<Color> colorFromVariant(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<Color>())
        return v.value<Color>();
    return std::nullopt;
}

// Runs once during static initialisation. It must stay below the key constants: statics of one
// file are initialised in order, and the lambda uses those strings.
const bool registered = [] {
    const QMetaObject *shape = &TQBezierPathGraphic::staticMetaObject;
    Object::registerAccessor(shape, kLineWidth, [](const Object *o) { return QVariant(as<TQBezierPathGraphic>(o)->lineWidth()); },
                             [](Object *o, const QVariant &v) { as<TQBezierPathGraphic>(o)->setLineWidth(v.toFloat()); }, true);
    Object::registerAccessor(shape, kStrokeColor, [](const Object *o) { return QVariant::fromValue(as<TQBezierPathGraphic>(o)->strokeColor()); },
                             [](Object *o, const QVariant &v) { as<TQBezierPathGraphic>(o)->setStrokeColor(colorFromVariant(v)); }, true);
    Object::registerAccessor(shape, kFillColor, [](const Object *o) { return QVariant::fromValue(as<TQBezierPathGraphic>(o)->fillColor()); },
                             [](Object *o, const QVariant &v) { as<TQBezierPathGraphic>(o)->setFillColor(colorFromVariant(v)); }, true);

    const QMetaObject *rectangle = &TQRectangleGraphic::staticMetaObject;
    Object::registerAccessor(rectangle, kSize, [](const Object *o) { return QVariant::fromValue(as<TQRectangleGraphic>(o)->size()); },
                             [](Object *o, const QVariant &v) { as<TQRectangleGraphic>(o)->setSize(v.value<Size>()); }, true);
    Object::registerAccessor(rectangle, kFrame, [](const Object *o) { return QVariant::fromValue(as<TQRectangleGraphic>(o)->frame()); },
                             [](Object *o, const QVariant &v) { as<TQRectangleGraphic>(o)->setFrame(v.value<Rect>()); }, true);
    Object::registerAccessor(rectangle, kCornerRoundness,
                             [](const Object *o) { return QVariant(as<TQRectangleGraphic>(o)->cornerRoundness()); },
                             [](Object *o, const QVariant &v) { as<TQRectangleGraphic>(o)->setCornerRoundness(v.toFloat()); }, true);
    // The frame is made of offset and size, so a change of either is also reported as a change of
    // the frame.
    Object::registerAffectingKeyPaths(rectangle, kFrame, {kSize, QStringLiteral("offset")});
    // The image changes with the look only (each class adds its own keys to its base's).
    const QString image = QStringLiteral("outputCIImage");
    Object::registerAffectingKeyPaths(shape, image, {kLineWidth, kStrokeColor, kFillColor});
    // Frame and offset are left out here on purpose of the rule above: a resize reaches the image
    // through the size, while a mere move needs no new drawing.
    Object::registerAffectingKeyPaths(rectangle, image, {kSize, kCornerRoundness});

    const QMetaObject *line = &TQLineGraphic::staticMetaObject;
    Object::registerAccessor(line, kStartPoint, [](const Object *o) { return QVariant::fromValue(as<TQLineGraphic>(o)->startPoint()); },
                             [](Object *o, const QVariant &v) { as<TQLineGraphic>(o)->setStartPoint(v.value<Point>()); }, true);
    Object::registerAccessor(line, kEndPoint, [](const Object *o) { return QVariant::fromValue(as<TQLineGraphic>(o)->endPoint()); },
                             [](Object *o, const QVariant &v) { as<TQLineGraphic>(o)->setEndPoint(v.value<Point>()); }, true);
    Object::registerAffectingKeyPaths(line, kStartPoint, {QStringLiteral("offset")});
    Object::registerAffectingKeyPaths(line, image, {kEndPoint});
    return true;
}();

// Components are cut to the range QColor expects, so a red of 1.2 becomes 1.0.
QColor qColor(const Color &c)
{
    return QColor::fromRgbF(std::clamp(c.red, 0.0f, 1.0f), std::clamp(c.green, 0.0f, 1.0f), std::clamp(c.blue, 0.0f, 1.0f),
                            std::clamp(c.alpha, 0.0f, 1.0f));
}

bool isFinite(const Rect &r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) && std::isfinite(r.size.height);
}

} // namespace

// --- TQBezierPathGraphic ----------------------------------------------------------------------

void TQBezierPathGraphic::lookDidChange(const QString &key)
{
    // The image goes before the post, so that whoever fetches it in answer to the post gets a new
    // drawing. The setters call this last, after didChangeValueForKey.
    clearCache();
    postAttributedValueChangedForKey(key);
}

void TQBezierPathGraphic::setLineWidth(float width)
{
    // Written as a negated "greater than" so that NaN, for which every comparison is false, is
    // dropped too. The comparison is with the stored width, so small steps add up: from 2.0, a
    // width of 2.05 is ignored but 2.15 is taken.
    if (!(std::fabs(width - myLineWidth) > kLineWidthThreshold))
        return;
    willChangeValueForKey(kLineWidth);
    myLineWidth = width;
    didChangeValueForKey(kLineWidth);
    lookDidChange(kLineWidth);
}

void TQBezierPathGraphic::setStrokeColor(std::optional<Color> color)
{
    // Unset and set to the default colour are different states here: giving the default to an
    // unset stroke counts as a change.
    if (color == myStrokeColor)
        return;
    willChangeValueForKey(kStrokeColor);
    myStrokeColor = color;
    didChangeValueForKey(kStrokeColor);
    lookDidChange(kStrokeColor);
}

void TQBezierPathGraphic::setFillColor(std::optional<Color> color)
{
    if (color == myFillColor)
        return;
    willChangeValueForKey(kFillColor);
    myFillColor = color;
    didChangeValueForKey(kFillColor);
    lookDidChange(kFillColor);
}

void TQBezierPathGraphic::clearCache()
{
    myImage.reset();
}

// The path's bounds grown on each side by half of myLineWidth, as a stroke lies half outside its
// path: a 100 by 100 rectangle with line width 10 gives origin -5,-5 and size 110 by 110. Nothing
// is returned for an outline out of range, and renderImage then draws no image at all instead of a
// clipped one.
std::optional<Rect> TQBezierPathGraphic::outlineRect(const TQShapePath &shape) const
{
    const QRectF bounds = shape.path.boundingRect();
    const double grow = myLineWidth / 2.0;
    const Rect outline(bounds.x() - grow, bounds.y() - grow, bounds.width() + 2 * grow, bounds.height() + 2 * grow);
    // A frame from a damaged document (1e20, NaN) stops here, before any pixel count is made.
    if (!isFinite(outline) || std::fabs(outline.origin.x) > kTQMaximumShapeSide * 16 || std::fabs(outline.origin.y) > kTQMaximumShapeSide * 16
        || outline.size.width > kTQMaximumShapeSide || outline.size.height > kTQMaximumShapeSide)
        return std::nullopt;
    return outline;
}

// The fill comes first, so the inner half of the stroke lies over it. A colour whose alpha is at
// or below kTQInvisibleAlpha is skipped.
void TQBezierPathGraphic::paintPath(QPainter &painter, const QPainterPath &path, double lineWidth) const
{
    const Color fill = fillColor(), stroke = strokeColor();
    if (fill.alpha > kTQInvisibleAlpha)
        painter.fillPath(path, qColor(fill));
    if (stroke.alpha > kTQInvisibleAlpha) {
        QPen pen(qColor(stroke), lineWidth); // width 0: the painter's thinnest line
        pen.setJoinStyle(Qt::MiterJoin);
        pen.setCapStyle(Qt::FlatCap); // a line ends at its points
        painter.strokePath(path, pen);
    }
}

// The view's ratio, or 1 when there is no scene or no canvas. A ratio out of range is replaced by
// 1, not moved to the nearest limit.
double TQBezierPathGraphic::drawingPixelRatio() const
{
    const TQScene *s = scene();
    const TQSceneView *view = s ? s->canvas() : nullptr;
    const double ratio = view ? view->drawingPixelRatio() : 1.0;
    return std::isfinite(ratio) && ratio >= 1 && ratio <= kTQMaximumDrawingPixelRatio ? ratio : 1.0;
}

// `ratio` goes in as the wish and comes out as the ratio used, so the caller must scale and place
// the drawing with the value it has afterwards. At ratio 2 an outline of 110 by 110 units asks for
// 220 by 220 pixels. The layer made at ratio 1 is returned unchecked; renderImage notices a
// failure when beginPainting gives no painter.
std::unique_ptr<DrawingLayer> TQBezierPathGraphic::makeLayer(Size size, double &ratio)
{
    if (ratio != 1) {
        auto layer = std::make_unique<DrawingLayer>(Size(size.width * ratio, size.height * ratio));
        if (layer->isValid())
            return layer;
        ratio = 1; // a layer too large at the screen's ratio is still drawn at the scene's
    }
    return std::make_unique<DrawingLayer>(size);
}

// Maps layer pixels back to scene units: 220 pixels at ratio 2 with origin -5 cover -5 to 105.
Image TQBezierPathGraphic::layerImageAt(const DrawingLayer &layer, double ratio, Point origin)
{
    const Image pixels = layer.image();
    // One matrix, so that a frame composed at the same ratio samples the pixels one to one.
    return pixels.transformed(AffineMatrix{1 / ratio, 0, 0, 1 / ratio, origin.x, origin.y});
}

// Gives a null image when there is no scene, no path, an outline out of range or no painter.
Image TQBezierPathGraphic::renderImage()
{
    if (!scene())
        return {};
    const std::optional<TQShapePath> shape = bezierPath();
    if (!shape)
        return {};
    const std::optional<Rect> outline = outlineRect(*shape);
    if (!outline)
        return {};
    Image result;
    double ratio = drawingPixelRatio();
    // The lambda captures by reference: it hands back both the image and the ratio that makeLayer
    // may have lowered.
    tqRenderWithSceneContext(scene(), [&](const Context &, PixelFormat) {
        const std::unique_ptr<DrawingLayer> layer =
            makeLayer(Size(std::max(outline->size.width, 1.0), std::max(outline->size.height, 1.0)), ratio);
        // Painting must end before the layer's image is taken, hence endPainting ahead of
        // layerImageAt.
        QPainter *painter = layer->beginPainting();
        if (!painter)
            return;
        // After this the painter works in scene units. The path is shifted so that the outline's
        // corner falls on the layer's 0,0; with origin -5,-5 it moves by 5,5.
        painter->scale(ratio, ratio);
        paintPath(*painter, shape->path.translated(-outline->origin.x, -outline->origin.y), shape->lineWidth);
        layer->endPainting();
        result = layerImageAt(*layer, ratio, outline->origin);
    });
    myImagePixelRatio = ratio;
    return result;
}

Image TQBezierPathGraphic::outputCIImage()
{
    // Done on every call, whether or not a cached image is then returned.
    prepareForRendering();
    // Drawn again when the view's screen has another pixel ratio than the one it was drawn at.
    if (myImage && myImagePixelRatio != drawingPixelRatio())
        myImage.reset();
    if (myImage)
        return *myImage;
    Image image = renderImage();
    // A null image is not kept, so a shape asked too early, such as before it has a scene, is
    // tried again on the next call.
    if (!image.isNull())
        myImage = image;
    return image;
}

void TQBezierPathGraphic::setNilValueForKey(const QString &key)
{
    // A cleared colour reads as the default again.
    if (key == kLineWidth)
        setLineWidth(0);
    else if (key == kFillColor)
        setFillColor(std::nullopt);
    else if (key == kStrokeColor)
        setStrokeColor(std::nullopt);
    else
        TQGraphic::setNilValueForKey(key);
}

bool TQBezierPathGraphic::automaticallyNotifiesObserversForKey(const QString &key) const
{
    // The setters of these keys announce changes themselves or through the keys that affect them,
    // as setFrame does through offset and size; automatic notices would come on top. The keys of
    // the subclasses are listed here too, so a new hand-announced key belongs in this set.
    static const QSet<QString> announced{kLineWidth, kStrokeColor, kFillColor, kSize, kFrame, kCornerRoundness, kStartPoint, kEndPoint};
    return !announced.contains(key) && TQGraphic::automaticallyNotifiesObserversForKey(key);
}

void TQBezierPathGraphic::awakeFromInsert()
{
    // The attributes common to all shapes. The fill is not among them, because a line has none;
    // addFramedShapeAttributes adds it for rectangles and ovals.
    TQGraphic::awakeFromInsert();
    if (TQGraphicAttribute *angle = addNewGraphicAttributeWithKey(kAngle, TQNumberAttributeType)) {
        angle->setDefaultValue(0.0);
        angle->setMinSliderValue(0.0f);
        // The angle is in radians, so the slider covers one full turn.
        angle->setMaxSliderValue(float(2 * std::numbers::pi));
    }
    if (TQGraphicAttribute *width = addNewGraphicAttributeWithKey(kLineWidth, TQNumberAttributeType)) {
        width->setDefaultValue(0.0);
        width->setMinSliderValue(0.0f);
        width->setMaxSliderValue(kMaximumLineWidthSlider);
    }
    if (TQGraphicAttribute *stroke = addNewGraphicAttributeWithKey(kStrokeColor, TQColorAttributeType))
        stroke->setDefaultValue(QVariant::fromValue(kTQDefaultStrokeColor));
    setDuration(defaultDuration());
}

void TQBezierPathGraphic::didTurnIntoFault()
{
    // The image was drawn from values that are now being let go, so it must not outlive them.
    myImage.reset();
    myStrokeColor.reset();
    myFillColor.reset();
    TQGraphic::didTurnIntoFault();
}

// --- TQRectangleGraphic -----------------------------------------------------------------------

void TQRectangleGraphic::setSize(Size size)
{
    // Without this test an infinite side would pass the threshold below and be stored, and so
    // would a NaN side whenever the other side changed enough.
    if (!std::isfinite(size.width) || !std::isfinite(size.height))
        return;
    // One side that moves by 0.5 or more is enough, and then both are stored. From 100 by 100, a
    // size of 100.4 by 100 is dropped and 100.5 by 100 is taken.
    if (!(std::fabs(size.width - mySize.width) >= kSizeThreshold || std::fabs(size.height - mySize.height) >= kSizeThreshold))
        return;
    willChangeValueForKey(kSize);
    mySize = size;
    didChangeValueForKey(kSize);
    lookDidChange(kSize);
}

void TQRectangleGraphic::setCornerRoundness(float roundness)
{
    if (!(std::fabs(roundness - myCornerRoundness) > kRoundnessThreshold))
        return;
    willChangeValueForKey(kCornerRoundness);
    myCornerRoundness = roundness;
    didChangeValueForKey(kCornerRoundness);
    lookDidChange(kCornerRoundness);
}

// A negative side is turned round so that the same area is covered: origin 50,50 with size -20 by
// 10 becomes origin 30,50 with size 20 by 10. The offset is passed on whatever setSize decides, so
// a frame whose size barely differs still moves the shape.
void TQRectangleGraphic::setFrame(Rect frame)
{
    if (frame.size.width < 0) {
        frame.origin.x += frame.size.width;
        frame.size.width = -frame.size.width;
    }
    if (frame.size.height < 0) {
        frame.origin.y += frame.size.height;
        frame.size.height = -frame.size.height;
    }
    setOffset(frame.origin);
    setSize(frame.size);
}

std::optional<TQShapePath> TQRectangleGraphic::bezierPath() const
{
    const QRectF r(0, 0, mySize.width, mySize.height);
    // Roundness is a share of half the shorter side: at 200 by 100, 0.5 gives a radius of 25, and
    // 1 gives 50, which makes the short ends half circles.
    const double radius = float(myCornerRoundness * 0.5 * std::min(mySize.width, mySize.height));
    TQShapePath shape;
    if (radius < kSmallestCornerRadius)
        shape.path.addRect(r);
    else
        shape.path.addRoundedRect(r, radius, radius);
    shape.lineWidth = myLineWidth;
    return shape;
}

void TQRectangleGraphic::setNilValueForKey(const QString &key)
{
    // A rectangle without a size makes no sense, so nil for the frame or the size leaves the
    // present value and does not reach the base class.
    if (key == kCornerRoundness)
        setCornerRoundness(0);
    else if (key == kFrame || key == kSize)
        return;
    else
        TQBezierPathGraphic::setNilValueForKey(key);
}

// Shared by rectangles and ovals. It calls the base's awakeFromInsert by name, so an oval gets the
// common attributes, fill and frame without the rectangle's corner roundness. The attribute is the
// frame, not the size, so one value sets both position and size.
void TQRectangleGraphic::addFramedShapeAttributes()
{
    TQBezierPathGraphic::awakeFromInsert();
    if (TQGraphicAttribute *fill = addNewGraphicAttributeWithKey(kFillColor, TQColorAttributeType))
        fill->setDefaultValue(QVariant::fromValue(kTQDefaultFillColor));
    if (TQGraphicAttribute *frame = addNewGraphicAttributeWithKey(kFrame, TQRectAttributeType))
        frame->setDefaultValue(QVariant::fromValue(kDefaultFrame));
}

void TQRectangleGraphic::awakeFromInsert()
{
    addFramedShapeAttributes();
    if (TQGraphicAttribute *roundness = addNewGraphicAttributeWithKey(kCornerRoundness, TQNumberAttributeType)) {
        roundness->setDefaultValue(0.0);
        // The limits match bezierPath, where 1 already gives the largest radius that fits.
        roundness->setMinValue(0.0f);
        roundness->setMaxValue(1.0f);
        roundness->setMinSliderValue(0.0f);
        roundness->setMaxSliderValue(1.0f);
    }
}

// --- TQOvalGraphic ----------------------------------------------------------------------------

std::optional<TQShapePath> TQOvalGraphic::bezierPath() const
{
    // The ellipse touches all four sides of the box at 0,0, so equal sides give a circle.
    TQShapePath shape;
    shape.path.addEllipse(QRectF(0, 0, mySize.width, mySize.height));
    shape.lineWidth = myLineWidth;
    return shape;
}

void TQOvalGraphic::awakeFromInsert()
{
    addFramedShapeAttributes();
}

// --- TQLineGraphic ----------------------------------------------------------------------------

void TQLineGraphic::setEndPoint(Point point)
{
    // No threshold here: any difference, however small, counts as a change.
    if (point == myEndPoint)
        return;
    willChangeValueForKey(kEndPoint);
    myEndPoint = point;
    didChangeValueForKey(kEndPoint);
    lookDidChange(kEndPoint);
}

std::optional<TQShapePath> TQLineGraphic::bezierPath() const
{
    // The line starts at the graphic's own 0,0 and myEndPoint is measured from there, so a change
    // of the offset shifts the whole line.
    TQShapePath shape;
    shape.path.moveTo(0, 0);
    shape.path.lineTo(myEndPoint.x, myEndPoint.y);
    // Only the drawn width is raised: stored widths of 0 and 0.4 are both stroked at 1, and 3
    // stays 3.
    shape.lineWidth = std::max<double>(myLineWidth, kThinnestLineWidth);
    return shape;
}

void TQLineGraphic::setNilValueForKey(const QString &key)
{
    // A line needs both its ends, so nil leaves them as they are.
    if (key == kStartPoint || key == kEndPoint)
        return;
    TQBezierPathGraphic::setNilValueForKey(key);
}

void TQLineGraphic::awakeFromInsert()
{
    // Brings angle, line width and stroke colour; no fill is added, since a straight line encloses
    // no area.
    TQBezierPathGraphic::awakeFromInsert();
    if (TQGraphicAttribute *end = addNewGraphicAttributeWithKey(kEndPoint, TQPointAttributeType))
        end->setDefaultValue(QVariant::fromValue(kDefaultLineEnd));
    if (TQGraphicAttribute *start = addNewGraphicAttributeWithKey(kStartPoint, TQPointAttributeType))
        start->setDefaultValue(QVariant::fromValue(kDefaultLineStart));
}

} // namespace tq
