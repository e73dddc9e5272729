/*
 * Puts a view with a floating-point frame and bounds on top of QWidget's whole-pixel geometry,
 * with y running up unless the view is flipped. Changes made through the view's setters run
 * through applyGeometry, which places the widget and its child views; changes made by Qt come back
 * through adoptWidgetGeometry, and myApplyingGeometry keeps the two from echoing. Qt's paint,
 * mouse, key and drag events are translated into the view's coordinates and handed to hooks such
 * as drawRect, mouseDown and draggingUpdated. A mouse event that the view's hitTest declines is
 * forwarded to the widget beneath. Drag state lives in myDragOperation and myRestingDrag from
 * enter to leave or drop.
 */
#include "Platform/Kit/View.h"

#include "Platform/Kit/ScrollView.h"

#include "Platform/Kit/DragSource.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace tq {

// The drag over the view between Qt's reports, for the periodic updates.
struct View::RestingDrag {
    // Guarded because the data can be destroyed while the timer waits; a null pointer is how
    // sendPeriodicDraggingUpdate learns that the drag is over.
    QPointer<QMimeData> data;
    Point location;
    unsigned sourceOperations = kDragOperationNone;
    QPointer<View> source;
    // Its active state doubles as the flag that a drag is resting here, see
    // isSendingPeriodicDraggingUpdates.
    QTimer timer;
};


// Lets a View, which is a QWidget, take part in key-value access as an Object. The overrides
// forward to the view, and the view's own methods come back through the base functions below to
// reach Object's implementation.
class View::KeyValues : public Object {
public:
    explicit KeyValues(View &view) : myView(view) {}
    QVariant valueForKey(const QString &key) const override { return myView.valueForKey(key); }
    void setValueForKey(const QVariant &value, const QString &key) override { myView.setValueForKey(value, key); }
    bool automaticallyNotifiesObserversForKey(const QString &key) const override
    {
        return myView.automaticallyNotifiesObserversForKey(key);
    }
    QStringList keyPathsForValuesAffectingKey(const QString &key) const override
    {
        return myView.keyPathsForValuesAffectingKey(key);
    }
    // The qualified Object:: call skips virtual dispatch. An unqualified call would land in the
    // override above, go to the view and return here without end.
    QVariant baseValueForKey(const QString &key) const { return Object::valueForKey(key); }
    void baseSetValueForKey(const QVariant &value, const QString &key) { Object::setValueForKey(value, key); }
    bool baseAutomaticallyNotifies(const QString &key) const { return Object::automaticallyNotifiesObserversForKey(key); }

private:
    // A plain reference is enough, since the view owns this object through myKeyValues.
    View &myView;
};

