#pragma once
// The base of the program's own views (the effect graph's, the timeline's and the gradient
// view). On top of the kit's view it has two switches for animated changes, one per view and
// one for the whole process, both on at start: frame moves, added and removed subviews go
// through the animation only while both are on, at once otherwise. The frame a view is moving
// to is its target frame; asking again for the same target does nothing, so a layout pass
// that computes the same frames starts no animation.
//
// Very wide views must draw through tiled layers: a view wider than kTQViewMaximumUntiledWidth
// points with an ordinary layer says so in the log whenever its frame or its layer is set.
#include "Platform/Base/Geometry.h"
#include "Platform/Kit/View.h"

#include <memory>
#include <mutex>

namespace tq {

class Animation;

// The widest view an untiled layer may back.
inline constexpr double kTQViewMaximumUntiledWidth = 2046;
// How long an animated frame change takes.
inline constexpr double kTQViewAnimationDuration = 0.25;

// What a view knows of the layer that backs it.
class TQViewLayer {
public:
    virtual ~TQViewLayer();
    virtual bool isTiled() const = 0;
    virtual void setNeedsDisplay() = 0;
    virtual QString description() const = 0;
};

class TQView : public View {
    Q_OBJECT
public:
    explicit TQView(QWidget *parent = nullptr);
    explicit TQView(const Rect &frame, QWidget *parent = nullptr);
    ~TQView() override;

    // The kit's setFrame, after the wide-layer check.
    void setFrame(const Rect &frame) override;
    std::shared_ptr<TQViewLayer> layer() const { return myLayer; }
    void setLayer(std::shared_ptr<TQViewLayer> layer);

    // False, changing nothing, when `rect` is already the target frame (even when the frame
    // itself differs, after a direct setFrame). Otherwise `rect` becomes the target and the
    // frame moves there, animated while both switches are on.
    bool animateFrameToRect(const Rect &rect);
    // The running frame animation, or null (tests step it).
    Animation *frameAnimation() const { return myFrameAnimation.get(); }
    // Nothing for a view that is already a subview. Both change the view tree at once; while both
    // switches are on, an added view fades in and a removed one leaves a picture of itself that
    // fades out. A removed view goes back to the caller's ownership.
    void animateAddSubview(View *view);
    void animateRemoveFromSuperview();

    bool animationsEnabled() const { return myAnimationsEnabled; }
    void setAnimationsEnabled(bool on) { myAnimationsEnabled = on; }
    static bool classAnimationsEnabled();
    static void setClassAnimationsEnabled(bool on);

    // Copied as a whole under a lock, so that a reader never sees half a rect.
    Rect targetFrame() const;
    void setTargetFrame(const Rect &rect);

    // "TQClass 'name'", for the log.
    QString viewDescription() const;

private:
    bool animates() const { return myAnimationsEnabled && classAnimationsEnabled(); }
    bool hasWideUntiledLayer(double width) const;
    void warnIfWideUntiled(const Rect &frame) const;
    void init();

    bool myAnimationsEnabled = true;
    mutable std::mutex myTargetFrameLock;
    Rect myTargetFrame;
    std::shared_ptr<TQViewLayer> myLayer;
    std::unique_ptr<Animation> myFrameAnimation;
};

// Registers the views of this folder with the interface loader by class name.
void TQRegisterViewClasses();

} // namespace tq
