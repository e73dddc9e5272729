// What the canvas draws over the composed frame, in scene coordinates with plain OpenGL (or with
// QPainter when the frame is shown on the CPU): the
// outlines of the selected tracks, a knob at every handle of their attributes (highlighted, with
// a fading motion path, for the selected attributes), a name label by a selected single handle,
// the scene's three resize handles and, with nothing to show, the help text. Knobs and labels
// keep their size on the screen whatever the magnification.
//
// Caches: the two knob images, made once; label images by their text, kept for the canvas's
// life; the help text's image. Labels and help text are made at the canvas's drawing pixel
// ratio, as the frame is, and made again when it changes. Their OpenGL textures are made per
// context and dropped with it.
#include "Classes/canvas/TQCanvas.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Imaging/Filter.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace tq {

namespace {

const QString kKnobResource = QStringLiteral("knob");
const QString kKnobType = QStringLiteral("png");
const QString kHelpText = QStringLiteral("Drop movie clips and images here or in the timeline below");
const QString kBlurEdgesFilter = QStringLiteral("TQBlurEdgesFilter");
const QString kMonochromeFilter = QStringLiteral("CIColorMonochrome");
constexpr Color kKnobGrey(0.5f, 0.5f, 0.5f, 1.0f);
constexpr double kKnobGreyIntensity = 1.0;
// Premultiplied colours.
constexpr RGBA kOutlineColor{0.3f, 0.4f, 0.5f, 0.5f};
constexpr RGBA kOutlineShadeColor{0.025f, 0.03f, 0.04f, 0.1f};
constexpr double kOutlineShadeDistance = 1.0;
// Labels: rescaled only beyond this distance from magnification 1.
constexpr double kLabelRescaleTolerance = 0.1;
constexpr int kLabelCacheCapacity = 20;
constexpr double kLabelFontFactor = 1.125;
constexpr double kLabelStrokePercent = 2.0; // of the font size
constexpr double kLabelShadowOffset = 2.0;
constexpr double kLabelShadowBlur = 3.0;
constexpr double kLabelBlurRadius = 5.0;
constexpr double kLabelExpansion = 0.04; // log(1 + 0.04) of the glyphs' width
constexpr double kLabelWidthFactor = 1.5, kLabelHeightFactor = 1.1;
// Motion paths: at most this many steps, each at least this long; points this close (screen
// points, Manhattan) are not drawn.
constexpr double kPathSteps = 200;
constexpr double kPathMinStepSeconds = 0.02;
constexpr double kPathMinScreenDistance = 4.0;
constexpr float kPathLineWidth = 2.0f;
constexpr float kPathPurple = 0.6f;
// Scene resize handles, in the superview's points.
constexpr double kResizeHandleSide = 5.0;
constexpr double kResizeHandleThin = 3.3;
constexpr float kResizeHandleAlpha = 0.5f;
constexpr float kResizeHandleFallbackGrey = 0.5f;
constexpr double kHelpFontSize = 14;
constexpr float kHelpGrey = 0.6f;

std::vector<TQGraphic *> graphicsOf(const QVariantList &list)
{
    std::vector<TQGraphic *> graphics;
    for (const QVariant &v : list)
        if (auto *g = qobject_cast<TQGraphic *>(objectFromVariant(v)))
            graphics.push_back(g);
    return graphics;
}

// Painters take straight colours; the overlays' colours are premultiplied for OpenGL's blend.
QColor straightColor(const RGBA &c)
{
    if (c.a <= 0)
        return QColor(0, 0, 0, 0);
    const float a = std::min(c.a, 1.0f);
    auto channel = [a](float v) { return std::clamp(v / a, 0.0f, 1.0f); };
    return QColor::fromRgbF(channel(c.r), channel(c.g), channel(c.b), a);
}

// A cosmetic pen one device pixel wide, as OpenGL lines are.
QPen overlayPen(const RGBA &c, double width = 1.0)
{
    QPen pen(straightColor(c));
    pen.setCosmetic(true);
    pen.setWidthF(width);
    return pen;
}

// Renders a text with a black outline and a soft shadow, white inside, at `ratio` pixels a point.
QImage renderLabel(const QString &text, double ratio)
{
    QFont font = QApplication::font("QLabel");
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * kLabelFontFactor);
    font.setStretch(int(std::lround(100 * (1 + std::log(1 + kLabelExpansion)))));
    const QFontMetricsF metrics(font);
    const double w = metrics.horizontalAdvance(text), h = metrics.height();
    const QSize size(int(std::ceil(w * kLabelWidthFactor * ratio)), int(std::ceil(h * kLabelHeightFactor * ratio)));
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    QPainterPath path;
    path.addText(QPointF(0, metrics.ascent()), font, text);
    // The shadow falls below (y-down here), softened by a few faint copies.
    const int blur = int(kLabelShadowBlur);
    for (int dx = -blur; dx <= blur; ++dx)
        for (int dy = -blur; dy <= blur; ++dy)
            painter.fillPath(path.translated(dx, kLabelShadowOffset + dy), QColor(0, 0, 0, 12));
    painter.setPen(QPen(Qt::black, font.pointSizeF() * kLabelStrokePercent / 100));
    painter.setBrush(Qt::white);
    painter.drawPath(path);
    return image;
}

} // namespace

