#pragma once
// The kit's view: a QWidget that also carries a float frame (in its superview's coordinates)
// and float bounds (its own coordinates). The float values are the truth; the widget's integer
// geometry follows them, rounded. Bounds follow the frame's size until they are set
// explicitly; from then on a frame change keeps them, and the ratio of frame to bounds is the
// view's magnification (how the canvas zooms).
//
// Coordinates inside a kit view are y-up unless the view says it is flipped. Outside kit
// views (plain widgets, the window, the screen) they are Qt's: y-down, in points. A frame in
// a plain widget is therefore given with its top-left corner as origin, as in a flipped
// superview. Events arrive in window coordinates; locationOfEvent() is the one conversion into
// the view's own. Painting goes through drawRect() with a painter already mapped (and flipped
// once) into bounds coordinates. A top-level view takes its size from its frame; where the
// window stands on the screen is the window's own business.
//
// Display: setNeedsDisplay() schedules a paint, display() paints now, displayIfNeeded() paints
// only when something was marked; viewWillDraw() runs before every paint, so that a view can
// compose what it shows first.
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Object.h"
#include "Platform/Kit/DragDestination.h"
#include "Platform/Kit/Events.h"

#include <QCursor>
#include <QList>
#include <QSet>
#include <QPointer>
#include <QTransform>
#include <QWidget>
#include <memory>
#include <vector>

class QPainter;

namespace tq {

class ClipView;
class ScrollView;

enum TrackingAreaOption : unsigned {
    kTrackingEnteredAndExited = 1u << 0,
    kTrackingMouseMoved = 1u << 1,
    kTrackingCursorUpdate = 1u << 2,
};

// A rectangle of a view (in its bounds coordinates) that reports the pointer entering,
// leaving, moving inside it and asking for its cursor.
struct TrackingArea {
    int id = 0;
    Rect rect;
    unsigned options = 0;
};

class View : public QWidget {
    Q_OBJECT
public:
    explicit View(QWidget *parent = nullptr);
    explicit View(const Rect &frame, QWidget *parent = nullptr);
    ~View() override;

    // Geometry ---------------------------------------------------------------------------------
    Rect frame() const { return myFrame; }
    // Every frame change comes here (setFrameOrigin and setFrameSize too), so that a view that
    // checks or follows its frame overrides this one.
    virtual void setFrame(const Rect &frame);
    void setFrameOrigin(Point origin);
    void setFrameSize(Size size);
    Rect bounds() const { return myBounds; }
    void setBounds(const Rect &bounds);
    void setBoundsOrigin(Point origin);
    void setBoundsSize(Size size);
    bool hasExplicitBounds() const { return myBoundsAreExplicit; }
    // Frame width / bounds width; 1 when the bounds have no width.
    double magnification() const;
    virtual bool isFlipped() const { return myFlipped; }
    void setFlipped(bool flipped);
    // The parent widget when it is a kit view.
    View *superview() const;
    // Makes `view` a child of this one, placed by its frame.
    void addSubview(View *view);

    // Coordinates ------------------------------------------------------------------------------
    // Own (bounds) coordinates against the widget's own Qt coordinates.
    QPointF convertPointToWidget(Point p) const;
    Point convertPointFromWidget(QPointF p) const;
    QRectF convertRectToWidget(const Rect &r) const;
    Rect convertRectFromWidget(const QRectF &r) const;
    // The transform from bounds to widget coordinates (what drawRect's painter has).
    QTransform boundsToWidgetTransform() const;
    // Against the superview's coordinates (its bounds for a kit view, Qt's for a plain widget).
    Point convertPointToSuperview(Point p) const;
    Point convertPointFromSuperview(Point p) const;
    Rect convertRectToSuperview(const Rect &r) const;
    Rect convertRectFromSuperview(const Rect &r) const;
    // Window coordinates are the top-level widget's Qt coordinates; screen ones Qt's global.
    QPointF convertPointToWindow(Point p) const;
    Point convertPointFromWindow(QPointF p) const;
    QPointF convertPointToScreen(Point p) const;
    Point convertPointFromScreen(QPointF p) const;
    // Between views; a null view means the window. Exact (float) along the superview chain.
    Point convertPoint(Point p, const View *from) const;
    Point convertPointToView(Point p, const View *to) const;
    Rect convertRect(const Rect &r, const View *from) const;
    Rect convertRectToView(const Rect &r, const View *to) const;
    // An event's location in bounds coordinates.
    Point locationOfEvent(const MouseEvent &event) const;

