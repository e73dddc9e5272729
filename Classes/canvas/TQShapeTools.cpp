// The rectangle, oval and line tools: a press drags out a new shape on the canvas. One that
// stays is named "Draw graphic" for undo and hands the canvas back to the arrow tool; one too
// small to see is taken back by undoing the press's group, so it leaves no undo step behind.
#include "Classes/canvas/TQCanvas.h"
#include "Classes/canvas/TQCanvasTool.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/MouseTracking.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <cmath>

namespace tq {

namespace {

const QString kDrawGraphicName = QStringLiteral("Draw graphic");
const QString kEndPointKey = QStringLiteral("endPoint");
constexpr unsigned kArrowToolIndex = 0;

// The press's explicit undo group, and what happens to the new graphic when it ends.
class DrawingPress {
public:
    explicit DrawingPress(TQCanvas &canvas) : myCanvas(canvas)
    {
        TQScene *scene = canvas.scene();
        myContext = scene ? scene->managedObjectContext() : nullptr;
        myUndo = myContext ? myContext->undoManager() : nullptr;
        if (canvas.selectionManager())
            myTracksBefore = canvas.selectionManager()->selectedGraphicsTracks();
        if (myUndo)
            myUndo->beginUndoGrouping();
    }
    // Keeps the graphic: names the step and goes back to the arrow tool.
    void keep()
    {
        close();
        if (myUndo)
            myUndo->setActionName(localized(kDrawGraphicName));
        myCanvas.setCurrentCanvasToolIndex(kArrowToolIndex);
    }
    // Takes back everything the press did (the graphic and the track made for it).
    void discard(const TQPlacedGraphic &placed)
    {
        close();
        if (!placed.graphic && !placed.madeTrack)
            return; // nothing was changed, so there is no group to undo
        if (myUndo && myUndo->isUndoRegistrationEnabled()) {
            myUndo->undoNestedGroup();
        } else if (myContext) {
            if (placed.graphic)
                myContext->deleteObject(placed.graphic);
            if (placed.madeTrack && placed.track)
                myContext->deleteObject(placed.track);
        }
        if (placed.madeTrack && myCanvas.selectionManager())
            myCanvas.selectionManager()->setSelectedGraphicsTracks(myTracksBefore);
    }
    ~DrawingPress() { close(); }

private:
    void close()
    {
        if (myUndo && !myClosed)
            myUndo->endUndoGrouping();
        myClosed = true;
    }
    TQCanvas &myCanvas;
    ManagedObjectContext *myContext = nullptr;
    QPointer<UndoManager> myUndo;
    QVariantList myTracksBefore;
    bool myClosed = false;
};

} // namespace

QCursor TQRectangleCanvasTool::cursor() const { return QCursor(Qt::CrossCursor); }

void TQRectangleCanvasTool::mouseDown(const MouseEvent &event, TQCanvas &canvas)
{
    if (!canvas.scene() || !canvas.selectionManager())
        return;
    const Point p0 = canvas.locationOfEvent(event);
    const int mode = canvas.attributeMode();
    canvas.setAttributeMode(TQClipAttributeMode); // the shape is drawn as a clip
    DrawingPress press(canvas);
    TQPlacedGraphic placed;
    bool placedOnce = false;
    Rect previous;
    trackMouse(canvas, event, [&](const MouseEvent &drag) {
        if (!placedOnce) {
            placedOnce = true;
            placed = placeNewGraphic(canvas);
        }
        if (!placed.graphic || !placed.origin || !placed.frame)
            return;
        const Rect r = tqRectSpannedByPoints(p0, canvas.locationOfEvent(drag));
        // The track's origin carries the position, the frame only the size.
        placed.origin->setCurrentValue(QVariant::fromValue(r.origin));
        placed.frame->setCurrentValue(QVariant::fromValue(Rect(Point(), r.size)));
        canvas.setNeedsDisplayInRect(previous);
        canvas.setNeedsDisplayInRect(r);
        previous = r;
        canvas.displayIfNeeded();
    });
    canvas.setAttributeMode(mode);
    if (!placed.graphic) {
        press.discard(placed);
        return;
    }
    const QVariant value = placed.frame ? placed.frame->currentValue() : QVariant();
    const Rect frame = value.canConvert<Rect>() ? value.value<Rect>() : Rect();
    if (frame.width() < kMinShapeSide || frame.height() < kMinShapeSide) {
        press.discard(placed);
        canvas.setSelectedGraphicAttributes({});
        canvas.setSelectedGraphicEffects({});
        canvas.setSelectedGraphics({});
        return;
    }
    press.keep();
}

void TQLineCanvasTool::mouseDown(const MouseEvent &event, TQCanvas &canvas)
{
    if (!canvas.scene() || !canvas.selectionManager())
        return;
    const Point p0 = canvas.locationOfEvent(event);
    canvas.setAttributeMode(TQClipAttributeMode); // and it stays so
    DrawingPress press(canvas);
    TQPlacedGraphic placed;
    TQGraphicAttribute *end = nullptr;
    bool placedOnce = false;
    trackMouse(canvas, event, [&](const MouseEvent &drag) {
        if (!placedOnce) {
            placedOnce = true;
            // A new line is not selected; its track is, when the tool makes one.
            placed = placeNewGraphic(canvas, false);
            if (placed.origin)
                placed.origin->setCurrentValue(QVariant::fromValue(p0));
            end = placed.graphic ? placed.graphic->graphicAttributeForKey(kEndPointKey) : nullptr;
        }
        if (!end)
            return;
        const Point p = canvas.locationOfEvent(drag);
        end->setCurrentValue(QVariant::fromValue(Point(p.x - p0.x, p.y - p0.y)));
        canvas.setNeedsDisplay();
        canvas.displayIfNeeded();
    });
    if (!placed.graphic) {
        press.discard(placed);
        return;
    }
    const QVariant value = end ? end->currentValue() : QVariant();
    const Point e = value.canConvert<Point>() ? value.value<Point>() : Point();
    if (std::abs(e.x) < kMinLineExtent && std::abs(e.y) < kMinLineExtent) {
        press.discard(placed);
        return;
    }
    press.keep();
}

} // namespace tq
