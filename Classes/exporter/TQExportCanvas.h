#pragma once
// The exporter's canvas: composes the scene for the movie being written. It renders in the
// working colour space (never the screen's profile), keeps the export's progress and cancel
// state, and tells its delegate on the main thread when an export has ended in any way.
#include "Classes/canvas/TQCanvas.h"
#include "Classes/exporter/TQExportChoice.h"

#include <QImage>
#include <atomic>

namespace tq {

class TQExportCanvas;

class TQExportCanvasDelegate {
public:
    virtual ~TQExportCanvasDelegate() = default;
    // Written, failed or cancelled: the export is over.
    virtual void canvasDidFinishExporting(TQExportCanvas *canvas) = 0;
    // The window the save panel is a sheet on; none: the panel is application-modal.
    virtual QWidget *windowForSheet() const { return nullptr; }
};

class TQExportCanvas : public TQCanvas {
    Q_OBJECT
public:
    // Export times are counted in 1/600 s.
    static constexpr int kTimeScale = 600;

    explicit TQExportCanvas(const Rect &frame = Rect(), QWidget *parent = nullptr);

    bool shouldUseDisplayColorSpace() const override { return false; }

    TQExportCanvasDelegate *exportDelegate() const { return myExportDelegate; }
    void setExportDelegate(TQExportCanvasDelegate *delegate) { myExportDelegate = delegate; }

    int timeScale() const { return kTimeScale; }
    // 0 to 1; written by the export, read by the progress window's timer.
    float exportProgress() const { return myExportProgress.load(); }
    void setExportProgress(float progress) { myExportProgress.store(progress); }
    bool isCancellingExport() const { return myCancelExport.load(); }

    // Starts an export: asks where to write the movie and with which settings (the save panel,
    // TQExportSavePanel.cpp). Returns at once; the end is told to the delegate.
    void exportToQTMovie();
    // Configures the chosen component from its settings and runs the export to the choice's
    // destination; the panel's end and the tests call it.
    void exportQTMovieToURL(const TQExportChoice &choice);
    // Cancels a running export; the document closes when the delegate hears of its end.
    void stopExportingToQTMovie();

    // The frame last handed to the movie (top row first); null before the first one. The
    // progress window shows it instead of rendering the scene again.
    QImage lastDeliveredFrame() const { return myLastDeliveredFrame; }

protected:
    void setLastDeliveredFrame(QImage frame) { myLastDeliveredFrame = std::move(frame); }

private:
    TQExportCanvasDelegate *myExportDelegate = nullptr;
    std::atomic<float> myExportProgress{0};
    std::atomic<bool> myCancelExport{false};
    QImage myLastDeliveredFrame;
};

} // namespace tq