struct TQCanvas::OverlayCache {
    bool knobsMade = false;
    QImage selectedKnob;
    QImage knob;
    // The pixels a point of the labels and the help text.
    double textRatio = 1;
    QHash<QString, QImage> labels;
    QImage help;
    // Textures by image, valid for one OpenGL context.
    QOpenGLContext *textureContext = nullptr;
    QHash<qint64, unsigned> textures;
};

void TQCanvas::OverlayCacheDeleter::operator()(OverlayCache *cache) const { delete cache; }

QString TQCanvas::nameForPointLocation(int location)
{
    static const char *const names[] = {"Lower left", "Lower right", "Upper right", "Upper left", "Middle left",
                                        "Middle right", "Lower middle", "Upper middle", "Middle"};
    if (location < 1 || location > int(std::size(names)))
        return QString();
    return localized(QString::fromLatin1(names[location - 1]));
}

QString TQCanvas::helpText() { return localized(kHelpText); }

QImage TQCanvas::selectedKnobImage()
{
    if (!myOverlayCache)
        myOverlayCache.reset(new OverlayCache);
    OverlayCache &cache = *myOverlayCache;
    if (!cache.knobsMade) {
        cache.knobsMade = true;
        const QString path = Bundle::main().pathForResource(kKnobResource, kKnobType);
        if (!path.isEmpty())
            cache.selectedKnob = QImage(path).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        if (!cache.selectedKnob.isNull()) {
            // The grey knob is the selected one through the monochrome filter.
            FilterPtr mono = Filter::filterWithNameAndDefaults(kMonochromeFilter);
            const Image source = Image::fromQImage(cache.selectedKnob);
            if (mono && mono->setValue(kCIInputImageKey, QVariant::fromValue(source))
                && mono->setValue(QStringLiteral("inputColor"), QVariant::fromValue(kKnobGrey))
                && mono->setValue(QStringLiteral("inputIntensity"), kKnobGreyIntensity)) {
                if (const Image out = mono->outputImage())
                    cache.knob = myContext->createQImage(out, source.extent(), QImage::Format_RGBA8888_Premultiplied);
            }
            if (cache.knob.isNull())
                cache.knob = cache.selectedKnob;
        }
    }
    return cache.selectedKnob;
}

QImage TQCanvas::knobImage()
{
    selectedKnobImage();
    return myOverlayCache->knob;
}

