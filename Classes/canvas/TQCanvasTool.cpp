#include "Classes/canvas/TQCanvasTool.h"

namespace tq {

TQCanvasTool::TQCanvasTool() = default;
TQCanvasTool::~TQCanvasTool() = default;

QCursor TQCanvasTool::cursor() const { return QCursor(Qt::ArrowCursor); }

void TQCanvasTool::resetCursorRectsForCanvas(TQCanvas &) {}

void TQCanvasTool::mouseDown(const MouseEvent &, TQCanvas &) {}

QCursor TQRectangleCanvasTool::cursor() const { return QCursor(Qt::CrossCursor); }

QCursor TQTextCanvasTool::cursor() const { return QCursor(Qt::IBeamCursor); }

} // namespace tq
