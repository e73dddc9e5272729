#pragma once
// The canvas tools: what a press on the canvas does. The canvas owns one of each, in the order
// of its tool list (arrow, rectangle, oval, line, text, zoom), hands every press to the current
// one and asks it for its cursor and cursor rectangles. A press is handled in one call of
// mouseDown, which tracks the mouse until the button goes up; every document change of one
// press is one undo step (an explicit group), named when the press ends.
//
// The base gives each tool its name and icon by class name, the arrow cursor and the three
// scene-resize cursor zones (top-right corner, middle of the top edge, middle of the right
// edge), which only the arrow tool acts on.
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Object.h"
#include "Platform/Kit/Events.h"
#include "Platform/Kit/Panel.h"

#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QVariantList>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

class QTextEdit;

namespace tq {

class TQCanvas;
class TQGraphic;
class TQGraphicAttribute;
class TQGraphicsTrack;
class TQText;
class UndoManager;

// The scene-resize zones' size, in the canvas's superview's coordinates (screen points at
// every magnification); their thin side is kTQSceneResizeThinSide times it.
inline constexpr float kTQSceneResizeMargin = 5.0f;
inline constexpr double kTQSceneResizeThinSide = 0.66;

// The canvas's frame as a y-up rect of screen points with its origin at the lower left (what the
// resize zones are measured in, whichever way the superview is turned), and the way from such
// points into the canvas's own coordinates and back.
Rect tqCanvasFrameInPoints(const TQCanvas &canvas);
// The rect with corners at two points (a drag's press point and the pointer).
inline Rect tqRectSpannedByPoints(Point a, Point b) { return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)); }
// The index of an object in a list of selected objects, or -1.
int tqIndexOfObject(const QVariantList &list, const Object *object);
Rect tqCanvasRectFromPoints(const TQCanvas &canvas, const Rect &points);
Point tqCanvasPointInPoints(const TQCanvas &canvas, Point own);

class TQCanvasTool : public Object {
    Q_OBJECT
public:
    TQCanvasTool();
    ~TQCanvasTool() override;

    // The class name, which identifies the tool in the toolbar ("TQArrowCanvasTool").
    QString className() const { return QString::fromLatin1(metaObject()->className()).section(QLatin1String("::"), -1); }
    // The translation of the class name; the class name itself when there is none.
    QString localizedName() const;
    // The application image named after the class; null when there is none.
    virtual QImage icon() const;
    // A press on the canvas; nothing by default.
    virtual void mouseDown(const MouseEvent &event, TQCanvas &canvas);
    // Shown while the tool is current; the arrow by default.
    virtual QCursor cursor() const;
    // Adds the three scene-resize cursor rectangles to the canvas.
    virtual void resetCursorRectsForCanvas(TQCanvas &canvas);

    // The zones in the canvas's own coordinates, in the order corner, top edge, right edge.
    static std::array<Rect, 3> sceneResizeCursorRects(const TQCanvas &canvas);
};

// A new graphic put on the canvas by a drawing tool: on the one selected track when that has
// no graphic at the scene time, else on a new track on top of all ("Track %d").
struct TQPlacedGraphic {
    TQGraphic *graphic = nullptr;
    TQGraphicsTrack *track = nullptr;
    bool madeTrack = false;
    TQGraphicAttribute *origin = nullptr; // the track's, carries the position
    TQGraphicAttribute *frame = nullptr;  // the graphic's, carries the size
};

// The tools that insert graphics of one entity.
class TQDrawingCanvasTool : public TQCanvasTool {
    Q_OBJECT
public:
    virtual QString entityName() const = 0;

protected:
    // Inserts the graphic at the scene time; `select` makes it the canvas's and the selection
    // manager's selected clip with its frame attribute, `name` gives it a unique name.
    TQPlacedGraphic placeNewGraphic(TQCanvas &canvas, bool select = true, bool name = true) const;
};

// Selects, moves, drags handles (editing or making keyframes), resizes the scene and draws the
// rubber band.
class TQArrowCanvasTool : public TQCanvasTool {
    Q_OBJECT
public:
    // A drag step is applied once the pointer has moved this far (|dx| + |dy|, scene pixels).
    static constexpr double kDragThreshold = 1.0;

    QImage icon() const override;
    void mouseDown(const MouseEvent &event, TQCanvas &canvas) override;
    void trackMouseForSelection(const MouseEvent &event, TQCanvas &canvas);
    // Whether the event lies in a resize zone; writes which sizes it changes (each may be null).
    static bool getShouldResizeScene(bool *width, bool *height, const MouseEvent &event, const TQCanvas &canvas);
    // Answers the undo action name: "Resize Movie Canvas" when the size changed, else empty.
    QString resizeSceneWithEvent(const MouseEvent &event, TQCanvas &canvas);

