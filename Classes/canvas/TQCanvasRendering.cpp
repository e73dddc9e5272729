// The canvas's rendering context (the OpenGL state and viewport, the engine context with its
// colour spaces) and the composition of a frame.
#include "Classes/canvas/TQCanvas.h"

#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQShapeGraphics.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Imaging/Filter.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_2_1>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

namespace tq {

namespace {

const QString kUseSoftwareRendererDefault = QStringLiteral("UseSoftwareRenderer");
const QString kKeyFilterName = QStringLiteral("TQAlphaFromHSB");
const QString kMedianFilterSwitch = QStringLiteral("useMedianFilter");
const QString kDefaultCompositingFilter = QStringLiteral("CISourceOverCompositing");
// A background this transparent still composes as a colour, never as no background.
constexpr float kMinBackgroundAlpha = 1e-5f;
constexpr unsigned kFragmentProgramARB = 0x8804;
constexpr unsigned kMaxProgramNativeALUInstructionsARB = 0x880E;

// Overlays are drawn one unit beyond the asked rect, so that lines on its border stay whole.
constexpr double kDamageMargin = 1.0;
// However far the canvas is zoomed out, frames keep at least this share of the scene's pixels.
constexpr double kMinComposeScale = 1.0 / 16;
constexpr RGBA kRubberBandColor{0.05f, 0.06f, 0.09f, 0.1f};
constexpr unsigned short kRubberBandStipple = 0x1C47;

QColor straightRubberBandColor()
{
    return QColor::fromRgbF(kRubberBandColor.r, kRubberBandColor.g, kRubberBandColor.b, kRubberBandColor.a);
}

std::function<int()> &fragmentProgramLimitQuery()
{
    static std::function<int()> query;
    return query;
}

// GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB of the current context; 0 when it is not answered.
int queryFragmentProgramLimit(QOpenGLContext *context)
{
    if (!context || !context->hasExtension(QByteArrayLiteral("GL_ARB_fragment_program")))
        return 0;
    using GetProgramiv = void (*)(unsigned target, unsigned name, int *value);
    const auto getProgramiv = reinterpret_cast<GetProgramiv>(context->getProcAddress("glGetProgramivARB"));
    if (!getProgramiv)
        return 0;
    int limit = 0;
    getProgramiv(kFragmentProgramARB, kMaxProgramNativeALUInstructionsARB, &limit);
    if (TQ_CHECK_GL_ERROR())
        return 0;
    return limit;
}

// The scene's background as RGBA components; none without a background, and none (logged once
// until another such value comes) for a value that is no colour of finite components, which a
// damaged document can hold.
std::optional<Color> usableBackgroundColor(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    QString description;
    if (value.metaType() == QMetaType::fromType<Color>()) {
        const Color c = value.value<Color>();
        if (std::isfinite(c.red) && std::isfinite(c.green) && std::isfinite(c.blue) && std::isfinite(c.alpha))
            return c;
        description = c.stringRepresentation();
    } else {
        description = QStringLiteral("%1 %2").arg(QString::fromLatin1(value.typeName()), value.toString());
    }
    static std::mutex lock;
    static QString lastLogged;
    std::lock_guard guard(lock);
    if (lastLogged != description) {
        lastLogged = description;
        logMessage(QStringLiteral("BG color %1 can't be converted to RGBA.").arg(description));
    }
    return std::nullopt;
}

} // namespace

void strokeRectLineLoop(QOpenGLFunctions_2_1 *f, const Rect &r)
{
    f->glBegin(GL_LINE_LOOP);
    f->glVertex2d(r.minX(), r.minY());
    f->glVertex2d(r.maxX(), r.minY());
    f->glVertex2d(r.maxX(), r.maxY());
    f->glVertex2d(r.minX(), r.maxY());
    f->glEnd();
}

// Image context --------------------------------------------------------------------------------

const Context &TQCanvas::ciContext() const { return *myContext; }

QColorSpace TQCanvas::workingColorSpace() const
{
    // The engine's own working space (linear, sRGB primaries) stands for generic RGB.
    return QColorSpace(QColorSpace::SRgbLinear);
}

void TQCanvas::displayProfileChanged()
{
    std::lock_guard guard(myLock);
    QColorSpace output = shouldUseDisplayColorSpace() ? screenColorSpace() : QColorSpace();
    if (!output.isValid()) {
        // The working space encoded as sRGB: encoding frames in the linear working space itself
        // would make them dark.
        logMessage(QStringLiteral("Using working color space as displayColorSpace"));
        output = QColorSpace(QColorSpace::SRgb);
    }
    myOutputColorSpace = output;
    ContextOptions options;
    options.workingColorSpace = workingColorSpace();
    options.outputColorSpace = output;
    options.useSoftwareRenderer = UserDefaults::standard().boolForKey(kUseSoftwareRendererDefault);
    setCiContext(std::make_shared<const Context>(options));
}

QColorSpace TQCanvas::screenColorSpace() const
{
    return QColorSpace(); // Qt 6.4 tells no colour space of a screen
}

void TQCanvas::setCiContext(std::shared_ptr<const Context> context)
{
    std::lock_guard guard(myLock);
    if (context == myContext || !context)
        return;
    keyValueObject().willChangeValueForKey(kTQCanvasCiContextKey);
    myContext = std::move(context);
    keyValueObject().didChangeValueForKey(kTQCanvasCiContextKey);
}

void TQCanvas::setPixelFormat(const OpenGLPixelFormat &format)
{
    const bool changed = !(format == pixelFormat());
    OpenGLView::setPixelFormat(format);
    if (changed)
        displayProfileChanged();
}

void TQCanvas::reportPixelFormat(const OpenGLPixelFormat &format)
{
    for (const char *name : {"DoubleBuffer", "ColorSize", "AlphaSize", "DepthSize", "Samples"})
        logMessage(QStringLiteral("%1 = %2").arg(QLatin1String(name)).arg(format.attribute(QLatin1String(name))));
}

void TQCanvas::setFragmentProgramLimitQuery(std::function<int()> query) { fragmentProgramLimitQuery() = std::move(query); }

// OpenGL state ---------------------------------------------------------------------------------

void TQCanvas::prepareOpenGL()
{
    // Blending GL_ONE / GL_ONE_MINUS_SRC_ALPHA, no depth, scissor, dither or culling, masks and
    // a transparent clear colour; swaps wait for the refresh (the pixel format's swap interval).
    OpenGLView::prepareOpenGL();
    applyMedianFilterSwitch();
    myNeedsReshape = true;
}

void TQCanvas::applyMedianFilterSwitch()
{
    const std::function<int()> &query = fragmentProgramLimitQuery();
    const int limit = query ? query() : queryFragmentProgramLimit(openGLContext());
    // The switch holds for every key filter; without the plug-in there is nothing to switch.
    if (FilterPtr filter = Filter::filterWithName(kKeyFilterName))
        filter->setClassWideSwitch(kMedianFilterSwitch, limit > kMedianFilterMinimumInstructions);
}

void TQCanvas::updateMatrices()
{
    // The kit sets the viewport over the visible part and its orthographic projection before
    // each drawing; the canvas remembers the visible rect that drawing covers.
    myLastBounds = visibleRect();
    myNeedsReshape = false;
}

Rect TQCanvas::damagedRectFor(const Rect &dirty, const Rect &lastBounds)
{
    return dirty.integral().insetBy(-kDamageMargin, -kDamageMargin).intersection(lastBounds);
}

void TQCanvas::drawRect(const Rect &dirty)
{
    if (isDrawingToScreen() && (!myIsInitialized || myIsDrawingDisabled))
        return;
    Rect r = dirty;
    if (myNeedsReshape) {
        updateMatrices();
        r = visibleRect(); // after a reshape or zoom the whole visible part is drawn
    }
    if (r.width() < 1 || r.height() < 1)
        return;
    if (isDrawingToScreen())
        myDamagedRect = damagedRectFor(r, myLastBounds);
    // The whole viewport is cleared and the whole frame drawn; the damage only limits overlays.
    OpenGLView::drawRect(r.integral());
    if (isDrawingToScreen())
        drawOverlays(myDamagedRect); // TQCanvasOverlays.cpp
    if (isDrawingToScreen() && !mySelectionRect.isEmpty())
        drawRubberBand();
    ++myNumberOfDrawings;
}

void TQCanvas::drawRect(QPainter &painter, const Rect &dirty)
{
    if (isDrawingToScreen() && (!myIsInitialized || myIsDrawingDisabled))
        return;
    OpenGLView::drawRect(painter, dirty);
    if (isDrawingToScreen()) {
        // Shown on the CPU: the overlays are painted too, over the same damage.
        myLastBounds = visibleRect();
        myNeedsReshape = false;
        myDamagedRect = damagedRectFor(dirty, myLastBounds);
        myOverlayPainter = &painter;
        painter.setRenderHint(QPainter::Antialiasing, false);
        drawOverlays(myDamagedRect);
        if (!mySelectionRect.isEmpty())
            drawRubberBand();
        myOverlayPainter = nullptr;
    }
    ++myNumberOfDrawings;
}

void TQCanvas::drawRubberBand()
{
    if (myOverlayPainter) {
        // The stipple's pattern, read from its lowest bit: on 3, off 3, on 1, off 3, on 3, off 3.
        QPen pen(straightRubberBandColor());
        pen.setCosmetic(true);
        pen.setWidth(1);
        QList<qreal> dashes;
        int run = 0;
        bool on = kRubberBandStipple & 1;
        for (int bit = 0; bit < 16; ++bit) {
            const bool set = (kRubberBandStipple >> bit) & 1;
            if (set != on) {
                dashes << run;
                run = 0;
                on = set;
            }
            ++run;
        }
        dashes << run;
        if (dashes.size() % 2)
            dashes << 0;
        pen.setDashPattern(dashes);
        myOverlayPainter->setPen(pen);
        myOverlayPainter->setBrush(Qt::NoBrush);
        myOverlayPainter->drawRect(mySelectionRect.toQRectF());
        return;
    }
    QOpenGLFunctions_2_1 *f = gl();
    if (!f)
        return;
    // A faint dark stippled line, premultiplied for the view's blend.
    f->glColor4f(kRubberBandColor.r * kRubberBandColor.a, kRubberBandColor.g * kRubberBandColor.a,
                 kRubberBandColor.b * kRubberBandColor.a, kRubberBandColor.a);
    f->glLineStipple(1, kRubberBandStipple);
    f->glEnable(GL_LINE_STIPPLE);
    strokeRectLineLoop(f, mySelectionRect);
    f->glDisable(GL_LINE_STIPPLE);
}

// Composition ------------------------------------------------------------------------------------

void TQCanvas::scheduleDisplay(const QRect *widgetRect)
{
    // Handing the composed frame to the view marks it for display; during a drawing that would
    // ask for the next drawing at once, and so forever.
    if (!myIsComposing)
        OpenGLView::scheduleDisplay(widgetRect);
}

// One visible track's share of a frame: its image in scene coordinates and how it is laid on.
// A layer whose recipe the last frame had too is laid on from its pixels, kept in the working
// space's floats, so that regions other layers change do not convert and resample it again.
struct TQCanvas::ComposedLayer {
    Image image;
    QString filterName;
    Image keptPixels;  // null: composed from the recipe
    qint64 keptBytes = 0;
    const Image &composedImage() const { return keptPixels ? keptPixels : image; }
};

// The last full-size frame: what it was made of and its pixels, so that the next frame renders
// only the regions whose layers changed.
struct TQCanvas::ComposedFrame {
    std::shared_ptr<const Context> context;
    PixelFormat format = PixelFormat::ARGB8;
    Rect sceneRect;
    Image background;
    std::vector<ComposedLayer> layers;
    // Float frames are kept in an accumulator; 8-bit ones in two bitmaps: the view shows one
    // while the next frame is written into the other, so that writing never detaches a copy of
    // the shown one. The back bitmap lags by the regions the last frame changed.
    ImageAccumulator accumulator;
    PixelRect pixels;
    bool fitsBudget = false;
    QImage bitmaps[2];
    int shown = 0;
    std::vector<Rect> lastDirty;
    ComposedFrame(const Rect &rect, PixelFormat pixelFormat)
        : format(pixelFormat), sceneRect(rect), accumulator(pixelFormat == PixelFormat::RGBAf ? rect : Rect(), pixelFormat),
          pixels(PixelRect::covering(rect.integral()))
    {
        fitsBudget = !rect.isInfinite() && fitsSurfaceBudget(pixels.w, pixels.h, pixelFormat);
    }
    bool isValid() const { return format == PixelFormat::RGBAf ? accumulator.isValid() : fitsBudget; }
};

namespace {

// The regions of the frame a change of layers touches: none when nothing changed, the whole
// scene when the change cannot be bounded (other tracks or filters, a filter other than
// source-over, whose output may depend on more than the layer's extent). A changed layer
// touches where it lay and where it lies now.
template <class Layers>
std::vector<Rect> changedRegions(const Layers &before, const Layers &now, const Rect &sceneRect)
{
    if (before.size() != now.size())
        return {sceneRect};
    std::vector<Rect> changed;
    double area = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (before[i].filterName != now[i].filterName || now[i].filterName != kDefaultCompositingFilter)
            return {sceneRect};
        if (before[i].image.rendersSameAs(now[i].image))
            continue;
        for (const Rect &extent : {before[i].image.extent(), now[i].image.extent()}) {
            const Rect r = PixelRect::covering(extent.intersection(sceneRect)).toRect();
            if (r.isEmpty() || std::find(changed.begin(), changed.end(), r) != changed.end())
                continue;
            changed.push_back(r);
            area += r.width() * r.height();
        }
    }
    // Regions that add up to the frame cost no less than the frame in one go.
    if (area >= sceneRect.width() * sceneRect.height())
        return {sceneRect};
    return changed;
}

// A frame that cannot be composed fails again at every drawing: each reason is logged once.
void logComposeFailure(const Error &error)
{
    static QString lastReason;
    const QString reason = error.localizedDescription();
    if (reason != lastReason)
        logWarning(reason);
    lastReason = reason;
}

} // namespace

