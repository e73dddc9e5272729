#pragma once
// A tree of layers composited on the CPU with QPainter by a layer-hosting view
// (LayerHostingView.h). Layers are key-value observable base objects, so that observers and
// bindings work on them.
//
// Geometry is y-up. A layer has bounds (its own coordinates), a position (where its anchor
// point lies in the superlayer's coordinates) and an anchor point (0.5, 0.5: the middle);
// its frame is derived from the three. Sublayers composite in order of their z position, then
// of their insertion; a layer draws its shadow, background, contents (or drawing), sublayers
// and border, in that order, masked by its corner radius when it masks to bounds and by its
// mask layer when it has one.
//
// Changes of opacity, position and bounds animate (implicit actions) unless the layer or its
// delegate answers no action for the key, the current transaction disables actions, or the
// layer has not been shown yet. Changes outside an explicit transaction belong to an implicit
// one that commits at the end of the run-loop turn; nested transactions commit at the
// outermost commit. A commit lays out the layers marked for layout and asks the hosting views
// to composite.
//
// Layers live on the main thread; only tiled layers draw elsewhere (TiledLayer.h), from a
// snapshot taken on the main thread.
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Object.h"
#include "Platform/Kit/DisplayList.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tq {

class Layer;
class LayerHost;
using LayerPtr = std::shared_ptr<Layer>;

// The factor between the layers' points and the view's "base" (window user space)
// coordinates; 1 on every display this system runs on.
inline constexpr double kUserSpaceScaleFactor = 1.0;
// How long an implicit action runs unless the transaction says otherwise.
inline constexpr double kDefaultLayerAnimationDuration = 0.25;

// The clock of animations and tile fades, in seconds; monotonic by default. Tests inject one.
double layerClockNow();
void setLayerClock(std::function<double()> clock);

// What a layer or its delegate answers for an implicit action.
enum class LayerAction { Default, None };

class LayerDelegate {
public:
    virtual ~LayerDelegate();
    // Default animates the change; None changes at once.
    virtual LayerAction actionForLayer(Layer &, const QString &key) { Q_UNUSED(key); return LayerAction::Default; }
    // Draws an untiled layer's content (main thread); answers whether it drew.
    virtual bool drawLayer(Layer &, QPainter &) { return false; }
    // Lays the layer's sublayers out; answers whether it did.
    virtual bool layoutLayerSublayers(Layer &) { return false; }
};

// An object that lays out a layer's sublayers.
class LayoutManager {
public:
    virtual ~LayoutManager();
    virtual void layoutSublayersOfLayer(Layer &layer) = 0;
    // Called when a sublayer's constraints or the layer's bounds changed; default: nothing.
    virtual void invalidateLayoutOfLayer(Layer &) {}
};

enum class ConstraintAttribute { MinX, MidX, MaxX, Width, MinY, MidY, MaxY, Height };

// attribute of the layer = attribute of the source × scale + offset. The source is a sibling
// named `sourceName`, or the superlayer when the name is "superlayer" (read in its bounds).
struct LayerConstraint {
    ConstraintAttribute attribute;
    QString sourceName;
    ConstraintAttribute sourceAttribute;
    double scale = 1;
    double offset = 0;
    static LayerConstraint make(ConstraintAttribute a, const QString &source, ConstraintAttribute sa, double offset = 0,
                                double scale = 1)
    {
        return {a, source, sa, scale, offset};
    }
};

inline const QString kSuperlayerConstraintSource = QStringLiteral("superlayer");

// Sizes and places sublayers by their constraints, in the order they were added.
class ConstraintLayoutManager : public LayoutManager {
public:
    static std::shared_ptr<ConstraintLayoutManager> layoutManager();
    void layoutSublayersOfLayer(Layer &layer) override;
};

// Device-pixel columns [first, end) of a layer's image, counted from its left edge
// (LayerImages.h prepares wide layers' images in part).
struct ImageColumns {
    int first = 0, end = 0;
    int width() const { return end - first; }
    bool operator==(const ImageColumns &) const = default;
};

