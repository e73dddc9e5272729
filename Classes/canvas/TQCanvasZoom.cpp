// The canvas's zoom: a magnification of the view inside its scroll view, the bounds staying in
// scene pixels while the frame grows or shrinks, each step animated.
#include "Classes/canvas/TQCanvas.h"
#include "Classes/canvas/TQTargetKeyValueAnimation.h"

#include "Platform/Base/Log.h"

#include <cmath>

namespace tq {

namespace {
// Changes of the magnification this small are no change (an animation's last steps).
constexpr double kScaleTolerance = 1e-5;
// Bounds narrower than this give no magnification to speak of.
constexpr double kMinBoundsWidthForScale = 1.0;
} // namespace

double TQCanvas::scale() const
{
    const double boundsWidth = bounds().width();
    if (boundsWidth < kMinBoundsWidthForScale)
        return 1.0;
    const double quotient = frame().width() / boundsWidth;
    if (quotient > kMaxScale || quotient < -kMaxScale)
        return 1.0;
    return quotient;
}

void TQCanvas::setScale(double newScale)
{
    // A zero, negative or endless magnification would give the view no size, or one no
    // widget can have.
    if (!std::isfinite(newScale) || newScale <= 0 || newScale > kMaxScale) {
        logWarning(QStringLiteral("TQCanvas refuses the scale %1").arg(newScale));
        return;
    }
    const double oldScale = scale();
    if (std::abs(oldScale - newScale) <= kScaleTolerance)
        return;
    const Rect oldBounds = bounds();
    const Rect visible = visibleRect();
    keyValueObject().willChangeValueForKey(kTQCanvasScaleBinding);
    setFrameSize(Size(oldBounds.width() * newScale, oldBounds.height() * newScale));
    setBounds(oldBounds);
    if (!visible.isEmpty()) {
        // The scene point at the centre of the visible area stays there.
        const double r = oldScale / newScale;
        const Size shown(visible.width() * r, visible.height() * r);
        scrollRectToVisible(Rect(visible.midX() - shown.width / 2, visible.midY() - shown.height / 2, shown.width, shown.height));
    }
    myNeedsReshape = true;
    setNeedsDisplay();
    keyValueObject().didChangeValueForKey(kTQCanvasScaleBinding);
    // During an animation the binding hears the value once, when it ends.
    if (!myScaleAnimation)
        updateBindingsTargetForBinding(kTQCanvasScaleBinding);
}

void TQCanvas::setScale(double newScale, bool animate)
{
    stopScaleAnimation();
    if (!animate) {
        setScale(newScale);
        return;
    }
    // Starts from the magnification of this moment, perhaps midway through the one stopped.
    myScaleAnimation = std::make_unique<TQTargetKeyValueAnimation>(&keyValueObject(), kTQCanvasScaleBinding, float(newScale));
    TQTargetKeyValueAnimation *animation = myScaleAnimation.get();
    animation->setEndHandler([this, animation] { animationDidEnd(animation); });
    animation->start();
}

void TQCanvas::stopScaleAnimation()
{
    if (!myScaleAnimation)
        return;
    myScaleAnimation->stop(); // without its end handler
    myScaleAnimation.reset();
}

void TQCanvas::animationDidEnd(TQTargetKeyValueAnimation *animation)
{
    if (animation != myScaleAnimation.get())
        return;
    // The animation is inside its own end handler: it goes once that returns.
    myScaleAnimation.release()->deleteLater();
    updateBindingsTargetForBinding(kTQCanvasScaleBinding);
}

} // namespace tq
