/*
 * Draws styled text inside a rectangle graphic's frame and keeps what is derived from that text in
 * step with it. Each setter compares first, announces the change around the new value and marks
 * the look as changed. Drawing takes the characters from clippedAttributedString and their place
 * from textRectangle, paints frame and text into one layer and keeps the layer's pixels, which the
 * poster reuses. Measuring goes another way, through one document shared under a lock. Setting the
 * text also measures its first line, on which the vertical margins depend in a low frame.
 */
#include "Classes/model/TQText.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicGeometry.h"
#include "Classes/model/TQImageContext.h"
#include "Classes/model/TQTextAttributes.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QSet>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace tq {

namespace {

const QString kAttributedString = QStringLiteral("attributedString");
// The order is that of myMargins: a key's position here is the index that setMargin,
// setNilValueForKey and the accessors below use, so both have to change together.
const QString kMarginKeys[4] = {QStringLiteral("bottomMargin"), QStringLiteral("topMargin"), QStringLiteral("leftMargin"),
                                QStringLiteral("rightMargin")};
const QString kRangeLocation = QStringLiteral("characterRangeLocation");
const QString kRangeLength = QStringLiteral("characterRangeLength");
const QString kTextRectangle = QStringLiteral("textRectangle");

constexpr float kMarginThreshold = 1e-7f;
constexpr double kDefaultMargin = 20.0;
constexpr float kMarginSliderMaximum = 100;
// Range values from keyframes beyond this are clamped (a double past it cannot be an index).
constexpr double kLargestRangeValue = 1e15;

TQText *text(Object *o) { return static_cast<TQText *>(o); }
const TQText *text(const Object *o) { return static_cast<const TQText *>(o); }

// Turns a keyframed number into a range value. NaN, infinity, zero and negative numbers give 0,
// and a fraction is cut off: 2.7 becomes 2, -3 becomes 0. The checks come before the cast because
// converting a double that does not fit the integer type is undefined in C++.
qulonglong rangeValue(const QVariant &v)
{
    const double d = v.toDouble();
    if (!std::isfinite(d) || d <= 0)
        return 0;
    return qulonglong(std::min(d, kLargestRangeValue));
}

const bool registered = [] {
    const QMetaObject *cls = &TQText::staticMetaObject;
    Object::registerAccessor(cls, kAttributedString,
        [](const Object *o) {
            const auto &s = text(o)->attributedString();
            return s ? QVariant::fromValue(*s) : QVariant();
        },
        [](Object *o, const QVariant &v) {
            if (v.metaType() == QMetaType::fromType<TQAttributedString>())
                text(o)->setAttributedString(v.value<TQAttributedString>());
            else
                text(o)->setAttributedString(std::nullopt);
        },
        true);
    using Get = float (TQText::*)() const;
    using Set = void (TQText::*)(float);
    const std::pair<Get, Set> margins[4] = {{&TQText::bottomMargin, &TQText::setBottomMargin}, {&TQText::topMargin, &TQText::setTopMargin},
                                            {&TQText::leftMargin, &TQText::setLeftMargin}, {&TQText::rightMargin, &TQText::setRightMargin}};
    for (int i = 0; i < 4; ++i) {
        const Get get = margins[i].first;
        const Set set = margins[i].second;
        Object::registerAccessor(cls, kMarginKeys[i], [get](const Object *o) { return QVariant((text(o)->*get)()); },
                                 [set](Object *o, const QVariant &v) { (text(o)->*set)(v.toFloat()); }, true);
    }
    Object::registerAccessor(cls, kRangeLocation, [](const Object *o) { return QVariant(text(o)->characterRangeLocation()); },
                             [](Object *o, const QVariant &v) { text(o)->setCharacterRangeLocation(rangeValue(v)); }, true);
    Object::registerAccessor(cls, kRangeLength, [](const Object *o) { return QVariant(text(o)->characterRangeLength()); },
                             [](Object *o, const QVariant &v) { text(o)->setCharacterRangeLength(rangeValue(v)); }, true);
    Object::registerAccessor(cls, kTextRectangle, [](const Object *o) { return QVariant::fromValue(text(o)->textRectangle()); });
    Object::registerAffectingKeyPaths(cls, kTextRectangle, {kMarginKeys[0], kMarginKeys[1], kMarginKeys[2], kMarginKeys[3]});
    Object::registerAffectingKeyPaths(cls, QStringLiteral("outputCIImage"), {kAttributedString, kRangeLocation, kRangeLength, kTextRectangle});
    return true;
}();

// The one layout every measurement shares, made on first use and kept for the process (it
// would otherwise outlive the application object it needs for fonts).
struct SharedTextLayout {
    std::mutex lock;
    QTextDocument *document = nullptr;
};
SharedTextLayout &sharedLayout()
{
    static SharedTextLayout *shared = new SharedTextLayout;
    return *shared;
}

} // namespace