namespace {

// The rect a float rect covers once rounded to whole pixels (edges rounded, not size).
QRect roundedRect(const QRectF &r)
{
    // Rounding the edges keeps neighbours that share an edge free of gaps. Left 0.4 with width 1.2
    // has edges 0.4 and 1.6, which round to 0 and 2, so the width is 2; rounding the size itself
    // would give 1.
    const int x0 = qRound(r.left()), y0 = qRound(r.top());
    const int x1 = qRound(r.left() + r.width()), y1 = qRound(r.top() + r.height());
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

// Accepts the corners in either order, because converting between flipped and unflipped
// coordinates swaps top and bottom. (2, 8) and (5, 3) give origin (2, 3) and size 3 by 5.
Rect rectFromCorners(Point a, Point b)
{
    return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

} // namespace

View::View(QWidget *parent) : QWidget(parent) { init(Rect(0, 0, 0, 0)); }

View::View(const Rect &frame, QWidget *parent) : QWidget(parent) { init(frame); }

View::~View() = default;

// Runs inside the constructor, so the notifications sent by applyGeometry cannot reach a subclass
// override yet.
void View::init(const Rect &frame)
{
    setMouseTracking(true); // cursor rectangles and tracking areas need every movement
    myKeyValues = std::make_unique<KeyValues>(*this);
    myFrame = frame.standardized();
    // Bounds start at the size of the frame, which makes the scale 1.
    myBounds = Rect(0, 0, myFrame.size.width, myFrame.size.height);
    applyGeometry();
}

// Geometry -----------------------------------------------------------------------------------

void View::setFrame(const Rect &frame)
{
    // myFrame is kept in standardized form, so the new value is brought to that form before the
    // comparison.
    const Rect f = frame.standardized();
    if (f == myFrame)
        return;
    myFrame = f;
    // Bounds that were not set explicitly follow the frame and keep the scale: widening from 100
    // to 200 shows more. Explicit bounds of width 100 stay, and the same change doubles the
    // magnification.
    if (!myBoundsAreExplicit)
        myBounds.size = f.size;
    applyGeometry();
    // Told last, so the superview finds the widget and its children already placed.
    if (View *s = superview())
        s->subviewFrameDidChange(this);
    setNeedsDisplay();
}

void View::setFrameOrigin(Point origin) { setFrame(Rect(origin, myFrame.size)); }

void View::setFrameSize(Size size) { setFrame(Rect(myFrame.origin, size)); }

void View::setBounds(const Rect &bounds)
{
    // Set before the equality test, so that assigning the present bounds still pins them: later
    // frame changes then scale the contents instead of enlarging the bounds.
    myBoundsAreExplicit = true;
    const Rect b = bounds.standardized();
    if (b == myBounds)
        return;
    myBounds = b;
    applyGeometry();
    setNeedsDisplay();
}

void View::setBoundsOrigin(Point origin)
{
    // Moving the origin scrolls; it does not scale, so the bounds keep following the frame.
    if (origin == myBounds.origin)
        return;
    myBounds.origin = origin;
    applyGeometry();
    setNeedsDisplay();
}

// Goes through setBounds and therefore pins the bounds, unlike setBoundsOrigin.
void View::setBoundsSize(Size size) { setBounds(Rect(myBounds.origin, size)); }

double View::magnification() const
{
    // The horizontal scale only: a frame 200 wide over bounds 100 wide gives 2. Bounds without
    // width count as scale 1, which avoids a division by zero.
    return myBounds.size.width > 0 ? myFrame.size.width / myBounds.size.width : 1.0;
}

void View::setFlipped(bool flipped)
{
    if (flipped == myFlipped)
        return;
    myFlipped = flipped;
    // The flip changes where child frames fall inside this widget, so the children have to be
    // placed again.
    applyGeometry();
    setNeedsDisplay();
}

// A window may have a parent widget, but its coordinates do not nest in it, so it counts as having
// no superview. A parent that is not a View gives null as well.
View *View::superview() const { return isWindow() ? nullptr : qobject_cast<View *>(parentWidget()); }

void View::addSubview(View *view)
{
    // A view that is already a child is left as it is, neither placed again nor shown.
    if (view && view->parentWidget() != this) {
        view->setParent(this);
        view->applyGeometry();
        // Qt hides a widget when its parent changes, so it has to be shown again.
        view->show();
    }
}

void View::applyGeometry()
{
    // Placing the widget can send resize and move events at once, and these call
    // adoptWidgetGeometry. Without the flag the rounded pixel geometry could replace the exact
    // frame.
    myApplyingGeometry = true;
    if (isWindow()) {
        // A window takes only its size from the frame; the frame's origin does not move it.
        resize(roundedRect(QRectF(0, 0, myFrame.size.width, myFrame.size.height)).size());
    } else {
        const View *s = superview();
        // Under a superview the frame is in that view's bounds coordinates and must be scaled and
        // flipped into pixels; under a plain widget it is taken as pixels already.
        setGeometry(roundedRect(s ? s->convertRectToWidget(myFrame) : myFrame.toQRectF()));
    }
    myApplyingGeometry = false;
    // Child pixels depend on this view's scale, origin, flip and height. In an unflipped view 100
    // high, a child at y 10 with height 20 has its top at pixel 70; when the view grows to 150 the
    // top moves to 120, though the child's frame is unchanged.
    for (QObject *child : children())
        if (auto *v = qobject_cast<View *>(child); v && !v->isWindow())
            v->applyGeometry();
    // Sent after the children are placed, so geometryDidChange can rely on their positions.
    notifyGeometryChanged();
}

void View::adoptWidgetGeometry()
{
    // A layout or the scroll area placed the widget itself: its geometry becomes the frame.
    if (myApplyingGeometry)
        return;
    Rect f;
    if (isWindow()) {
        // Only the size is adopted for a window; the stored origin stays as it was set.
        f = Rect(myFrame.origin, Size(width(), height()));
    } else {
        const View *s = superview();
        const QRectF g(geometry());
        f = s ? s->convertRectFromWidget(g) : Rect::fromQRectF(g);
        // If the present frame already rounds to this geometry, it is kept. In a plain parent a
        // frame at x 10.4 sits at pixel 10, and adopting that would lose the 0.4.
        if (roundedRect(s ? s->convertRectToWidget(myFrame) : myFrame.toQRectF()) == geometry())
            return;
    }
    if (f == myFrame)
        return;
    myFrame = f;
    if (!myBoundsAreExplicit)
        myBounds.size = f.size;
    // Qt has already placed this widget, so only the children need placing; calling applyGeometry
    // on the view itself would set its geometry again.
    for (QObject *child : children())
        if (auto *v = qobject_cast<View *>(child); v && !v->isWindow())
            v->applyGeometry();
    notifyGeometryChanged();
    if (View *s = superview())
        s->subviewFrameDidChange(this);
}

void View::notifyGeometryChanged()
{
    // Comes before updateTrackingAreas, so areas are rebuilt from whatever geometryDidChange has
    // settled.
    geometryDidChange();
    updateTrackingAreas();
}

// Coordinates ------------------------------------------------------------------------------

QTransform View::boundsToWidgetTransform() const
{
    const double sx = myBounds.size.width > 0 ? myFrame.size.width / myBounds.size.width : 1.0;
    const double sy = myBounds.size.height > 0 ? myFrame.size.height / myBounds.size.height : 1.0;
    // Both systems run downwards here, so it is enough to scale and to shift the bounds origin to
    // the widget's top left.
    if (isFlipped())
        return QTransform(sx, 0, 0, sy, -myBounds.origin.x * sx, -myBounds.origin.y * sy);
    // Mirrors y about the widget's height. With height 100, scale 1 and bounds origin y 20, the
    // point y 20 maps to 100, the bottom edge, and y 50 maps to 70.
    return QTransform(sx, 0, 0, -sy, -myBounds.origin.x * sx, myFrame.size.height + myBounds.origin.y * sy);
}

QPointF View::convertPointToWidget(Point p) const { return boundsToWidgetTransform().map(p.toQPointF()); }

Point View::convertPointFromWidget(QPointF p) const
{
    // When a scale is zero the matrix has no inverse; Qt then returns the identity, and the point
    // comes back unchanged.
    return Point::fromQPointF(boundsToWidgetTransform().inverted().map(p));
}

QRectF View::convertRectToWidget(const Rect &r) const
{
    // Null and infinite rects are markers rather than areas, so they pass through without
    // arithmetic. The other rect conversions that take a Rect do the same.
    if (r.isNull() || r.isInfinite())
        return r.toQRectF();
    const Rect s = r.standardized();
    const QPointF a = convertPointToWidget(s.origin);
    // Two opposite corners suffice, since the transform scales, mirrors and shifts but does not
    // rotate.
    const QPointF b = convertPointToWidget(Point(s.maxX(), s.maxY()));
    return rectFromCorners(Point::fromQPointF(a), Point::fromQPointF(b)).toQRectF();
}

Rect View::convertRectFromWidget(const QRectF &r) const
{
    const Point a = convertPointFromWidget(r.topLeft());
    const Point b = convertPointFromWidget(r.topLeft() + QPointF(r.width(), r.height()));
    return rectFromCorners(a, b);
}

Point View::convertPointToSuperview(Point p) const
{
    const View *s = superview();
    const bool superFlipped = s ? s->isFlipped() : true; // plain widgets are y-down
    const double sx = magnification();
    const double sy = myBounds.size.height > 0 ? myFrame.size.height / myBounds.size.height : 1.0;
    const double u = (p.x - myBounds.origin.x) * sx;
    const double v = (p.y - myBounds.origin.y) * sy;
    // With equal orientation the offset carries over; with opposite orientation it is measured
    // from the far edge. An unflipped view at y 50 with height 100 in a flipped superview takes
    // its point y 10 to 50 + 100 - 10 = 140.
    return Point(myFrame.origin.x + u, myFrame.origin.y + (isFlipped() == superFlipped ? v : myFrame.size.height - v));
}

Point View::convertPointFromSuperview(Point p) const
{
    const View *s = superview();
    const bool superFlipped = s ? s->isFlipped() : true;
    const double sx = magnification();
    const double sy = myBounds.size.height > 0 ? myFrame.size.height / myBounds.size.height : 1.0;
    const double u = p.x - myFrame.origin.x;
    const double w = p.y - myFrame.origin.y;
    // Undoes the mirroring of convertPointToSuperview before the scale is divided out: 140 less
    // the frame's y 50 is 90, and 100 - 90 gives back 10.
    const double v = isFlipped() == superFlipped ? w : myFrame.size.height - w;
    return Point(myBounds.origin.x + u / sx, myBounds.origin.y + v / sy);
}

Rect View::convertRectToSuperview(const Rect &r) const
{
    if (r.isNull() || r.isInfinite())
        return r;
    const Rect s = r.standardized();
    return rectFromCorners(convertPointToSuperview(s.origin), convertPointToSuperview(Point(s.maxX(), s.maxY())));
}

Rect View::convertRectFromSuperview(const Rect &r) const
{
    if (r.isNull() || r.isInfinite())
        return r;
    const Rect s = r.standardized();
    return rectFromCorners(convertPointFromSuperview(s.origin), convertPointFromSuperview(Point(s.maxX(), s.maxY())));
}

// Window coordinates are widget pixels with y down, even where the window is itself an unflipped
// View.
QPointF View::convertPointToWindow(Point p) const { return mapTo(window(), convertPointToWidget(p)); }

Point View::convertPointFromWindow(QPointF p) const { return convertPointFromWidget(mapFrom(window(), p)); }

QPointF View::convertPointToScreen(Point p) const { return mapToGlobal(convertPointToWidget(p)); }

Point View::convertPointFromScreen(QPointF p) const { return convertPointFromWidget(mapFromGlobal(p)); }

bool View::isAncestor(const View *view) const
{
    // Starts at the superview, so a view is not its own ancestor.
    for (const View *v = superview(); v; v = v->superview())
        if (v == view)
            return true;
    return false;
}

Point View::toAncestor(Point p, const View *ancestor) const
{
    // The ancestor must be on the superview chain, otherwise the climb ends at the topmost view;
    // convertPoint checks this with isAncestor first.
    for (const View *v = this; v && v != ancestor; v = v->superview())
        p = v->convertPointToSuperview(p);
    return p;
}

Point View::convertPoint(Point p, const View *from) const
{
    if (from == this)
        return p;
    // A null view stands for window coordinates, as it does in convertPointToView.
    if (!from)
        return convertPointFromWindow(p.toQPointF());
    // Along a chain of superviews the exact frames are used, which avoids the rounding of widget
    // positions to whole pixels.
    if (from->isAncestor(this))
        return from->toAncestor(p, this);
    if (isAncestor(from)) {
        std::vector<const View *> chain;
        for (const View *v = this; v != from; v = v->superview())
            chain.push_back(v);
        // Going down, each step needs the point in its superview's coordinates, so the outermost
        // view comes first. For C inside B inside the source view, the chain holds C, B and is
        // applied as B, then C.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            p = (*it)->convertPointFromSuperview(p);
        return p;
    }
    // Unrelated views meet in their common window's pixels, and views in different windows meet on
    // the screen.
    if (from->window() == window())
        return convertPointFromWindow(from->convertPointToWindow(p));
    return convertPointFromScreen(from->convertPointToScreen(p));
}

Point View::convertPointToView(Point p, const View *to) const
{
    if (!to)
        return Point::fromQPointF(convertPointToWindow(p));
    return to->convertPoint(p, this);
}

Rect View::convertRect(const Rect &r, const View *from) const
{
    if (r.isNull() || r.isInfinite())
        return r;
    const Rect s = r.standardized();
    return rectFromCorners(convertPoint(s.origin, from), convertPoint(Point(s.maxX(), s.maxY()), from));
}

Rect View::convertRectToView(const Rect &r, const View *to) const
{
    if (r.isNull() || r.isInfinite())
        return r;
    const Rect s = r.standardized();
    // The result is rebuilt from both corners because any flip on the way may have swapped them.
    return rectFromCorners(convertPointToView(s.origin, to), convertPointToView(Point(s.maxX(), s.maxY()), to));
}

Point View::locationOfEvent(const MouseEvent &event) const { return convertPointFromWindow(event.windowPosition); }

// Display ----------------------------------------------------------------------------------

void View::setNeedsDisplay()
{
    // Remembered apart from Qt's own update region so that displayIfNeeded can tell whether
    // painting is due.
    myNeedsDisplay = true;
    scheduleDisplay(nullptr);
}

void View::scheduleDisplay(const QRect *widgetRect)
{
    if (widgetRect)
        update(*widgetRect);
    else
        update();
}

void View::setNeedsDisplayInRect(const Rect &rect)
{
    // An empty rect neither marks the view nor schedules anything.
    if (rect.isEmpty())
        return;
    myNeedsDisplay = true;
    // Grown outwards to whole pixels and then by one more on each side, so that edges drawn
    // slightly outside the rect are repainted too. A span from 10.3 to 20.6 becomes 10 to 21, then
    // 9 to 22.
    const QRect r = convertRectToWidget(rect).toAlignedRect().adjusted(-1, -1, 1, 1);
    scheduleDisplay(&r);
}

void View::display()
{
    if (isVisible()) {
        // Paints at once rather than through the event loop; paintEvent then calls viewWillDraw,
        // as the other branch does directly.
        repaint();
    } else {
        // Nothing to paint on, but what the view shows is brought up to date all the same.
        viewWillDraw();
        myNeedsDisplay = false;
    }
}

void View::displayIfNeeded()
{
    if (myNeedsDisplay)
        display();
}

void View::drawRect(QPainter &, const Rect &) {}

void View::paintView(QPainter &painter, const QRect &widgetDirty)
{
    // Cleared before drawRect, so a request for display made while drawing is kept.
    myNeedsDisplay = false;
    // drawRect works in bounds coordinates. In an unflipped view the y scale is negative, so text
    // and images come out mirrored unless the drawing code turns them back.
    painter.setTransform(boundsToWidgetTransform());
    drawRect(painter, convertRectFromWidget(QRectF(widgetDirty)));
}

void View::paintEvent(QPaintEvent *event)
{
    // Called before the painter opens on the widget. A display mark set in here is cleared by
    // paintView just below.
    viewWillDraw();
    QPainter painter(this);
    paintView(painter, event->rect());
}

// Scrolling --------------------------------------------------------------------------------

Rect View::visibleRect() const
{
    Rect r = myBounds;
    if (const View *s = superview()) {
        // Recursion clips the bounds by what each superview shows in turn.
        r = r.intersection(convertRectFromSuperview(s->visibleRect()));
    } else if (!isWindow()) {
        QRect clip = rect();
        // The topmost view has plain widgets around it, so it is clipped pixel by pixel against
        // its parents up to and including the window.
        for (const QWidget *w = this; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
            const QWidget *p = w->parentWidget();
            clip &= QRect(mapFrom(p, QPoint(0, 0)), p->size());
        }
        // With nothing left in view the answer is the null rect, rather than an empty rect at some
        // position.
        r = clip.isEmpty() ? Rect::null() : r.intersection(convertRectFromWidget(QRectF(clip)));
    }
    return r;
}

ClipView *View::enclosingClipView() const
{
    // Follows parentWidget instead of superview, so plain widgets in between do not break the
    // search.
    for (QWidget *w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (auto *clip = qobject_cast<ClipView *>(w))
            return clip;
    return nullptr;
}

ScrollView *View::enclosingScrollView() const
{
    ClipView *clip = enclosingClipView();
    return clip ? clip->scrollView() : nullptr;
}

bool View::scrollRectToVisible(const Rect &rect)
{
    ClipView *clip = enclosingClipView();
    if (!clip || rect.isNull() || rect.isInfinite())
        return false;
    // The clip view's bounds are the visible part of the document, so both spans are compared in
    // its coordinates.
    const Rect r = convertRectToView(rect, clip);
    const Rect b = clip->bounds();
    // Per axis: move as little as possible. A rect at least as large as the clip fills it wherever
    // the visible span lies inside the rect, so that axis stays put (a time strip as high as the
    // timeline scrolls it sideways only).
    auto axis = [](double rMin, double rMax, double bMin, double bLen) {
        // The test guarantees rMin <= rMax - bLen, which std::clamp requires. A rect from 0 to
        // 1000 with 100 to 300 visible leaves the origin at 100.
        if (rMax - rMin >= bLen)
            return std::clamp(bMin, rMin, rMax - bLen);
        // With 100 to 300 visible, a rect from 50 to 80 scrolls to 50.
        if (rMin < bMin)
            return rMin;
        // With 100 to 300 visible, a rect from 350 to 400 scrolls to 400 - 200 = 200, which puts
        // its end at the far edge.
        if (rMax > bMin + bLen)
            return rMax - bLen;
        return bMin;
    };
    const Point origin(axis(r.minX(), r.maxX(), b.minX(), b.width()), axis(r.minY(), r.maxY(), b.minY(), b.height()));
    return clip->scrollToPoint(origin);
}

bool View::autoscroll(const MouseEvent &event)
{
    ClipView *clip = enclosingClipView();
    if (!clip)
        return false;
    const Point p = clip->locationOfEvent(event);
    const Rect b = clip->bounds();
    // The signed distance by which the pointer lies outside the visible span, or 0 inside it. With
    // 0 to 200 visible, a pointer at 215 asks for a scroll of 15, so pulling farther out scrolls
    // faster.
    const double dx = p.x < b.minX() ? p.x - b.minX() : (p.x > b.maxX() ? p.x - b.maxX() : 0.0);
    const double dy = p.y < b.minY() ? p.y - b.minY() : (p.y > b.maxY() ? p.y - b.maxY() : 0.0);
    if (dx == 0 && dy == 0)
        return false;
    return clip->scrollToPoint(Point(b.origin.x + dx, b.origin.y + dy));
}

// Cursors and tracking areas ------------------------------------------------------------

void View::addCursorRect(const Rect &rect, const QCursor &cursor)
{
    if (!rect.isEmpty())
        myCursorRects.emplace_back(rect, cursor);
}

void View::discardCursorRects() { myCursorRects.clear(); }

// Only marks the rectangles; updateHover rebuilds them at the next mouse movement.
void View::invalidateCursorRects() { myCursorRectsValid = false; }

int View::addTrackingArea(const Rect &rect, unsigned options)
{
    const int id = myNextTrackingAreaId++;
    myTrackingAreas.push_back({id, rect, options});
    return id;
}

void View::removeTrackingArea(int id)
{
    std::erase_if(myTrackingAreas, [id](const TrackingArea &a) { return a.id == id; });
    // Forgets the area as entered too; no mouseExited is sent for a removed area.
    std::erase(myAreasInside, id);
}

void View::removeTrackingAreas(const QSet<int> &ids)
{
    if (ids.isEmpty())
        return;
    std::erase_if(myTrackingAreas, [&ids](const TrackingArea &a) { return ids.contains(a.id); });
    std::erase_if(myAreasInside, [&ids](int id) { return ids.contains(id); });
}

void View::updateHover(const MouseEvent &event, bool leaving)
{
    const Point p = locationOfEvent(event);
    if (!leaving) {
        // Rebuilt on demand: the list is emptied first, since resetCursorRects is expected to add
        // the full set again through addCursorRect.
        if (!myCursorRectsValid) {
            discardCursorRects();
            resetCursorRects();
            myCursorRectsValid = true;
        }
        // Rectangles added later lie on top.
        auto hit = std::find_if(myCursorRects.rbegin(), myCursorRects.rend(),
                                [&](const auto &entry) { return entry.first.containsPoint(p); });
        if (hit != myCursorRects.rend())
            setCursor(hit->second);
        else if (testAttribute(Qt::WA_SetCursor))
            unsetCursor();
    }
    const std::vector<TrackingArea> areas = myTrackingAreas; // handlers may add or remove areas
    for (const TrackingArea &area : areas) {
        // On leaving, no area counts as inside, wherever the cursor position now reads.
        const bool inside = !leaving && area.rect.containsPoint(p);
        const bool wasInside = std::find(myAreasInside.begin(), myAreasInside.end(), area.id) != myAreasInside.end();
        if (inside && !wasInside) {
            // Recorded before the handlers run, so a handler that removes the area also clears
            // this entry.
            myAreasInside.push_back(area.id);
            if (area.options & kTrackingEnteredAndExited)
                mouseEntered(area, event);
            if (area.options & kTrackingCursorUpdate)
                cursorUpdate(area, event);
        } else if (!inside && wasInside) {
            std::erase(myAreasInside, area.id);
            if (area.options & kTrackingEnteredAndExited)
                mouseExited(area, event);
        } else if (inside && (area.options & kTrackingMouseMoved)) {
            mouseMovedInTrackingArea(area, event);
        }
    }
}

// Key-value face ---------------------------------------------------------------------------

Object &View::keyValueObject() { return *myKeyValues; }

QVariant View::valueForKey(const QString &key) const
{
    return myKeyValues->baseValueForKey(key);
}

void View::setValueForKey(const QVariant &value, const QString &key)
{
    myKeyValues->baseSetValueForKey(value, key);
}

bool View::automaticallyNotifiesObserversForKey(const QString &key) const
{
    return myKeyValues->baseAutomaticallyNotifies(key);
}

QStringList View::keyPathsForValuesAffectingKey(const QString &) const { return {}; }

// Events -----------------------------------------------------------------------------------

bool View::keyDown(const KeyEvent &event)
{
    const QString command = commandForKeyEvent(event);
    // False when the key maps to no command or the command is not carried out; handleKeyEvent then
    // leaves the event to the parent widget.
    return !command.isEmpty() && doCommandBySelector(command);
}

bool View::event(QEvent *event)
{
    switch (event->type()) {
    // A new parent may have another orientation or scale, so the same frame can mean different
    // pixels.
    case QEvent::ParentChange: applyGeometry(); break;
    // Qt polishes a widget before it is first shown, when construction is complete and a
    // subclass's acceptsFirstResponder counts. A focus policy chosen earlier is kept.
    case QEvent::Polish:
        if (acceptsFirstResponder() && focusPolicy() == Qt::NoFocus)
            setFocusPolicy(Qt::StrongFocus);
        break;
    default: break;
    }
    return QWidget::event(event);
}

View *View::hitTest(Point pointInSuperview)
{
    if (isHidden())
        return nullptr;
    // The point comes in the superview's coordinates; a window has none, so it takes the point as
    // its own.
    const Point p = isWindow() ? pointInSuperview : convertPointFromSuperview(pointInSuperview);
    const QObjectList kids = children();
    // Later children lie on top in Qt's stacking order, so they are asked first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (auto *sub = qobject_cast<View *>(*it); sub && !sub->isWindow())
            if (View *hit = sub->hitTest(p))
                return hit;
    if (isWindow())
        return bounds().containsPoint(p) ? this : nullptr;
    return frame().containsPoint(pointInSuperview) ? this : nullptr;
}

void View::setAlphaValue(double alpha)
{
    myAlpha = std::clamp(alpha, 0.0, 1.0);
    if (myAlpha >= 1) {
        // At full opacity the effect is dropped, because Qt would otherwise keep drawing the view
        // through it. An effect of another type is left alone here.
        if (qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect()))
            setGraphicsEffect(nullptr);
        return;
    }
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        // The widget takes ownership of the effect and deletes the one it had before, of whatever
        // type.
        setGraphicsEffect(effect);
    }
    effect->setOpacity(myAlpha);
}

QWidget *View::widgetToPassEventTo(QPointF widgetPosition)
{
    if (isWindow())
        return nullptr;
    const Point p = convertPointToSuperview(convertPointFromWidget(widgetPosition));
    // Null tells the caller that this view keeps the event: hitTest found the view itself or one
    // of its children.
    if (hitTest(p))
        return nullptr;
    // What Qt would pick if this view were not there.
    QWidget *top = window();
    const bool wasTransparent = testAttribute(Qt::WA_TransparentForMouseEvents);
    // childAt skips widgets that are transparent for mouse events, so the attribute is set just
    // for this lookup and then put back to its former value.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QWidget *beneath = top->childAt(mapTo(top, widgetPosition.toPoint()));
    setAttribute(Qt::WA_TransparentForMouseEvents, wasTransparent);
    return beneath ? beneath : top;
}

void View::passMouseEvent(QMouseEvent *event, QWidget *to)
{
    // The target has its own origin, so the local position is worked out afresh from the global
    // one.
    const QPointF local = to->mapFromGlobal(event->globalPosition());
    QMouseEvent passed(event->type(), local, event->scenePosition(), event->globalPosition(), event->button(), event->buttons(),
                       event->modifiers(), event->pointingDevice());
    // This view stays out of the way while the event travels on: a view beneath that passes
    // it on too (two curves whose frames overlap) finds what lies under both, instead of
    // handing it back here until the stack runs out.
    QPointer<View> self(this);
    const bool wasTransparent = testAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    QApplication::sendEvent(to, &passed);
    if (self)
        setAttribute(Qt::WA_TransparentForMouseEvents, wasTransparent);
    // Carries the target's answer back, so Qt treats the original event as the target did.
    event->setAccepted(passed.isAccepted());
}

void View::mousePressEvent(QMouseEvent *event)
{
    if (QWidget *beneath = widgetToPassEventTo(event->position()); beneath && beneath != this) {
        // Qt sends the following moves and releases to this view, since it received the press.
        // Remembering the target lets them follow the press even when the pointer has moved
        // elsewhere.
        myPassedPressTarget = beneath;
        passMouseEvent(event, beneath);
        return;
    }
    myPassedPressTarget = nullptr;
    // Focus is taken before mouseDown, so the handler already runs with the keyboard here.
    if (acceptsFirstResponder())
        setFocus(Qt::MouseFocusReason);
    const MouseEvent e = MouseEvent::fromQt(*event, *this);
    if (e.button == Qt::LeftButton)
        mouseDown(e);
    else if (e.button == Qt::RightButton)
        rightMouseDown(e);
    event->accept();
}

// Qt delivers the second press of a double click as this event instead of a press; without the
// forwarding, mouseDown would miss it.
void View::mouseDoubleClickEvent(QMouseEvent *event) { mousePressEvent(event); }

void View::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() != Qt::NoButton && myPassedPressTarget) {
        passMouseEvent(event, myPassedPressTarget);
        return;
    }
    // With no button held there is no remembered target, so each move decides anew what lies
    // beneath.
    if (event->buttons() == Qt::NoButton) {
        if (QWidget *beneath = widgetToPassEventTo(event->position()); beneath && beneath != this) {
            passMouseEvent(event, beneath);
            // Qt shows the cursor of the widget under the pointer, which is still this one, so the
            // cursor beneath is copied.
            setCursor(beneath->cursor());
            return;
        }
    }
    const MouseEvent e = MouseEvent::fromQt(*event, *this);
    // The left button wins when both are held. Hover is updated only with no button down, so
    // tracking areas are neither entered nor left during a drag.
    if (e.buttons & Qt::LeftButton) {
        mouseDragged(e);
    } else if (e.buttons & Qt::RightButton) {
        rightMouseDragged(e);
    } else if (e.buttons == Qt::NoButton) {
        updateHover(e, false);
        mouseMoved(e);
    }
    event->accept();
}