double TQCanvas::pixelsPerSceneUnit() const
{
    // Zoomed out, frames compose at the zoom's resolution (in the screen's device pixels); a
    // capture asks for its own.
    return myCaptureScale > 0 ? std::max(scale(), myCaptureScale) : std::clamp(scale(), kMinComposeScale, 1.0) * drawingPixelRatio();
}

void TQCanvas::viewWillDraw()
{
    OpenGLView::viewWillDraw();
    if (!myIsInitialized || !myScene)
        return;
    myIsComposing = true;
    // A background that cannot be used keeps the clear colour the canvas had.
    if (const std::optional<Color> c = usableBackgroundColor(myScene->backgroundColor()))
        setClearColor({c->red * c->alpha, c->green * c->alpha, c->blue * c->alpha, c->alpha});
    const std::optional<Size> size = usableSceneSize(myScene);
    const Rect sceneRect = size ? Rect(0, 0, size->width, size->height) : Rect();
    std::vector<ComposedLayer> layers = size ? sceneLayers() : std::vector<ComposedLayer>();
    // Zoomed out, fewer pixels are composed than the scene has; OpenGL scales them up to the
    // scene rect. A capture asks for at least its own resolution. On the screen a point covers
    // the screen's device pixels: so many more are composed, and shown one to one.
    const double pointScale = std::clamp(std::max(scale(), myCaptureScale), kMinComposeScale, 1.0);
    const double pixelScale = isCapturing() ? pointScale : std::max(pointScale * drawingPixelRatio(), kMinComposeScale);
    // Beyond one pixel a scene unit, the frame is composed in device pixels throughout.
    const Rect pixelRect = pixelScale > 1.0 ? Rect(0, 0, sceneRect.width() * pixelScale, sceneRect.height() * pixelScale).integral() : sceneRect;
    if (size && pixelScale > 1.0)
        for (ComposedLayer &layer : layers)
            layer.image = layer.image.transformed(AffineMatrix::scale(pixelScale, pixelScale));
    if (size && pixelScale >= 1.0)
        keepStaticLayers(layers, pixelRect);
    const Image composed = size ? composeLayers(layers) : Image();
    if (composed && pixelScale < 1.0) {
        myComposedFrame.reset();
        const Rect pixelRect = Rect(0, 0, sceneRect.width() * pixelScale, sceneRect.height() * pixelScale).integral();
        ImageAccumulator accumulator(pixelRect, myCIFormat);
        Error error;
        if (!accumulator.setImage(composed.transformed(AffineMatrix::scale(pixelScale, pixelScale)), *myContext, &error))
            logComposeFailure(error);
        const Image small = accumulator.image();
        myImage = small.transformed(AffineMatrix::scale(1 / pixelScale, 1 / pixelScale)).cropped(sceneRect);
        setFrameBitmap(myContext->createQImage(small, pixelRect),
                       Rect(0, 0, pixelRect.width() / pixelScale, pixelRect.height() / pixelScale));
    } else if (composed) {
        showComposedFrame(composed, std::move(layers), pixelRect, std::max(pixelScale, 1.0));
    } else {
        myComposedFrame.reset();
        myImage = Image();
        setFrameBitmap(QImage(), sceneRect);
    }
    myIsComposing = false;
}

