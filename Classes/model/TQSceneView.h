#pragma once
// What the model asks of the view that shows a scene (the canvas implements it): its image
// context (TQImageContextProvider), a redraw when something the scene shows changed outside
// the graphics' own values, and the playback state that movie clips follow. The model holds
// the view only through this interface and never calls a view by name.
#include "Classes/model/TQImageContext.h"

#include <QPointer>
#include <vector>

namespace tq {

class TQScene;

class TQSceneView : public TQImageContextProvider {
public:
    TQSceneView();
    TQSceneView(const TQSceneView &) = delete;
    TQSceneView &operator=(const TQSceneView &) = delete;
    // A view that goes leaves every scene it shows without a view.
    ~TQSceneView() override;

    // Redraw at the next chance.
    virtual void setNeedsDisplay() = 0;
    // Playback: whether the view plays its scene, at what speed (1 is real time), and the
    // view's volume (1 is unchanged), which clips multiply their own with.
    virtual bool isPlaying() const { return false; }
    virtual double playbackSpeed() const { return 1.0; }
    virtual float volume() const { return 1.0f; }
    // Whether every drawing must show the scene exactly at its time (an export): movie clips
    // then decode the frame for the time before they answer, instead of following a clock.
    virtual bool wantsExactFrames() const { return false; }
    // How many pixels a scene unit covers in the drawing being made (the zoom, or a capture's
    // resolution), and whether that drawing is a capture: movie clips decode at the size they
    // are shown, and at their full size for a capture.
    virtual double pixelsPerSceneUnit() const { return 1.0; }
    virtual bool isCapturing() const { return false; }
    // Pixels per scene unit that graphics drawing their own pixels (text, shapes) draw with: the
    // screen's device pixels per point, so that they stay sharp where a point has several.
    virtual double drawingPixelRatio() const { return 1.0; }

private:
    friend class TQScene;
    std::vector<QPointer<TQScene>> myScenes;
};

} // namespace tq