void View::mouseReleaseEvent(QMouseEvent *event)
{
    if (QPointer<QWidget> passed = myPassedPressTarget) {
        // The target is kept until the last button is up, so with two buttons held the first
        // release does not cut off the rest of the sequence.
        if (event->buttons() == Qt::NoButton)
            myPassedPressTarget = nullptr;
        // If the target has been destroyed in the meantime, the release is handled as this view's
        // own.
        if (passed) {
            passMouseEvent(event, passed);
            return;
        }
    }
    const MouseEvent e = MouseEvent::fromQt(*event, *this);
    if (e.button == Qt::LeftButton)
        mouseUp(e);
    else if (e.button == Qt::RightButton)
        rightMouseUp(e);
    event->accept();
}

void View::leaveEvent(QEvent *event)
{
    // A leave event carries no position, so one is built from the cursor; updateHover reads
    // windowPosition through locationOfEvent.
    MouseEvent e;
    e.type = MouseEvent::Type::Exited;
    e.globalPosition = QCursor::pos();
    e.windowPosition = window()->mapFromGlobal(e.globalPosition);
    updateHover(e, true);
    QWidget::leaveEvent(event);
}

namespace {
bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}
} // namespace

void View::handleKeyEvent(QKeyEvent *event)
{
    const KeyEvent e = KeyEvent::fromQt(*event);
    bool handled = true;
    // Both press and release of a modifier end in flagsChanged and count as handled, so they do
    // not travel on to the parent.
    if (isModifierKey(event->key()))
        flagsChanged(e);
    else
        handled = e.type == KeyEvent::Type::KeyDown ? keyDown(e) : keyUp(e);
    event->setAccepted(handled); // an ignored key goes on to the parent widget
}