namespace {

// Where rect `r` (y-up scene pixels) of a top-down bitmap of the scene begins.
uchar *bitmapRectStart(QImage &bitmap, const PixelRect &r)
{
    return bitmap.bits() + std::ptrdiff_t(bitmap.height() - r.maxY()) * bitmap.bytesPerLine() + std::ptrdiff_t(r.x) * 4;
}

// Copies rect `r` of one bitmap of the scene into another of the same size.
void copyBitmapRect(const QImage &from, QImage &to, const PixelRect &r)
{
    const PixelRect inside = r.intersected({0, 0, to.width(), to.height()});
    if (inside.isEmpty())
        return;
    uchar *dst = bitmapRectStart(to, inside);
    const uchar *src = from.constBits() + (dst - to.constBits());
    for (int row = 0; row < inside.h; ++row)
        std::memcpy(dst + std::ptrdiff_t(row) * to.bytesPerLine(), src + std::ptrdiff_t(row) * from.bytesPerLine(), std::size_t(inside.w) * 4);
}

} // namespace

double TQCanvas::drawingPixelRatio() const
{
    const double ratio = devicePixelRatioF();
    return std::isfinite(ratio) && ratio > 1.0 ? std::min(ratio, kTQMaximumDrawingPixelRatio) : 1.0;
}

