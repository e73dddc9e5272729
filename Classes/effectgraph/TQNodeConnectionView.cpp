/*
 * Draws the curve from one node box's output to another's input and lets the mouse make such a
 * connection. The two ends and the input key are the state, and the frame is computed from them.
 * During a drag one end stays fixed while the other follows the mouse and takes up the box under
 * it; on release canConnect decides whether connect() changes the nodes. A node dropped onto the
 * curve is put between the ends.
 */
#include "Classes/effectgraph/TQNodeConnectionView.h"

#include "Classes/effectgraph/TQNodeItemView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Platform/Kit/MouseTracking.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPalette>

namespace tq {

namespace {

constexpr double kThinLine = 1;
constexpr double kThickLine = 2;
constexpr QPointF kShadowOffsetConnected{2, 2};   // right and down in the flipped graph
constexpr QPointF kShadowOffsetLoose{5, 5};
// The picture of a node dropped onto a connection: a third of the connection's larger scale.
constexpr double kDropPictureScaleDivisor = 3;

} // namespace

TQNodeConnectionView::TQNodeConnectionView(const Rect &frame, QWidget *parent) : TQView(frame, parent) {}

TQNodeConnectionView::~TQNodeConnectionView()
{
    if (mySource)
        mySource->detachConnection(this);
    if (myTarget)
        myTarget->detachConnection(this);
}

TQNodeTreeView *TQNodeConnectionView::nodeTreeView() const { return qobject_cast<TQNodeTreeView *>(parentWidget()); }

void TQNodeConnectionView::setSourceNodeItemView(TQNodeItemView *view)
{
    if (view == mySource)
        return;
    // When both ends lie on one box, it stays attached, because the other end still needs it.
    if (mySource && mySource != myTarget)
        mySource->detachConnection(this);
    mySource = view;
    if (view)
        view->attachConnection(this);
    adjustFrameToConnectionPoints();
    setNeedsDisplay();
}

void TQNodeConnectionView::setTargetNodeItemView(TQNodeItemView *view)
{
    if (view == myTarget)
        return;
    if (myTarget && myTarget != mySource)
        myTarget->detachConnection(this);
    myTarget = view;
    if (view)
        view->attachConnection(this);
    adjustFrameToConnectionPoints();
    setNeedsDisplay();
}

// The input point depends on the key, so a new key moves the end of the curve and with it the
// frame.
void TQNodeConnectionView::setTargetNodeKey(const QString &key)
{
    if (key == myKey)
        return;
    myKey = key;
    adjustFrameToConnectionPoints();
}

// The old place is marked before the move, or the curve's former picture could stay behind. An
// equal frame returns without a redraw, so a caller whose curve changed within the same frame must
// ask for one itself, as dragTo does.
void TQNodeConnectionView::setFrameMarkingOld(const Rect &newFrame)
{
    if (newFrame == frame())
        return;
    if (TQNodeTreeView *tree = nodeTreeView())
        tree->setNeedsDisplayInRect(frame());
    setFrame(newFrame);
    if (TQNodeTreeView *tree = nodeTreeView())
        tree->setNeedsDisplayInRect(newFrame);
    setNeedsDisplay();
}

void TQNodeConnectionView::adjustFrameToConnectionPoints()
{
    TQNodeTreeView *tree = nodeTreeView();
    if (!mySource || !myTarget || !tree)
        return;
    const Point a = tree->convertPoint(mySource->outputPoint(), mySource);
    const Point b = tree->convertPoint(myTarget->inputPointForKey(myKey), myTarget);
    setFrameMarkingOld(tqConnectionFrame(a, b, kTQConnectionFrameMarginX, kTQConnectionFrameMarginY));
}

// The result is in this view's own coordinates, so it changes when the frame moves. Without a
// source it is the mouse position during a drag and the origin otherwise.
Point TQNodeConnectionView::startPoint() const
{
    if (mySource)
        return convertPoint(mySource->outputPoint(), mySource);
    return myIsDragging ? myDraggedPoint : Point();
}

// A target box alone is not enough: while the key is empty, the end keeps following the mouse.
Point TQNodeConnectionView::endPoint() const
{
    if (myTarget && !myKey.isEmpty())
        return convertPoint(myTarget->inputPointForKey(myKey), myTarget);
    return myIsDragging ? myDraggedPoint : Point();
}

// The curve leaves the start downwards and meets the end from above. From (10, 0) to (50, 80), a
// control distance of, say, 30 gives the control points (10, 30) and (50, 50).
QPainterPath TQNodeConnectionView::bezierPath() const
{
    const Point s = startPoint(), e = endPoint();
    QPainterPath path(s.toQPointF());
    path.cubicTo(QPointF(s.x, s.y + kTQConnectionControlDistance), QPointF(e.x, e.y - kTQConnectionControlDistance), e.toQPointF());
    return path;
}

View *TQNodeConnectionView::hitTest(Point pointInSuperview)
{
    if (isHidden() || !frame().containsPoint(pointInSuperview))
        return nullptr;
    // The boxes at its ends take their own presses: a knob under the curve's end stays usable.
    for (const TQNodeItemView *box : {mySource.data(), myTarget.data()})
        if (box && box->frame().containsPoint(pointInSuperview))
            return nullptr;
    // A stroke lies half on each side of its line, so twice the hit distance as width reaches that
    // distance either way.
    QPainterPathStroker stroker;
    stroker.setWidth(2 * kTQConnectionHitDistance);
    return stroker.createStroke(bezierPath()).contains(convertPointFromSuperview(pointInSuperview).toQPointF()) ? this : nullptr;
}

bool TQNodeConnectionView::canConnect() const
{
    if (!mySource || !myTarget || myKey.isEmpty())
        return false;
    const TQNodeItemPtr &s = mySource->nodeItem();
    const TQNodeItemPtr &t = myTarget->nodeItem();
    return s && t && !s->isEqualToNode(*t) && t->canConnectNodeToInputKey(s.get(), myKey);
}

// Checks only that both nodes exist, so callers ask canConnect first. Inside this class the name
// hides QObject::connect, which has to be written out in full.
void TQNodeConnectionView::connect()
{
    // Copies, not references as in canConnect: the nodes stay available for the delegate call even
    // if tiling replaces the boxes.
    const TQNodeItemPtr s = mySource ? mySource->nodeItem() : nullptr;
    const TQNodeItemPtr t = myTarget ? myTarget->nodeItem() : nullptr;
    if (!s || !t)
        return;
    t->connectNodeToInputKey(s.get(), myKey);
    TQNodeTreeView *tree = nodeTreeView();
    if (!tree)
        return;
    tree->tile(this);
    if (tree->delegate())
        tree->delegate()->nodeTreeViewDidConnectItem(*tree, s, myKey, t);
}

// Takes p in the tree's coordinates. The frame from the fixed end to the mouse is set after the
// box and the key, and so overrides any frame their setters gave.
void TQNodeConnectionView::dragTo(Point p, bool fromSource)
{
    TQNodeTreeView *tree = nodeTreeView();
    if (!tree)
        return;
    TQNodeItemView *under = tree->nodeItemViewAtPoint(p);
    Point fixed;
    if (fromSource) {
        myDraggedPoint = convertPoint(p, tree);
        if (under != mySource)
            setTargetNodeItemView(under);
        setTargetNodeKey(myTarget ? myTarget->keyAtPoint(myTarget->convertPoint(p, tree)) : QString());
        fixed = tree->convertPoint(mySource->outputPoint(), mySource);
    } else {
        if (under != myTarget)
            setSourceNodeItemView(under);
        myDraggedPoint = convertPoint(p, tree);
        fixed = tree->convertPoint(myTarget->inputPointForKey(myKey), myTarget);
    }
    setFrameMarkingOld(tqConnectionFrame(fixed, p, kTQConnectionDragMargin, kTQConnectionDragMargin));
    // The frame moved: the dragged point is kept in the new coordinates.
    myDraggedPoint = convertPoint(p, tree);
    setNeedsDisplay();
}

// One end must be set beforehand. On false the view is not removed here; that is left to the
// caller.
bool TQNodeConnectionView::setUpConnectionWithMouseEvent(const MouseEvent &event)
{
    TQNodeTreeView *tree = nodeTreeView();
    if (!tree || (!mySource && !myTarget))
        return false;
    myIsDragging = true;
    // Decided once: dragTo fills in the other end as boxes pass under the mouse, after which the
    // ends no longer tell which one is fixed.
    const bool fromSource = mySource != nullptr;
    // This view may be deleted while the mouse is tracked; the guard is then null and no member
    // may be touched.
    const QPointer<TQNodeConnectionView> guard(this);
    const MouseEvent release = trackMouse(*tree, event, [&](const MouseEvent &drag) {
        if (!guard)
            return;
        dragTo(tree->locationOfEvent(drag), fromSource);
        tree->displayIfNeeded();
    });
    if (!guard)
        return false;
    bool connected = false;
    // The release point is applied like a drag, so the test is made where the button went up, not
    // at the last move. Tracking that ends in another way connects nothing.
    if (release.type == MouseEvent::Type::Up) {
        dragTo(tree->locationOfEvent(release), fromSource);
        if (canConnect()) {
            connect();
            connected = true;
        }
    }
    myIsDragging = false;
    if (connected)
        adjustFrameToConnectionPoints();
    return connected;
}

void TQNodeConnectionView::mouseDown(const MouseEvent &event)
{
    if (TQNodeTreeView *tree = nodeTreeView())
        tree->mouseDownOnEmptySpace(event);
}

void TQNodeConnectionView::drawRect(QPainter &painter, const Rect &)
{
    if (!mySource && !myIsDragging)
        return;
    const TQNodeTreeView *tree = nodeTreeView();
    const bool isTarget = tree && tree->draggingTarget() == this;
    // A box under the mouse already counts as an end, even before a key is found.
    const bool loose = !mySource || !myTarget;
    const double width = loose || isTarget ? kThickLine : kThinLine;
    const QColor colour = loose ? QApplication::palette().color(QPalette::Highlight) : QColor(Qt::black);
    const QPointF shadowOffset = loose ? kShadowOffsetLoose : kShadowOffsetConnected;
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = bezierPath();
    // The shadow: the curve again, offset, softer and wider by its blur.
    painter.save();
    painter.translate(shadowOffset);
    painter.setPen(QPen(QColor(0, 0, 0, int(255 * kTQConnectionShadowAlpha / 2)), width + kTQConnectionShadowBlur / 2));
    painter.drawPath(path);
    painter.restore();
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    if (isTarget && tree->draggedNodeItem()) {
        const QImage picture = tree->draggedNodeItem()->nodeImage();
        if (!picture.isNull()) {
            const Rect b = bounds();
            // Example: bounds of 120 by 90 and a picture of 60 by 30 give the scales 2 and 3; a
            // third of 3 is 1, so the picture is drawn at 60 by 30, centred.
            const double s = std::max(b.height() / picture.height(), b.width() / picture.width()) / kDropPictureScaleDivisor;
            const double w = picture.width() * s, h = picture.height() * s;
            painter.drawImage(QRectF(b.midX() - w / 2, b.midY() - h / 2, w, h), picture);
        }
    }
}

bool TQNodeConnectionView::canInsertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &)
{
    const TQNodeItemPtr s = mySource ? mySource->nodeItem() : nullptr;
    const TQNodeItemPtr t = myTarget ? myTarget->nodeItem() : nullptr;
    return node && s && t && node->canConnectNodeToInputKey(s.get(), node->nodeMainInputKey()) &&
           t->canConnectNodeToInputKey(node.get(), myKey);
}

bool TQNodeConnectionView::insertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &)
{
    const TQNodeItemPtr s = mySource ? mySource->nodeItem() : nullptr;
    const TQNodeItemPtr t = myTarget ? myTarget->nodeItem() : nullptr;
    if (!node || !s || !t)
        return false;
    const QString main = node->nodeMainInputKey();
    // A node that refuses the source at its main input can still go in: it then feeds the target
    // alone. Unlike connect(), this method neither tiles nor informs the delegate.
    if (node->canConnectNodeToInputKey(s.get(), main))
        node->connectNodeToInputKey(s.get(), main);
    if (!t->canConnectNodeToInputKey(node.get(), myKey))
        return false;
    t->connectNodeToInputKey(node.get(), myKey);
    return true;
}

} // namespace tq
