#pragma once
// How the model reaches the image context of the view that shows a scene. The canvas
// implements TQImageContextProvider as part of TQSceneView (TQSceneView.h); the scene's canvas
// link is asked for it, and a scene
// without a canvas (tests, tools, the first frames before a view exists) renders with the
// engine's plain shared context in 8-bit ARGB.
#include "Platform/Imaging/Context.h"

#include <QColorSpace>
#include <functional>

namespace tq {

class TQScene;

class TQImageContextProvider {
public:
    virtual ~TQImageContextProvider();
    // The context the view renders with, its working colour space and pixel format (8-bit
    // ARGB, or float with "FloatingPointImages").
    virtual const Context &ciContext() const = 0;
    virtual QColorSpace workingColorSpace() const = 0;
    virtual PixelFormat ciFormat() const = 0;
    // The view's own lock around its context, taken while the model renders with it.
    virtual void lockImageContext() {}
    virtual void unlockImageContext() {}
};

// The provider of the scene's canvas, or null without a canvas (or one that provides none).
TQImageContextProvider *tqImageContextProvider(const TQScene *scene);

// Runs `render` with the scene's context (under its lock) or with the shared engine context.
// `format` is the canvas's pixel format, 8-bit ARGB without a canvas.
void tqRenderWithSceneContext(const TQScene *scene, const std::function<void(const Context &context, PixelFormat format)> &render);

} // namespace tq