void View::keyPressEvent(QKeyEvent *event) { handleKeyEvent(event); }

void View::keyReleaseEvent(QKeyEvent *event) { handleKeyEvent(event); }

void View::resizeEvent(QResizeEvent *event)
{
    adoptWidgetGeometry();
    QWidget::resizeEvent(event);
}

void View::moveEvent(QMoveEvent *event)
{
    adoptWidgetGeometry();
    QWidget::moveEvent(event);
}

// Drops ----------------------------------------------------------------------------------------

unsigned dragOperationsFromDropActions(Qt::DropActions actions)
{
    // Copy and move each bring the generic operation with them, but link does not: copy and move
    // together give copy, move and generic, while link alone gives just link.
    unsigned operations = kDragOperationNone;
    if (actions & Qt::CopyAction)
        operations |= kDragOperationCopy | kDragOperationGeneric;
    if (actions & Qt::MoveAction)
        operations |= kDragOperationMove | kDragOperationGeneric;
    if (actions & Qt::LinkAction)
        operations |= kDragOperationLink;
    return operations;
}

Qt::DropAction dropActionForDragOperation(unsigned operation)
{
    // The order of the tests is the order of preference when several bits are set: move with link
    // gives move. A generic operation on its own becomes a copy.
    if (operation & kDragOperationCopy)
        return Qt::CopyAction;
    if (operation & kDragOperationMove)
        return Qt::MoveAction;
    if (operation & kDragOperationLink)
        return Qt::LinkAction;
    if (operation & kDragOperationGeneric)
        return Qt::CopyAction;
    return Qt::IgnoreAction;
}

