// The arrow tool. One press does one of these, decided in this order: resize the scene from a
// resize zone; drag a handle of the single selected graphic; select the graphic under the
// pointer and drag the graphics the hit test names; draw a rubber band over empty canvas.
// During the press playback stops and labels hide; both come back on every way out.
#include "Classes/canvas/TQCanvas.h"
#include "Classes/canvas/TQCanvasTool.h"

#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQText.h"
#include "Classes/model/TQTimedValue.h"

#include <QPointer>

#include <algorithm>
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/MouseTracking.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <cmath>

namespace tq {

namespace {

const QString kOriginKey = QStringLiteral("origin");
const QString kScaleKey = QStringLiteral("scale");
const QString kMoveName = QStringLiteral("Move");
const QString kResizeSceneName = QStringLiteral("Resize Movie Canvas");
constexpr ModifierFlags kToggleModifiers = kShiftKeyMask | kCommandKeyMask;

UndoManager *undoManagerOf(const TQCanvas &canvas)
{
    TQScene *scene = canvas.scene();
    ManagedObjectContext *context = scene ? scene->managedObjectContext() : nullptr;
    return context ? context->undoManager() : nullptr;
}

} // namespace

// One explicit undo group around a press; the name, when one was made, is given as it closes.
class PressUndoGroup {
public:
    explicit PressUndoGroup(UndoManager *undo) : myUndo(undo)
    {
        if (myUndo)
            myUndo->beginUndoGrouping();
    }
    ~PressUndoGroup()
    {
        if (!myUndo)
            return;
        myUndo->endUndoGrouping();
        if (!actionName.isEmpty())
            myUndo->setActionName(actionName);
    }
    PressUndoGroup(const PressUndoGroup &) = delete;
    PressUndoGroup &operator=(const PressUndoGroup &) = delete;
    QString actionName;

private:
    QPointer<UndoManager> myUndo;
};

struct TQArrowCanvasTool::Press {
    Point pressPoint;
    Point previous;
    TQCanvas::Hit hit;
    bool handle = false;
    int decimals = 0;
    bool attributeChosen = false;
    PressUndoGroup *undo = nullptr;
    // The keyframe each attribute's steps edit, decided at the press's first step: later steps
    // move that same keyframe, so the interpolated value is written only once.
    std::vector<std::pair<TQGraphicAttribute *, QPointer<TQTimedValue>>> editedKeyframes;
};

QImage TQArrowCanvasTool::icon() const
{
    // The arrow cursor's picture where the platform gives it (X11 does not), else the bundle's.
    const QImage cursor = QCursor(Qt::ArrowCursor).pixmap().toImage();
    return cursor.isNull() ? TQCanvasTool::icon() : cursor;
}

int TQArrowCanvasTool::decimalsForScale(double scale)
{
    // Ties to even, as the default rounding mode does.
    return std::max(0, int(std::nearbyint(scale)) - 1);
}

void TQArrowCanvasTool::mouseDown(const MouseEvent &event, TQCanvas &canvas)
{
    TQSelectionManaging *selection = canvas.selectionManager();
    if (!selection || !canvas.scene())
        return;
    Press press;
    press.pressPoint = press.previous = canvas.locationOfEvent(event);
    press.decimals = decimalsForScale(canvas.scale());
    const bool wasPlaying = canvas.isPlaying();
    TQGraphicsTrack *track = canvas.graphicsTrackAtPoint(press.pressPoint);
    TQGraphic *graphic = track ? track->currentGraphic() : nullptr;

    // A double click on a text opens the text tool's editor on it.
    if (qobject_cast<TQText *>(graphic) && event.clickCount == 2) {
        const std::vector<TQCanvasTool *> tools = canvas.canvasTools();
        for (size_t i = 0; i < tools.size(); ++i)
            if (auto *textTool = qobject_cast<TQTextCanvasTool *>(tools[i])) {
                canvas.setCurrentCanvasToolIndex(unsigned(i));
                textTool->editTextForPress(qobject_cast<TQText *>(graphic), event, canvas);
            }
    }

    TQGraphic *hitObject = canvas.attributeMode() == TQClipAttributeMode ? graphic : track;
    if (wasPlaying)
        canvas.setIsPlaying(false);
    canvas.setDrawsLabels(false);
    press.handle = canvas.getAttributeKeyForEvent(event, press.hit);
    {
        PressUndoGroup undo(undoManagerOf(canvas));
        press.undo = &undo;
        if (getShouldResizeScene(nullptr, nullptr, event, canvas)) {
            undo.actionName = resizeSceneWithEvent(event, canvas);
        } else if (!press.handle && !hitObject) {
            trackMouseForSelection(event, canvas);
        } else {
            if (!press.handle) {
                QVariantList selected = canvas.selectedGraphics();
                const int index = tqIndexOfObject(selected, hitObject);
                if (event.modifiers & kToggleModifiers) {
                    if (index >= 0)
                        selected.removeAt(index);
                    else
                        selected.append(toVariant(hitObject));
                    canvas.setSelectedGraphics(selected);
                } else if (index < 0) {
                    if (canvas.attributeMode() == TQClipAttributeMode && hitObject->track())
                        selection->setSelectedGraphicsTracks({toVariant(hitObject->track())});
                    canvas.setSelectedGraphics({toVariant(hitObject)});
                }
            }
            dragLoop(event, press, canvas);
        }
        press.undo = nullptr;
    }
    if (Panel *info = canvas.existingInfoWin())
        info->orderOut();
    canvas.setDrawsLabels(true);
    canvas.setNeedsDisplay();
    canvas.setIsPlaying(wasPlaying);
}

// Dragging handles and graphics ---------------------------------------------------------------------

void TQArrowCanvasTool::dragLoop(const MouseEvent &event, Press &press, TQCanvas &canvas)
{
    const auto chooseAttribute = [&] {
        if (press.attributeChosen)
            return;
        press.attributeChosen = true;
        if (press.hit.graphics.size() > 1 || press.hit.graphics.isEmpty())
            return;
        auto *last = qobject_cast<TQGraphic *>(objectFromVariant(press.hit.graphics.back()));
        if (!last)
            return;
        for (TQGraphic *g : last->graphicAndRelatedGraphics()) {
            TQGraphicAttribute *attribute = g->graphicAttributeForKey(press.hit.key);
            if (!attribute)
                continue;
            // The panels show what is being dragged.
            if (canvas.attributeMode() == TQClipAttributeMode && g->track() && canvas.selectionManager())
                canvas.selectionManager()->setSelectedGraphicsTracks({toVariant(g->track())});
            canvas.setSelectedGraphicAttributes({toVariant(attribute)});
            return;
        }
    };
    trackMouse(canvas, event, [&](const MouseEvent &drag) {
        chooseAttribute();
        const Point p = canvas.locationOfEvent(drag);
        // Smaller movements add up until they make a step.
        if (std::abs(p.x - press.previous.x) + std::abs(p.y - press.previous.y) < kDragThreshold)
            return;
        const QVariantList graphics = press.hit.graphics;
        for (const QVariant &value : graphics)
            if (auto *g = qobject_cast<TQGraphic *>(objectFromVariant(value)))
                dragStep(press, canvas, g, press.previous, p);
        press.previous = p;
        canvas.displayIfNeeded();
    });
    chooseAttribute(); // a release without a drag is the first event too
}

void TQArrowCanvasTool::dragStep(Press &press, TQCanvas &canvas, TQGraphic *graphic, Point from, Point to)
{
    TQScene *scene = canvas.scene();
    if (!scene)
        return;
    TQGraphicAttribute *attribute = graphic->graphicAttributeForKey(press.hit.key);
    if (!attribute)
        for (TQGraphic *related : graphic->graphicAndRelatedGraphics())
            if ((attribute = related->graphicAttributeForKey(press.hit.key)))
                break;
    int location = press.hit.pointLocation;
    if (!attribute && !press.handle && press.hit.key == canvas.moveKey()) {
        // Dragged by its body, a shape or a text moves whole through its frame or start point.
        attribute = TQCanvas::attributeMovingWholeGraphic(graphic, &location);
    }
    if (!attribute)
        return;
    TQTimedValue *keyframe = nullptr;
    const auto edited = std::find_if(press.editedKeyframes.begin(), press.editedKeyframes.end(),
                                     [attribute](const auto &entry) { return entry.first == attribute; });
    if (edited != press.editedKeyframes.end()) {
        keyframe = edited->second;
        if (!keyframe)
            return; // deleted during the drag
    } else {
        const double t = scene->time();
        keyframe = attribute->currentTimedValue();
        if (!keyframe || std::abs(keyframe->globalTime() - t) >= TQTimeTolerance) {
            // Makes a keyframe at the scene time or writes the current value into the nearest
            // one, as the "automaticallyCreateNewTimedValues" default says.
            attribute->setCurrentValue(attribute->currentValue());
            keyframe = attribute->closestTimedValueAtTime(t);
        }
        press.editedKeyframes.emplace_back(attribute, keyframe);
        if (!keyframe)
            return;
    }
    const Point q = keyframe->pointValueForPointLocation(location);
    Point d(to.x - from.x, to.y - from.y);
    const QString key = attribute->key();
    if (key != kOriginKey && key != kScaleKey) {
        // The step in the attribute's own coordinates.
        TQGraphic *owner = attribute->graphic();
        const AffineTransform fromGlobal = owner ? owner->affineTransformFromGlobalForAttribute(attribute) : AffineTransform();
        const Point a = fromGlobal.transformPoint(from), b = fromGlobal.transformPoint(to);
        d = Point(b.x - a.x, b.y - a.y);
    }
    keyframe->setPointValueForPointLocation(Point(q.x + d.x, q.y + d.y), location);
    const Point now = keyframe->pointValueForPointLocation(location);
    canvas.setInfoWinText(QString::asprintf("(%.*f,%.*f)", press.decimals, now.x, press.decimals, now.y));
    if (Panel *info = canvas.infoWin(); !info->isVisible())
        info->orderFront();
    if (press.undo && press.undo->actionName.isEmpty())
        press.undo->actionName = QStringLiteral("%1 %2").arg(localized(kMoveName), attribute->localizedName());
}

// The scene's size ------------------------------------------------------------------------------

bool TQArrowCanvasTool::getShouldResizeScene(bool *width, bool *height, const MouseEvent &event, const TQCanvas &canvas)
{
    const Point p = tqCanvasPointInPoints(canvas, canvas.locationOfEvent(event));
    const Rect f = tqCanvasFrameInPoints(canvas);
    const double m = kTQSceneResizeMargin;
    const double n = float(kTQSceneResizeThinSide * m);
    bool w = false, h = false;
    if (std::abs(p.x - f.maxX()) <= m && std::abs(p.y - f.maxY()) <= m)
        w = h = true;
    else if (std::abs(p.x - f.maxX()) <= n && std::abs(p.y - (f.minY() + f.height() * 0.5)) <= m)
        w = true;
    else if (std::abs(p.x - (f.minX() + f.width() * 0.5)) <= m && std::abs(p.y - f.maxY()) <= n)
        h = true;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return w || h;
}

QString TQArrowCanvasTool::resizeSceneWithEvent(const MouseEvent &event, TQCanvas &canvas)
{
    TQScene *scene = canvas.scene();
    if (!scene)
        return {};
    const Point p0 = canvas.locationOfEvent(event);
    const float w0 = scene->width(), h0 = scene->height();
    bool resizeWidth = false, resizeHeight = false;
    getShouldResizeScene(&resizeWidth, &resizeHeight, event, canvas);
    const Rect b = canvas.bounds();
    const double offsetX = b.maxX() - p0.x, offsetY = b.maxY() - p0.y;
    QPointer<TQScene> guarded(scene);
    // The steps of the drag are not recorded one by one: the release records the whole change
    // once, and a drag that ends at the old size leaves no undo step.
    ManagedObjectContext *context = scene->managedObjectContext();
    QPointer<UndoManager> undo = context ? context->undoManager() : nullptr;
    if (undo)
        undo->disableUndoRegistration();
    trackMouse(canvas, event, [&](const MouseEvent &drag) {
        if (!guarded)
            return;
        const Point p = canvas.locationOfEvent(drag);
        // Never below one pixel: the zoom to fit divides by the scene's size.
        if (resizeWidth)
            guarded->setWidth(std::max(kMinSceneSide, float(std::round(p.x + offsetX))));
        if (resizeHeight)
            guarded->setHeight(std::max(kMinSceneSide, float(std::round(p.y + offsetY))));
        canvas.setInfoWinText(QString::asprintf("(%.0f,%.0f)", double(guarded->width()), double(guarded->height())));
        if (Panel *info = canvas.infoWin(); !info->isVisible())
            info->orderFront();
        canvas.display();
    });
    if (Panel *info = canvas.existingInfoWin())
        info->orderOut();
    if (!guarded) {
        if (undo)
            undo->enableUndoRegistration();
        return {};
    }
    const float w1 = guarded->width(), h1 = guarded->height();
    guarded->setWidth(w0);
    guarded->setHeight(h0);
    if (undo)
        undo->enableUndoRegistration();
    if (w1 == w0 && h1 == h0)
        return {};
    guarded->setWidth(w1);
    guarded->setHeight(h1);
    return localized(kResizeSceneName);
}

// The rubber band -------------------------------------------------------------------------------

void TQArrowCanvasTool::trackMouseForSelection(const MouseEvent &event, TQCanvas &canvas)
{
    TQSelectionManaging *selection = canvas.selectionManager();
    TQScene *scene = canvas.scene();
    if (!selection || !scene)
        return;
    const Point p0 = canvas.locationOfEvent(event);
    const QVariantList initial = selection->selectedGraphicsTracks();
    bool started = false, command = false, first = true, removing = false;
    trackMouse(canvas, event, [&](const MouseEvent &drag) {
        if (!started) {
            started = true;
            command = drag.modifiers & kCommandKeyMask;
        }
        const Rect r = tqRectSpannedByPoints(p0, canvas.locationOfEvent(drag));
        canvas.setSelectionRect(r);
        for (ManagedObject *object : scene->sortedGraphicTracks()) {
            auto *track = qobject_cast<TQGraphicsTrack *>(object);
            if (!track)
                continue;
            QVariantList selected = selection->selectedGraphicsTracks();
            const int i = tqIndexOfObject(selected, track);
            const bool wasInitial = tqIndexOfObject(initial, track) >= 0;
            if (TQCanvas::graphicsTrackIntersectsRect(track, r)) {
                if (first && command) {
                    removing = i >= 0;
                    first = false;
                }
                if (!removing && i < 0)
                    selected.append(toVariant(track));
                else if (removing && i >= 0 && wasInitial)
                    selected.removeAt(i);
                else
                    continue;
            } else if (i >= 0 && !(command && wasInitial)) {
                selected.removeAt(i);
            } else if (i < 0 && removing && wasInitial) {
                selected.append(toVariant(track));
            } else {
                continue;
            }
            selection->setSelectedGraphicsTracks(selected);
        }
        canvas.display();
    });
    if (!started) // a click on empty canvas deselects every track
        selection->setSelectedGraphicsTracks({});
    canvas.setSelectionRect(Rect());
    canvas.setNeedsDisplay();
}

} // namespace tq