void TQCanvas::showComposedFrame(const Image &composed, std::vector<ComposedLayer> layers, const Rect &sceneRect, double pixelScale)
{
    // `sceneRect` is the frame in its pixels; the view places them over the scene in its units.
    const Rect shownRect = pixelScale == 1.0 ? sceneRect : Rect(0, 0, sceneRect.width() / pixelScale, sceneRect.height() / pixelScale);
    const auto inSceneUnits = [pixelScale](const Image &pixels) {
        return pixelScale == 1.0 ? pixels : pixels.transformed(AffineMatrix::scale(1 / pixelScale, 1 / pixelScale));
    };
    const Image background = backgroundImage();
    const std::shared_ptr<ComposedFrame> &last = myComposedFrame;
    const bool reusable = last && last->context == myContext && last->format == myCIFormat && last->sceneRect == sceneRect
        && last->isValid() && last->background.rendersSameAs(background);
    const std::vector<Rect> dirty = reusable ? changedRegions(last->layers, layers, sceneRect) : std::vector<Rect>{sceneRect};
    if (!reusable) {
        myComposedFrame = std::make_shared<ComposedFrame>(sceneRect, myCIFormat);
        myComposedFrame->context = myContext;
    }
    const std::shared_ptr<ComposedFrame> kept = myComposedFrame;
    ComposedFrame &frame = *kept;
    frame.background = background;
    frame.layers = std::move(layers);
    if (dirty.empty())
        return; // the frame on screen is this one
    // The frame handed out last would otherwise make its pixels copy themselves when written.
    myImage = Image();
    if (frame.format == PixelFormat::RGBAf) {
        bool rendered = true;
        for (const Rect &r : dirty) {
            Error error;
            if (!frame.accumulator.setImage(composed, r, *myContext, &error)) {
                logComposeFailure(error);
                rendered = false;
            }
        }
        if (!rendered)
            myComposedFrame.reset(); // the next frame starts afresh
        const Image pixels = frame.accumulator.image();
        myImage = inSceneUnits(pixels);
        if (pixelScale == 1.0)
            setFrameImage(pixels, sceneRect, *myContext);
        else
            setFrameBitmap(myContext->createQImage(pixels, sceneRect), shownRect);
        return;
    }
    // 8-bit frames are rendered straight into the bitmap the view does not show, encoded and
    // premultiplied as it shows them. That bitmap lags by the regions the last frame changed,
    // which come over from the shown one.
    const int back = 1 - frame.shown;
    QImage &bitmap = frame.bitmaps[back];
    const bool fresh = bitmap.isNull();
    if (fresh && frame.fitsBudget)
        bitmap = QImage(frame.pixels.w, frame.pixels.h, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) {
        logComposeFailure(surfaceTooLargeError(frame.pixels.w, frame.pixels.h));
        myComposedFrame.reset();
        setFrameBitmap(QImage(), shownRect);
        return;
    }
    std::vector<PixelRect> areas;
    for (const Rect &r : fresh ? std::vector<Rect>{frame.pixels.toRect()} : dirty) {
        const PixelRect area = PixelRect::covering(r.integral()).intersected(frame.pixels);
        if (!area.isEmpty())
            areas.push_back(area);
    }
    // A lagging region this frame renders again whole needs no copy: a playing movie that fills
    // the scene would otherwise copy every frame's pixels once more before writing over them.
    if (!fresh)
        for (const Rect &r : frame.lastDirty) {
            const PixelRect lagging = PixelRect::covering(r).intersected(frame.pixels);
            if (std::none_of(areas.begin(), areas.end(), [&](const PixelRect &area) { return area.contains(lagging); }))
                copyBitmapRect(frame.bitmaps[frame.shown], bitmap, lagging);
        }
    bool rendered = true;
    for (const PixelRect &area : areas) {
        Error error;
        if (!myContext->render(composed, area.toRect(), bitmapRectStart(bitmap, area), bitmap.bytesPerLine(), PixelFormat::RGBA8, &error)) {
            logComposeFailure(error);
            rendered = false;
        }
    }
    if (!rendered)
        myComposedFrame.reset(); // the next frame starts afresh
    frame.lastDirty = fresh ? std::vector<Rect>{frame.pixels.toRect()} : dirty;
    frame.shown = back;
    myImage = inSceneUnits(Image::fromQImage(bitmap));
    setFrameBitmap(bitmap, shownRect);
}