// How contents fill the bounds.
enum class ContentsGravity { Resize, ResizeAspect, ResizeAspectFill, Center, Top, Bottom, Left, Right };

enum AutoresizingMask : unsigned {
    kLayerNotSizable = 0,
    kLayerMinXMargin = 1u << 0,
    kLayerWidthSizable = 1u << 1,
    kLayerMaxXMargin = 1u << 2,
    kLayerMinYMargin = 1u << 3,
    kLayerHeightSizable = 1u << 4,
    kLayerMaxYMargin = 1u << 5,
};

// The QPainter composition mode of a compositing filter named by the image engine
// ("CIDarkenBlendMode" darkens); nullopt for a name the compositor does not know.
std::optional<QPainter::CompositionMode> compositionModeForFilterName(const QString &name);

// Draws `image` (top row first) into `rect` of a y-up painter.
void drawImageInRect(LayerPainter &painter, const Rect &rect, const QImage &image, double opacity = 1);
void drawImageInRect(QPainter &painter, const Rect &rect, const QImage &image, double opacity = 1);

class Layer : public Object, public std::enable_shared_from_this<Layer> {
    Q_OBJECT
public:
    Layer();
    ~Layer() override;
    static LayerPtr layer() { return std::make_shared<Layer>(); }

    // Geometry -------------------------------------------------------------------------------
    Rect bounds() const { return myBounds; }
    virtual void setBounds(const Rect &bounds);
    Point position() const { return myPosition; }
    void setPosition(Point position);
    Point anchorPoint() const { return myAnchorPoint; }
    void setAnchorPoint(Point anchor);
    Rect frame() const;
    void setFrame(const Rect &frame);
    double zPosition() const { return myZPosition; }
    void setZPosition(double z);
    unsigned autoresizingMask() const { return myAutoresizingMask; }
    void setAutoresizingMask(unsigned mask);

    // Look -----------------------------------------------------------------------------------
    double opacity() const { return myOpacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return myHidden; }
    void setHidden(bool hidden);
    QColor backgroundColor() const { return myBackgroundColor; }
    void setBackgroundColor(const QColor &color);
    QColor borderColor() const { return myBorderColor; }
    void setBorderColor(const QColor &color);
    double borderWidth() const { return myBorderWidth; }
    void setBorderWidth(double width);
    double cornerRadius() const { return myCornerRadius; }
    void setCornerRadius(double radius);
    bool masksToBounds() const { return myMasksToBounds; }
    void setMasksToBounds(bool on);
    // A layer whose alpha masks this one (in this layer's coordinates); not a sublayer.
    LayerPtr mask() const { return myMask; }
    void setMask(LayerPtr mask);
    double shadowOpacity() const { return myShadowOpacity; }
    void setShadowOpacity(double opacity);
    double shadowRadius() const { return myShadowRadius; }
    void setShadowRadius(double radius);
    Size shadowOffset() const { return myShadowOffset; }
    void setShadowOffset(Size offset);
    QColor shadowColor() const { return myShadowColor; }
    void setShadowColor(const QColor &color);
    QImage contents() const { return myContents; }
    // Contents are compared by their pixels' identity: setting the same image changes nothing.
    void setContents(const QImage &image);
    ContentsGravity contentsGravity() const { return myContentsGravity; }
    void setContentsGravity(ContentsGravity gravity);
    QString compositingFilter() const { return myCompositingFilter; }
    void setCompositingFilter(const QString &name);
    QString name() const { return myName; }
    void setName(const QString &name);
    bool needsDisplayOnBoundsChange() const { return myNeedsDisplayOnBoundsChange; }
    void setNeedsDisplayOnBoundsChange(bool on) { myNeedsDisplayOnBoundsChange = on; }

