#pragma once
// One connection of the effect graph: a curve from a source box's output knob to one input knob
// of a target box, a small view of its own sized to the curve and kept in place by the two
// boxes' frame changes. It also runs the connect drag (one end fixed, the free end following
// the pointer, the connection made on release) and is a drop target for a new node put
// between its two boxes. A view without source that is not dragging stands for an
// unconnected input and shows nothing.
//
// Flipped (y down). Presses pass to what lies beneath unless they lie within 5 points of the
// curve and outside its two boxes.
#include "Classes/effectgraph/TQNodeGraphGeometry.h"
#include "Classes/effectgraph/TQNodeItemProtocols.h"
#include "Classes/views/TQView.h"

#include <QMetaObject>
#include <QPainterPath>
#include <QPointer>

namespace tq {

class TQNodeItemView;
class TQNodeTreeView;

inline constexpr double kTQConnectionShadowAlpha = 0.5;
inline constexpr double kTQConnectionShadowBlur = 3;

class TQNodeConnectionView : public TQView, public TQNodeItemDraggingTarget {
    Q_OBJECT
public:
    explicit TQNodeConnectionView(const Rect &frame, QWidget *parent = nullptr);
    ~TQNodeConnectionView() override;

    bool isFlipped() const override { return true; }
    TQNodeItemView *sourceNodeItemView() const { return mySource; }
    void setSourceNodeItemView(TQNodeItemView *view);
    TQNodeItemView *targetNodeItemView() const { return myTarget; }
    void setTargetNodeItemView(TQNodeItemView *view);
    QString targetNodeKey() const { return myKey; }
    void setTargetNodeKey(const QString &key);
    TQNodeTreeView *nodeTreeView() const;

    void adjustFrameToConnectionPoints();
    // The curve in the view's own coordinates.
    QPainterPath bezierPath() const;
    Point startPoint() const;
    Point endPoint() const;
    View *hitTest(Point pointInSuperview) override;
    bool isDragging() const { return myIsDragging; }

    bool canConnect() const;
    void connect();
    // Runs the connect drag from a knob press; answers whether a connection was made.
    bool setUpConnectionWithMouseEvent(const MouseEvent &event);
    // One step of the drag at a point in the graph's coordinates (what each drag event does).
    void dragTo(Point inGraph, bool fromSource);

    bool insertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info) override;
    bool canInsertDraggedNodeItem(const TQNodeItemPtr &node, const DraggingInfo &info) override;

protected:
    void drawRect(QPainter &painter, const Rect &dirty) override;
    // A press on the curve is the graph's, as one on empty space.
    void mouseDown(const MouseEvent &event) override;

private:
    void setFrameMarkingOld(const Rect &frame);

    QPointer<TQNodeItemView> mySource;
    QPointer<TQNodeItemView> myTarget;
    QString myKey;
    Point myDraggedPoint;
    bool myIsDragging = false;
};

} // namespace tq