namespace {

bool offersRegisteredType(const QMimeData *data, const QStringList &types)
{
    if (!data)
        return false;
    for (const QString &type : types) {
        const QString mime = mimeTypeForPasteboardType(type);
        // A type without a MIME equivalent is skipped and does not match.
        if (!mime.isEmpty() && data->hasFormat(mime))
            return true;
    }
    return false;
}

// Takes the offered operation when the source allows it; a generic answer takes what the
// source allows.
// Answers the event with the operation the source allows; returns that operation (none when
// it allows none of what the destination offers).
unsigned answerDrag(QDropEvent *event, unsigned operation)
{
    const unsigned allowed = dragOperationsFromDropActions(event->possibleActions());
    // For a source that allows only a move, allowed is move and generic; a generic answer then
    // takes the move, while an answer of copy leaves nothing and the event is ignored.
    const unsigned taken = operation == kDragOperationGeneric ? (allowed & (kDragOperationCopy | kDragOperationMove | kDragOperationLink)) : (operation & allowed);
    const Qt::DropAction action = dropActionForDragOperation(taken ? taken : kDragOperationNone);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return kDragOperationNone;
    }
    event->setDropAction(action);
    event->accept();
    return operation;
}

} // namespace

namespace {

// A drag from a view of this process offers the source's local operations.
DraggingInfo draggingInfoForEvent(const QDropEvent &event, const View &destination)
{
    View *source = qobject_cast<View *>(event.source());
    // The event may not name a View as its source; the drag is still recognised as a local one
    // when it carries the very data object of the active drag.
    if (!source && event.mimeData() && event.mimeData() == activeDragMimeData())
        source = activeDragSourceView();
    const unsigned mask = source && source == activeDragSourceView() ? activeDragLocalOperationMask()
                                                                     : dragOperationsFromDropActions(event.possibleActions());
    // The location is converted into this view's bounds coordinates, the ones the dragging hooks
    // work in.
    return DraggingInfo(event.mimeData(), destination.convertPointFromWidget(event.position()), mask, source,
                        modifierFlagsFromQt(event.modifiers()));
}

} // namespace

