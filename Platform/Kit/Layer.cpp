/*
 * Keeps a tree of layers and paints it through cached images. A setter stores its value, marks the
 * host for a repaint and may start an animation; layout and display wait in shared transaction
 * state until the outermost commit or the end of the run loop's turn. Compositing walks down from
 * the root with rectangles for what is visible, worth preparing and worth keeping, translated into
 * each layer's coordinates, and layers draw, prepare or drop their images accordingly. Layer
 * coordinates run upwards and images downwards, so drawing flips them. Text layers can draw on
 * another thread and adopt the result later.
 */
#include "Platform/Kit/Layer.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/LayerHostingView.h"
#include "Platform/Kit/LayerImages.h"
#include "Platform/Kit/TiledLayer.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHash>
#include <QPainterPath>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tq {

// The clock ---------------------------------------------------------------------------------

namespace {

std::function<double()> &clockFunction()
{
    static std::function<double()> clock;
    return clock;
}

double monotonicSeconds()
{
    // The timer starts at the first call, which therefore returns nearly zero. Animations compare
    // two readings, so the origin does not matter as long as readings never go back.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

double layerClockNow()
{
    const auto &clock = clockFunction();
    return clock ? clock() : monotonicSeconds();
}

// Passing an empty function restores the monotonic clock. Running animations keep the start time
// they were given, so exchanging the clock while one runs changes how far it seems to have got.
void setLayerClock(std::function<double()> clock) { clockFunction() = std::move(clock); }

LayerDelegate::~LayerDelegate() = default;
LayoutManager::~LayoutManager() = default;

// Compositing filters -------------------------------------------------------------------------

std::optional<QPainter::CompositionMode> compositionModeForFilterName(const QString &name)
{
    static const QHash<QString, QPainter::CompositionMode> table = {
        {QStringLiteral("CISourceOverCompositing"), QPainter::CompositionMode_SourceOver},
        {QStringLiteral("CIDarkenBlendMode"), QPainter::CompositionMode_Darken},
        {QStringLiteral("CILightenBlendMode"), QPainter::CompositionMode_Lighten},
        {QStringLiteral("CIMultiplyBlendMode"), QPainter::CompositionMode_Multiply},
        {QStringLiteral("CIScreenBlendMode"), QPainter::CompositionMode_Screen},
        {QStringLiteral("CIOverlayBlendMode"), QPainter::CompositionMode_Overlay},
        {QStringLiteral("CIDifferenceBlendMode"), QPainter::CompositionMode_Difference},
        {QStringLiteral("CIExclusionBlendMode"), QPainter::CompositionMode_Exclusion},
        {QStringLiteral("CIColorDodgeBlendMode"), QPainter::CompositionMode_ColorDodge},
        {QStringLiteral("CIColorBurnBlendMode"), QPainter::CompositionMode_ColorBurn},
        {QStringLiteral("CIHardLightBlendMode"), QPainter::CompositionMode_HardLight},
        {QStringLiteral("CISoftLightBlendMode"), QPainter::CompositionMode_SoftLight},
        {QStringLiteral("CIAdditionCompositing"), QPainter::CompositionMode_Plus},
    };
    const auto it = table.constFind(name);
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

void drawImageInRect(LayerPainter &painter, const Rect &rect, const QImage &image, double opacity)
{
    if (image.isNull() || rect.isEmpty())
        return;
    // Layer coordinates grow upwards and image rows downwards: the origin moves to the rectangle's
    // top edge and y is mirrored. For a rectangle from y 10 to 30, the first image row lands at 30
    // and the last at 10. The opacity is the whole product down the tree, as composite passes it
    // on multiplied.
    painter.save();
    painter.setOpacity(opacity);
    painter.translate(rect.minX(), rect.maxY());
    painter.scale(1, -1);
    painter.drawImage(QRectF(0, 0, rect.width(), rect.height()), image);
    painter.restore();
}

void drawImageInRect(QPainter &painter, const Rect &rect, const QImage &image, double opacity)
{
    DirectLayerPainter direct(painter);
    drawImageInRect(direct, rect, image, opacity);
}

// Transactions --------------------------------------------------------------------------------

namespace {

// One level of nested transactions. An implicit level is opened by a change outside begin and
// commit; commit refuses to close it and isOpen does not count it, so it lasts until flush.
struct TransactionFrame {
    bool disableActions = false;
    double duration = kDefaultLayerAnimationDuration;
    bool implicit = false;
};

// Process-wide work waiting for a commit. Layers are held weakly and hosts by guarded pointers, so
// waiting here keeps nothing alive and what is destroyed meanwhile is passed over. There is no
// lock, so callers must stay on one thread.
struct TransactionState {
    std::vector<TransactionFrame> frames;
    std::vector<std::weak_ptr<Layer>> needingLayout;
    std::vector<QPointer<LayerHost>> hosts;
    bool flushScheduled = false;
};

TransactionState &transactions()
{
    static TransactionState state;
    return state;
}

// Changes outside an explicit transaction join the implicit one, committed at the turn's end.
void ensureImplicitTransaction()
{
    TransactionState &s = transactions();
    if (s.frames.empty())
        s.frames.push_back({false, kDefaultLayerAnimationDuration, true});
    // One flush serves all the changes of a turn. It is scheduled inside an explicit transaction
    // as well, where flush returns early if that transaction is still open.
    if (!s.flushScheduled) {
        s.flushScheduled = true;
        RunLoop::main().performAfterDelay(nullptr, 0, [] { Transaction::flush(); }, RunLoopModes::common());
    }
}

void commitWork()
{
    TransactionState &s = transactions();
    // The lists are moved out before they are worked through, because layout and display can mark
    // layers and hosts again; such marks go into the fresh list instead of changing the one being
    // walked.
    auto pending = std::move(s.needingLayout);
    s.needingLayout.clear();
    // Several waiting layers of one tree need a single pass, since layoutIfNeeded goes down from
    // the root along the marked ancestors to all of them.
    QSet<Layer *> roots;
    std::vector<LayerPtr> keep;
    for (const auto &weak : pending) {
        if (LayerPtr layer = weak.lock()) {
            Layer *root = layer->rootLayer();
            if (!roots.contains(root)) {
                roots.insert(root);
                keep.push_back(layer);
            }
        }
    }
    for (Layer *root : roots)
        root->layoutIfNeeded();
    // Taken after the layout, not before: the frames it moved have marked their hosts, and these
    // then display in the same commit.
    auto hosts = std::move(s.hosts);
    s.hosts.clear();
    for (const auto &host : hosts)
        if (host)
            host->displayAfterCommit();
}

} // namespace

void Transaction::begin()
{
    TransactionState &s = transactions();
    // A nested transaction starts with the settings around it, and what is set inside ends with
    // it. With an outer duration of 0.5, an inner one begins at 0.5, may change to 0.1, and 0.5
    // holds again after its commit.
    TransactionFrame frame;
    if (!s.frames.empty()) {
        frame.disableActions = s.frames.back().disableActions;
        frame.duration = s.frames.back().duration;
    }
    s.frames.push_back(frame);
}

void Transaction::commit()
{
    TransactionState &s = transactions();
    if (s.frames.empty() || s.frames.back().implicit)
        return; // no explicit transaction is open
    s.frames.pop_back();
    if (!isOpen())
        commitWork();
}

void Transaction::flush()
{
    TransactionState &s = transactions();
    // Cleared before the early return, so that the next change can schedule another flush even
    // though this one did nothing.
    s.flushScheduled = false;
    if (isOpen())
        return; // the outermost commit does the work
    // Drops the implicit level, and with it any duration or disabled actions set outside an
    // explicit transaction: those settings last for one turn.
    s.frames.clear();
    commitWork();
}

bool Transaction::isOpen()
{
    for (const TransactionFrame &f : transactions().frames)
        if (!f.implicit)
            return true;
    return false;
}

bool Transaction::disableActions()
{
    const TransactionState &s = transactions();
    return !s.frames.empty() && s.frames.back().disableActions;
}

void Transaction::setDisableActions(bool on)
{
    ensureImplicitTransaction();
    transactions().frames.back().disableActions = on;
}

double Transaction::animationDuration()
{
    const TransactionState &s = transactions();
    return s.frames.empty() ? kDefaultLayerAnimationDuration : s.frames.back().duration;
}

void Transaction::setAnimationDuration(double seconds)
{
    ensureImplicitTransaction();
    transactions().frames.back().duration = seconds;
}

void Transaction::layerNeedsLayout(Layer &layer)
{
    ensureImplicitTransaction();
    transactions().needingLayout.push_back(layer.weak_from_this());
}

void Transaction::hostNeedsDisplay(LayerHost &host)
{
    ensureImplicitTransaction();
    auto &hosts = transactions().hosts;
    for (const auto &h : hosts)
        if (h == &host)
            return;
    hosts.emplace_back(&host);
}

void Transaction::forgetHost(LayerHost &host)
{
    // A QPointer turns null only in QObject's destructor, when the derived host is already gone;
    // taking the host off the list earlier keeps a commit from calling into it.
    auto &hosts = transactions().hosts;
    hosts.erase(std::remove(hosts.begin(), hosts.end(), QPointer<LayerHost>(&host)), hosts.end());
}

// Key-value face ------------------------------------------------------------------------------

namespace {

Layer *asLayer(Object *o) { return static_cast<Layer *>(o); }
const Layer *asLayer(const Object *o) { return static_cast<const Layer *>(o); }

void registerLayerKeys()
{
    // Each layer's constructor comes here, and the first call does the registration. Writes by key
    // go through the public setters, so they notify, animate and repaint like direct calls.
    static std::once_flag once;
    std::call_once(once, [] {
        const QMetaObject *cls = &Layer::staticMetaObject;
        Object::registerAccessor(cls, QStringLiteral("bounds"), [](const Object *o) { return QVariant::fromValue(asLayer(o)->bounds()); },
                                 [](Object *o, const QVariant &v) { asLayer(o)->setBounds(v.value<Rect>()); });
        Object::registerAccessor(cls, QStringLiteral("position"), [](const Object *o) { return QVariant::fromValue(asLayer(o)->position()); },
                                 [](Object *o, const QVariant &v) { asLayer(o)->setPosition(v.value<Point>()); });
        Object::registerAccessor(cls, QStringLiteral("frame"), [](const Object *o) { return QVariant::fromValue(asLayer(o)->frame()); },
                                 [](Object *o, const QVariant &v) { asLayer(o)->setFrame(v.value<Rect>()); });
        Object::registerAccessor(cls, QStringLiteral("zPosition"), [](const Object *o) { return asLayer(o)->zPosition(); },
                                 [](Object *o, const QVariant &v) { asLayer(o)->setZPosition(v.toDouble()); }, true);
        Object::registerAccessor(cls, QStringLiteral("opacity"), [](const Object *o) { return asLayer(o)->opacity(); },
                                 [](Object *o, const QVariant &v) { asLayer(o)->setOpacity(v.toDouble()); }, true);
        Object::registerAccessor(cls, QStringLiteral("hidden"), [](const Object *o) { return asLayer(o)->isHidden(); },
                                 [](Object *o, const QVariant &v) { asLayer(o)->setHidden(v.toBool()); }, true);
        Object::registerAccessor(cls, QStringLiteral("name"), [](const Object *o) { return asLayer(o)->name(); },
                                 [](Object *o, const QVariant &v) { asLayer(o)->setName(v.toString()); });
        Object::registerAccessor(cls, QStringLiteral("cornerRadius"), [](const Object *o) { return asLayer(o)->cornerRadius(); },
                                 [](Object *o, const QVariant &v) { asLayer(o)->setCornerRadius(v.toDouble()); }, true);
        Object::registerAccessor(cls, QStringLiteral("compositingFilter"), [](const Object *o) { return asLayer(o)->compositingFilter(); },
                                 [](Object *o, const QVariant &v) { asLayer(o)->setCompositingFilter(v.toString()); });
        const QMetaObject *text = &TextLayer::staticMetaObject;
        Object::registerAccessor(text, QStringLiteral("string"), [](const Object *o) { return static_cast<const TextLayer *>(o)->string(); },
                                 [](Object *o, const QVariant &v) { static_cast<TextLayer *>(o)->setString(v.toString()); });
    });
}

// A setter's shape: nothing when equal, else the change announced around the store.
template <typename L, typename T, typename Apply>
bool changeValue(L &layer, T &field, const T &value, const QString &key, Apply after)
{
    if (field == value)
        return false;
    layer.changeObservedValue(key, [&] { field = value; });
    after();
    return true;
}

// Indexed walks, counted so that a sublayer can tell whether the current one visited it.
std::uint32_t ourIndexedVisits = 0;

// Rect::offsetBy and Rect::intersects, inline: the walk asks them of every layer it passes (a
// null rect meets nothing; the infinite one's bounds are finite numbers).
inline bool isUnbounded(const Rect &r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y) || r == Rect::infinite(); }

inline Rect shifted(const Rect &r, double dx, double dy)
{
    // An unbounded rectangle is returned as it is, since it covers everything in any layer's
    // coordinates; shifted, Rect::infinite() would no longer be recognised as such.
    return isUnbounded(r) ? r : Rect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

// A rectangle as ordered edges, so a negative width or height does no harm. Edges that merely
// touch do not meet: 0 to 10 and 10 to 20 give 10 < 10, which is false. For the same reason an
// empty span meets nothing.
struct Span {
    double x0, x1, y0, y1;
    explicit Span(const Rect &r)
        : x0(std::min(r.origin.x, r.origin.x + r.size.width)), x1(std::max(r.origin.x, r.origin.x + r.size.width)),
          y0(std::min(r.origin.y, r.origin.y + r.size.height)), y1(std::max(r.origin.y, r.origin.y + r.size.height))
    {
    }
    bool meets(const Span &o) const { return std::max(x0, o.x0) < std::min(x1, o.x1) && std::max(y0, o.y0) < std::min(y1, o.y1); }
};

// Starts and ends with zero speed: 0 gives 0, 0.25 gives 0.15625, 0.5 gives 0.5 and 1 gives 1.
double easeInOut(double t) { return t * t * (3 - 2 * t); }

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Whether `r` (in the painter's coordinates) lands on whole device pixels at the layer images'
// scale, so that an image rendered for it blends exactly where drawing would have gone.
bool isPixelAligned(const LayerPainter &painter, const Rect &r, double devicePixelRatio)
{
    // Rotation and shear are turned down, mirroring is allowed, and the scale must equal the
    // images' own. At a scale of 2 without translation, an edge at 10.5 falls on pixel 21 and
    // passes, while 10.25 falls on 20.5 and fails.
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || std::abs(std::abs(t.m11()) - devicePixelRatio) > 1e-9
        || std::abs(std::abs(t.m22()) - devicePixelRatio) > 1e-9)
        return false;
    const QRectF d = t.mapRect(r.toQRectF());
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    return whole(d.left()) && whole(d.top()) && whole(d.right()) && whole(d.bottom());
}

} // namespace

// Layer ---------------------------------------------------------------------------------------

Layer::Layer() { registerLayerKeys(); }

Layer::~Layer()
{
    // A sublayer may outlive this layer through another reference; its back pointer is a plain one
    // and would dangle.
    for (const LayerPtr &s : mySublayers)
        s->setSuperlayer(nullptr);
}

void Layer::setBounds(const Rect &bounds)
{
    const Rect b = bounds.standardized();
    if (b == myBounds)
        return;
    // The host is told twice: before the store for the area the layer leaves, after it for the
    // area it now covers.
    markDirty();
    storeBounds(b);
    markDirty();
}

// The bounds changed, announced, animated and followed up, between the callers' dirty marks.
void Layer::storeBounds(const Rect &b)
{
    const Rect old = myBounds;
    const QString key = QStringLiteral("bounds");
    const bool animates = mayAnimateKey(key);
    // Read before the store, because the shown value is interpolated towards the stored one.
    // Starting from what is on screen lets a change made during an animation continue without a
    // jump.
    const QVariant from = animates ? QVariant::fromValue(presentationBounds()) : QVariant();
    changeObservedValue(key, [&] { myBounds = b; });
    reachChanged();
    if (animates)
        addImplicitAnimation(key, from, QVariant::fromValue(b));
    boundsDidChange(old);
}

void Layer::storePosition(Point position)
{
    const QString key = QStringLiteral("position");
    const bool animates = mayAnimateKey(key);
    const QVariant from = animates ? QVariant::fromValue(presentationPosition()) : QVariant();
    changeObservedValue(key, [&] { myPosition = position; });
    reachChanged();
    if (animates)
        addImplicitAnimation(key, from, QVariant::fromValue(position));
}

bool Layer::mayAnimateKey(const QString &key)
{
    // Asked first, so that a change nobody animates (a view's relayout) builds no values.
    return mayAnimate() && actionForKey(key) != LayerAction::None;
}

void Layer::boundsDidChange(const Rect &old)
{
    // A change of origin alone scrolls the content: sizes stay, so images, shadow and layout
    // remain good.
    if (old.size == myBounds.size)
        return;
    // A backing drawn at the old size must not be taken for the shape of the new bounds;
    // backingShape checks this.
    myBackingOfBounds = false;
    invalidateShadow();
    if (myNeedsDisplayOnBoundsChange)
        setNeedsDisplay();
    // A layout manager replaces autoresizing. The flag spares layers without resizable sublayers
    // the walk.
    if (!myLayoutManager && myMayHaveAutoresizingSublayers)
        resizeSublayersWithOldSize(old.size);
    setNeedsLayout();
}

void Layer::setPosition(Point position)
{
    if (position == myPosition)
        return;
    markDirty();
    storePosition(position);
    markDirty();
}

void Layer::setAnchorPoint(Point anchor)
{
    changeValue(*this, myAnchorPoint, anchor, QStringLiteral("anchorPoint"), [this] {
        reachChanged();
        markDirty();
    });
}

Rect Layer::frame() const
{
    // Position places the anchor point, a fraction of the size. With position (50, 50), anchor
    // (0.5, 0.5) and a size of 20 by 10, the frame starts at (40, 45). These are the stored
    // values, without animation.
    return Rect(myPosition.x - myAnchorPoint.x * myBounds.width(), myPosition.y - myAnchorPoint.y * myBounds.height(),
                myBounds.width(), myBounds.height());
}

void Layer::setFrame(const Rect &frame)
{
    const Rect f = frame.standardized();
    // The inverse of frame: a frame at (40, 45) of 20 by 10 with anchor (0.5, 0.5) gives position
    // (50, 50). The origin of the bounds is kept, so a scrolled layer stays scrolled.
    const Point position(f.minX() + myAnchorPoint.x * f.width(), f.minY() + myAnchorPoint.y * f.height());
    const Rect b = Rect(myBounds.origin, f.size).standardized();
    const bool moves = position != myPosition, resizes = b != myBounds;
    if (!moves && !resizes)
        return; // a relayout that changes nothing costs no notices and no repaint
    // The old area and the new one are each marked once for both changes.
    markDirty();
    if (moves)
        storePosition(position);
    if (resizes)
        storeBounds(b);
    markDirty();
}

void Layer::setAutoresizingMask(unsigned mask)
{
    // The superlayer's flag is raised here and in insertSublayer, and not lowered when the mask
    // goes back: it means that there may be such sublayers, and resizing tests each mask again.
    myAutoresizingMask = mask;
    if (mask != kLayerNotSizable && mySuperlayer)
        mySuperlayer->myMayHaveAutoresizingSublayers = true;
}

void Layer::setZPosition(double z)
{
    changeValue(*this, myZPosition, z, QStringLiteral("zPosition"), [this] {
        if (mySuperlayer)
            mySuperlayer->sublayerOrderChanged();
        markDirty();
    });
}

void Layer::setOpacity(double opacity)
{
    if (opacity == myOpacity)
        return;
    const bool animates = mayAnimate();
    const QVariant from = animates ? QVariant(presentationOpacity()) : QVariant();
    changeObservedValue(QStringLiteral("opacity"), [&] { myOpacity = opacity; });
    if (animates)
        addImplicitAnimation(QStringLiteral("opacity"), from, opacity);
    markDirty();
}

void Layer::setHidden(bool hidden)
{
    if (hidden == myHidden)
        return;
    markDirty();
    changeObservedValue(QStringLiteral("hidden"), [&] { myHidden = hidden; });
    markDirty();
}

void Layer::setBackgroundColor(const QColor &color)
{
    changeValue(*this, myBackgroundColor, color, QStringLiteral("backgroundColor"), [this] {
        invalidateShadow();
        markDirty();
    });
}

void Layer::setBorderColor(const QColor &color)
{
    changeValue(*this, myBorderColor, color, QStringLiteral("borderColor"), [this] { markDirty(); });
}

void Layer::setBorderWidth(double width)
{
    changeValue(*this, myBorderWidth, width, QStringLiteral("borderWidth"), [this] { markDirty(); });
}

void Layer::setCornerRadius(double radius)
{
    changeValue(*this, myCornerRadius, radius, QStringLiteral("cornerRadius"), [this] {
        // The rounded corners are baked into the shadow image and into the masked contents, so
        // both are made anew.
        invalidateShadow();
        myMaskedContents = {};
        markDirty();
    });
}

void Layer::setMasksToBounds(bool on)
{
    changeValue(*this, myMasksToBounds, on, QStringLiteral("masksToBounds"), [this] {
        treeReachChanged();
        markDirty();
    });
}

void Layer::setMask(LayerPtr mask)
{
    if (mask == myMask)
        return;
    changeObservedValue(QStringLiteral("mask"), [&] { myMask = std::move(mask); });
    markDirty();
}

void Layer::setShadowOpacity(double opacity)
{
    markDirty(); // the old shadow's reach
    changeValue(*this, myShadowOpacity, opacity, QStringLiteral("shadowOpacity"), [this] {
        reachChanged();
        markDirty();
    });
}

void Layer::setShadowRadius(double radius)
{
    markDirty();
    changeValue(*this, myShadowRadius, radius, QStringLiteral("shadowRadius"), [this] {
        reachChanged();
        invalidateShadow();
        markDirty();
    });
}

void Layer::setShadowOffset(Size offset)
{
    markDirty();
    changeValue(*this, myShadowOffset, offset, QStringLiteral("shadowOffset"), [this] {
        // Opacity and offset are applied when the shadow image is drawn, so unlike radius and
        // colour they leave the image valid; what changes is how far the shadow reaches.
        reachChanged();
        markDirty();
    });
}

void Layer::setShadowColor(const QColor &color)
{
    changeValue(*this, myShadowColor, color, QStringLiteral("shadowColor"), [this] {
        invalidateShadow();
        markDirty();
    });
}

void Layer::setContents(const QImage &image)
{
    // Images are compared by cache key, which is cheap: copies that share their data count as
    // equal, while a separate image with the same pixels counts as a change.
    if (image.cacheKey() == myContents.cacheKey() && image.isNull() == myContents.isNull())
        return;
    changeObservedValue(QStringLiteral("contents"), [&] {
        myContents = image;
        myScaledContents = {};
        myMaskedContents = {};
    });
    markDirty();
}

void Layer::setContentsGravity(ContentsGravity gravity)
{
    changeValue(*this, myContentsGravity, gravity, QStringLiteral("contentsGravity"), [this] {
        myScaledContents = {};
        myMaskedContents = {};
        markDirty();
    });
}

void Layer::setCompositingFilter(const QString &name)
{
    changeValue(*this, myCompositingFilter, name, QStringLiteral("compositingFilter"), [this, &name] {
        if (!name.isEmpty() && !compositionModeForFilterName(name)) {
            static QSet<QString> logged;
            if (!logged.contains(name)) {
                logged.insert(name);
                logWarning(QStringLiteral("compositing filter %1 is not known; the layer composites normally").arg(name));
            }
        }
        markDirty();
    });
}

void Layer::setName(const QString &name) { changeValue(*this, myName, name, QStringLiteral("name"), [] {}); }

// The tree --------------------------------------------------------------------------------------

void Layer::addSublayer(const LayerPtr &layer) { insertSublayer(layer, mySublayers.size()); }

void Layer::insertSublayer(const LayerPtr &layer, size_t index)
{
    if (!layer || layer.get() == this)
        return;
    const LayerPtr keep = layer;
    // A layer has one superlayer, so it leaves the old one first. That may be this very layer,
    // which shortens the list: the index is therefore limited afterwards. With three sublayers,
    // moving one of them to index 3 inserts it at 2.
    if (layer->mySuperlayer)
        layer->removeFromSuperlayer();
    index = std::min(index, mySublayers.size());
    mySublayers.insert(mySublayers.begin() + long(index), layer);
    layer->setSuperlayer(this);
    mySublayersShown = false;
    if (layer->myAutoresizingMask != kLayerNotSizable)
        myMayHaveAutoresizingSublayers = true;
    sublayerOrderChanged();
    treeReachChanged();
    setNeedsLayout();
    if (layer->myNeedsLayout || layer->myDescendantNeedsLayout)
        layer->markAncestorsForLayout(); // a subtree built apart lays out with its new tree
    layer->markDirty();
}

void Layer::removeFromSuperlayer()
{
    Layer *super = mySuperlayer;
    if (!super)
        return;
    // The superlayer's list may hold the last reference; this one keeps the layer alive until the
    // end of the method.
    const LayerPtr keep = shared_from_this();
    // Has to come before the link is cut: the host is found by walking up through the superlayers.
    markDirty();
    auto &siblings = super->mySublayers;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    mySuperlayer = nullptr;
    super->sublayerOrderChanged();
    super->treeReachChanged();
    super->setNeedsLayout();
}

// The index stores places in the compositing order and plain pointers to sublayers, so it falls
// together with the order whenever the list or a z position changes.
void Layer::sublayerOrderChanged()
{
    myCompositingOrderValid = false;
    myIndexValid = false;
}

const std::vector<Layer *> &Layer::sublayersInCompositingOrder() const
{
    if (!myCompositingOrderValid) {
        myCompositingOrder.clear();
        myCompositingOrder.reserve(mySublayers.size());
        for (const LayerPtr &s : mySublayers)
            myCompositingOrder.push_back(s.get());
        // The sort is stable, so equal z positions keep the order of the list: A, B and C at 0, 1
        // and 0 composite as A, C, B, with B on top.
        std::stable_sort(myCompositingOrder.begin(), myCompositingOrder.end(),
                         [](const Layer *a, const Layer *b) { return a->myZPosition < b->myZPosition; });
        myCompositingOrderValid = true;
    }
    return myCompositingOrder;
}

Layer *Layer::rootLayer()
{
    Layer *l = this;
    while (l->mySuperlayer)
        l = l->mySuperlayer;
    return l;
}

LayerHost *Layer::host() const
{
    const Layer *l = this;
    while (l->mySuperlayer)
        l = l->mySuperlayer;
    return l->myHost;
}

// Layout ----------------------------------------------------------------------------------------

void Layer::setLayoutManager(std::shared_ptr<LayoutManager> manager)
{
    myLayoutManager = std::move(manager);
    setNeedsLayout();
}

void Layer::addConstraint(const LayerConstraint &constraint)
{
    myConstraints.push_back(constraint);
    if (mySuperlayer)
        mySuperlayer->setNeedsLayout();
}

void Layer::setConstraints(std::vector<LayerConstraint> constraints)
{
    myConstraints = std::move(constraints);
    if (mySuperlayer)
        mySuperlayer->setNeedsLayout();
}

void Layer::setNeedsLayout()
{
    // Ancestors are marked even when this layer already waits: it may have been marked before it
    // joined its tree, and a layout pass walks down only along marked ancestors.
    markAncestorsForLayout();
    if (myNeedsLayout)
        return;
    myNeedsLayout = true;
    // During construction, or for a layer no shared pointer owns, there is no weak pointer to
    // queue. The mark stays, and insertSublayer passes it on to the ancestors when the layer joins
    // a tree.
    if (!weak_from_this().expired())
        Transaction::layerNeedsLayout(*this);
}

void Layer::markAncestorsForLayout()
{
    // Stops at the first ancestor already marked, relying on the walk that marked it having gone
    // on up to the root or to another marked one.
    for (Layer *l = mySuperlayer; l && !l->myDescendantNeedsLayout; l = l->mySuperlayer)
        l->myDescendantNeedsLayout = true;
}

void Layer::layoutIfNeeded()
{
    if (myNeedsLayout) {
        // Cleared before the call, so a request made during the layout is kept for a further pass
        // instead of being wiped out. Sublayers resized by it mark this layer again and are laid
        // out in the walk below.
        myNeedsLayout = false;
        layoutSublayers();
    }
    if (myDescendantNeedsLayout) {
        myDescendantNeedsLayout = false;
        // The sublayers are walked in place (a copy would cost a row a reference count per clip at
        // every zoom); a layout that changes the list finishes the walk on a copy of it.
        for (size_t i = 0; i < mySublayers.size(); ++i) {
            Layer *s = mySublayers[i].get();
            if (!s->myNeedsLayout && !s->myDescendantNeedsLayout)
                continue;
            // Keeps the sublayer alive in case its layout takes it out of the list; the comparison
            // after the call still uses its address.
            const LayerPtr keep = mySublayers[i];
            const size_t count = mySublayers.size();
            s->layoutIfNeeded();
            if (mySublayers.size() != count || mySublayers[i].get() != s) {
                const std::vector<LayerPtr> subs = mySublayers;
                for (const LayerPtr &o : subs)
                    if (o->myNeedsLayout || o->myDescendantNeedsLayout)
                        o->layoutIfNeeded();
                break;
            }
        }
    }
}

void Layer::layoutSublayers()
{
    if (myLayoutManager) {
        myLayoutManager->layoutSublayersOfLayer(*this);
        return;
    }
    if (myDelegate)
        myDelegate->layoutLayerSublayers(*this);
}

void Layer::resizeSublayersWithOldSize(Size old)
{
    // The change of size is shared equally among the flexible parts of each axis. If the width
    // grows by 30 and the min X margin and the width are flexible, the origin moves by 15 and the
    // width grows by 15; with the width alone flexible it takes all 30. Setting the frame can in
    // turn resize the sublayer's own sublayers.
    const double dw = myBounds.width() - old.width, dh = myBounds.height() - old.height;
    for (const LayerPtr &s : mySublayers) {
        const unsigned m = s->myAutoresizingMask;
        if (m == kLayerNotSizable)
            continue;
        Rect f = s->frame();
        auto distribute = [](double delta, bool minMargin, bool size, bool maxMargin, double &origin, double &length) {
            const int parts = int(minMargin) + int(size) + int(maxMargin);
            if (parts == 0)
                return;
            const double share = delta / parts;
            if (minMargin)
                origin += share;
            if (size)
                length = std::max(0.0, length + share);
        };
        distribute(dw, m & kLayerMinXMargin, m & kLayerWidthSizable, m & kLayerMaxXMargin, f.origin.x, f.size.width);
        distribute(dh, m & kLayerMinYMargin, m & kLayerHeightSizable, m & kLayerMaxYMargin, f.origin.y, f.size.height);
        s->setFrame(f);
    }
}

namespace {

double attributeOf(const Rect &r, ConstraintAttribute a)
{
    switch (a) {
    case ConstraintAttribute::MinX: return r.minX();
    case ConstraintAttribute::MidX: return r.midX();
    case ConstraintAttribute::MaxX: return r.maxX();
    case ConstraintAttribute::Width: return r.width();
    case ConstraintAttribute::MinY: return r.minY();
    case ConstraintAttribute::MidY: return r.midY();
    case ConstraintAttribute::MaxY: return r.maxY();
    case ConstraintAttribute::Height: return r.height();
    }
    return 0;
}

bool isHorizontal(ConstraintAttribute a) { return a <= ConstraintAttribute::Width; }

// origin and length along one axis from whichever of min, mid, max and size are given.
void resolveAxis(const std::optional<double> &mn, const std::optional<double> &md, const std::optional<double> &mx,
                 const std::optional<double> &size, double &origin, double &length)
{
    // Two given positions outweigh a given size: min 10 and mid 30 make a length of 40, whatever
    // the size says. With one position the length is the given size or, without one, the current
    // one: max 100 and length 40 put the origin at 60. No position leaves the origin alone.
    if (size)
        length = std::max(0.0, *size);
    if (mn && mx) {
        origin = *mn;
        length = std::max(0.0, *mx - *mn);
    } else if (mn && md) {
        origin = *mn;
        length = std::max(0.0, 2 * (*md - *mn));
    } else if (md && mx) {
        length = std::max(0.0, 2 * (*mx - *md));
        origin = *mx - length;
    } else if (mn) {
        origin = *mn;
    } else if (md) {
        origin = *md - length / 2;
    } else if (mx) {
        origin = *mx - length;
    }
}

} // namespace

std::shared_ptr<ConstraintLayoutManager> ConstraintLayoutManager::layoutManager()
{
    return std::make_shared<ConstraintLayoutManager>();
}

void ConstraintLayoutManager::layoutSublayersOfLayer(Layer &layer)
{
    // Sublayers are placed in one pass in list order, so a constraint sees the new frame of an
    // earlier sibling and the old frame of a later one. The walk is over a copy, as setting a
    // frame notifies observers.
    const std::vector<LayerPtr> subs = layer.sublayers();
    for (const LayerPtr &s : subs) {
        if (s->constraints().empty())
            continue;
        std::optional<double> v[8];
        for (const LayerConstraint &c : s->constraints()) {
            Rect source;
            if (c.sourceName == kSuperlayerConstraintSource) {
                source = layer.bounds();
            } else {
                // A source is found by name, the first match other than the sublayer itself; if
                // none exists the constraint is left out and the others still hold.
                const auto it = std::find_if(subs.begin(), subs.end(), [&](const LayerPtr &o) { return o != s && o->name() == c.sourceName; });
                if (it == subs.end())
                    continue;
                source = (*it)->frame();
            }
            // Slots 0 to 3 are the horizontal min, mid, max and size, 4 to 7 the vertical ones, so
            // the numbering of the attributes matters. A source edge at 200 with scale 0.5 and
            // offset -10 gives 90, and a later constraint on the same attribute replaces an
            // earlier one.
            v[int(c.attribute)] = attributeOf(source, c.sourceAttribute) * c.scale + c.offset;
        }
        Rect f = s->frame();
        resolveAxis(v[0], v[1], v[2], v[3], f.origin.x, f.size.width);
        resolveAxis(v[4], v[5], v[6], v[7], f.origin.y, f.size.height);
        s->setFrame(f);
    }
    Q_UNUSED(isHorizontal);
}

// Display -----------------------------------------------------------------------------------------

void Layer::setNeedsDisplay()
{
    // The old image is not freed, just no longer valid: a text layer that draws elsewhere goes on
    // showing it. The other flag is reset so that the layer is asked again whether it draws
    // anything.
    myBackingValid = false;
    myDrawsNothing = false;
    markDirty();
}

void Layer::setNeedsDisplayInRect(const Rect &) { setNeedsDisplay(); }

bool Layer::drawInContext(QPainter &painter) { return myDelegate && myDelegate->drawLayer(*this, painter); }

void Layer::markDirty()
{
    if (LayerHost *h = host())
        h->layerNeedsComposite(*this);
}

Layer *Layer::hitTest(Point point)
{
    if (myHidden)
        return nullptr;
    // The point comes in the superlayer's coordinates. With a frame at (40, 45) and bounds
    // starting at (0, 0), the point (50, 50) becomes (10, 5) here. Sublayers are asked from front
    // to back, and since a miss on this layer ends the search, parts of sublayers that stick out
    // of it are not hit. Stored values count, not animated ones.
    const Rect f = frame();
    const Point local(point.x - f.minX() + myBounds.minX(), point.y - f.minY() + myBounds.minY());
    if (!containsPoint(local))
        return nullptr;
    const auto &order = sublayersInCompositingOrder();
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (Layer *hit = (*it)->hitTest(local))
            return hit;
    return this;
}

// Actions -----------------------------------------------------------------------------------------

LayerAction Layer::actionForKey(const QString &key)
{
    if (myDelegate)
        return myDelegate->actionForLayer(*this, key);
    return LayerAction::Default;
}

// A layer not composited yet has nothing on screen to start from, so its first values apply at
// once.
bool Layer::mayAnimate() const { return myHasBeenShown && !Transaction::disableActions(); }

void Layer::addImplicitAnimation(const QString &key, const QVariant &from, const QVariant &to)
{
    if (!mayAnimate() || from == to)
        return;
    if (actionForKey(key) == LayerAction::None)
        return;
    const double duration = Transaction::animationDuration();
    if (duration <= 0)
        return;
    // One animation per key: a newer change replaces the running one and, as its starting value
    // was read from the screen, takes over from there.
    myAnimations.erase(std::remove_if(myAnimations.begin(), myAnimations.end(), [&](const Animation &a) { return a.key == key; }),
                       myAnimations.end());
    myAnimations.push_back({key, from, to, layerClockNow(), duration});
    if (myAnimations.size() == 1)
        reachChanged(); // indexed among the moving sublayers
}

void Layer::removeAllAnimations()
{
    if (!myAnimations.empty())
        reachChanged();
    myAnimations.clear();
    markDirty();
}

QVariant Layer::animatedValue(const QString &key, const QVariant &model) const
{
    for (const Animation &a : myAnimations) {
        if (a.key != key)
            continue;
        // The target is the stored value, not the one noted when the animation began. Fading from
        // 1 to 0, a quarter of the time gives t = 0.25, eased to 0.15625, and an opacity of
        // 0.84375. An expired animation yields the stored value until composite removes it.
        const double t = (layerClockNow() - a.begin) / a.duration;
        if (t >= 1)
            return model;
        const double e = easeInOut(std::max(0.0, t));
        if (a.from.metaType() == QMetaType::fromType<Rect>()) {
            const Rect f = a.from.value<Rect>(), m = model.value<Rect>();
            return QVariant::fromValue(Rect(lerp(f.minX(), m.minX(), e), lerp(f.minY(), m.minY(), e), lerp(f.width(), m.width(), e),
                                            lerp(f.height(), m.height(), e)));
        }
        if (a.from.metaType() == QMetaType::fromType<Point>()) {
            const Point f = a.from.value<Point>(), m = model.value<Point>();
            return QVariant::fromValue(Point(lerp(f.x, m.x, e), lerp(f.y, m.y, e)));
        }
        return lerp(a.from.toDouble(), model.toDouble(), e);
    }
    return model;
}

double Layer::presentationOpacity() const
{
    return myAnimations.empty() ? myOpacity : animatedValue(QStringLiteral("opacity"), myOpacity).toDouble();
}

Point Layer::presentationPosition() const
{
    return myAnimations.empty() ? myPosition : animatedValue(QStringLiteral("position"), QVariant::fromValue(myPosition)).value<Point>();
}

Rect Layer::presentationBounds() const
{
    return myAnimations.empty() ? myBounds : animatedValue(QStringLiteral("bounds"), QVariant::fromValue(myBounds)).value<Rect>();
}

// Conversions ---------------------------------------------------------------------------------------

namespace {

// The offset from a layer's coordinates into its superlayer's.
Point offsetToSuperlayer(const Layer &l)
{
    const Rect f = l.frame();
    return Point(f.minX() - l.bounds().minX(), f.minY() - l.bounds().minY());
}

Point toRootSpace(const Layer *l, Point p)
{
    // The root's own offset is added as well, so root space lies outside the root layer, where its
    // frame is given.
    for (; l; l = l->superlayer()) {
        const Point o = offsetToSuperlayer(*l);
        p = Point(p.x + o.x, p.y + o.y);
    }
    return p;
}

Point fromRootSpace(const Layer *l, Point p)
{
    // Layers are only shifted against each other, not scaled, so the position of a layer's origin
    // in root space is all it takes to go back.
    const Point zero = toRootSpace(l, Point(0, 0));
    return Point(p.x - zero.x, p.y - zero.y);
}

} // namespace

Point Layer::convertPointToLayer(Point p, const Layer *layer) const
{
    const Point root = toRootSpace(this, p);
    return layer ? fromRootSpace(layer, root) : root;
}

Point Layer::convertPointFromLayer(Point p, const Layer *layer) const
{
    const Point root = layer ? toRootSpace(layer, p) : p;
    return fromRootSpace(this, root);
}

Rect Layer::convertRectToLayer(const Rect &r, const Layer *layer) const
{
    const Rect s = r.standardized();
    return Rect(convertPointToLayer(s.origin, layer), s.size);
}

Rect Layer::convertRectFromLayer(const Rect &r, const Layer *layer) const
{
    const Rect s = r.standardized();
    return Rect(convertPointFromLayer(s.origin, layer), s.size);
}

// Caches ------------------------------------------------------------------------------------------

void Layer::dropCaches()
{
    // What has been learned about the layer stays: one known to draw nothing is not asked again
    // when it comes back into view.
    myBacking = {};
    myBackingValid = false;
    myShadowCache = {};
    myScaledContents = {};
    myMaskedContents = {};
}

bool Layer::hasCaches() const
{
    return !myBacking.isNull() || !myShadowCache.isNull() || !myScaledContents.isNull() || !myMaskedContents.isNull();
}

QImage Layer::shadowShape(double devicePixelRatio)
{
    QImage shape = newLayerImage(myBounds.size, devicePixelRatio);
    if (shape.isNull())
        return shape;
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    // A rounded rectangle looks the same upside down, so the usual flip into image orientation is
    // not needed here.
    p.scale(devicePixelRatio, devicePixelRatio);
    p.fillPath(roundedLayerPath(Rect(0, 0, myBounds.width(), myBounds.height()), myCornerRadius), Qt::black);
    return shape;
}

// Compositing -------------------------------------------------------------------------------------

void Layer::composite(LayerPainter &painter, RenderContext &context, double parentOpacity)
{
    if (myHidden)
        return;
    const bool animated = !myAnimations.empty();
    const Rect b = animated ? presentationBounds() : myBounds;
    const Point pos = animated ? presentationPosition() : myPosition;
    const Rect frame(pos.x - myAnchorPoint.x * b.width(), pos.y - myAnchorPoint.y * b.height(), b.width(), b.height());
    const double opacity = parentOpacity * (animated ? presentationOpacity() : myOpacity);
    if (animated) {
        const double now = layerClockNow();
        // Compositing is where finished animations are cleared away. As long as others remain,
        // another frame is requested, so an animation keeps itself going without a timer here.
        myAnimations.erase(std::remove_if(myAnimations.begin(), myAnimations.end(),
                                          [now](const Animation &a) { return now >= a.begin + a.duration; }),
                           myAnimations.end());
        if (!myAnimations.empty()) {
            context.needsAnotherFrame = true;
            context.addAnimating(Rect::infinite());
        } else {
            reachChanged(); // settled: indexed by its frame again
        }
    }
    myHasBeenShown = true;
    // How far the shadow can show beyond the frame: twice the radius plus the larger offset.
    // Radius 4 and offset (0, -3) give 11 on all sides. ownReach uses the same measure and must
    // keep doing so, or the index would pass by layers that this test would draw.
    const double reachOut = myShadowOpacity > 0 ? 2 * myShadowRadius + std::max(std::abs(myShadowOffset.width), std::abs(myShadowOffset.height)) : 0;
    const Span reach(frame.insetBy(-reachOut, -reachOut));
    const bool contained = mySublayers.empty() || myMasksToBounds;
    if (!reach.meets(Span(context.visible))) {
        // Three zones decide. Outside the kept area caches are dropped; inside it but out of view
        // they stay and nothing is painted, except for sublayers that may reach into view; content
        // in the prefetch area is prepared ahead.
        if (!reach.meets(Span(context.keep))) {
            dropCachesOutside(context, frame);
            return;
        }
        myMayHoldCaches = true;
        const bool prefetching = reach.meets(Span(context.prefetch));
        if (!prefetching && contained)
            return;
        const double dx = frame.minX() - b.minX(), dy = frame.minY() - b.minY();
        RenderContext local = context;
        // The rectangles are moved into this layer's coordinates: with an offset of 40, a visible
        // range of 0 to 100 becomes -40 to 60. The root offsets add up the shifts so far.
        local.visible = shifted(context.visible, -dx, -dy);
        local.keep = shifted(context.keep, -dx, -dy);
        local.prefetch = shifted(context.prefetch, -dx, -dy);
        local.rootDX = context.rootDX + dx;
        local.rootDY = context.rootDY + dy;
        if (prefetching)
            prefetchContent(local, local.prefetch);
        if (!contained) {
            // Sublayers may reach out of this layer's bounds into view.
            if (maySkipSublayers(local)) {
                markSublayersShown();
            } else {
                painter.save();
                painter.translate(dx, dy);
                compositeSublayers(painter, local, opacity);
                painter.restore();
            }
        }
        context.needsAnotherFrame = context.needsAnotherFrame || local.needsAnotherFrame;
        // The local context began with the count so far, so it is copied back and not added.
        context.droppedCaches = local.droppedCaches;
        return;
    }
    myMayHoldCaches = true;
    // Opacity multiplies down the tree, so below this threshold the sublayers could not be seen
    // either.
    if (opacity <= 0.001)
        return;

    const std::optional<QPainter::CompositionMode> mode =
        myCompositingFilter.isEmpty() ? std::nullopt : compositionModeForFilterName(myCompositingFilter);
    // A mask, or a blend mode on a layer with sublayers, has to act on the finished picture; set
    // on the painter, the mode would blend each sublayer separately. Without sublayers the mode is
    // set on the painter directly, which saves an image.
    if (myMask || (mode && !mySublayers.empty())) {
        compositeOffscreen(painter, context, opacity, frame);
        return;
    }
    const double dx = frame.minX() - b.minX(), dy = frame.minY() - b.minY();
    painter.save();
    painter.translate(dx, dy);
    if (mode)
        painter.setCompositionMode(*mode);
    RenderContext local = context;
    local.visible = shifted(context.visible, -dx, -dy);
    local.keep = shifted(context.keep, -dx, -dy);
    local.prefetch = shifted(context.prefetch, -dx, -dy);
    local.rootDX = context.rootDX + dx;
    local.rootDY = context.rootDY + dy;
    compositeSelf(painter, local, opacity, local.visible);
    context.needsAnotherFrame = context.needsAnotherFrame || local.needsAnotherFrame;
    context.droppedCaches = local.droppedCaches;
    painter.restore();
}

void Layer::dropCachesOutside(RenderContext &context, const Rect &frame)
{
    // Caches are made only while compositing near the view: a subtree not composited since
    // its last drop holds none, and thousands of far rows cost nothing to pass.
    if (!myMayHoldCaches)
        return;
    myMayHoldCaches = false;
    myCulling.reset();
    myIndexValid = false;
    myTreeReachValid = false;
    if (hasCaches()) {
        dropCaches();
        ++context.droppedCaches;
    }
    if (mySublayers.empty())
        return;
    RenderContext local = context;
    const double dx = frame.minX() - myBounds.minX(), dy = frame.minY() - myBounds.minY();
    local.keep = context.keep.offsetBy(-dx, -dy);
    for (const LayerPtr &s : mySublayers)
        s->dropCachesOutside(local, s->frame());
    context.droppedCaches = local.droppedCaches;
}

// Culling ------------------------------------------------------------------------------------------

// Sublayers of a layer that has this many or more are indexed by their reach.
constexpr size_t kIndexedSublayerCount = 16;
// Room added around each indexed reach, so that rounding never culls a layer that its own
// test would composite.
constexpr double kIndexedReachSlack = 1;

// Cached extents that let maySkipSublayers judge a subtree without walking it. They hold while
// myTreeReachValid is set and come from stored frames, so a subtree with running animations is
// flagged instead.
struct Layer::TreeReach {
    Rect tree;      // own reach and, unless masking to bounds, the sublayers', in the superlayer's coordinates
    Rect sublayers; // the sublayers' alone, in this layer's
    bool treeMoving = false; // an animation in the subtree moves it
    bool sublayersMoving = false;
};

// Finds the sublayers meeting an area without testing them all: entries sorted by their start
// along one axis, plus a running maximum of their ends. Places and pointers refer to the
// compositing order it was built from, so it must be rebuilt when that changes.
struct Layer::SublayerIndex {
    struct Entry {
        Span reach;
        unsigned rank; // place in compositing order
    };
    bool alongY = false;
    std::vector<Entry> entries;  // by their reach's start along the axis
    // Entries with ends 10, 50, 30 give 10, 50, 50: the values never fall, which is what allows a
    // binary search.
    std::vector<double> endUpTo; // the furthest end of entries[0 ... i]
    std::vector<unsigned> moving; // ranks of sublayers whose reach animations move
    std::vector<unsigned> picked;
    // Sublayers that may hold caches: visited by the last walk (or before the index was built).
    std::vector<Layer *> visited;

    double start(const Span &s) const { return alongY ? s.y0 : s.x0; }
    double end(const Span &s) const { return alongY ? s.y1 : s.x1; }

    void rebuild(const std::vector<Layer *> &order)
    {
        entries.clear();
        moving.clear();
        visited.clear();
        // The sums against the total extent tell how much the sublayers overlap on each axis. Ten
        // clips of 100 by 20 in a row have widths of 1000 over 1000 but heights of 200 over 20, so
        // the row is indexed along x.
        double sumWidths = 0, sumHeights = 0;
        double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
        for (unsigned rank = 0; rank < order.size(); ++rank) {
            Layer *s = order[rank];
            if (s->myMayHoldCaches)
                visited.push_back(s);
            Span r(s->ownReach().insetBy(-kIndexedReachSlack, -kIndexedReachSlack));
            // An animated sublayer's position changes from frame to frame, and an endless reach
            // cannot be ordered usefully; both go on a list that every pick includes.
            if (!s->myAnimations.empty() || !std::isfinite(r.x0) || !std::isfinite(r.x1) || !std::isfinite(r.y0) || !std::isfinite(r.y1)) {
                moving.push_back(rank);
                continue;
            }
            entries.push_back({r, rank});
            sumWidths += r.x1 - r.x0;
            sumHeights += r.y1 - r.y0;
            x0 = std::min(x0, r.x0), x1 = std::max(x1, r.x1), y0 = std::min(y0, r.y0), y1 = std::max(y1, r.y1);
        }
        // The axis along which the sublayers overlap least: clips in a row, rows in a stack.
        alongY = !entries.empty() && sumHeights * (x1 - x0) < sumWidths * (y1 - y0);
        std::sort(entries.begin(), entries.end(), [this](const Entry &a, const Entry &b) { return start(a.reach) < start(b.reach); });
        endUpTo.resize(entries.size());
        double furthest = -HUGE_VAL;
        for (size_t i = 0; i < entries.size(); ++i)
            endUpTo[i] = furthest = std::max(furthest, end(entries[i].reach));
    }

    // The ranks, in compositing order, of the sublayers whose reach meets `area`, and of the moving ones.
    void pick(const Span &area)
    {
        picked.clear();
        const double from = start(area), to = end(area);
        // Entries before the starting place end at or before the area, and the loop stops at the
        // first that starts beyond it. With furthest ends of 10, 50, 50 and an area from 20, it
        // starts at the second entry. What lies between can still miss on either axis, hence the
        // test.
        for (size_t i = size_t(std::upper_bound(endUpTo.begin(), endUpTo.end(), from) - endUpTo.begin());
             i < entries.size() && start(entries[i].reach) < to; ++i)
            if (entries[i].reach.meets(area))
                picked.push_back(entries[i].rank);
        picked.insert(picked.end(), moving.begin(), moving.end());
        // Back into compositing order, since entries came by position and the moving ones last;
        // otherwise sublayers would cover each other wrongly.
        std::sort(picked.begin(), picked.end());
    }
};

struct Layer::Culling {
    SublayerIndex index;
    TreeReach reach;
};

Layer::SublayerIndex &Layer::index()
{
    if (!myCulling)
        myCulling = std::make_unique<Culling>();
    return myCulling->index;
}

Layer::TreeReach &Layer::treeReach()
{
    if (!myCulling)
        myCulling = std::make_unique<Culling>();
    return myCulling->reach;
}

void Layer::compositeSublayers(LayerPainter &painter, RenderContext &context, double opacity)
{
    if (mySublayers.size() >= kIndexedSublayerCount) {
        compositeIndexedSublayers(painter, context, opacity);
        return;
    }
    for (Layer *s : sublayersInCompositingOrder())
        s->composite(painter, context, opacity);
}

void Layer::compositeIndexedSublayers(LayerPainter &painter, RenderContext &context, double opacity)
{
    // Only the sublayers whose reach meets the kept area are visited (each still tests itself);
    // those the last walk visited and this one passes by have left it, and drop their caches.
    markSublayersShown();
    SublayerIndex &index = this->index();
    const std::vector<Layer *> &order = sublayersInCompositingOrder();
    if (!myIndexValid) {
        index.rebuild(order);
        myIndexValid = true;
    }
    // The kept area is asked, not the visible one: sublayers out of view still need visiting to
    // prefetch and to keep their caches.
    index.pick(Span(context.keep));
    // Held in a local, because a nested indexed layer advances the counter during the loop.
    const std::uint32_t visit = ++ourIndexedVisits;
    // A sublayer whose animation ends here invalidates the index; that clears a flag, while the
    // lists stay as they are until the next walk rebuilds them.
    for (const unsigned rank : index.picked) {
        Layer *s = order[rank];
        s->myVisitStamp = visit;
        s->composite(painter, context, opacity);
    }
    // Sublayers visited before but not now drop their caches; one that still holds some, as a
    // hidden one does, stays listed. Those stamped in this walk are left out here and added below,
    // so the list has no duplicates.
    size_t kept = 0;
    for (Layer *s : index.visited) {
        if (s->myVisitStamp == visit)
            continue;
        if (!s->myHidden) // a hidden layer keeps its caches, as when visited
            s->dropCachesOutside(context, s->frame());
        if (s->myMayHoldCaches)
            index.visited[kept++] = s;
    }
    index.visited.resize(kept);
    for (const unsigned rank : index.picked)
        if (order[rank]->myMayHoldCaches)
            index.visited.push_back(order[rank]);
}

bool Layer::maySkipSublayers(const RenderContext &local)
{
    if (mySublayers.size() >= kIndexedSublayerCount)
        return false; // indexed: the walk is cheap, and the sublayers' reach rarely fits the kept area
    updateTreeReach();
    const TreeReach &reach = treeReach();
    if (reach.sublayersMoving)
        return false;
    const Span subs(reach.sublayers);
    // Skipping is right only if the walk would do nothing: no sublayer in view, none to prefetch,
    // and all inside the kept area, since one outside it could have caches to drop.
    return local.keep.containsRect(reach.sublayers) && !subs.meets(Span(local.visible)) && !subs.meets(Span(local.prefetch));
}

void Layer::markSublayersShown()
{
    // Sublayers passed over without compositing still count as shown, so their later changes
    // animate. The flag avoids repeating the loop each frame; insertSublayer clears it.
    if (mySublayersShown)
        return;
    for (const LayerPtr &s : mySublayers)
        s->myHasBeenShown = true;
    mySublayersShown = true;
}

Rect Layer::ownReach() const
{
    const double out = myShadowOpacity > 0 ? 2 * myShadowRadius + std::max(std::abs(myShadowOffset.width), std::abs(myShadowOffset.height)) : 0;
    const Rect f = frame();
    return Rect(f.origin.x - out, f.origin.y - out, f.size.width + 2 * out, f.size.height + 2 * out);
}

void Layer::reachChanged()
{
    if (mySuperlayer)
        mySuperlayer->myIndexValid = false;
    treeReachChanged();
}

void Layer::treeReachChanged()
{
    // Every reach above is stale too (a layer's may have been dropped with its caches while
    // its superlayer's stayed: the walk goes up to the root).
    for (Layer *l = this; l; l = l->mySuperlayer)
        l->myTreeReachValid = false;
}

void Layer::updateTreeReach()
{
    if (myTreeReachValid && myCulling)
        return;
    TreeReach &reach = treeReach();
    reach.sublayers = Rect::null();
    reach.sublayersMoving = false;
    for (const LayerPtr &s : mySublayers) {
        if (s->mySublayers.empty()) { // a leaf's reach is its own: nothing to keep
            reach.sublayers = reach.sublayers.unionWith(s->ownReach());
            reach.sublayersMoving = reach.sublayersMoving || !s->myAnimations.empty();
            continue;
        }
        s->updateTreeReach();
        reach.sublayers = reach.sublayers.unionWith(s->treeReach().tree);
        reach.sublayersMoving = reach.sublayersMoving || s->treeReach().treeMoving;
    }
    reach.tree = ownReach();
    reach.treeMoving = !myAnimations.empty();
    // A layer that masks contributes its own reach alone. Otherwise the sublayers' extent is
    // shifted by the layer's offset into the superlayer's coordinates before the two are joined.
    if (!myMasksToBounds && !mySublayers.empty()) {
        const Rect f = frame();
        reach.tree = reach.tree.unionWith(reach.sublayers.offsetBy(f.minX() - myBounds.minX(), f.minY() - myBounds.minY()));
        reach.treeMoving = reach.treeMoving || reach.sublayersMoving;
    }
    myTreeReachValid = true;
}

void Layer::compositeSelf(LayerPainter &painter, RenderContext &context, double opacity, const Rect &visibleLocal)
{
    // Paints from back to front: shadow, background, contents with the layer's own drawing,
    // sublayers, then border. The painter is already shifted, so all is in the layer's own
    // coordinates.
    const Rect b = presentationBounds();
    const double dpr = context.devicePixelRatio;
    // Most layers prepare their images whole; a wide one only the tiles of them in view, each
    // shared like a whole image (LayerImages.h).
    const ImageColumns columns = preparedColumns(b, visibleLocal, dpr);
    const bool wholeImages = columns == wholeColumns(b.size, dpr);
    const std::vector<ImageColumns> tiles = columnTiles(columns, !wholeImages);
    const auto tileColumns = [&](const ImageColumns &tile) { return wholeImages ? std::nullopt : std::optional(tile); };
    if (myShadowOpacity > 0 && myShadowColor.alpha() > 0 && !b.isEmpty()) {
        // The blur needs room around the body: a radius of 2.3 gives a margin of 5. The image
        // therefore starts that much below and left of the body, moved by the shadow's offset.
        const double pad = std::ceil(2 * myShadowRadius);
        const Rect full(0, 0, b.width() + 2 * pad, b.height() + 2 * pad);
        const double shadowOpacity = opacity * myShadowOpacity;
        const double dx = b.minX() + myShadowOffset.width - pad, dy = b.minY() + myShadowOffset.height - pad;
        // The shadow's image reaches `pad` beyond the body on each side (and may show where the
        // body does not): its columns in view are its own.
        const Rect shadowBounds(dx, dy, full.width(), full.height());
        const ImageColumns shadowColumns = preparedColumns(shadowBounds, visibleLocal, dpr);
        if (shadowColumns != wholeColumns(shadowBounds.size, dpr) && shadowIsRoundedBounds()) {
            for (const ImageColumns &tile : columnTiles(shadowColumns)) {
                const QImage part = sharedRoundedShadow(b.size, myCornerRadius, myShadowColor, myShadowRadius, pad, dpr, tile);
                drawImageInRect(painter, Rect(tile.first / dpr + dx, dy, part.width() / dpr, full.height()), part, shadowOpacity);
            }
            myShadowCache = {};
        } else {
            // Remade when missing or of another size, unless the layer gets its shadow later from
            // a drawing made elsewhere; then the one there is goes on showing.
            if ((myShadowCache.isNull() || myShadowCacheSize != b.size) && !makesShadowLater()) {
                if (shadowIsRoundedBounds()) {
                    myShadowCache = sharedRoundedShadow(b.size, myCornerRadius, myShadowColor, myShadowRadius, pad, dpr);
                    myShadowCacheRect = full;
                } else {
                    // A layer's own shadow (text) keeps only its visible part: less to keep and to blend.
                    myShadowCache = makeShadowImage(shadowShape(dpr), myShadowColor, myShadowRadius, pad, dpr);
                    myShadowCacheRect = trimTransparentMargins(myShadowCache, full, dpr);
                }
                myShadowCacheSize = b.size;
            }
            if (!myShadowCache.isNull())
                drawImageInRect(painter, myShadowCacheRect.offsetBy(dx, dy), myShadowCache, shadowOpacity);
        }
    }
    // Rounded shapes on whole pixels blend a shared rendering of the same shape: a path fill is
    // rasterized anew every frame (and the raster engine hands large ones to other threads).
    const bool rounded = myCornerRadius > 0 && !b.isEmpty();
    const bool aligned = rounded && isPixelAligned(painter, b, dpr);
    painter.setOpacity(opacity);
    // Beyond the image limit (a body zoomed far in) the shapes are filled and clipped as paths.
    const bool shared = aligned && fitsLayerImage(b.size, dpr);
    const auto drawSharedShape = [&](const QColor &color, double borderWidth) {
        for (const ImageColumns &tile : tiles)
            drawImageInRect(painter, columnsRect(b, tile, dpr),
                            sharedRoundedShape(b.size, myCornerRadius, color, borderWidth, dpr, tileColumns(tile)), opacity);
    };
    if (myBackgroundColor.alpha() > 0) {
        if (shared)
            drawSharedShape(myBackgroundColor, 0);
        else
            painter.fillPath(roundedLayerPath(b, myCornerRadius), myBackgroundColor);
    }
    // That a layer draws nothing itself is learned by prepareBacking in the general branch, so
    // this shortcut starts to apply after a first frame there.
    if (shared && myMasksToBounds && mySublayers.empty() && drawsOnlyContents()) {
        // Contents cut to the rounded bounds once, instead of a rounded clip every frame.
        if (!myContents.isNull() && wholeImages) {
            // Just the size is compared here, since a new image, gravity or corner radius empties
            // the cache in its setter.
            if (myMaskedContents.isNull() || myMaskedContentsSize != b.size) {
                myMaskedContents = sharedMaskedContents(myContents, myContentsGravity, b.size, myCornerRadius, dpr);
                myMaskedContentsSize = b.size;
            }
            drawImageInRect(painter, b, myMaskedContents, opacity);
        } else if (!myContents.isNull()) {
            myMaskedContents = {};
            for (const ImageColumns &tile : tiles)
                drawImageInRect(painter, columnsRect(b, tile, dpr),
                                sharedMaskedContents(myContents, myContentsGravity, b.size, myCornerRadius, dpr, tile), opacity);
        }
    } else {
        // Saved because the clip must not reach the border, which is painted after the sublayers
        // and over them.
        painter.save();
        if (myMasksToBounds)
            painter.clipToPath(roundedLayerPath(b, myCornerRadius));
        drawContent(painter, context, visibleLocal, opacity);
        compositeSublayers(painter, context, opacity);
        painter.restore();
    }
    if (myBorderWidth > 0 && myBorderColor.alpha() > 0) {
        painter.setOpacity(opacity);
        const double w = myBorderWidth;
        if (shared) {
            drawSharedShape(myBorderColor, w);
        } else {
            QPen pen(myBorderColor, w);
            pen.setJoinStyle(Qt::MiterJoin);
            // A stroke lies half on each side of its path, so the path moves in by half the width
            // to keep the border within the bounds: width 4 and radius 10 give an inset of 2 and a
            // radius of 8.
            painter.strokePath(roundedLayerPath(b.insetBy(w / 2, w / 2), std::max(0.0, myCornerRadius - w / 2)), pen);
        }
    }
}

bool Layer::drawsOnlyContents() const { return myDrawsNothing; }

void Layer::compositeOffscreen(LayerPainter &painter, RenderContext &context, double opacity, const Rect &frame)
{
    const Rect area = frame.intersection(context.visible);
    if (area.isEmpty())
        return;
    const double dpr = context.devicePixelRatio;
    // Renders a layer into an image over that area, with this layer's offset applied, so that the
    // layer and its mask line up pixel for pixel. Opacity is 1 inside, because the group's opacity
    // is applied once, when the image is drawn.
    auto render = [&](Layer &layer, bool withSublayers) {
        QImage image = newLayerImage(area.size, dpr);
        if (image.isNull())
            return image;
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        mapPainterToLayerImage(p, area, dpr);
        const Rect b = presentationBounds();
        const double dx = frame.minX() - b.minX(), dy = frame.minY() - b.minY();
        p.translate(dx, dy);
        RenderContext local = context;
        local.visible = area.offsetBy(-dx, -dy);
        local.keep = context.keep.offsetBy(-dx, -dy);
        local.prefetch = context.prefetch.offsetBy(-dx, -dy);
        local.rootDX = context.rootDX + dx;
        local.rootDY = context.rootDY + dy;
        // Its own image on the main thread: drawn straight, never recorded.
        DirectLayerPainter direct(p);
        // The layer itself goes straight to compositeSelf: composite would choose the offscreen
        // path again and never end. A mask has its own frame and goes through composite.
        if (withSublayers)
            layer.compositeSelf(direct, local, 1, local.visible);
        else
            layer.composite(direct, local, 1);
        context.needsAnotherFrame = context.needsAnotherFrame || local.needsAnotherFrame;
        context.droppedCaches = local.droppedCaches;
        return image;
    };
    QImage image = render(*this, true);
    if (image.isNull())
        return;
    if (myMask) {
        const QImage maskImage = render(*myMask, false);
        QPainter p(&image);
        // Keeps the picture in proportion to the mask's alpha: fully where it is opaque, half
        // where it is half transparent, nothing where it is clear. The mask's colours do not
        // matter.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, maskImage);
    }
    painter.save();
    if (const auto mode = compositionModeForFilterName(myCompositingFilter))
        painter.setCompositionMode(*mode);
    drawImageInRect(painter, area, image, opacity);
    painter.restore();
}

void Layer::drawContent(LayerPainter &painter, RenderContext &context, const Rect &visibleLocal, double opacity)
{
    const Rect b = presentationBounds();
    if (!myContents.isNull()) {
        const Rect target = contentsRect(myContentsGravity, b, Size(myContents.width(), myContents.height()));
        if (fitsLayerImage(target.size, context.devicePixelRatio)) {
            const QSize pixels(std::max(1, int(std::lround(target.width() * context.devicePixelRatio))),
                               std::max(1, int(std::lround(target.height() * context.devicePixelRatio))));
            // Contents cut to the bounds scale only what lies within them (a poster filling a
            // long body overflows it far above and below).
            const Rect near = columnsRect(b, preparedColumns(b, visibleLocal, context.devicePixelRatio), context.devicePixelRatio);
            const ScaledContentsPart part = scaledContentsPart(target, pixels, myMasksToBounds ? near : target);
            // The source image is not part of the comparison: setContents empties the cache
            // instead.
            if (myScaledContents.isNull() || myScaledContentsPixels != pixels || myScaledContentsPart != part.pixels) {
                myScaledContents = sharedScaledImagePart(myContents, pixels, part.pixels);
                myScaledContentsPixels = pixels;
                myScaledContentsPart = part.pixels;
            }
            drawImageInRect(painter, part.rect, myScaledContents, opacity);
        } else {
            myScaledContents = {};
            drawContentsPart(painter, target, visibleLocal, opacity);
        }
    }
    // After the contents, so the layer's own drawing comes out on top of its image. This is also
    // where it is found out whether it draws at all.
    prepareBacking(b, context.devicePixelRatio);
    if (myDrawsNothing || b.isEmpty())
        return;
    drawImageInRect(painter, myBackingRect.offsetBy(b.minX(), b.minY()), myBacking, opacity);
}

void Layer::drawContentsPart(LayerPainter &painter, const Rect &target, const Rect &visibleLocal, double opacity)
{
    // Scaled whole, the contents would be an image beyond the limit: the painter scales the
    // source pixels that reach the visible part (whole pixels, so the picture does not shift).
    const Rect shown = target.intersection(visibleLocal);
    if (shown.isEmpty() || target.isEmpty())
        return;
    // Source pixels per unit; y is measured from the top, as image rows are. With a target of 0 to
    // 1000, 100 rows and a visible part of 200 to 455, rows 54 up to 80 are copied and drawn at
    // 200 to 460. Rounding outwards covers the visible part and keeps pixels whole.
    const double sx = myContents.width() / target.width(), sy = myContents.height() / target.height();
    const auto pixel = [](double v, int limit) { return std::clamp(v, 0.0, double(limit)); };
    const int x0 = int(std::floor(pixel((shown.minX() - target.minX()) * sx, myContents.width())));
    const int x1 = int(std::ceil(pixel((shown.maxX() - target.minX()) * sx, myContents.width())));
    const int y0 = int(std::floor(pixel((target.maxY() - shown.maxY()) * sy, myContents.height())));
    const int y1 = int(std::ceil(pixel((target.maxY() - shown.minY()) * sy, myContents.height())));
    if (x1 <= x0 || y1 <= y0)
        return;
    const Rect part(target.minX() + x0 / sx, target.maxY() - y1 / sy, (x1 - x0) / sx, (y1 - y0) / sy);
    drawImageInRect(painter, part, myContents.copy(x0, y0, x1 - x0, y1 - y0), opacity);
}

void Layer::prepareBacking(const Rect &b, double devicePixelRatio)
{
    // The flag holds until the next setNeedsDisplay or dropCaches, so drawing code runs once per
    // change and not once per frame.
    if (myBackingValid || myDrawsNothing || b.isEmpty())
        return;
    myBacking = newLayerImage(b.size, devicePixelRatio);
    myBackingValid = true;
    // While the bounds animate, the image has an intermediate size; the note lets backingShape
    // refuse it.
    myBackingOfBounds = b.size == myBounds.size;
    // An image that cannot be made counts as nothing to draw, which keeps later frames from trying
    // again until the layer is marked for display.
    if (myBacking.isNull()) {
        myDrawsNothing = true;
        return;
    }
    QPainter p(&myBacking);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    mapPainterToLayerImage(p, b, devicePixelRatio);
    if (!drawInContext(p)) {
        p.end();
        myBacking = {};
        myDrawsNothing = true;
        return;
    }
    p.end();
    myBackingRect = trimTransparentMargins(myBacking, Rect(0, 0, b.width(), b.height()), devicePixelRatio);
}

QImage Layer::backingShape(double devicePixelRatio)
{
    const Rect b = bounds();
    prepareBacking(b, devicePixelRatio);
    if (!myBackingValid || myBacking.isNull() || !myBackingOfBounds)
        return {};
    QImage shape = newLayerImage(b.size, devicePixelRatio);
    // The backing was cut to its pixels: they go back where they were drawn.
    const int left = int(std::lround(myBackingRect.minX() * devicePixelRatio));
    const int top = int(std::lround((b.height() - myBackingRect.maxY()) * devicePixelRatio));
    if (shape.isNull() || myBacking.format() != shape.format() || left < 0 || top < 0 || left + myBacking.width() > shape.width()
        || top + myBacking.height() > shape.height())
        return {};
    // Rows are copied as raw bytes, four to a pixel, which is why the formats must agree and the
    // backing must fit inside the shape.
    const size_t rowBytes = size_t(myBacking.width()) * 4;
    for (int y = 0; y < myBacking.height(); ++y)
        std::memcpy(shape.scanLine(top + y) + size_t(left) * 4, myBacking.constScanLine(y), rowBytes);
    return shape;
}

void Layer::drawBacking(LayerPainter &painter, double opacity)
{
    const Rect b = presentationBounds();
    if (!myBacking.isNull())
        drawImageInRect(painter, myBackingRect.offsetBy(b.minX(), b.minY()), myBacking, opacity);
}

// Takes over a finished drawing with its shadow in one step, so that the two change in the same
// frame. A null backing means that there is nothing to draw.
void Layer::adoptDrawing(QImage backing, const Rect &backingRect, QImage shadow, const Rect &shadowRect, Size shadowSize)
{
    myBacking = std::move(backing);
    myBackingRect = backingRect;
    myBackingValid = true;
    myBackingOfBounds = false; // drawn elsewhere: its shadow came with it
    myDrawsNothing = myBacking.isNull();
    myShadowCache = std::move(shadow);
    myShadowCacheRect = shadowRect;
    myShadowCacheSize = shadowSize;
    markDirty();
}

// Text layers ---------------------------------------------------------------------------------

// What a text layer's drawing reads, taken on the main thread.
struct TextLayer::Drawing {
    QString string;
    QFont font;
    TextTruncation truncation = TextTruncation::None;
    QColor color;
    TextAlignment alignment = TextAlignment::Natural;
    bool wrapped = false;
    Rect bounds;
    double devicePixelRatio = 1;
    QColor shadowColor;
    double shadowRadius = 0;
    bool shadow = false;
};

TextLayer::TextLayer()
{
    // Truncation, wrapping and alignment depend on the bounds, so a new size needs a new drawing
    // and not just a new layout.
    setNeedsDisplayOnBoundsChange(true);
    myFont.setPointSizeF(36);
}

void TextLayer::textChanged()
{
    // A drawing off the main thread replaces the shadow with the text: meanwhile both show.
    if (!myDrawsAsynchronously)
        invalidateShadow();
    setNeedsDisplay();
}

void TextLayer::setString(const QString &string)
{
    if (string == myString)
        return;
    changeObservedValue(QStringLiteral("string"), [&] { myString = string; });
    textChanged();
}

void TextLayer::setFont(const QFont &font)
{
    if (font == myFont)
        return;
    myFont = font;
    textChanged();
}

void TextLayer::setFontSize(double size)
{
    // A font sized in pixels reports -1 here, so any positive size still takes effect.
    if (size <= 0 || size == myFont.pointSizeF())
        return;
    myFont.setPointSizeF(size);
    textChanged();
}

void TextLayer::setForegroundColor(const QColor &color)
{
    if (color == myForegroundColor)
        return;
    myForegroundColor = color;
    textChanged();
}

void TextLayer::setAlignmentMode(TextAlignment alignment)
{
    if (alignment == myAlignment)
        return;
    myAlignment = alignment;
    textChanged();
}

void TextLayer::setTruncationMode(TextTruncation truncation)
{
    if (truncation == myTruncation)
        return;
    myTruncation = truncation;
    textChanged();
}

void TextLayer::setWrapped(bool wrapped)
{
    if (wrapped == myWrapped)
        return;
    myWrapped = wrapped;
    textChanged();
}

// Goes through the same code as the drawing, so it gives the lines as truncated there. Wrapped
// text comes back as its paragraphs, not as the rows it is broken into.
QStringList TextLayer::displayedLines() const { return linesOf(drawingSnapshot(1)); }

// Measuring a title to truncate it costs as much as drawing it: it is done where the drawing is.
QStringList TextLayer::linesOf(const Drawing &d)
{
    QStringList lines = d.string.split(QLatin1Char('\n'));
    if (d.truncation == TextTruncation::None || d.wrapped)
        return lines;
    const QFontMetricsF metrics(d.font, pointMetricsDevice());
    const Qt::TextElideMode mode = d.truncation == TextTruncation::Start    ? Qt::ElideLeft
                                   : d.truncation == TextTruncation::Middle ? Qt::ElideMiddle
                                                                            : Qt::ElideRight;
    for (QString &line : lines)
        line = metrics.elidedText(line, mode, d.bounds.width());
    return lines;
}

bool TextLayer::drawInContext(QPainter &painter)
{
    // An empty string reports that nothing was drawn, so prepareBacking frees the image and
    // remembers it.
    if (myString.isEmpty())
        return false;
    drawText(painter, drawingSnapshot(1));
    return true;
}

TextLayer::Drawing TextLayer::drawingSnapshot(double devicePixelRatio) const
{
    // Copies everything by value, so that the drawing can go on elsewhere while setters change the
    // layer. It reads the stored bounds, not animated ones.
    Drawing d;
    d.string = myString;
    d.font = myFont;
    d.truncation = myTruncation;
    d.color = myForegroundColor;
    d.alignment = myAlignment;
    d.wrapped = myWrapped;
    d.bounds = bounds();
    d.devicePixelRatio = devicePixelRatio;
    d.shadow = shadowOpacity() > 0 && shadowColor().alpha() > 0;
    d.shadowColor = shadowColor();
    d.shadowRadius = shadowRadius();
    return d;
}

void TextLayer::drawText(QPainter &painter, const Drawing &d)
{
    const Rect b = d.bounds;
    // After the flip, y becomes minY + maxY - y: with bounds from 10 to 50, text laid out at 10
    // appears at 50, the top edge. The box can therefore keep the bounds' own numbers while lines
    // advance downwards.
    painter.save();
    // Text runs top down: flip back into Qt's orientation for the glyphs.
    painter.translate(0, b.maxY() + b.minY());
    painter.scale(1, -1);
    painter.setFont(d.font);
    painter.setPen(d.color);
    const Qt::Alignment h = d.alignment == TextAlignment::Center  ? Qt::AlignHCenter
                            : d.alignment == TextAlignment::Right ? Qt::AlignRight
                                                                  : Qt::AlignLeft;
    const QRectF box(b.minX(), b.minY(), b.width(), b.height());
    if (d.wrapped) {
        painter.drawText(box, int(h | Qt::AlignTop | Qt::TextWordWrap), d.string);
    } else {
        const QFontMetricsF metrics(d.font, painter.device());
        double y = b.minY();
        for (const QString &line : linesOf(d)) {
            painter.drawText(QRectF(box.left(), y, box.width(), metrics.height()), int(h | Qt::AlignTop), line);
            y += metrics.lineSpacing();
        }
    }
    painter.restore();
}

void TextLayer::setDrawsAsynchronously(bool on)
{
    if (on == myDrawsAsynchronously)
        return;
    myDrawsAsynchronously = on;
    textChanged();
}

void TextLayer::setNeedsDisplay()
{
    // The number identifies the state a drawing was requested for; a result carrying an older one
    // is thrown away in requestDrawing's last step.
    ++myDrawingGeneration;
    Layer::setNeedsDisplay();
}

void TextLayer::dropCaches()
{
    ++myDrawingGeneration; // a drawing under way for a layer far from view is dropped
    Layer::dropCaches();
}

void TextLayer::drawContent(LayerPainter &painter, RenderContext &context, const Rect &visibleLocal, double opacity)
{
    if (!myDrawsAsynchronously || hasValidBacking()) {
        Layer::drawContent(painter, context, visibleLocal, opacity);
        return;
    }
    requestDrawing(context.devicePixelRatio);
    drawBacking(painter, opacity); // the text there was, until the new one is ready
}

void TextLayer::requestDrawing(double devicePixelRatio)
{
    // One request per generation: frames composited while a drawing is under way do not start
    // another.
    if (myRequestedGeneration == myDrawingGeneration)
        return;
    myRequestedGeneration = myDrawingGeneration;
    if (myString.isEmpty() || bounds().isEmpty()) {
        adoptDrawing({}, Rect(), {}, Rect(), bounds().size);
        return;
    }
    const std::uint64_t generation = myDrawingGeneration;
    auto drawing = std::make_shared<Drawing>(drawingSnapshot(devicePixelRatio));
    std::weak_ptr<Layer> weak = weak_from_this();
    // The outer function works on the snapshot and its own images and does not touch the layer.
    // The function it returns does that, after checking that the layer still exists and still
    // wants this drawing.
    TiledLayer::drawOffMainThread([drawing, generation, weak]() -> std::function<void()> {
        const Drawing &d = *drawing;
        const Rect local(0, 0, d.bounds.width(), d.bounds.height());
        QImage backing = newLayerImage(d.bounds.size, d.devicePixelRatio);
        QImage shadow;
        Rect backingRect, shadowRect;
        if (!backing.isNull()) {
            QPainter p(&backing);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            mapPainterToLayerImage(p, d.bounds, d.devicePixelRatio);
            drawText(p, d);
            p.end();
            if (d.shadow) {
                // The shadow's shape is the text itself: its alpha, before the backing is cut.
                const double pad = std::ceil(2 * d.shadowRadius);
                shadow = makeShadowImage(backing, d.shadowColor, d.shadowRadius, pad, d.devicePixelRatio);
                shadowRect = trimTransparentMargins(shadow, Rect(0, 0, local.width() + 2 * pad, local.height() + 2 * pad), d.devicePixelRatio);
            }
            backingRect = trimTransparentMargins(backing, local, d.devicePixelRatio);
        }
        return [weak, generation, size = d.bounds.size, backing = std::move(backing), backingRect, shadow = std::move(shadow), shadowRect]() mutable {
            auto layer = std::static_pointer_cast<TextLayer>(weak.lock());
            if (!layer || layer->myDrawingGeneration != generation)
                return; // gone, changed or dropped meanwhile
            if (!layer->mayHoldCaches()) {
                layer->myRequestedGeneration = 0; // left the view's surroundings: asked for again when back
                return;
            }
            layer->adoptDrawing(std::move(backing), backingRect, std::move(shadow), shadowRect, size);
        };
    });
}

// The shadow follows the glyphs, so it cannot come from the shared rounded shapes or their tiles.
bool TextLayer::shadowIsRoundedBounds() const { return false; }

QImage TextLayer::shadowShape(double devicePixelRatio)
{
    // The backing is the same drawing: its alpha casts the shadow without drawing the text twice.
    if (presentationBounds() == bounds())
        if (QImage shape = backingShape(devicePixelRatio); !shape.isNull())
            return shape;
    // Reached when no matching backing exists, for instance while the bounds animate: the text is
    // drawn once more at its stored size.
    QImage shape = newLayerImage(bounds().size, devicePixelRatio);
    if (shape.isNull())
        return shape;
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    mapPainterToLayerImage(p, bounds(), devicePixelRatio);
    drawInContext(p);
    return shape;
}

} // namespace tq