void TQCanvas::matchOverlayTextRatio()
{
    if (!myOverlayCache)
        myOverlayCache.reset(new OverlayCache);
    OverlayCache &cache = *myOverlayCache;
    const double ratio = drawingPixelRatio();
    if (ratio == cache.textRatio)
        return;
    // Made at another ratio (the window went to another screen): made again when next drawn.
    cache.textRatio = ratio;
    cache.labels.clear();
    cache.help = QImage();
}

QImage TQCanvas::labelImageWithName(const QString &name)
{
    matchOverlayTextRatio();
    const double ratio = myOverlayCache->textRatio;
    QHash<QString, QImage> &labels = myOverlayCache->labels;
    if (const auto found = labels.constFind(name); found != labels.constEnd())
        return *found;
    if (labels.isEmpty())
        labels.reserve(kLabelCacheCapacity);
    QImage label = renderLabel(name, ratio);
    if (!label.isNull()) {
        // Softened edges when the plug-in is there; the plain image otherwise.
        if (FilterPtr blur = Filter::filterWithNameAndDefaults(kBlurEdgesFilter)) {
            const Image source = Image::fromQImage(label);
            if (blur->setValue(QStringLiteral("inputRadius"), kLabelBlurRadius * ratio)
                && blur->setValue(kCIInputImageKey, QVariant::fromValue(source)))
                if (const Image out = blur->outputImage())
                    label = myContext->createQImage(out, source.extent(), QImage::Format_RGBA8888_Premultiplied);
        }
        label.setDevicePixelRatio(ratio);
    }
    labels.insert(name, label);
    return label;
}

// Drawing ---------------------------------------------------------------------------------------

void TQCanvas::setOverlayColor(const RGBA &premultiplied)
{
    myOverlayColor = premultiplied;
    if (!myOverlayPainter && gl())
        gl()->glColor4f(premultiplied.r, premultiplied.g, premultiplied.b, premultiplied.a);
}

void TQCanvas::strokeOverlayRect(const Rect &rect)
{
    if (myOverlayPainter) {
        myOverlayPainter->setPen(overlayPen(myOverlayColor));
        myOverlayPainter->setBrush(Qt::NoBrush);
        myOverlayPainter->drawRect(rect.toQRectF());
    } else if (gl()) {
        strokeRectLineLoop(gl(), rect);
    }
}

void TQCanvas::fillOverlayRect(const Rect &rect)
{
    if (myOverlayPainter) {
        myOverlayPainter->fillRect(rect.toQRectF(), straightColor(myOverlayColor));
    } else if (QOpenGLFunctions_2_1 *f = gl()) {
        f->glBegin(GL_QUADS);
        f->glVertex2d(rect.minX(), rect.minY());
        f->glVertex2d(rect.maxX(), rect.minY());
        f->glVertex2d(rect.maxX(), rect.maxY());
        f->glVertex2d(rect.minX(), rect.maxY());
        f->glEnd();
    }
}

void TQCanvas::drawOverlays(const Rect &rect)
{
    if ((!gl() && !myOverlayPainter) || !myScene || rect.isEmpty())
        return;
    if (!myOverlayCache)
        myOverlayCache.reset(new OverlayCache);
    if (!myOverlayPainter && myOverlayCache->textureContext != QOpenGLContext::currentContext()) {
        myOverlayCache->textures.clear(); // they went with their context
        myOverlayCache->textureContext = QOpenGLContext::currentContext();
    }
    if (myShouldDrawHandles && !isPlaying()) {
        drawAttributeHandlesInRect(rect);
        drawSceneResizeHandlesInRect(rect);
    }
    if (myImage.isNull())
        drawHelp();
}