    // The info window's digits after the point at a magnification.
    static int decimalsForScale(double scale);
    // The scene's size stays at least this (the zoom to fit divides by it).
    static constexpr float kMinSceneSide = 1.0f;

private:
    struct Press;
    void dragLoop(const MouseEvent &event, Press &press, TQCanvas &canvas);
    void dragStep(Press &press, TQCanvas &canvas, TQGraphic *graphic, Point from, Point to);
};

// Drags out a rectangle graphic (the oval tool an oval).
class TQRectangleCanvasTool : public TQDrawingCanvasTool {
    Q_OBJECT
public:
    // Smaller shapes are thrown away again.
    static constexpr double kMinShapeSide = 2.0;
    QCursor cursor() const override;
    QString entityName() const override { return QStringLiteral("RectangleGraphic"); }
    void mouseDown(const MouseEvent &event, TQCanvas &canvas) override;
};

class TQOvalCanvasTool : public TQRectangleCanvasTool {
    Q_OBJECT
public:
    QString entityName() const override { return QStringLiteral("OvalGraphic"); }
};

// Drags out a line graphic from the press point to the pointer.
class TQLineCanvasTool : public TQDrawingCanvasTool {
    Q_OBJECT
public:
    // A line whose end lies this close to its start on both axes is thrown away again.
    static constexpr double kMinLineExtent = 0.001;
    QString entityName() const override { return QStringLiteral("LineGraphic"); }
    void mouseDown(const MouseEvent &event, TQCanvas &canvas) override;
};

// The text tool's editor: a borderless panel laid over the text on the canvas, a child window
// of the canvas's window that takes the keyboard but never becomes the main window.
class TQTextEditingWindow : public Panel {
    Q_OBJECT
public:
    // The panel's size before it is laid over a text, and the least it ever gets.
    static constexpr int kInitialSide = 200;
    static constexpr double kMinimumSide = 100.0;
    explicit TQTextEditingWindow(QWidget *parentWindow);
    QTextEdit *textView() const { return myTextView; }
    QWidget *parentWindow() const { return myParent; }

signals:
    void didResignKey();

protected:
    bool event(QEvent *event) override;

private:
    QTextEdit *myTextView = nullptr;
    QPointer<QWidget> myParent;
};

// Edits a text graphic in place, in a panel laid over it, or drags out a new one.
class TQTextCanvasTool : public TQDrawingCanvasTool {
    Q_OBJECT
public:
    TQTextCanvasTool();
    ~TQTextCanvasTool() override;
    QCursor cursor() const override;
    QString entityName() const override { return QStringLiteral("Text"); }
    void mouseDown(const MouseEvent &event, TQCanvas &canvas) override;
    // A press that edits `text` whatever the hit test names (a double click on it with the
    // arrow tool: in track mode the hit test names its track, not the text).
    void editTextForPress(TQText *text, const MouseEvent &event, TQCanvas &canvas);
    // The text a press addresses: the one graphic of the canvas's hit test when it is a text.
    TQText *textHitByEvent(const MouseEvent &event, const TQCanvas &canvas) const;
    TQText *createTextGraphicWithEvent(const MouseEvent &event, TQCanvas &canvas);
    // Writes the text into the edited graphic, closes the session's undo group and hands the
    // canvas back to the arrow tool; only hides the panel when nothing is edited.
    void endEditing();

    TQText *editedTextGraphic() const;
    // The editor's panel, null before the first edit.
    TQTextEditingWindow *editingWindow() const { return myWindow.get(); }
    // The editor's text view; makes the panel over the canvas's window on first use.
    QTextEdit *textView(TQCanvas &canvas);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void textDidChange();
    void beginSession(TQText *known, const MouseEvent &event, TQCanvas &canvas);
    void startSession(TQText *text, TQCanvas &canvas);
    // Closes the session's undo group; `discard` takes back all it did (a new text left empty).
    void closeSession(bool discard = false);
    std::unique_ptr<TQTextEditingWindow> myWindow;
    // The document owns the text; the session only points at it, and ends before the document
    // resets, before any undo or redo and before the canvas's window closes.
    QPointer<TQText> myEditedText;
    QPointer<TQCanvas> myCanvas;
    QPointer<UndoManager> myUndoManager;
    bool mySessionGroupOpen = false;
    bool myEditedTextIsNew = false; // the session made the text (and maybe its track)
    bool myIsLoading = false; // the view is being given the text, which is no edit
    bool myIsEnding = false;  // hiding the panel makes it resign key
};

// Zooms the canvas in by its zoom step per click, out with Alt (Option).
class TQZoomCanvasTool : public TQCanvasTool {
    Q_OBJECT
public:
    void mouseDown(const MouseEvent &event, TQCanvas &canvas) override;
};

// Tools that exist for the toolbar's sake but are not in the canvas's list; a press does nothing.
class TQCurveCanvasTool : public TQCanvasTool {
    Q_OBJECT
};

class TQPolygonCanvasTool : public TQCanvasTool {
    Q_OBJECT
};

} // namespace tq
