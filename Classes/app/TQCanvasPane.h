#pragma once
// What the document window asks of its canvas pane: set-up with the window's selection
// manager and the scene, the view to put into the window, playback, speed and zoom commands,
// sizing the canvas to the scene, its toolbar items, and the clean-up of the window's close.
//
// makeCanvasPane() gives the pane controller (TQCanvasPaneController, interface "canvas") behind
// this face (TQCanvasPane.cpp).
#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQScene.h"

#include <QAction>
#include <QStringList>
#include <memory>

namespace tq {

class TQSelectionManager;

class TQCanvasPane {
public:
    // The speeds the pane plays at: halving and doubling stop here.
    static constexpr double kMinimumSpeed = 1.0 / 32.0;
    static constexpr double kMaximumSpeed = 64.0;
    // Zoom steps of the pane's own commands.
    static constexpr double kZoomFactor = 2.0;
    // Zoom to fit leaves this many points free at each side of the visible area.
    static constexpr double kZoomToFitInset = 1.0;

    virtual ~TQCanvasPane();

    virtual void setSelectionManager(TQSelectionManager *manager) = 0;
    virtual void setRepresentedObject(TQScene *scene) = 0;
    virtual void setup() = 0;
    virtual void cleanUp() = 0;
    virtual QWidget *view() const = 0;
    virtual TQCanvas *movieCanvas() const = 0;
    virtual void sizeMovieCanvasToScene() = 0;

    virtual void togglePlay() = 0;
    virtual void stop() = 0;
    virtual void rewind() = 0;
    virtual void stepForward() = 0;
    virtual void stepBackward() = 0;
    virtual void faster() = 0;
    virtual void slower() = 0;
    virtual void resetSpeedToNormal() = 0;
    virtual void zoomIn() = 0;
    virtual void zoomOut() = 0;
    virtual void unzoom() = 0;
    virtual void zoomToFit() = 0;
    virtual void saveFrame() = 0;

    // The identifiers of the pane's tool items (the tool class names) and an item for one;
    // null for an identifier the pane does not know.
    virtual QStringList toolIdentifiers() const = 0;
    virtual QAction *toolbarItemForIdentifier(const QString &identifier, QObject *parent) = 0;
};

// The pane of a document window.
std::unique_ptr<TQCanvasPane> makeCanvasPane(QWidget *parent);

} // namespace tq