// Brings the text to normal form before comparing, so runs that are merely cut up differently
// count as equal and cause no notice. The first line's height is measured before the look is
// marked as changed, since textRectangle uses it. The poster comes after that mark because it asks
// for the image, which could otherwise still be the cached one with the old text.
void TQText::setAttributedString(const std::optional<TQAttributedString> &value)
{
    std::optional<TQAttributedString> normal;
    if (value)
        normal = tqNormalizedAttributedString(*value);
    if (normal == myAttributedString)
        return;
    willChangeValueForKey(kAttributedString);
    myAttributedString = std::move(normal);
    myFirstLineHeight = 0;
    if (myAttributedString && !myAttributedString->string.isEmpty()) {
        const std::unique_ptr<QTextDocument> document = tqTextDocumentFromAttributedString(*myAttributedString);
        myFirstLineHeight = QFontMetricsF(QTextCursor(document.get()).charFormat().font()).lineSpacing();
    }
    lookDidChange(kAttributedString);
    updatePosterFromLayer();
    updateRangeSliders();
    didChangeValueForKey(kAttributedString);
}

void TQText::updateRangeSliders()
{
    const float length = myAttributedString ? float(tqCharacterCount(myAttributedString->string)) : 0.0f;
    for (const QString &key : {kRangeLocation, kRangeLength})
        if (TQGraphicAttribute *a = graphicAttributeForKey(key); a && a->maxSliderValue() != length)
            a->setMaxSliderValue(length);
}