    // The tree ---------------------------------------------------------------------------------
    Layer *superlayer() const { return mySuperlayer; }
    const std::vector<LayerPtr> &sublayers() const { return mySublayers; }
    void addSublayer(const LayerPtr &layer);
    void insertSublayer(const LayerPtr &layer, size_t index);
    virtual void removeFromSuperlayer();
    // Sublayers in compositing order: z position, then insertion order.
    const std::vector<Layer *> &sublayersInCompositingOrder() const;
    // The host that shows the tree (its root's), or null.
    LayerHost *host() const;
    Layer *rootLayer();

    // Delegate, layout ---------------------------------------------------------------------
    LayerDelegate *delegate() const { return myDelegate; }
    void setDelegate(LayerDelegate *delegate) { myDelegate = delegate; }
    std::shared_ptr<LayoutManager> layoutManager() const { return myLayoutManager; }
    void setLayoutManager(std::shared_ptr<LayoutManager> manager);
    const std::vector<LayerConstraint> &constraints() const { return myConstraints; }
    void addConstraint(const LayerConstraint &constraint);
    void setConstraints(std::vector<LayerConstraint> constraints);
    void setNeedsLayout();
    bool needsLayout() const { return myNeedsLayout; }
    // Lays this layer and its descendants out where they are marked.
    void layoutIfNeeded();
    // The layout manager's, else the delegate's, else nothing.
    virtual void layoutSublayers();

    // Display ----------------------------------------------------------------------------------
    virtual void setNeedsDisplay();
    virtual void setNeedsDisplayInRect(const Rect &rect);
    // Untiled drawing (main thread, into a cached image of the bounds); default: the delegate's.
    virtual bool drawInContext(QPainter &painter);
    // The first sublayer (front to back) or this layer under `point` (superlayer coordinates).
    virtual Layer *hitTest(Point point);
    bool containsPoint(Point point) const { return myBounds.containsPoint(point); }

    // Actions ----------------------------------------------------------------------------------
    virtual LayerAction actionForKey(const QString &key);
    bool hasRunningAnimations() const { return !myAnimations.empty(); }
    void removeAllAnimations();
    // What the compositor shows now (animations applied).
    double presentationOpacity() const;
    Point presentationPosition() const;
    Rect presentationBounds() const;

    // Conversions ------------------------------------------------------------------------------
    // Between this layer's coordinates and another's in the same tree (null: the root's
    // superlayer space, which is the hosting view's bounds).
    Point convertPointToLayer(Point p, const Layer *layer) const;
    Point convertPointFromLayer(Point p, const Layer *layer) const;
    Rect convertRectToLayer(const Rect &r, const Layer *layer) const;
    Rect convertRectFromLayer(const Rect &r, const Layer *layer) const;

    // Runs `store` between a will- and did-change of `key`, announced only while someone
    // observes the key: layers have no hooks of their own changes (final), so a zoom's
    // thousands of frames cost no notices that nobody hears.
    template <typename Store>
    void changeObservedValue(const QString &key, Store &&store)
    {
        const bool observed = isObserved(key);
        if (observed)
            willChangeValueForKey(key);
        store();
        if (observed)
            didChangeValueForKey(key);
    }

    // Caches (rendered text, shadows, tiles) ------------------------------------------------
    virtual void dropCaches();
    virtual bool hasCaches() const;

