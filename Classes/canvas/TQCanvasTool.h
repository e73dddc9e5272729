#pragma once
// The canvas tools: what a press on the canvas does. The canvas owns one of each, in the order
// of its tool list, and asks the current one for its cursor and cursor rectangles. So far the
// tools give only their cursors; pressing, dragging and the scene-resize zones come with the
// canvas editing.
#include "Platform/Base/Object.h"
#include "Platform/Kit/Events.h"

#include <QCursor>

namespace tq {

class TQCanvas;

class TQCanvasTool : public Object {
    Q_OBJECT
public:
    TQCanvasTool();
    ~TQCanvasTool() override;

    // The class name, which identifies the tool in the toolbar ("TQArrowCanvasTool").
    QString className() const { return QString::fromLatin1(metaObject()->className()).section(QLatin1String("::"), -1); }
    // Shown while the tool is current; the arrow by default.
    virtual QCursor cursor() const;
    // Adds the tool's cursor rectangles to the canvas.
    virtual void resetCursorRectsForCanvas(TQCanvas &canvas);
    // A press on the canvas; nothing by default.
    virtual void mouseDown(const MouseEvent &event, TQCanvas &canvas);
};

class TQArrowCanvasTool : public TQCanvasTool {
    Q_OBJECT
};

class TQRectangleCanvasTool : public TQCanvasTool {
    Q_OBJECT
public:
    QCursor cursor() const override;
};

class TQOvalCanvasTool : public TQRectangleCanvasTool {
    Q_OBJECT
};

class TQLineCanvasTool : public TQCanvasTool {
    Q_OBJECT
};

class TQTextCanvasTool : public TQCanvasTool {
    Q_OBJECT
public:
    QCursor cursor() const override;
};

class TQZoomCanvasTool : public TQCanvasTool {
    Q_OBJECT
};

} // namespace tq