void TQText::updatePosterFromLayer()
{
    // Asked for first, since a fresh drawing fills myLayerPixels. Without an image or pixels the
    // general updatePosterImage takes over; without a geometry the poster stays as it was.
    const Image image = outputCIImage();
    if (image.isNull() || myLayerPixels.isNull()) {
        updatePosterImage();
        return;
    }
    const std::optional<TQPosterGeometry> geometry = tqPosterGeometry(image.extent());
    if (!geometry)
        return;
    const QSize size(std::max(1, qRound(geometry->rect.width())), std::max(1, qRound(geometry->rect.height())));
    setPosterImage(size == myLayerPixels.size() ? myLayerPixels.copy()
                                                : myLayerPixels.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void TQText::setMargin(int which, float margin)
{
    // Written as a negation so that NaN, for which the comparison is false, also returns here. The
    // threshold only matters near zero: floats around 20 lie about 2e-6 apart, so there any
    // different value gets through.
    if (!(std::fabs(margin - myMargins[which]) > kMarginThreshold))
        return;
    willChangeValueForKey(kMarginKeys[which]);
    myMargins[which] = margin;
    didChangeValueForKey(kMarginKeys[which]);
    lookDidChange(kMarginKeys[which]);
}

void TQText::setCharacterRangeLocation(qulonglong location)
{
    if (location == myRangeLocation)
        return;
    willChangeValueForKey(kRangeLocation);
    myRangeLocation = location;
    didChangeValueForKey(kRangeLocation);
    lookDidChange(kRangeLocation);
}

void TQText::setCharacterRangeLength(qulonglong length)
{
    if (length == myRangeLength)
        return;
    willChangeValueForKey(kRangeLength);
    myRangeLength = length;
    didChangeValueForKey(kRangeLength);
    lookDidChange(kRangeLength);
}

Rect TQText::textRectangleHoldingLine(double lineHeight) const
{
    const double halfStroke = myLineWidth / 2.0;
    double bottom = bottomMargin(), top = topMargin();
    const double vertical = bottom + top;
    // Example with margins of 20 and 20 and a line of 30: a height of 100 leaves 60 and nothing
    // changes. A height of 50 leaves 10, so keep is (50 - 30) / 40 = 0.5, the margins become 10
    // each and exactly 30 remain. At a height of 25 keep is clamped to 0 and the text gets all 25.
    // Testing vertical > 0 also prevents a division by zero.
    if (lineHeight > 0 && vertical > 0 && mySize.height - vertical < lineHeight) {
        const double keep = std::clamp((mySize.height - lineHeight) / vertical, 0.0, 1.0);
        bottom *= keep;
        top *= keep;
    }
    // Half the line width shifts the origin but takes nothing from the size. Wide side margins can
    // make the width negative; renderImage draws text only for a positive one.
    return Rect(leftMargin() + halfStroke, bottom + halfStroke, mySize.width - (leftMargin() + rightMargin()),
                mySize.height - (bottom + top));
}

std::optional<TQAttributedString> TQText::clippedAttributedString() const
{
    if (!myAttributedString)
        return std::nullopt;
    if (myRangeLocation == 0 && myRangeLength == 0)
        return myAttributedString;
    const qsizetype count = tqCharacterCount(myAttributedString->string);
    if (myRangeLocation >= qulonglong(count))
        return TQAttributedString();
    // Here location is below count and length is cut to count, so both fit qsizetype and their sum
    // cannot overflow. For "Hello" with location 1 and length 9 the length becomes 5 and the
    // result is "ello"; a length of 0 passes through and means up to the end.
    return tqAttributedSubstring(*myAttributedString, qsizetype(myRangeLocation), qsizetype(std::min<qulonglong>(myRangeLength, count)));
}

Size TQText::requiredSize(double maximumWidth) const
{
    const std::optional<TQAttributedString> shown = clippedAttributedString();
    if (!shown || shown->string.isEmpty())
        return Size();
    SharedTextLayout &shared = sharedLayout();
    // Held until the function returns, since the shared document carries this text from the clear
    // to the last size read.
    const std::lock_guard<std::mutex> guard(shared.lock);
    if (!shared.document)
        shared.document = new TQTextDocumentWithoutResources;
    // The shared document takes the text's blocks and formats.
    const std::unique_ptr<QTextDocument> laidOut = tqTextDocumentFromAttributedString(*shown);
    shared.document->clear();
    shared.document->setDocumentMargin(0);
    QTextCursor(shared.document).insertFragment(QTextDocumentFragment(laidOut.get()));
    const double width = std::isfinite(maximumWidth) ? std::clamp(maximumWidth, 0.0, kTQMaximumTextLayoutSide) : kTQMaximumTextLayoutSide;
    shared.document->setTextWidth(width);
    const QSizeF used(shared.document->idealWidth(), shared.document->documentLayout()->documentSize().height());
    return Size(std::min(used.width(), width) + 1.0, std::min(used.height(), kTQMaximumTextLayoutSide));
}

Image TQText::renderImage()
{
    if (!scene())
        return {};
    const std::optional<TQShapePath> frame = bezierPath();
    if (!frame || frame->path.boundingRect().isEmpty())
        return {};
    const std::optional<Rect> outline = outlineRect(*frame);
    if (!outline)
        return {};
    const Rect textRect = textRectangle();
    const std::optional<TQAttributedString> shown = clippedAttributedString();
    Image result;
    double ratio = drawingPixelRatio();
    tqRenderWithSceneContext(scene(), [&](const Context &, PixelFormat) {
        const std::unique_ptr<DrawingLayer> layer = makeLayer(outline->size, ratio);
        QPainter *painter = layer->beginPainting();
        if (!painter)
            return;
        painter->scale(ratio, ratio);
        // Moving the path by the outline's origin puts the outline's corner at the layer's (0, 0),
        // as the layer is made in the outline's size; layerImageAt later gets the same origin to
        // place the result.
        paintPath(*painter, frame->path.translated(-outline->origin.x, -outline->origin.y), frame->lineWidth);
        if (shown && !shown->string.isEmpty() && textRect.size.width > 0 && textRect.size.height > 0) {
            const std::unique_ptr<QTextDocument> document = tqTextDocumentFromAttributedString(*shown);
            document->setTextWidth(textRect.size.width);
            // Text lays out top-down: back to the layer's own rows, the rectangle's top edge first.
            painter->save();
            painter->resetTransform();
            painter->scale(ratio, ratio);
            // The rectangle counts y upwards, the painter now counts downwards. With 200 pixel
            // rows at ratio 2 the layer is 100 units high; a rectangle from 20 with height 60 ends
            // at 80, so its top lies 100 - 80 = 20 units below the layer's top.
            painter->translate(textRect.origin.x, layer->qImage().height() / ratio - (textRect.origin.y + textRect.size.height));
            const QRectF clip(0, 0, textRect.size.width, textRect.size.height);
            painter->setClipRect(clip);
            document->drawContents(painter, clip);
            painter->restore();
        }
        layer->endPainting();
        result = layerImageAt(*layer, ratio, outline->origin);
        myLayerPixels = layer->qImage();
    });
    myImagePixelRatio = ratio;
    return result;
}

// Nil sets a margin to 0, not to the attribute's default of 20, and a range value to 0.
// textRectangle is derived, so nil for it is ignored; other keys go to the base class.
void TQText::setNilValueForKey(const QString &key)
{
    if (key == kAttributedString) {
        setAttributedString(std::nullopt);
        return;
    }
    for (int i = 0; i < 4; ++i)
        if (key == kMarginKeys[i]) {
            setMargin(i, 0);
            return;
        }
    if (key == kRangeLocation)
        setCharacterRangeLocation(0);
    else if (key == kRangeLength)
        setCharacterRangeLength(0);
    else if (key != kTextRectangle)
        TQRectangleGraphic::setNilValueForKey(key);
}

// The setters above send the will and did notices for these keys themselves, so the automatic ones
// are turned off; otherwise observers would hear of one change twice.
bool TQText::automaticallyNotifiesObserversForKey(const QString &key) const
{
    static const QSet<QString> announced{kAttributedString, kMarginKeys[0], kMarginKeys[1], kMarginKeys[2], kMarginKeys[3], kRangeLocation, kRangeLength};
    return !announced.contains(key) && TQRectangleGraphic::automaticallyNotifiesObserversForKey(key);
}

void TQText::awakeFromInsert()
{
    addFramedShapeAttributes();
    addNewGraphicAttributeWithKey(kAttributedString, TQAttributedStringAttributeType);
    for (const QString &key : kMarginKeys)
        if (TQGraphicAttribute *margin = addNewGraphicAttributeWithKey(key, TQNumberAttributeType)) {
            margin->setDefaultValue(kDefaultMargin);
            margin->setMinValue(0.0f);
            margin->setMinSliderValue(0.0f);
            margin->setMaxSliderValue(kMarginSliderMaximum);
        }
    // The range sliders get no maximum here because it depends on the text; updateRangeSliders
    // sets it whenever the text changes.
    for (const QString &key : {kRangeLocation, kRangeLength})
        if (TQGraphicAttribute *range = addNewGraphicAttributeWithKey(key, TQNumberAttributeType)) {
            range->setDefaultValue(QVariant(qulonglong(0)));
            range->setMinValue(0.0f);
            range->setMinSliderValue(0.0f);
        }
}

void TQText::didTurnIntoFault()
{
    // Reset directly: the setter would send notices and update the poster for an object that is
    // being let go.
    myAttributedString.reset();
    myLayerPixels = QImage();
    TQRectangleGraphic::didTurnIntoFault();
}

} // namespace tq