void TQCanvas::drawImageAt(const QImage &image, Point origin, Size size)
{
    if (image.isNull())
        return;
    if (myOverlayPainter) {
        QPainter &painter = *myOverlayPainter;
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (isFlipped()) {
            painter.translate(origin.x, origin.y);
        } else {
            painter.translate(origin.x, origin.y + size.height); // the image's first row is its top
            painter.scale(1, -1);
        }
        painter.drawImage(QRectF(0, 0, size.width, size.height), image);
        painter.restore();
        return;
    }
    QOpenGLFunctions_2_1 *f = gl();
    if (!f)
        return;
    unsigned &texture = myOverlayCache->textures[image.cacheKey()];
    if (texture == 0) {
        const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        f->glGenTextures(1, &texture);
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, int(pixels.bytesPerLine() / 4));
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width(), pixels.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.constBits());
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    const double x0 = origin.x, y0 = origin.y, x1 = origin.x + size.width, y1 = origin.y + size.height;
    f->glEnable(GL_TEXTURE_2D);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    f->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // The image's first row is its top.
    f->glBegin(GL_QUADS);
    f->glTexCoord2f(0, 1);
    f->glVertex2d(x0, y0);
    f->glTexCoord2f(1, 1);
    f->glVertex2d(x1, y0);
    f->glTexCoord2f(1, 0);
    f->glVertex2d(x1, y1);
    f->glTexCoord2f(0, 0);
    f->glVertex2d(x0, y1);
    f->glEnd();
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glDisable(GL_TEXTURE_2D);
}

void TQCanvas::drawAttributeHandlesInRect(const Rect &rect)
{
    if (!mySelectionManager)
        return;
    for (TQGraphic *selected : graphicsOf(mySelectionManager->selectedGraphicsTracks())) {
        auto *track = qobject_cast<TQGraphicsTrack *>(selected);
        if (!track)
            continue;
        track->prepareForRendering();
        TQGraphic *current = track->currentGraphic();
        if (!current || !track->visible())
            continue;
        const Rect b = track->boundsInGlobalCoordinates();
        if (rect.intersection(b).isEmpty())
            continue;
        setOverlayColor(kOutlineColor);
        strokeOverlayRect(b);
        setOverlayColor(kOutlineShadeColor);
        strokeOverlayRect(b.insetBy(-kOutlineShadeDistance, -kOutlineShadeDistance));
        strokeOverlayRect(b.insetBy(kOutlineShadeDistance, kOutlineShadeDistance));
        const std::vector<TQGraphic *> effects = graphicsOf(selectedGraphicEffects());
        TQGraphic *shown = nullptr;
        if (myAttributeMode == TQClipAttributeMode)
            shown = current;
        else if (myAttributeMode == TQTrackAttributeMode)
            shown = track;
        if (!shown) {
            drawHandlesForGraphics(effects);
            continue;
        }
        // The shown graphic, then the selected effects or the graphics related to it; each is
        // drawn once, since translucent paths and labels drawn twice would look darker.
        std::vector<TQGraphic *> drawn{shown};
        for (TQGraphic *other : !effects.empty() ? effects : shown->graphicAndRelatedGraphics())
            if (std::find(drawn.begin(), drawn.end(), other) == drawn.end())
                drawn.push_back(other);
        drawHandlesForGraphics(drawn);
    }
}