void TQCanvas::keepStaticLayers(std::vector<ComposedLayer> &layers, const Rect &sceneRect) const
{
    const ComposedFrame *last = myComposedFrame.get();
    if (!last || last->context != myContext || last->sceneRect != sceneRect || last->layers.size() != layers.size())
        return;
    // Only source-over layers: it reads each pixel of the layer where it lies, so the pixels
    // inside the scene are all it needs. Kept pixels share one surface's budget; a layer's
    // pixels are made only once a region it covers is composed again.
    const std::vector<Rect> dirty = changedRegions(last->layers, layers, sceneRect);
    qint64 budget = kSurfaceByteBudget;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        ComposedLayer &now = layers[i];
        const ComposedLayer &before = last->layers[i];
        if (now.filterName != kDefaultCompositingFilter || before.filterName != now.filterName
            || !before.image.rendersSameAs(now.image))
            continue;
        if (before.keptPixels) {
            if (before.keptBytes <= budget) {
                now.keptPixels = before.keptPixels;
                now.keptBytes = before.keptBytes;
                budget -= now.keptBytes;
            }
            continue;
        }
        const PixelRect area = PixelRect::covering(now.image.extent().intersection(sceneRect));
        const qint64 bytes = qint64(area.w) * area.h * bytesPerPixel(PixelFormat::RGBAf);
        const bool composedAgain = std::any_of(dirty.begin(), dirty.end(), [&](const Rect &r) { return r.intersects(area.toRect()); });
        if (area.isEmpty() || bytes > budget || !composedAgain)
            continue;
        ImageAccumulator pixels(area.toRect(), PixelFormat::RGBAf);
        Error error;
        if (!pixels.isValid() || !pixels.setImage(now.image, *myContext, &error))
            continue; // composed from its recipe, which reports the failure if it has one
        now.keptPixels = pixels.image();
        now.keptBytes = bytes;
        budget -= bytes;
    }
}