    // Display ----------------------------------------------------------------------------------
    void setNeedsDisplay();
    void setNeedsDisplayInRect(const Rect &rect);
    bool needsDisplay() const { return myNeedsDisplay; }
    // Paints at once (viewWillDraw, then drawRect).
    virtual void display();
    void displayIfNeeded();
    // Runs before every paint of the view.
    virtual void viewWillDraw() {}
    // Paints `dirty` (bounds coordinates); the painter is mapped into bounds coordinates.
    virtual void drawRect(QPainter &painter, const Rect &dirty);

    // Scrolling --------------------------------------------------------------------------------
    // The part of the bounds that the enclosing views leave visible.
    Rect visibleRect() const;
    // Scrolls the enclosing clip view as little as possible so that `rect` shows; answers
    // whether it scrolled.
    bool scrollRectToVisible(const Rect &rect);
    // During a drag: scrolls the enclosing clip view towards an event outside it.
    bool autoscroll(const MouseEvent &event);
    ClipView *enclosingClipView() const;
    // Sent to a scroll view's document view when its clip view changed size (from `oldSize`),
    // before the clip view corrects its scroll position; the document may resize and scroll.
    virtual void resizeWithOldSuperviewSize(Size oldSize) { Q_UNUSED(oldSize); }

    ScrollView *enclosingScrollView() const;

    // Cursors and tracking areas ------------------------------------------------------------
    // Called when the cursor rectangles are needed again; add them with addCursorRect().
    virtual void resetCursorRects() {}
    void addCursorRect(const Rect &rect, const QCursor &cursor);
    void discardCursorRects();
    // The rectangles are rebuilt (resetCursorRects) at the next pointer movement.
    void invalidateCursorRects();
    int addTrackingArea(const Rect &rect, unsigned options);
    void removeTrackingArea(int id);
    // Many at once, in one pass over the areas.
    void removeTrackingAreas(const QSet<int> &ids);
    const std::vector<TrackingArea> &trackingAreas() const { return myTrackingAreas; }
    // Called when the geometry changed, so that areas tied to it can be replaced.
    virtual void updateTrackingAreas() {}

    // Hit testing and alpha -------------------------------------------------------------------
    // The view that takes a press at `point` (in the superview's coordinates): the topmost
    // visible subview that answers one, else this view when its frame holds the point, else
    // none. A press, its drag and the cursor over a view that answers none go to whatever lies
    // beneath it in the window: Qt alone gives them to the topmost widget.
    virtual View *hitTest(Point pointInSuperview);
    // 0 to 1, covering the subviews; an opacity effect is set only while it is below 1.
    double alphaValue() const { return myAlpha; }
    void setAlphaValue(double alpha);

    // Drops ------------------------------------------------------------------------------------
    // The pasteboard types the view takes; a drag offering none of them is not shown to it.
    void registerForDraggedTypes(const QStringList &types);
    void unregisterDraggedTypes();
    QStringList registeredDraggedTypes() const { return myDraggedTypes; }
    // The operation offered while the drag is over the view (kDragOperationNone refuses it).
    virtual unsigned draggingEntered(const DraggingInfo &) { return kDragOperationNone; }
    // Moves over the view; the answer of draggingEntered holds unless a view says otherwise.
    virtual unsigned draggingUpdated(const DraggingInfo &) { return myDragOperation; }
    virtual void draggingExited() {}
    // The drop: asked first whether to go on (false refuses it), then performed (true when
    // something was done with it), then concluded after a drop that was performed.
    virtual bool prepareForDragOperation(const DraggingInfo &) { return true; }
    virtual bool performDragOperation(const DraggingInfo &) { return false; }
    virtual void concludeDragOperation(const DraggingInfo &) {}
    // While a drag rests over the view: the update its timer sends (tests step it through
    // this), and whether the timer runs.
    void sendPeriodicDraggingUpdate();
    bool isSendingPeriodicDraggingUpdates() const;

