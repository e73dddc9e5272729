#include "Classes/exporter/TQExportCanvas.h"

namespace tq {

TQExportCanvas::TQExportCanvas(const Rect &frame, QWidget *parent) : TQCanvas(frame, parent) {}

void TQExportCanvas::exportQTMovieToURL(const TQExportChoice &)
{
    if (myExportDelegate)
        myExportDelegate->canvasDidFinishExporting(this);
}

void TQExportCanvas::stopExportingToQTMovie() { myCancelExport.store(true); }

} // namespace tq