    // Rendering, used by the host ---------------------------------------------------------
    struct RenderContext {
        Rect visible;      // in the painter's (superlayer) coordinates
        Rect keep;         // the visible area and margin within which caches are kept
        Rect prefetch;     // the visible area and margin within which tiles are drawn ahead
        double devicePixelRatio = 1;
        double now = 0;
        bool needsAnotherFrame = false;
        int droppedCaches = 0; // layers whose caches were dropped as far from view
        // Where tiles fade in, in the root's coordinates (the host paints there again next
        // frame; an infinite rect for an animation, which may move anywhere), and this
        // context's offset from the root's coordinates.
        std::vector<Rect> *animating = nullptr;
        double rootDX = 0, rootDY = 0;
        void addAnimating(const Rect &local) const
        {
            if (animating)
                animating->push_back(local.isInfinite() ? local : local.offsetBy(rootDX, rootDY));
        }
    };
    void composite(LayerPainter &painter, RenderContext &context, double parentOpacity = 1);

protected:
    // The layer's content between background and sublayers; default: contents, then drawing.
    virtual void drawContent(LayerPainter &painter, RenderContext &context, const Rect &visibleLocal, double opacity);
    // The part of the contents (placed in `target`) within `visibleLocal`, for contents too
    // large to scale whole.
    void drawContentsPart(LayerPainter &painter, const Rect &target, const Rect &visibleLocal, double opacity);
    // Prepares content of a layer near but outside the visible area (tiles); default nothing.
    virtual void prefetchContent(RenderContext &context, const Rect &prefetchLocal) { Q_UNUSED(context); Q_UNUSED(prefetchLocal); }
    // The alpha shape that casts the shadow, for a layer whose shadow is not that of its rounded
    // bounds (which layers of one size and look share, sharedRoundedShadow); default that rect.
    virtual QImage shadowShape(double devicePixelRatio);
    virtual bool shadowIsRoundedBounds() const { return true; }
    // The untiled drawing as rendered for the backing, placed in an image of the bounds (as
    // drawInContext would draw it); null when the backing is not of the current bounds.
    QImage backingShape(double devicePixelRatio);
    // Whether a missing or outdated shadow comes later from elsewhere (a drawing off the main
    // thread) instead of being made now; meanwhile the one there is (if any) shows.
    virtual bool makesShadowLater() const { return false; }
    // The backing and shadow as a drawing made elsewhere left them (shadow null: none).
    void adoptDrawing(QImage backing, const Rect &backingRect, QImage shadow, const Rect &shadowRect, Size shadowSize);
    bool hasValidBacking() const { return myBackingValid; }
    // Whether the layer was composited near the view since its caches were last dropped.
    bool mayHoldCaches() const { return myMayHoldCaches; }
    // Blends the backing there is, valid or not.
    void drawBacking(LayerPainter &painter, double opacity);
    void invalidateShadow() { myShadowCache = {}; }
    // Whether the layer shows its contents image and draws nothing else (so a rounded mask can
    // be applied to the contents once); tiled layers draw tiles.
    virtual bool drawsOnlyContents() const;
    // Will/did change with an implicit action for animatable keys.
    void addImplicitAnimation(const QString &key, const QVariant &from, const QVariant &to);
    // Whether a change now may start an action (shown, actions not disabled).
    bool mayAnimate() const;
    void markDirty();
    // Called with the old bounds after every bounds change.
    virtual void boundsDidChange(const Rect &oldBounds);
    // No layer reacts to its own changes: changeObservedValue may skip unheard notices.
    void ownValueWillChange(const QString &) final {}
    void ownValueDidChange(const QString &) final {}

private:
    friend class LayerHost;
    struct Animation {
        QString key;
        QVariant from, to;
        double begin = 0, duration = 0;
    };
    QVariant animatedValue(const QString &key, const QVariant &model) const;
    void setSuperlayer(Layer *layer) { mySuperlayer = layer; }
    void sublayerOrderChanged();
    void markAncestorsForLayout();
    void resizeSublayersWithOldSize(Size old);
    // Setters' parts between their dirty marks.
    void storeBounds(const Rect &bounds);
    void storePosition(Point position);
    // Whether a change of `key` now starts an implicit action.
    bool mayAnimateKey(const QString &key);
    void compositeSelf(LayerPainter &painter, RenderContext &context, double opacity, const Rect &visibleLocal);
    // Composites the sublayers in order; a layer with many visits only those near the view.
    void compositeSublayers(LayerPainter &painter, RenderContext &context, double opacity);
    void compositeIndexedSublayers(LayerPainter &painter, RenderContext &context, double opacity);
    // Whether a composite near but outside the view may pass the sublayers by: all of them lie
    // within the kept area, away from the visible and prefetch areas, and none animates.
    bool maySkipSublayers(const RenderContext &local);
    // The frame (model values) and the shadow's room, in the superlayer's coordinates.
    Rect ownReach() const;
    // This layer's own reach changed: the superlayer's index and the reaches above are stale.
    void reachChanged();
    void treeReachChanged();
    void updateTreeReach();
    // Sublayers passed by without a visit count as shown, as visited ones do.
    void markSublayersShown();
    void compositeOffscreen(LayerPainter &painter, RenderContext &context, double opacity, const Rect &frame);
    void dropCachesOutside(RenderContext &context, const Rect &frame);
    // Renders the untiled drawing into the backing unless it is there or draws nothing.
    void prepareBacking(const Rect &bounds, double devicePixelRatio);