    // Key-value face ---------------------------------------------------------------------------
    // Widgets cannot be tq::Objects; this object answers and announces the view's keys, so that
    // others observe them ("pixelFormat", ...). It forwards to the four functions below.
    Object &keyValueObject();
    virtual QVariant valueForKey(const QString &key) const;
    virtual void setValueForKey(const QVariant &value, const QString &key);
    virtual bool automaticallyNotifiesObserversForKey(const QString &key) const;
    // The keys whose changes also change `key` (observers of `key` hear them); none by default.
    virtual QStringList keyPathsForValuesAffectingKey(const QString &key) const;

protected:
    // Events, in bounds-agnostic form (use locationOfEvent). A press that tracks the mouse
    // calls trackMouse() (MouseTracking.h) and returns after the release.
    virtual void mouseDown(const MouseEvent &) {}
    virtual void mouseDragged(const MouseEvent &) {}
    virtual void mouseUp(const MouseEvent &) {}
    virtual void mouseMoved(const MouseEvent &) {}
    virtual void rightMouseDown(const MouseEvent &) {}
    virtual void rightMouseDragged(const MouseEvent &) {}
    virtual void rightMouseUp(const MouseEvent &) {}
    virtual void mouseEntered(const TrackingArea &, const MouseEvent &) {}
    virtual void mouseExited(const TrackingArea &, const MouseEvent &) {}
    virtual void mouseMovedInTrackingArea(const TrackingArea &, const MouseEvent &) {}
    virtual void cursorUpdate(const TrackingArea &, const MouseEvent &) {}
    // Default: the key bindings' command goes to doCommandBySelector; keys bound to nothing,
    // and commands the view does not take, go on to the parent widget.
    virtual bool keyDown(const KeyEvent &event);
    virtual bool keyUp(const KeyEvent &) { return false; }
    // A modifier key went down or up (the modifier keys themselves never reach keyDown).
    virtual void flagsChanged(const KeyEvent &) {}
    virtual bool doCommandBySelector(const QString &) { return false; }
    // Whether the view takes the keyboard focus.
    virtual bool acceptsFirstResponder() const { return false; }

    // The frame, bounds or the view's place in the window changed.
    virtual void geometryDidChange() {}
    // A subview's frame changed.
    virtual void subviewFrameDidChange(View *) {}
    // Paints the view through the one flipping helper (paintEvent uses it).
    void paintView(QPainter &painter, const QRect &widgetDirty);
    // Asks Qt for a paint of the widget rect (all of the view when null); views that paint
    // through another widget pass the request on.
    virtual void scheduleDisplay(const QRect *widgetRect);
    // A paint happened outside paintView (clears needsDisplay).
    void markDisplayed() { myNeedsDisplay = false; }

    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    class KeyValues;
    void init(const Rect &frame);
    // After a drop this view performed, its window becomes the key window.
    void makeWindowKeyAfterDrop();
    void applyGeometry();
    void adoptWidgetGeometry();
    void notifyGeometryChanged();
    void updateHover(const MouseEvent &event, bool leaving);
    void handleKeyEvent(QKeyEvent *event);
    Point toAncestor(Point p, const View *ancestor) const;
    bool isAncestor(const View *view) const;
    // The widget beneath this view at a widget point, for events the view passes on; null when
    // the view takes the event itself.
    QWidget *widgetToPassEventTo(QPointF widgetPosition);
    void passMouseEvent(QMouseEvent *event, QWidget *to);

    Rect myFrame;
    Rect myBounds;
    bool myBoundsAreExplicit = false;
    bool myFlipped = false;
    bool myNeedsDisplay = true;
    bool myApplyingGeometry = false;
    bool myCursorRectsValid = false;
    std::vector<std::pair<Rect, QCursor>> myCursorRects;
    std::vector<TrackingArea> myTrackingAreas;
    std::vector<int> myAreasInside;
    int myNextTrackingAreaId = 1;
    std::unique_ptr<KeyValues> myKeyValues;
    QStringList myDraggedTypes;
    unsigned myDragOperation = kDragOperationNone;
    double myAlpha = 1;
    QPointer<QWidget> myPassedPressTarget;   // where this press's drag and release go
    struct RestingDrag;
    std::unique_ptr<RestingDrag> myRestingDrag;
    void beginRestingDrag(const QDropEvent &event, const DraggingInfo &info);
    void endRestingDrag();
};

} // namespace tq