void View::registerForDraggedTypes(const QStringList &types)
{
    // Registration adds to the earlier types and skips duplicates; unregisterDraggedTypes is what
    // clears the list.
    for (const QString &type : types)
        if (!myDraggedTypes.contains(type))
            myDraggedTypes.append(type);
    setAcceptDrops(!myDraggedTypes.isEmpty());
}

void View::unregisterDraggedTypes()
{
    myDraggedTypes.clear();
    setAcceptDrops(false);
}

void View::beginRestingDrag(const QDropEvent &event, const DraggingInfo &info)
{
    // Created on the first drag and reused afterwards, so the timer is connected once and each
    // timeout sends a single update.
    if (!myRestingDrag) {
        myRestingDrag = std::make_unique<RestingDrag>();
        myRestingDrag->timer.setInterval(kDraggingUpdateIntervalMilliseconds);
        connect(&myRestingDrag->timer, &QTimer::timeout, this, [this] { sendPeriodicDraggingUpdate(); });
    }
    myRestingDrag->data = const_cast<QMimeData *>(event.mimeData());
    myRestingDrag->location = info.draggingLocation();
    myRestingDrag->sourceOperations = info.draggingSourceOperationMask();
    myRestingDrag->source = info.draggingSource();
    myRestingDrag->timer.start(); // restarts: the interval counts from the last report
}