void TQCanvas::drawHandlesForGraphics(const std::vector<TQGraphic *> &graphics)
{
    const double s = scale();
    const QImage knob = knobImage(), selectedKnob = selectedKnobImage();
    // Scaled by 1/s, so that they keep their size on the screen.
    const Size knobSize = knob.isNull() ? Size() : Size(knob.width() / s, knob.height() / s);
    const Size selectedSize = selectedKnob.isNull() ? Size() : Size(selectedKnob.width() / s, selectedKnob.height() / s);
    const double hw = std::floor(knobSize.width * 0.5), hh = std::floor(knobSize.height * 0.5);
    const double t = time();
    const QVariantList selectedAttributes = selectedGraphicAttributes();
    const Rect canvasBounds = bounds();
    for (TQGraphic *g : graphics) {
        if (!g->track())
            continue;
        for (TQGraphicAttribute *a : g->graphicAttributes()) {
            const std::vector<int> locations = a->pointValueLocations();
            if (locations.empty())
                continue;
            const AffineTransform toGlobal = g->affineTransformToGlobalForAttribute(a);
            const bool isSelected = tqIndexOfObject(selectedAttributes, a) >= 0;
            for (int l : locations) {
                const Point p = toGlobal.transformPoint(a->pointValueAtTime(t, l));
                if (!isSelected) {
                    drawImageAt(knob, Point(p.x - hw, p.y - hh), knobSize);
                    continue;
                }
                drawPointGraphForAttribute(a, l); // the path lies under the knob
                drawImageAt(selectedKnob, Point(p.x - hw, p.y - hh), selectedSize);
                if (!myShouldDrawLabels || locations.size() != 1)
                    continue;
                const QImage label = labelImageWithName(a->localizedName());
                if (label.isNull())
                    continue;
                const double labelScale = std::abs(s - 1.0) > kLabelRescaleTolerance ? 1 / s : 1.0;
                const QSizeF points = label.deviceIndependentSize();
                const double w = points.width() * labelScale, h = points.height() * labelScale;
                // Below the handle, a quarter of its width to the left, pushed back inside.
                double x = p.x - w * 0.25, y = p.y - h;
                if (!Rect(x, y, w, h).intersects(canvasBounds))
                    continue;
                x = std::min(std::max(x, 0.0), canvasBounds.width() - w);
                y = std::min(std::max(y, 0.0), canvasBounds.height() - h);
                drawImageAt(label, Point(x, y), Size(w, h));
            }
        }
    }
}