int TQCanvas::numberOfKeptLayers() const
{
    if (!myComposedFrame)
        return 0;
    return int(std::count_if(myComposedFrame->layers.begin(), myComposedFrame->layers.end(),
                             [](const ComposedLayer &layer) { return bool(layer.keptPixels); }));
}

std::vector<TQCanvas::ComposedLayer> TQCanvas::sceneLayers() const
{
    const std::vector<ManagedObject *> tracks = myScene->sortedGraphicTracks();
    std::vector<ComposedLayer> layers;
    layers.reserve(tracks.size());
    // A frame that starts afresh (the first of a document, above all) decodes the pictures it
    // shows together before the tracks ask for them one by one; later frames find them decoded
    // and skip this second walk over every track's graphics.
    if (!myComposedFrame) {
        std::vector<TQImageMediaData *> pictures;
        for (ManagedObject *object : tracks) {
            auto *track = qobject_cast<TQGraphicsTrack *>(object);
            auto *image = track && track->visible() ? qobject_cast<TQImage *>(track->currentGraphic()) : nullptr;
            if (image)
                pictures.push_back(image->mediaData());
        }
        TQImageMediaData::decodeImagesTogether(pictures);
    }
    // The last track first, so that the track at index 0 lies on top.
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) {
        auto *track = qobject_cast<TQGraphicsTrack *>(*it);
        if (!track || !track->visible())
            continue;
        Image trackImage = track->filteredAndTransformedToGlobalOutputCIImage();
        const QString name = track->compositeFilterName().isEmpty() ? kDefaultCompositingFilter : track->compositeFilterName();
        layers.push_back({trackImage ? trackImage : Image::empty(), name, Image(), 0});
    }
    return layers;
}