void View::endRestingDrag()
{
    // Only the timer stops; the stored values stay until the next drag overwrites them.
    if (myRestingDrag)
        myRestingDrag->timer.stop();
}

bool View::isSendingPeriodicDraggingUpdates() const { return myRestingDrag && myRestingDrag->timer.isActive(); }

void View::sendPeriodicDraggingUpdate()
{
    // Covers a call made while no drag rests here, when there may be no stored drag to read.
    if (!isSendingPeriodicDraggingUpdates())
        return;
    if (!myRestingDrag->data) { // the source ended the drag without telling us
        endRestingDrag();
        return;
    }
    // Location and source are those of the last report, but the modifier keys are read now, so
    // pressing one while the pointer rests can change the answer.
    const DraggingInfo info(myRestingDrag->data, myRestingDrag->location, myRestingDrag->sourceOperations,
                            myRestingDrag->source, modifierFlagsFromQt(QGuiApplication::keyboardModifiers()));
    // Qt keeps the answer of its last report; the drop takes this one.
    myDragOperation = draggingUpdated(info);
}

void View::dragEnterEvent(QDragEnterEvent *event)
{
    // Cleared first, so a refused enter leaves no answer from an earlier drag behind.
    myDragOperation = kDragOperationNone;
    if (!offersRegisteredType(event->mimeData(), myDraggedTypes)) {
        event->ignore();
        return;
    }
    const DraggingInfo info = draggingInfoForEvent(*event, *this);
    // Only what the source allows is kept for the drop.
    myDragOperation = answerDrag(event, draggingEntered(info));
    // Qt sends no moves to a widget that ignored the enter; a destination that refuses the
    // drag where it enters must still hear where it goes (its answer may change with the
    // place, as a graph takes a filter only below a box), so the enter is taken and the drop
    // action alone says no.
    if (!event->isAccepted()) {
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }
    // Also started when the destination refused, so that it is asked again while the pointer
    // rests.
    beginRestingDrag(*event, info);
}