void TQCanvas::drawPointGraphForAttribute(const TQGraphicAttribute *attribute, int location)
{
    TQGraphic *graphic = attribute->graphic();
    const double now = time();
    if (!graphic || now < TQTimeTolerance)
        return;
    const double start = graphic->startTime();
    const double step = std::max(kPathMinStepSeconds, (now - start) / kPathSteps);
    const double minDistance = kPathMinScreenDistance / scale();
    if (std::abs(now - start) < TQTimeTolerance)
        return;
    const AffineTransform toGlobal = graphic->affineTransformToGlobalForAttribute(attribute);
    struct Vertex {
        Point p;
        RGBA color; // premultiplied
    };
    std::vector<Vertex> strip;
    if (now >= start) {
        Point last;
        double next = start - 1.0;
        TQTimedValue *keyframe = nullptr;
        bool interpolates = true;
        for (double t = start; t <= now; t += step) {
            if (t >= next) {
                keyframe = attribute->closestLaterTimedValueAtTime(t + TQTimeTolerance);
                next = keyframe ? keyframe->globalTime() : now + 1.0;
                interpolates = keyframe && keyframe->interpolates();
            }
            const Point p = toGlobal.transformPoint(attribute->pointValueAtTime(t, location));
            if (!(std::abs(start - t) < TQTimeTolerance || std::abs(p.x - last.x) + std::abs(p.y - last.y) > minDistance))
                continue;
            if (interpolates) {
                // Purple, from transparent at the graphic's start to opaque now.
                const float fade = float(1 - (now - t) / (now - start));
                strip.push_back({p, {kPathPurple * fade, 0, kPathPurple * fade, fade}});
            } else {
                // A transparent point: the jump to the next keyframe's value is not drawn.
                strip.push_back({p, {0, 0, 0, 0}});
                t = std::max(t, keyframe ? keyframe->globalTime() : now);
            }
            last = p;
        }
    }
    if (myOverlayPainter) {
        // Each segment in the mean of its ends' colours, as OpenGL shades it smoothly.
        for (std::size_t i = 1; i < strip.size(); ++i) {
            const RGBA &a = strip[i - 1].color, &b = strip[i].color;
            QPen pen = overlayPen({(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, (a.a + b.a) / 2}, kPathLineWidth);
            pen.setCapStyle(Qt::FlatCap); // segments meet end to end: no joint is covered twice
            myOverlayPainter->setPen(pen);
            myOverlayPainter->drawLine(QPointF(strip[i - 1].p.x, strip[i - 1].p.y), QPointF(strip[i].p.x, strip[i].p.y));
        }
        return;
    }
    QOpenGLFunctions_2_1 *f = gl();
    if (!f)
        return;
    f->glPushAttrib(GL_CURRENT_BIT | GL_LINE_BIT | GL_POLYGON_BIT | GL_COLOR_BUFFER_BIT);
    f->glLineWidth(kPathLineWidth);
    f->glBegin(GL_LINE_STRIP);
    for (const Vertex &v : strip) {
        f->glColor4f(v.color.r, v.color.g, v.color.b, v.color.a);
        f->glVertex2d(v.p.x, v.p.y);
    }
    f->glEnd();
    f->glPopAttrib();
}

void TQCanvas::drawSceneResizeHandlesInRect(const Rect &rect)
{
    const Rect fr = tqCanvasFrameInPoints(*this);
    const double m = kResizeHandleSide, n = kResizeHandleThin;
    const Rect corner = tqCanvasRectFromPoints(*this, Rect(fr.minX() + fr.width() - m, fr.minY() + fr.height() - m, m, m));
    const Rect top = tqCanvasRectFromPoints(*this, Rect(fr.minX() + fr.width() * 0.5 - m, fr.minY() + fr.height() - n, m, n)).integral();
    const Rect side = tqCanvasRectFromPoints(*this, Rect(fr.minX() + fr.width() - n, fr.minY() + fr.height() * 0.5 - m, n, m)).integral();
    // The inverse of the background at half strength; grey when there is no colour.
    float r = kResizeHandleFallbackGrey, g = kResizeHandleFallbackGrey, b = kResizeHandleFallbackGrey;
    if (const QVariant background = myScene->backgroundColor(); background.canConvert<Color>()) {
        const Color c = background.value<Color>();
        r = c.red, g = c.green, b = c.blue;
    }
    setOverlayColor({(1 - r) * kResizeHandleAlpha, (1 - g) * kResizeHandleAlpha, (1 - b) * kResizeHandleAlpha, kResizeHandleAlpha});
    for (const Rect &handle : {corner, top, side})
        if (handle.intersects(rect))
            fillOverlayRect(handle);
}

void TQCanvas::drawHelp()
{
    matchOverlayTextRatio();
    OverlayCache &cache = *myOverlayCache;
    const double ratio = cache.textRatio;
    if (cache.help.isNull()) {
        QFont font = QApplication::font();
        font.setBold(true);
        font.setPointSizeF(kHelpFontSize);
        const QFontMetricsF metrics(font);
        const QString text = helpText();
        const QSizeF points(std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height()));
        const QSize size(int(std::ceil(points.width() * ratio)), int(std::ceil(points.height() * ratio)));
        if (size.isEmpty())
            return;
        cache.help = QImage(size, QImage::Format_RGBA8888_Premultiplied);
        cache.help.fill(Qt::transparent);
        cache.help.setDevicePixelRatio(ratio); // the painter draws in points
        QPainter painter(&cache.help);
        painter.setFont(font);
        painter.setPen(QColor::fromRgbF(kHelpGrey, kHelpGrey, kHelpGrey, 1.0f));
        painter.drawText(QRectF(QPointF(0, 0), points), Qt::AlignLeft | Qt::AlignTop, text);
    }
    // Centred across, its lower edge on the middle line of the visible area.
    const Rect v = visibleRect();
    const QSizeF points = cache.help.deviceIndependentSize();
    const double w = points.width(), h = points.height();
    drawImageAt(cache.help, Point(v.minX() + v.width() * 0.5 - w * 0.5, v.minY() + v.height() * 0.5), Size(w, h));
}

} // namespace tq