Image TQCanvas::composeLayers(const std::vector<ComposedLayer> &layers) const
{
    Image running;
    for (const ComposedLayer &layer : layers) {
        if (!running)
            running = backgroundImage();
        FilterPtr filter = Filter::filterWithNameAndDefaults(layer.filterName);
        if (!filter)
            continue; // the track adds nothing
        Error error;
        if (!filter->setValue(kCIInputBackgroundImageKey, QVariant::fromValue(running), &error)
            || !filter->setValue(kCIInputImageKey, QVariant::fromValue(layer.composedImage()), &error)) {
            // The track's compositing filter takes no images: it adds nothing, and the log says why
            // (at most once a second, since this runs for every frame).
            logRateLimited(QStringLiteral("Warning: the compositing filter %1 cannot compose a track: %2")
                               .arg(layer.filterName, error.localizedDescription()),
                           __FILE__, __LINE__);
            continue;
        }
        if (const Image output = filter->outputImage())
            running = output;
    }
    return running;
}

Image TQCanvas::backgroundImage() const
{
    const std::optional<Color> c = usableBackgroundColor(myScene->backgroundColor());
    if (!c)
        return Image::empty();
    return Image::constantColor({c->red, c->green, c->blue, std::max(c->alpha, kMinBackgroundAlpha)});
}

} // namespace tq