    Rect myBounds;
    Point myPosition;
    Point myAnchorPoint{0.5, 0.5};
    double myZPosition = 0;
    unsigned myAutoresizingMask = kLayerNotSizable;
    double myOpacity = 1;
    bool myHidden = false;
    QColor myBackgroundColor = Qt::transparent;
    QColor myBorderColor = Qt::black;
    double myBorderWidth = 0;
    double myCornerRadius = 0;
    bool myMasksToBounds = false;
    LayerPtr myMask;
    double myShadowOpacity = 0;
    double myShadowRadius = 3;
    Size myShadowOffset{0, -3};
    QColor myShadowColor = Qt::black;
    QImage myContents;
    ContentsGravity myContentsGravity = ContentsGravity::Resize;
    QString myCompositingFilter;
    QString myName;
    bool myNeedsDisplayOnBoundsChange = false;

    Layer *mySuperlayer = nullptr;
    std::vector<LayerPtr> mySublayers;
    mutable std::vector<Layer *> myCompositingOrder;
    mutable bool myCompositingOrderValid = false;
    LayerDelegate *myDelegate = nullptr;
    std::shared_ptr<LayoutManager> myLayoutManager;
    std::vector<LayerConstraint> myConstraints;
    bool myNeedsLayout = false;
    bool myMayHaveAutoresizingSublayers = false; // set once one joins or gets a mask: most layers resize none
    bool myDescendantNeedsLayout = false;
    bool myHasBeenShown = false;
    std::vector<Animation> myAnimations;

    // The untiled drawing and the shadow, rendered once and kept while near the view.
    QImage myBacking;
    Rect myBackingRect; // where the backing (cut to its visible pixels) lands, from the bounds' origin
    bool myBackingOfBounds = false; // drawn for the bounds' size (not an animation's)
    bool myBackingValid = false;
    bool myDrawsNothing = false;
    QImage myShadowCache;
    Rect myShadowCacheRect; // where the shadow lands, from the bounds' origin less the padding
    Size myShadowCacheSize;
    QImage myScaledContents;
    QSize myScaledContentsPixels; // the whole scaled size, of which myScaledContents is the part
    QRect myScaledContentsPart;
    QImage myMaskedContents;
    Size myMaskedContentsSize;
    // Set while composited near the view, cleared when its caches are dropped.
    bool myMayHoldCaches = false;

    // Culling. A layer with many sublayers keeps them sorted by their reach along one axis,
    // rebuilt when a sublayer's frame, shadow, z, animations or membership change.
    // Dropped with the caches, so that their memory follows the view.
    struct SublayerIndex;
    struct TreeReach;
    struct Culling;
    std::unique_ptr<Culling> myCulling;
    SublayerIndex &index();
    TreeReach &treeReach();
    std::uint32_t myVisitStamp = 0; // the indexed walk that last visited this layer
    bool myIndexValid = false;
    bool myTreeReachValid = false;
    bool mySublayersShown = false;

protected:
    LayerHost *myHost = nullptr; // set on the root by its host
};

