#pragma once
// Drops onto the shown timeline of bench_timeline (BenchTimelineDrops.cpp).
#include <QString>

namespace tq {
class TQTimelineView;
class UndoManager;
class ManagedObjectContext;
} // namespace tq

struct BenchDropFigures {
    double dragUpdateP95Ms = 0; // one drag update: snapping, drop row, layout, frame
    double dragUpdateWithoutFrameP95Ms = 0; // the same up to the frame (told on stderr)
    double dropMedianMs = 0;    // one image dropped at a track's start: import, shifts, rebuild, frame
};

// Drags a PNG file (written to `folder`) over the view and drops it at the start of a track,
// undoing each drop untimed.
BenchDropFigures benchTimelineDrops(tq::TQTimelineView &view, tq::ManagedObjectContext &context, tq::UndoManager &undo,
                                    const QString &folder);
