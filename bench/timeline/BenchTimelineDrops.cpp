// The drop figures of bench_timeline:
//   drag_update_ms  p95 of one drag update as Qt reports a move (snapping, the drop row, the row's
//                   layout and the frame), the pointer going 3 points a move and a row up or down
//                   every tenth move
//   drop_ms         median of one image file dropped at the start of a 50-clip track (the import,
//                   the later clips moved, the deferred rebuild and the frame)
#include "BenchTimelineDrops.h"

#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/Layer.h"
#include "Platform/Store/ManagedObjectContext.h"
#include "support/BenchPng.h"
#include "support/Quick.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tq;

namespace {

const int kMoves = benchSize(120, 6);
const int kDrops = benchSize(7, 1);

void frame(TQTimelineView &view)
{
    Transaction::flush();
    view.repaint();
}

double percentile(std::vector<double> v, double fraction)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(std::min(v.size() - 1, size_t(double(v.size()) * fraction)))];
}

} // namespace

BenchDropFigures benchTimelineDrops(TQTimelineView &view, ManagedObjectContext &context, UndoManager &undo, const QString &folder)
{
    BenchDropFigures figures;
    QImage picture(320, 180, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    const QString path = folder + QStringLiteral("/dropped.png");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(benchPngBytes(picture)) <= 0)
        return figures;
    file.close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const auto widgetPoint = [&](Point p) { return view.convertPointToWidget(p).toPoint(); };
    const Rect visible = view.visibleRect();
    const double rowHeight = view.trackHeight();

    // Drag updates over the rows in sight.
    {
        Point p(visible.minX() + 200, visible.midY());
        QDragEnterEvent enter(widgetPoint(p), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        frame(view);
        std::vector<double> updates, withoutFrame;
        QElapsedTimer timer;
        for (int i = 0; i < kMoves; ++i) {
            p.x += (i / 30) % 2 ? -3 : 3;
            if (i % 10 == 9)
                p.y += (i / 20) % 2 ? rowHeight : -rowHeight;
            timer.start();
            QDragMoveEvent move(widgetPoint(p), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&view, &move);
            withoutFrame.push_back(double(timer.nsecsElapsed()) / 1e6);
            frame(view);
            updates.push_back(double(timer.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents();
        }
        QDragLeaveEvent leave;
        QApplication::sendEvent(&view, &leave);
        frame(view);
        figures.dragUpdateP95Ms = percentile(updates, 0.95);
        figures.dragUpdateWithoutFrameP95Ms = percentile(withoutFrame, 0.95);
    }

    // Drops at the start of a track, each undone untimed.
    std::vector<double> drops, carried, rebuilt;
    for (int i = 0; i < kDrops; ++i) {
        const Point p(view.xForTime(0) + 1, visible.midY() + rowHeight * (i % 3));
        QDragEnterEvent enter(widgetPoint(p), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &enter);
        frame(view);
        QElapsedTimer timer;
        timer.start();
        QDropEvent drop(QPointF(widgetPoint(p)), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &drop);
        carried.push_back(double(timer.nsecsElapsed()) / 1e6);
        RunLoop::main().runUntil([&] { return !view.hasDisabledUpdates(); }, 10);
        rebuilt.push_back(double(timer.nsecsElapsed()) / 1e6 - carried.back());
        frame(view);
        drops.push_back(double(timer.nsecsElapsed()) / 1e6);
        context.processPendingChanges();
        RunLoop::main().runUntil([] { return false; }, 0.02);
        if (undo.canUndo())
            undo.undo();
        context.processPendingChanges();
        RunLoop::main().runUntil([&] { return !view.hasDisabledUpdates(); }, 10);
        frame(view);
    }
    figures.dropMedianMs = percentile(drops, 0.5);
    std::fprintf(stderr, "bench_timeline: of a drop (medians), the drop itself %.1f ms, the deferred rebuild %.1f ms\n",
                 percentile(carried, 0.5), percentile(rebuilt, 0.5));
    return figures;
}