void View::dragMoveEvent(QDragMoveEvent *event)
{
    if (!offersRegisteredType(event->mimeData(), myDraggedTypes)) {
        event->ignore();
        return;
    }
    const DraggingInfo info = draggingInfoForEvent(*event, *this);
    myDragOperation = answerDrag(event, draggingUpdated(info));
    beginRestingDrag(*event, info);
}

void View::dragLeaveEvent(QDragLeaveEvent *event)
{
    // Stopped before draggingExited, so that no periodic update follows the exit.
    endRestingDrag();
    myDragOperation = kDragOperationNone;
    draggingExited();
    event->accept();
}

void View::dropEvent(QDropEvent *event)
{
    endRestingDrag();
    if (!offersRegisteredType(event->mimeData(), myDraggedTypes)) {
        event->ignore();
        return;
    }
    const DraggingInfo info = draggingInfoForEvent(*event, *this);
    // A drop delivered without its enter (as tests and some sources do) is asked first.
    const unsigned asked = myDragOperation != kDragOperationNone ? myDragOperation : draggingEntered(info);
    // Cleared before the drop hooks run, so the next drag starts without an old answer.
    myDragOperation = kDragOperationNone;
    // Only an operation the source allows is performed.
    const unsigned operation = answerDrag(event, asked);
    // The tests run in order and stop at the first refusal, so performDragOperation needs a
    // successful prepare and concludeDragOperation a successful perform. answerDrag may have
    // accepted the event already, which is why it is ignored again here.
    if (operation == kDragOperationNone || !prepareForDragOperation(info) || !performDragOperation(info)) {
        event->ignore();
        return;
    }
    concludeDragOperation(info);
    makeWindowKeyAfterDrop();
}

void View::makeWindowKeyAfterDrop()
{
    // What was dropped is the user's work here now: the keyboard (undo, save) comes to this
    // window rather than staying with the panel the drag came from. Once the drag has ended,
    // which also gives the source its last events.
    QPointer<QWidget> target = window();
    QMetaObject::invokeMethod(qApp, [target] {
        // A hidden window is not brought forward, and one that is already active needs nothing.
        if (!target || !target->isVisible() || QApplication::activeWindow() == target)
            return;
        target->raise();
        target->activateWindow();
    }, Qt::QueuedConnection);
}

} // namespace tq
