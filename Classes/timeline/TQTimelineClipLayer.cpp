/*
 * Draws a clip's body on its row and keeps what lies on it: a title, and a film strip, a waveform
 * or, failing these, a poster. Changes of selection or height rebuild the gradient, and tiles draw
 * from a snapshot that makeTileDrawing takes. The first tile drawn wide enough sets a shared flag
 * and posts update() to the main thread; before that update() does nothing. From then on update()
 * chooses the title and pictures, and layoutSublayers() places them. Transitions reuse all this
 * with their own colours, title place and diamond-shaped hit area.
 */
#include "Classes/timeline/TQTimelineClipLayer.h"

#include "Classes/timeline/TQAudioGraphLayer.h"
#include "Classes/timeline/TQMovieFramesLayer.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/MainThread.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/LayerImages.h"
#include "Platform/Kit/WindowNotices.h"

#include <QFontDatabase>
#include <QHash>
#include <algorithm>
#include <cmath>

namespace tq {

namespace {

QColor rgb(double r, double g, double b, double a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// Built on first use and changed in place by setVisualizerFactory. A type without an entry yields
// an empty factory from value(), which update() takes as no picture.
QHash<TQTimelineMediaType, TQMovieVisualizerFactory> &visualizerFactories()
{
    static QHash<TQTimelineMediaType, TQMovieVisualizerFactory> table = {
        {kTQTimelineMovieMediaType, [] { return TQMovieFramesLayer::layer(); }},
        {kTQTimelineSoundMediaType, [] { return TQAudioGraphLayer::layer(); }}};
    return table;
}

// The body's look in the two states.
struct BodyLook {
    QColor border, background;
    double shadowOpacity, shadowRadius;
};
BodyLook deselectedLook() { return {rgb(0.2, 0.2, 0.2, 0.5), rgb(0.5, 1, 0.6, 0.5), 0.4, 3}; }
BodyLook selectedLook() { return {rgb(0, 0.3, 1, 0.5), rgb(0.3, 0.6, 1, 0.7), 0.5, 2}; }

// The 4-point constraints that hold a picture inside the body.
std::vector<LayerConstraint> insetConstraints()
{
    using A = ConstraintAttribute;
    const QString s = kSuperlayerConstraintSource;
    return {LayerConstraint::make(A::MinX, s, A::MinX, kTQClipPictureInset), LayerConstraint::make(A::MaxX, s, A::MaxX, -kTQClipPictureInset),
            LayerConstraint::make(A::MinY, s, A::MinY, kTQClipPictureInset), LayerConstraint::make(A::MaxY, s, A::MaxY, -kTQClipPictureInset)};
}

// What one tile of a body draws from: its bounds, gradient and the focus, taken on the main thread.
class BodyDrawing : public TileDrawing {
public:
    Rect bounds;
    std::shared_ptr<const QGradientStops> gradient;
    bool focused = false;
    // Weak, so that a tile still waiting to be drawn does not keep a discarded clip layer alive.
    std::weak_ptr<Layer> layer;
    // Shared with the layer, so that all its tiles see one flag, and a late tile can still set it
    // after the layer is gone.
    std::shared_ptr<std::atomic<bool>> hasBeenDrawn;

    void draw(QPainter &p) const override
    {
        // The width is tested before the exchange: a body that is too narrow leaves the flag
        // unset, and a later, wider drawing can still trigger the update. When several tiles are
        // drawn at once, exchange lets just one of them through.
        if (bounds.width() > kTQClipLayerMinimumDrawnWidth && hasBeenDrawn && !hasBeenDrawn->exchange(true)) {
            // The first usable drawing: the main thread builds the title and picture, later.
            performOnMainThread([weak = layer] {
                // This runs later, when the layer may have been destroyed or taken off its row, so
                // both are checked here and not when the call is posted.
                if (auto l = std::dynamic_pointer_cast<TQTimelineClipLayer>(weak.lock()); l && l->trackLayer())
                    l->update();
            });
        }
        const QPainterPath outline = clipBorderPath(bounds, focused);
        p.save();
        p.setClipPath(outline, Qt::IntersectClip);
        if (gradient) {
            QLinearGradient g(QPointF(0, 0), QPointF(0, bounds.maxY()));
            g.setStops(*gradient);
            g.setSpread(QGradient::PadSpread);
            p.fillRect(bounds.toQRectF(), g);
        }
        // Lifts the clip before the outline is stroked. The pen is centred on the path, so with
        // the clip still set its outer half would be cut off.
        p.restore();
        p.setPen(QPen(rgb(0.2, 0.2, 0.2, 1), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    }
};

} // namespace

// Temporary is tested first, so a clip being dragged in looks the same whether or not it is
// selected and whether or not the window is key.
QGradientStops clipGradientStops(const TQClipGradientState &state, double height)
{
    QColor c1, c2;
    if (state.temporary) {
        c1 = rgb(0.1, 0.8, 0.2, 0.25);
        c2 = rgb(0.9, 1, 0.9, 0.25);
    } else if (state.selected) {
        c1 = state.windowKey ? rgb(0.1, 0.5, 1, 0.4) : rgb(0.4, 0.5, 0.6, 0.4);
        c2 = state.windowKey ? rgb(0.7, 0.95, 1, 0.4) : rgb(0.8, 0.9, 1, 0.4);
    } else {
        c1 = state.windowKey ? rgb(0.1, 0.8, 0.2, 0.4) : rgb(0.4, 0.6, 0.5, 0.4);
        c2 = rgb(0.9, 1, 0.9, 0.4);
    }
    // The rim has a fixed thickness in points, turned here into a fraction of the height. A rim of
    // 2 on a height of 50, for instance, would put the colours at 0.04 and 0.96. The minimum
    // height keeps that fraction from growing without limit on a very low or empty body.
    const double h = std::max(height, kTQClipGradientMinimumHeight);
    const double rim = kTQClipGradientRim / h;
    return {{0, QColor(Qt::black)}, {rim, c1}, {1 - rim, c2}, {1, QColor(Qt::white)}};
}

// Two stops at the ends and no rim, so the result does not depend on the height. That is why
// boundsDidChange need not rebuild it for a transition.
QGradientStops transitionGradientStops(const TQClipGradientState &state)
{
    QColor c0, c1;
    if (state.selected) {
        c0 = state.windowKey ? rgb(0.8, 0.1, 1, 0.9) : rgb(0.7, 0.3, 0.8, 0.6);
        c1 = state.windowKey ? rgb(0.9, 0.9, 1, 0.7) : rgb(0.9, 0.9, 1, 0.6);
    } else {
        c0 = state.windowKey ? rgb(0.8, 0.1, 1, 0.5) : rgb(0.7, 0.4, 0.8, 0.4);
        c1 = rgb(1, 1, 1, 0.5);
    }
    return {{0, c0}, {1, c1}};
}

// A body 4 points wide or less is not inset, since taking a strip from both sides could leave
// nothing to draw. The radius is at most half the shorter side: a rectangle 6 by 40 gets no more
// than 3, which keeps the corner arcs from overlapping.
QPainterPath clipBorderPath(const Rect &bounds, bool focusedInKeyWindow)
{
    Rect r = bounds;
    if (r.width() > 4) {
        const double inset = focusedInKeyWindow ? kTQClipFocusedInset : kTQClipInset;
        r = r.insetBy(inset, inset);
    }
    QPainterPath path;
    const double radius = std::min({kTQClipOutlineRadius, r.width() / 2, r.height() / 2});
    path.addRoundedRect(r.toQRectF(), radius, radius);
    return path;
}

// Clip layers ---------------------------------------------------------------------------------

TQTimelineClipLayer::TQTimelineClipLayer()
{
    // The manager places the pictures, which carry constraints. The title is given none, and
    // placeTitle sets its frame.
    setLayoutManager(ConstraintLayoutManager::layoutManager());
    myTitleLayer = TextLayer::layer();
    myTitleLayer->setBounds(Rect(0, 0, kTQClipTitleWidth, kTQClipTitleHeight));
    myTitleLayer->setPosition(Point(kTQClipTitleMargin + kTQClipTitleWidth / 2, kTQClipTitleMargin + kTQClipTitleHeight / 2));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    font.setPointSizeF(kTQClipTitleFontSize);
    myTitleLayer->setFont(font);
    myTitleLayer->setForegroundColor(Qt::white);
    myTitleLayer->setOpacity(kTQClipTitleOpacity);
    myTitleLayer->setAlignmentMode(TextAlignment::Left);
    myTitleLayer->setTruncationMode(TextTruncation::Middle);
    myTitleLayer->setShadowColor(Qt::black);
    myTitleLayer->setShadowOpacity(1);
    myTitleLayer->setShadowRadius(10);
    myTitleLayer->setShadowOffset(Size(0, 0));
    // update() adds pictures after the title, so without a higher z position they would cover it.
    myTitleLayer->setZPosition(100);
    myTitleLayer->setDrawsAsynchronously(true); // a zoom or a scroll brings dozens into view at once
    addSublayer(myTitleLayer);
    setOpacity(kTQClipLayerOpacity);
    setCornerRadius(kTQClipCornerRadius);
    setBorderWidth(kTQClipBorderWidth);
    // The outline and the gradient are computed from the bounds, so tiles drawn for another size
    // do not fit the new one.
    setNeedsDisplayOnBoundsChange(true);
}

std::shared_ptr<TQTimelineClipLayer> TQTimelineClipLayer::layer()
{
    auto l = std::make_shared<TQTimelineClipLayer>();
    l->setIsSelected(false); // the deselected look, and the gradient
    return l;
}

TQTimelineClipLayer::~TQTimelineClipLayer()
{
    // Sends the timelineView change notices a last time if a row is still set. The pictures may be
    // held elsewhere and outlive this layer, so their delegate, the view, is cleared as well.
    setTrackLayer(nullptr);
    if (myVisualizerLayer)
        myVisualizerLayer->setDelegate(nullptr);
    if (mySoundLayer)
        mySoundLayer->setDelegate(nullptr);
}

// An empty factory takes the kind away, and clips of that kind show their poster at their next
// update. A replaced factory leaves an existing film strip or waveform in place unless the new
// picture reports another visualizerKind; a sound band that already exists stays in either case.
void TQTimelineClipLayer::setVisualizerFactory(TQTimelineMediaType type, TQMovieVisualizerFactory factory)
{
    if (factory)
        visualizerFactories().insert(type, std::move(factory));
    else
        visualizerFactories().remove(type);
}

// Clips are compared by identity. The title and pictures are not touched here; they follow at the
// next update().
void TQTimelineClipLayer::setClip(const TQTimelineClipRef &clip)
{
    if (clip == myClip)
        return;
    willChangeValueForKey(QStringLiteral("clip"));
    myClip = clip;
    didChangeValueForKey(QStringLiteral("clip"));
}

void TQTimelineClipLayer::setTrackLayer(TQTimelineTrackLayer *row)
{
    if (row == myTrackLayer)
        return;
    // The row's view tells its clip layers when its window becomes or stops being key.
    willChangeValueForKey(QStringLiteral("timelineView"));
    // Assigned between the two notices, so that an observer can still reach the old row's view at
    // the first and finds the new one at the second.
    myTrackLayer = row;
    didChangeValueForKey(QStringLiteral("timelineView"));
}

TQTimelineView *TQTimelineClipLayer::timelineView() const { return myTrackLayer ? myTrackLayer->timelineView() : nullptr; }

// Computed from the view's dropped clips each time, by identity, so it turns false as soon as the
// view lets the clip go. The gradient does not follow by itself: it keeps the temporary colours
// until updateGradient runs again.
bool TQTimelineClipLayer::isTemporary() const
{
    TQTimelineView *view = timelineView();
    if (!view || !myClip)
        return false;
    const auto &dropped = view->droppedClips();
    return std::find(dropped.begin(), dropped.end(), myClip) != dropped.end();
}

LayerAction TQTimelineClipLayer::actionForKey(const QString &key)
{
    // A clip being dragged in has to stay with the pointer; an animated position would trail
    // behind it.
    if (key == QLatin1String("position") && isTemporary())
        return LayerAction::None;
    return TQTiledLayer::actionForKey(key);
}

void TQTimelineClipLayer::setIsSelected(bool selected)
{
    if (selected == myIsSelected)
        return;
    willChangeValueForKey(QStringLiteral("isSelected"));
    // Must be set before updateGradient, which reads it through gradientState.
    myIsSelected = selected;
    const BodyLook look = selected ? selectedLook() : deselectedLook();
    setBorderColor(look.border);
    setBackgroundColor(look.background);
    setShadowOpacity(look.shadowOpacity);
    setShadowRadius(look.shadowRadius);
    updateGradient();
    // Asked for here too, because setGradient returns without a redraw when the stops are equal,
    // as they are for a temporary clip in both states.
    setNeedsDisplay();
    didChangeValueForKey(QStringLiteral("isSelected"));
}

std::shared_ptr<const QGradientStops> TQTimelineClipLayer::gradient() const
{
    std::lock_guard<std::mutex> lock(myGradientLock);
    return myGradient; // the caller's reference keeps it alive while the main thread replaces it
}

void TQTimelineClipLayer::setGradient(std::shared_ptr<const QGradientStops> gradient)
{
    {
        std::lock_guard<std::mutex> lock(myGradientLock);
        // updateGradient makes a new object at each call, so the stops are compared by value as
        // well. Equal stops cost no redraw.
        if (gradient == myGradient || (gradient && myGradient && *gradient == *myGradient))
            return;
        myGradient = std::move(gradient);
    }
    // Called after the lock is released: std::mutex is not recursive, and a redraw that came to
    // gradient() on this thread while it was held would deadlock.
    setNeedsDisplay();
}

TQClipGradientState TQTimelineClipLayer::gradientState() const
{
    TQTimelineView *view = timelineView();
    // Without a view the clip counts as not temporary and its window as not key, which gives the
    // muted colours.
    return {isTemporary(), myIsSelected, view && isKeyWindow(view->window())};
}

void TQTimelineClipLayer::updateGradient()
{
    double h = bounds().height();
    // A layer that has not been laid out has no height yet. The row height stands in, so that the
    // rim comes out about right from the start; boundsDidChange corrects it once the real height
    // is set.
    if (h < 1) {
        TQTimelineView *view = timelineView();
        h = view ? view->trackHeight() : kTQDefaultTrackHeight;
    }
    setGradient(std::make_shared<const QGradientStops>(clipGradientStops(gradientState(), h)));
}

void TQTimelineClipLayer::boundsDidChange(const Rect &oldBounds)
{
    TQTiledLayer::boundsDidChange(oldBounds);
    // The stops depend on the height alone, so a zoom, which changes the width, keeps the
    // gradient.
    if (oldBounds.height() != bounds().height() && !isTransitionLayer())
        updateGradient();
    // The pictures follow the view's scale, which changes the body's width.
    if (TQTimelineView *view = timelineView()) {
        if (myVisualizerLayer)
            myVisualizerLayer->setSecondsPerPoint(view->secondsPerPoint());
        if (mySoundLayer)
            mySoundLayer->setSecondsPerPoint(view->secondsPerPoint());
    }
    setNeedsLayout();
}

// Copies everything draw() needs, so that a tile reads neither the view nor the layer while it is
// drawn. A later change of focus or size shows only in drawings made after it.
std::shared_ptr<const TileDrawing> TQTimelineClipLayer::makeTileDrawing() const
{
    auto d = std::make_shared<BodyDrawing>();
    d->bounds = bounds();
    d->gradient = gradient();
    TQTimelineView *view = timelineView();
    d->focused = view && view->isFirstResponderInKeyWindow();
    // The const is cast away because the first drawing calls update(), which changes the layer.
    d->layer = std::const_pointer_cast<Layer>(shared_from_this());
    d->hasBeenDrawn = myHasBeenDrawn;
    return d;
}

bool TQTimelineClipLayer::displaysVideoFrames() { return UserDefaults::standard().boolForKey(kTQShowVideoFramesInTimelineKey); }

bool TQTimelineClipLayer::displaysAudioGraphs() { return UserDefaults::standard().boolForKey(kTQShowAudioGraphsInTimelineKey); }

// Null when the factory is empty or makes nothing, so callers have to test the result. The
// delegate is the timeline view, which is why the drop methods and the destructor clear it.
std::shared_ptr<TQMovieVisualizer> TQTimelineClipLayer::makePicture(const TQMovieVisualizerFactory &factory) const
{
    auto picture = factory ? factory() : nullptr;
    if (!picture)
        return nullptr;
    picture->setConstraints(insetConstraints());
    picture->setCornerRadius(cornerRadius());
    picture->setMasksToBounds(true);
    picture->setCompositingFilter(kTQDarkenCompositingFilter);
    picture->setDelegate(timelineView());
    return picture;
}

void TQTimelineClipLayer::update()
{
    // Puts off the cost of a title and pictures until the body has really been drawn; BodyDrawing
    // then calls back here. A call made earlier is simply lost, as that later one reads the clip
    // afresh.
    if (!hasBeenDrawn() || !myClip)
        return;
    const QString title = myClip->title();
    if (title != myTitleLayer->string()) {
        myTitleLayer->setString(title);
        // The full width of the uncut text, which placeTitle compares with the room in the body.
        // It has to be measured before that call.
        myTitleTextWidth = QFontMetricsF(myTitleLayer->font(), pointMetricsDevice()).horizontalAdvance(title);
        placeTitle();
    }
    const TQTimelineMediaType type = myClip->mediaType();
    // Both defaults are read at every update, so a change shows at the next one.
    const bool videoFrames = displaysVideoFrames(), audioGraphs = displaysAudioGraphs();
    const bool wanted = (type == kTQTimelineSoundMediaType && audioGraphs) || (type == kTQTimelineMovieMediaType && videoFrames);
    const TQMovieVisualizerFactory factory = wanted ? visualizerFactories().value(type) : TQMovieVisualizerFactory();
    TQTimelineView *view = timelineView();
    if (factory) {
        // A candidate is made at each update just to learn its kind. If the kind is the same it is
        // thrown away, and the picture already showing stays with what it has loaded.
        auto candidate = makePicture(factory);
        if (candidate && (!myVisualizerLayer || myVisualizerLayer->visualizerKind() != candidate->visualizerKind())) {
            dropVisualizer();
            myVisualizerLayer = candidate;
            addSublayer(myVisualizerLayer);
            myVisualizerLayer->setNeedsDisplay();
            setNeedsLayout();
        }
    } else {
        // Reached when the clip's kind has no picture or the user has switched it off, so a
        // changed default also takes away a picture that is already there.
        dropVisualizer();
    }
    // A movie's sound shows as a waveform too, in a band below its film strip.
    const TQMovieVisualizerFactory soundFactory =
        type == kTQTimelineMovieMediaType && audioGraphs ? visualizerFactories().value(kTQTimelineSoundMediaType) : TQMovieVisualizerFactory();
    if (soundFactory) {
        if (!mySoundLayer) {
            mySoundLayer = makePicture(soundFactory);
            if (mySoundLayer) {
                addSublayer(mySoundLayer);
                setNeedsLayout();
            }
        }
    } else {
        dropSoundVisualizer();
    }
    for (const auto &picture : {myVisualizerLayer, mySoundLayer}) {
        if (!picture)
            continue;
        if (view)
            picture->setSecondsPerPoint(view->secondsPerPoint());
        picture->setMovieURL(myClip->movieURL());
        picture->setMovieDuration(myClip->duration());
        picture->setStartTime(myClip->movieStartTime());
    }
    if (mySoundLayer)
        placePictures();   // the band shows only when the movie has sound
    // A sound band counts only when it has something to show. A silent movie with film strips
    // switched off therefore falls through to its poster and is not left blank.
    if (myVisualizerLayer || (mySoundLayer && mySoundLayer->hasPicture())) {
        if (myPosterImageLayer) {
            myPosterImageLayer->removeFromSuperlayer();
            myPosterImageLayer.reset();
        }
        return;
    }
    if (!myPosterImageLayer) {
        myPosterImageLayer = Layer::layer();
        myPosterImageLayer->setConstraints(insetConstraints());
        myPosterImageLayer->setCornerRadius(cornerRadius());
        myPosterImageLayer->setCompositingFilter(kTQDarkenCompositingFilter);
        myPosterImageLayer->setContentsGravity(ContentsGravity::ResizeAspectFill);
        myPosterImageLayer->setMasksToBounds(true);
        myPosterImageLayer->setDelegate(view);
        addSublayer(myPosterImageLayer);
        setNeedsLayout();
    }
    myPosterImageLayer->setContents(myClip->posterImage()); // unchanged pixels change nothing
}

void TQTimelineClipLayer::layoutSublayers()
{
    // The pictures and the title follow the body: they slide while it slides, and otherwise
    // jump with it (a zoom places the bodies at once; posters sliding behind them would be
    // scaled and cut to every size in between).
    const bool disabled = Transaction::disableActions();
    if (!hasRunningAnimations())
        Transaction::setDisableActions(true);
    TQTiledLayer::layoutSublayers();   // the pictures by their constraints
    // Has to follow the constraint pass, which gives the strip and the sound band the same full
    // area; this call then divides it.
    placePictures();
    placeTitle();
    // Puts back the value found at the start, not plain false, since the layout may run inside a
    // transaction that had already switched actions off.
    Transaction::setDisableActions(disabled);
}

void TQTimelineClipLayer::placePictures()
{
    if (!mySoundLayer)
        return;
    // The pictures' area, as their constraints make it.
    const Rect inner = bounds().insetBy(kTQClipPictureInset, kTQClipPictureInset);
    const bool sound = mySoundLayer->hasPicture() && inner.width() > 0 && inner.height() > 0;
    mySoundLayer->setHidden(!sound);
    // With no film strip beside it, the waveform keeps the whole area its constraints give it.
    if (!sound || !myVisualizerLayer)
        return;
    // A share of the height, but not less than the least height, nor more than there is. If the
    // share were a third and the least 12, an inner height of 60 would give a band of 20 and a
    // strip of 40, and a height of 24 would give 12 and 12.
    const double band = std::min(inner.height(), std::max(kTQClipSoundBandLeastHeight, inner.height() * kTQClipSoundBandFraction));
    // Low y is the bottom of the body, so the band starts at minY and the strip is stacked above
    // it.
    mySoundLayer->setFrame(Rect(inner.minX(), inner.minY(), inner.width(), band));
    if (inner.height() - band >= 1)
        myVisualizerLayer->setFrame(Rect(inner.minX(), inner.minY() + band, inner.width(), inner.height() - band));
}

// Hands `shown` back, so that a caller can make the title transparent and stop in one test.
bool TQTimelineClipLayer::showTitle(TextLayer &title, bool shown)
{
    // Made transparent, not hidden: a hidden layer loses its drawing, and a zoom that brings
    // the title back would draw its text and shadow again. No fade: it follows the zoom.
    const double opacity = shown ? kTQClipTitleOpacity : 0;
    if (title.opacity() != opacity) {
        const bool disabled = Transaction::disableActions();
        Transaction::setDisableActions(true);
        title.setOpacity(opacity);
        Transaction::setDisableActions(disabled);
    }
    return shown;
}

void TQTimelineClipLayer::placeTitle()
{
    const Rect b = bounds();
    const double room = b.width() - 2 * kTQClipTitleMargin;
    // As wide as its text (a long one cut in the middle), whatever the zoom: a title whose width
    // followed the body would be drawn again at every zoom step. A body too narrow for it shows none.
    const double w = std::min(kTQClipTitleWidth, std::ceil(myTitleTextWidth) + 1);
    // Cleared before the early return, so that a title that is not shown never counts as shifted.
    myTitleShifted = false;
    if (!showTitle(*myTitleLayer, room >= std::max(w, kTQClipTitleMinimumWidth) && myTitleTextWidth > 0))
        return;
    // While the body's start lies left of the visible part, the title keeps to its left edge,
    // until it reaches the body's end.
    double shift = 0;
    // The test above has made sure that room is at least w, which std::clamp needs, as its upper
    // bound may not lie below the lower. With the body starting at 100 and the visible part at 150
    // the shift is 50, or 30 if only 30 points are left beside the title.
    if (TQTimelineView *view = timelineView(); view && myTrackLayer)
        shift = std::clamp(view->visibleEdgeX() - frame().minX(), 0.0, room - w);
    // myTitleCover is the least shift, again held within the body. The flag below is true only
    // when the visible edge has pushed the title further than that.
    shift = std::max(shift, std::clamp(myTitleCover, 0.0, room - w));
    myTitleShifted = shift > myTitleCover;
    const Rect f(b.minX() + kTQClipTitleMargin + shift, b.minY() + kTQClipTitleMargin, w, kTQClipTitleHeight);
    if (f != myTitleLayer->frame())
        myTitleLayer->setFrame(f);
}

// The picture is emptied of its movie and cut off from the view before the reference goes, since
// something else may still hold it. Without a picture this does nothing, so it can be called at
// any time.
void TQTimelineClipLayer::dropVisualizer()
{
    if (!myVisualizerLayer)
        return;
    myVisualizerLayer->setMovieURL(QUrl());
    myVisualizerLayer->removeFromSuperlayer();
    myVisualizerLayer->setDelegate(nullptr);
    myVisualizerLayer.reset();
}

void TQTimelineClipLayer::dropSoundVisualizer()
{
    if (!mySoundLayer)
        return;
    mySoundLayer->setMovieURL(QUrl());
    mySoundLayer->removeFromSuperlayer();
    mySoundLayer->setDelegate(nullptr);
    mySoundLayer.reset();
    setNeedsLayout();   // the film strip takes the whole height again
}

void TQTimelineClipLayer::removeFromSuperlayer()
{
    // Comes first, while the layer still has its row: the editor is found through timelineView,
    // and could not be reached once that is gone.
    abortEditingTitle();
    dropVisualizer();
    dropSoundVisualizer();
    TQTiledLayer::removeFromSuperlayer();
}

std::vector<TQTimelineAttributeRef> TQTimelineClipLayer::attributes() const
{
    return myClip ? myClip->attributes() : std::vector<TQTimelineAttributeRef>();
}

// Renaming ------------------------------------------------------------------------------------

void TQTimelineClipLayer::startEditingTitle(TQTimelineView &view)
{
    FieldEditor *editor = FieldEditor::fieldEditorForWindow(&view);
    if (!editor || !view.rootLayer())
        return;
    // The title's rectangle goes up to the root layer first and from there into the view's
    // coordinates, which the editor is placed in.
    const Rect t = convertRectFromBase(myTitleLayer->convertRectToLayer(myTitleLayer->bounds(), view.rootLayer().get()));
    // Two points are added above and below the text, so a title at y 10 and 16 high gets an editor
    // at y 8 and 20 high. A short title is widened to give room for typing.
    const Rect frame(t.minX(), t.minY() - 2, std::max(t.width(), kTQClipRenameMinimumWidth), t.height() + 4);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(kTQClipRenameFontSize);
    editor->setFont(font);
    editor->setStyleSheet(QStringLiteral("background: white; color: black;"));
    // The text comes from the clip, as the title layer may be behind until the next update. This
    // layer is passed along to receive fieldEditorDidEndEditing.
    editor->beginEditing(view, frame, myClip ? myClip->title() : QString(),
                         std::static_pointer_cast<TQTimelineClipLayer>(shared_from_this()));
}

bool TQTimelineClipLayer::isEditingTitle() const
{
    TQTimelineView *view = timelineView();
    FieldEditor *editor = view ? FieldEditor::fieldEditorForWindow(view) : nullptr;
    return editor && editor->isEditingFor(this);
}

void TQTimelineClipLayer::abortEditingTitle()
{
    TQTimelineView *view = timelineView();
    FieldEditor *editor = view ? FieldEditor::fieldEditorForWindow(view) : nullptr;
    // The editor may be at work for another layer, whose editing must not be ended from here.
    if (editor && editor->isEditingFor(this))
        editor->abortEditing();
}

// The kind of ending is not looked at: each call writes the text to the clip. The title layer
// shows it at the next update().
void TQTimelineClipLayer::fieldEditorDidEndEditing(FieldEditor &editor, FieldEditorEnd)
{
    if (myClip)
        myClip->setTitle(editor.text());
}

// Trim zones ----------------------------------------------------------------------------------

Rect TQTimelineClipLayer::rectInView() const
{
    TQTimelineView *view = timelineView();
    // The empty rectangle makes trimZone 0, so a layer outside a view adds no tracking areas. Past
    // this test myTrackLayer is set, since the view is reached through it.
    if (!view || !view->rootLayer())
        return Rect(0, 0, 0, 0);
    myTrackLayer->layOutIfDeferred(); // a row far from view places its clips when asked
    return convertRectFromBase(convertRectToLayer(bounds(), view->rootLayer().get()));
}

double TQTimelineClipLayer::trimZone() const
{
    // A third of the width at most, so that the middle of a short clip stays free for dragging: 15
    // points give zones of no more than 5. Under 3 points the zone falls below 1 and becomes 0,
    // meaning no trimming.
    const double zone = std::min(rectInView().width() / 3, kTQClipTrimZone);
    return zone < 1 ? 0 : zone;
}

void TQTimelineClipLayer::updateTrackingAreas()
{
    TQTimelineView *view = timelineView();
    const double zone = trimZone();
    if (!view || zone <= 0 || isHidden())
        return;
    const Rect r = rectInView();
    const LayerPtr self = std::const_pointer_cast<Layer>(shared_from_this());
    // One area at each end, both owned by this layer, so that its cursorForPoint is asked when the
    // pointer is in them.
    view->addTrackingAreaForOwner(Rect(r.minX(), r.minY(), zone, r.height()), self);
    view->addTrackingAreaForOwner(Rect(r.maxX() - zone, r.minY(), zone, r.height()), self);
}

Qt::CursorShape TQTimelineClipLayer::cursorForPoint(Point point) const
{
    const Rect r = rectInView();
    const double zone = std::min(r.width() * 0.5, kTQClipTrimZone);
    if (Rect(r.minX(), r.minY(), zone, r.height()).containsPoint(point))
        return Qt::SizeHorCursor; // resize right
    if (Rect(r.maxX() - zone, r.minY(), zone, r.height()).containsPoint(point))
        return Qt::SizeHorCursor; // resize left
    return Qt::OpenHandCursor;
}

// Order -----------------------------------------------------------------------------------------

int TQTimelineClipLayer::compare(const Layer &other) const { return compareTimelineClipLayers(*this, other); }

Rect TQTimelineClipLayer::imageRect() const
{
    const Rect b = bounds();
    // A twentieth of the shorter side, at most 8. A body of 200 by 60 gets 3 above and below and 2
    // at the sides, which leaves 196 by 54.
    const double v = std::min(std::min(b.width(), b.height()) / 20, 8.0);
    const Rect r = b.insetBy(2, v).integral();
    return r.height() < 4 ? Rect(0, 0, 0, 0) : r;
}

// Earlier start first, then the shorter clip: one at 2 lasting 5 comes before one at 2 lasting 8.
// The times are compared exactly, because equality within a tolerance would not carry over from
// pair to pair and a sort needs that.
int compareTimelineClipsByTime(const TQTimelineClipProtocol &a, const TQTimelineClipProtocol &b)
{
    const double sa = a.startTime(), sb = b.startTime();
    if (sa != sb)
        return sa < sb ? -1 : 1;
    const double da = a.duration(), db = b.duration();
    if (da != db)
        return da < db ? -1 : 1;
    return 0;
}

int compareTimelineClipLayers(const Layer &a, const Layer &b)
{
    const auto *ca = dynamic_cast<const TQTimelineClipLayer *>(&a);
    const auto *cb = dynamic_cast<const TQTimelineClipLayer *>(&b);
    if (!ca || !cb)
        return ca ? 1 : 0; // a clip layer after an object that is not one
    const bool ta = dynamic_cast<const TQTimelineTransitionLayer *>(ca) != nullptr;
    const bool tb = dynamic_cast<const TQTimelineTransitionLayer *>(cb) != nullptr;
    // A transition sorts after an ordinary clip whatever their times, so the start times decide
    // only between layers of the same sort.
    if (ta != tb)
        return ta ? 1 : -1;
    // A layer whose clip has not been set has no times to compare, so the pair counts as equal.
    if (!ca->clip() || !cb->clip())
        return 0;
    return compareTimelineClipsByTime(*ca->clip(), *cb->clip());
}

// Transitions -------------------------------------------------------------------------------------

TQTimelineTransitionLayer::TQTimelineTransitionLayer()
{
    // These three replace or add to what the base constructor has just set for an ordinary body.
    setMasksToBounds(true);
    setBorderWidth(0);
    setCornerRadius(kTQTransitionCornerRadius);
}

// Needed beside the base's layer(), which would make an ordinary clip layer.
std::shared_ptr<TQTimelineTransitionLayer> TQTimelineTransitionLayer::layer()
{
    auto l = std::make_shared<TQTimelineTransitionLayer>();
    l->setIsSelected(false);
    return l;
}

void TQTimelineTransitionLayer::setIsSelected(bool selected)
{
    TQTimelineClipLayer::setIsSelected(selected);
    // The base has just set the background of an ordinary body, which would show behind the
    // transition's own gradient, so it is taken away after each call.
    setBackgroundColor(Qt::transparent);
}

void TQTimelineTransitionLayer::updateGradient()
{
    TQClipGradientState state = gradientState();
    state.temporary = false; // a transition being dragged in keeps its colours
    setGradient(std::make_shared<const QGradientStops>(transitionGradientStops(state)));
}

// A diamond through the middles of the four sides: bounds of 100 by 40 give the corners (50,0),
// (100,20), (50,40) and (0,20). hitTest uses it to decide what counts as a click.
QPainterPath TQTimelineTransitionLayer::bezierPath() const
{
    const Rect b = bounds();
    QPainterPath path;
    path.moveTo(b.midX(), b.minY());
    path.lineTo(b.maxX(), b.midY());
    path.lineTo(b.midX(), b.maxY());
    path.lineTo(b.minX(), b.midY());
    path.closeSubpath();
    return path;
}

void TQTimelineTransitionLayer::placeTitle()
{
    // At the top, in the middle: the titles of the clips it joins lie at their bottom left.
    const Rect b = bounds();
    const std::shared_ptr<TextLayer> &title = titleLayer();
    const double room = b.width() - 2 * kTQClipTitleMargin;
    const double w = std::min(kTQClipTitleWidth, std::ceil(titleTextWidth()) + 1);
    // The height must hold two titles with their margins, one above the other, so that this one at
    // the top stays clear of a clip's title at the bottom.
    if (!showTitle(*title, room >= std::max(w, kTQClipTitleMinimumWidth) && titleTextWidth() > 0
                               && b.height() >= 2 * (kTQClipTitleHeight + 2 * kTQClipTitleMargin)))
        return;
    const Rect f(b.minX() + (b.width() - w) / 2, b.maxY() - kTQClipTitleMargin - kTQClipTitleHeight, w, kTQClipTitleHeight);
    if (f != title->frame())
        title->setFrame(f);
}

Layer *TQTimelineTransitionLayer::hitTest(Point point)
{
    Layer *hit = TQTimelineClipLayer::hitTest(point);
    // A hit on a sublayer, or none at all, is passed on unchanged; the diamond matters only when
    // the body itself is hit.
    if (hit != this)
        return hit;
    // The point arrives in the superlayer's coordinates, while the path is in this layer's own. In
    // the corners outside the diamond the answer is null, which leaves the click to the clips the
    // transition overlaps.
    const Point local = convertPointFromLayer(point, superlayer());
    return bezierPath().contains(local.toQPointF()) ? hit : nullptr;
}

} // namespace tq