enum class TextAlignment { Natural, Left, Center, Right };
enum class TextTruncation { None, Start, Middle, End };

// A layer that shows a string in one font and colour, one line per line break (wrapped when
// asked), truncated with an ellipsis where a line is too long. Rendered once into a cached
// image, dropped like tiles when far from view.
class TextLayer : public Layer {
    Q_OBJECT
public:
    TextLayer();
    static std::shared_ptr<TextLayer> layer() { return std::make_shared<TextLayer>(); }

    QString string() const { return myString; }
    void setString(const QString &string);
    QFont font() const { return myFont; }
    void setFont(const QFont &font);
    double fontSize() const { return myFont.pointSizeF(); }
    void setFontSize(double size);
    QColor foregroundColor() const { return myForegroundColor; }
    void setForegroundColor(const QColor &color);
    TextAlignment alignmentMode() const { return myAlignment; }
    void setAlignmentMode(TextAlignment alignment);
    TextTruncation truncationMode() const { return myTruncation; }
    void setTruncationMode(TextTruncation truncation);
    bool isWrapped() const { return myWrapped; }
    void setWrapped(bool wrapped);

    // Drawn (with its shadow) off the main thread, shown when ready: a view that brings dozens
    // of titles into sight in one frame does not draw them in it. Meanwhile the text there was
    // shows, or none. Off by default.
    bool drawsAsynchronously() const { return myDrawsAsynchronously; }
    void setDrawsAsynchronously(bool on);

    // The lines as they are drawn in the current bounds (truncated where needed).
    QStringList displayedLines() const;
    bool drawInContext(QPainter &painter) override;
    void setNeedsDisplay() override;
    void dropCaches() override;

protected:
    QImage shadowShape(double devicePixelRatio) override;
    bool shadowIsRoundedBounds() const override;
    bool makesShadowLater() const override { return myDrawsAsynchronously; }
    void drawContent(LayerPainter &painter, RenderContext &context, const Rect &visibleLocal, double opacity) override;

private:
    struct Drawing;
    Drawing drawingSnapshot(double devicePixelRatio) const;
    static void drawText(QPainter &painter, const Drawing &drawing);
    static QStringList linesOf(const Drawing &drawing);
    void requestDrawing(double devicePixelRatio);
    void textChanged();
    bool myDrawsAsynchronously = false;
    // Bumped by every change the drawing shows; a drawing made for an older one is dropped.
    std::uint64_t myDrawingGeneration = 1;
    std::uint64_t myRequestedGeneration = 0;
    QString myString;
    QFont myFont;
    QColor myForegroundColor = Qt::white;
    TextAlignment myAlignment = TextAlignment::Natural;
    TextTruncation myTruncation = TextTruncation::None;
    bool myWrapped = false;
};

// Transactions group layer changes: actions, their duration and when the layout runs.
class Transaction {
public:
    static void begin();
    static void commit();
    // Commits the implicit transaction now (what the end of a turn does).
    static void flush();
    static bool disableActions();
    static void setDisableActions(bool on);
    static double animationDuration();
    static void setAnimationDuration(double seconds);
    // Whether an explicit transaction is open.
    static bool isOpen();

    // Used by layers: the layer is laid out at the commit; the host composites after it.
    static void layerNeedsLayout(Layer &layer);
    static void hostNeedsDisplay(LayerHost &host);
    static void forgetHost(LayerHost &host);
};

// begin() now, commit() at the end of the scope.
class TransactionScope {
public:
    explicit TransactionScope(bool disableActions = false)
    {
        Transaction::begin();
        if (disableActions)
            Transaction::setDisableActions(true);
    }
    ~TransactionScope() { Transaction::commit(); }
    TransactionScope(const TransactionScope &) = delete;
    TransactionScope &operator=(const TransactionScope &) = delete;
};

} // namespace tq
