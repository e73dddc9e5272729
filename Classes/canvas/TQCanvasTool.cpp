// The tool base (names, icons, cursors, the scene-resize zones), the placing of a new graphic
// that the drawing tools share, and the zoom tool.
#include "Classes/canvas/TQCanvasTool.h"

#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Store/ManagedObjectContext.h"

namespace tq {

namespace {

// Supplies what the canvas tools have in common. A tool's class name is the key to its translated
// name and its icon. The scene-resize zones are laid out in screen points, then converted through
// the ratio of the canvas's frame to its bounds. Placing a graphic first settles on a track,
// making and selecting a new one if needed, then inserts the graphic, ties it to the track and the
// scene time, and can select it. The caller gets the outcome in one struct and must check its
// graphic for null. A zoom click hands an animated scale change to the canvas.
const QString kGraphicsTrackEntity = QStringLiteral("GraphicsTrack");
const QString kOriginKey = QStringLiteral("origin");
const QString kFrameKey = QStringLiteral("frame");
const QString kIconType = QStringLiteral("png");

} // namespace

TQCanvasTool::TQCanvasTool() = default;
TQCanvasTool::~TQCanvasTool() = default;

QString TQCanvasTool::localizedName() const { return localizedString(Bundle::main(), className(), QString()); }

QImage TQCanvasTool::icon() const
{
    // The class name is the lookup key here and in localizedName, so renaming a tool class means
    // renaming its image and its translation too.
    const QString path = Bundle::main().pathForResource(className(), kIconType);
    return path.isEmpty() ? QImage() : QImage(path);
}

QCursor TQCanvasTool::cursor() const { return QCursor(Qt::ArrowCursor); }

int tqIndexOfObject(const QVariantList &list, const Object *object)
{
    // Compares pointers, not contents, and the first match wins.
    for (int i = 0; i < list.size(); ++i)
        if (objectFromVariant(list[i]) == object)
            return i;
    return -1;
}

Rect tqCanvasFrameInPoints(const TQCanvas &canvas) { return Rect(Point(), canvas.frame().standardized().size); }

Rect tqCanvasRectFromPoints(const TQCanvas &canvas, const Rect &points)
{
    const Rect f = canvas.frame().standardized(), b = canvas.bounds().standardized();
    // sx and sy are screen points per canvas unit. Bounds without width or height count as
    // unscaled, which avoids dividing by zero.
    const double sx = b.width() > 0 ? f.width() / b.width() : 1, sy = b.height() > 0 ? f.height() / b.height() : 1;
    return Rect(b.minX() + points.minX() / sx, b.minY() + points.minY() / sy, points.width() / sx, points.height() / sy);
}

// The inverse of tqCanvasRectFromPoints for a point. With bounds 100 wide starting at 0 and a
// frame 200 wide, sx is 2 and an own x of 30 becomes 60.
Point tqCanvasPointInPoints(const TQCanvas &canvas, Point own)
{
    const Rect f = canvas.frame().standardized(), b = canvas.bounds().standardized();
    const double sx = b.width() > 0 ? f.width() / b.width() : 1, sy = b.height() > 0 ? f.height() / b.height() : 1;
    return Point((own.x - b.minX()) * sx, (own.y - b.minY()) * sy);
}

std::array<Rect, 3> TQCanvasTool::sceneResizeCursorRects(const TQCanvas &canvas)
{
    const Rect f = tqCanvasFrameInPoints(canvas);
    const double m = kTQSceneResizeMargin;
    const double n = float(kTQSceneResizeThinSide * m);
    // The y axis points up, so maxY is the top edge. For a 200 by 100 frame the corner zone is
    // (195, 95, 5, 5); over bounds of 100 by 50 at the origin it becomes (97.5, 47.5, 2.5, 2.5),
    // still 5 points on screen.
    const std::array<Rect, 3> inSuperview{Rect(f.maxX() - m, f.maxY() - m, m, m),
                                          Rect(f.minX() + f.width() * 0.5 - m, f.maxY() - n, m, n),
                                          Rect(f.maxX() - n, f.minY() + f.height() * 0.5 - m, n, m)};
    std::array<Rect, 3> own;
    for (size_t i = 0; i < own.size(); ++i)
        own[i] = tqCanvasRectFromPoints(canvas, inSuperview[i]);
    return own;
}

void TQCanvasTool::resetCursorRectsForCanvas(TQCanvas &canvas)
{
    // The cursors are matched to the zones by index, so the order in sceneResizeCursorRects must
    // stay corner, top edge, right edge.
    const std::array<Rect, 3> zones = sceneResizeCursorRects(canvas);
    canvas.addCursorRect(zones[0], QCursor(Qt::CrossCursor));
    canvas.addCursorRect(zones[1], QCursor(Qt::SizeVerCursor));
    canvas.addCursorRect(zones[2], QCursor(Qt::SizeHorCursor));
}

void TQCanvasTool::mouseDown(const MouseEvent &, TQCanvas &) {}

// Placing a new graphic ------------------------------------------------------------------------

TQPlacedGraphic TQDrawingCanvasTool::placeNewGraphic(TQCanvas &canvas, bool select, bool name) const
{
    TQPlacedGraphic placed;
    TQScene *scene = canvas.scene();
    TQSelectionManaging *selection = canvas.selectionManager();
    ManagedObjectContext *context = scene ? scene->managedObjectContext() : nullptr;
    // Without a scene, context or selection manager nothing has been changed yet, and every
    // pointer in the result is null.
    if (!context || !selection)
        return placed;
    const QVariantList tracks = selection->selectedGraphicsTracks();
    // With no track or several selected there is no clear target, so the pointer stays null and a
    // new track is made.
    auto *selectedTrack = tracks.size() == 1 ? qobject_cast<TQGraphicsTrack *>(objectFromVariant(tracks.front())) : nullptr;
    if (selectedTrack && !selectedTrack->currentGraphic()) {
        placed.track = selectedTrack;
    } else {
        placed.track = scene->insertNewTopTrack();
        if (!placed.track)
            return placed;
        placed.madeTrack = true;
        const QVariantList newTrack{toVariant(placed.track)};
        // A new track becomes the selection even when `select` is false; that flag governs only
        // the graphic.
        selection->setSelectedGraphicsTracks(newTrack);
        selection->setSelectedGraphicTrackEffects(newTrack);
        if (TQGraphicAttribute *origin = placed.track->graphicAttributeForKey(kOriginKey))
            selection->setSelectedGraphicTrackAttributes({toVariant(origin)});
    }
    placed.graphic = qobject_cast<TQGraphic *>(context->insertNewObject(entityName()));
    // The graphic may be null although a track was already made and selected; track and madeTrack
    // tell the caller so.
    if (!placed.graphic)
        return placed;
    if (name)
        placed.graphic->setUniqueNameFromName(entityName(), scene);
    placed.track->insertObjectInGraphicsSortedByTimeAtIndex(placed.graphic, 0);
    placed.graphic->setTrack(placed.track);
    placed.graphic->setStartTime(scene->time());
    placed.origin = placed.track->graphicAttributeForKey(kOriginKey);
    placed.frame = placed.graphic->graphicAttributeForKey(kFrameKey);
    if (select) {
        const QVariantList graphic{toVariant(placed.graphic)};
        // Without a frame attribute the list is empty, and setting it below replaces the earlier
        // attribute selection instead of leaving another graphic's attribute selected.
        const QVariantList frame = placed.frame ? QVariantList{toVariant(placed.frame)} : QVariantList();
        canvas.setSelectedGraphicAttributes(frame);
        canvas.setSelectedGraphicEffects(graphic);
        selection->setSelectedGraphicClips(graphic);
        selection->setSelectedGraphicClipEffects(graphic);
        selection->setSelectedGraphicClipAttributes(frame);
    }
    return placed;
}

// The zoom tool ---------------------------------------------------------------------------------

void TQZoomCanvasTool::mouseDown(const MouseEvent &event, TQCanvas &canvas)
{
    // The click point plays no part: the zoom keeps the centre of the visible area in place.
    const double s = canvas.scale();
    // Multiplying and dividing by the same step lets an Option click undo a plain one. The scale
    // is read from the view's present size, so a click during a running zoom builds on the
    // magnification reached so far, not on that zoom's target.
    canvas.setScale((event.modifiers & kOptionKeyMask) ? s / TQCanvas::kZoomStep : s * TQCanvas::kZoomStep, true);
}

} // namespace tq
