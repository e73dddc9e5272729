/*
 * Runs a drag out of a view and, while it lasts, keeps the source, local mask and data that
 * destinations in this process can ask for. dragImageFromView() fills a DragRequest, records it as
 * the active drag, hands it to the installed runner or to QDrag, then puts the earlier record
 * back. The source pointer decides whether the mask and data are reported.
 */
#include "Platform/Kit/DragSource.h"

#include "Platform/Kit/DragDestination.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/View.h"

#include <QDrag>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>

namespace tq {

namespace {

QPointer<View> gActiveSource;
unsigned gActiveLocalMask = 0;
const QMimeData *gActiveData = nullptr;

DragRunner &runner()
{
    static DragRunner r;
    return r;
}

// Copy and Generic both become Qt::CopyAction, so masks 1 and 4 offer the same; bits with no Qt
// counterpart are dropped.
Qt::DropActions dropActionsForOperations(unsigned mask)
{
    Qt::DropActions actions;
    if (mask & (kDragOperationCopy | kDragOperationGeneric))
        actions |= Qt::CopyAction;
    if (mask & kDragOperationMove)
        actions |= Qt::MoveAction;
    if (mask & kDragOperationLink)
        actions |= Qt::LinkAction;
    return actions;
}

unsigned runQDrag(DragRequest &request)
{
    // Parented to the source, so that the drag ends with it at the latest.
    auto *drag = new QDrag(request.source);
    drag->setMimeData(request.data);
    if (!request.image.isNull()) {
        drag->setPixmap(QPixmap::fromImage(request.image));
        drag->setHotSpot(request.hotSpot);
    }
    // QDrag takes one set of actions for all destinations, so both masks are merged; those in this
    // process can read theirs with activeDragLocalOperationMask().
    const Qt::DropActions actions = dropActionsForOperations(request.localOperationMask | request.outsideOperationMask);
    const Qt::DropAction taken = drag->exec(actions, actions & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction);
    drag->deleteLater();
    return dragOperationsFromDropActions(taken);
}

} // namespace

View *activeDragSourceView() { return gActiveSource; }

// The QPointer turns null if the view is destroyed mid-drag, and the answer is then 0.
unsigned activeDragLocalOperationMask() { return gActiveSource ? gActiveLocalMask : 0; }

const QMimeData *activeDragMimeData() { return gActiveSource ? gActiveData : nullptr; }

void setDragRunner(DragRunner r) { runner() = std::move(r); }

unsigned dragImageFromView(View &source, const QImage &image, Point imageOrigin, const MouseEvent &event, Pasteboard &pasteboard,
                           unsigned localOperationMask, unsigned outsideOperationMask)
{
    DragRequest request;
    request.source = &source;
    request.data = pasteboard.takeMimeData();
    if (!request.data)
        return kDragOperationNone;
    request.image = image;
    const QRectF imageInWidget =
        source.convertRectToWidget(Rect(imageOrigin, Size(image.width() / image.devicePixelRatio(), image.height() / image.devicePixelRatio())));
    const QPointF pointer = source.mapFrom(source.window(), event.windowPosition);
    // Both points are in the source's widget coordinates: pointer (50, 40) and image corner (30,
    // 25) give (20, 15).
    request.hotSpot = (pointer - imageInWidget.topLeft()).toPoint();
    request.localOperationMask = localOperationMask;
    request.outsideOperationMask = outsideOperationMask;

    // Restored rather than cleared afterwards, so that a drag started inside another's run leaves
    // the outer one active.
    const QPointer<View> previous = gActiveSource;
    const unsigned previousMask = gActiveLocalMask;
    const QMimeData *previousData = gActiveData;
    gActiveSource = &source;
    gActiveLocalMask = localOperationMask;
    gActiveData = request.data;
    const unsigned taken = runner() ? runner()(request) : runQDrag(request);
    gActiveSource = previous;
    gActiveLocalMask = previousMask;
    gActiveData = previousData;
    return taken;
}

} // namespace tq
