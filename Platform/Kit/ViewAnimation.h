#pragma once
// One animation of many views: each entry moves a view's frame to an end frame, fades it in
// (alpha 0 to 1, shown first) or fades it out (alpha 1 to 0, then hidden with its alpha back
// at 1), or both. It steps in every run-loop mode. Given a new list while it runs, it starts
// over from the views' current frames and alphas, so that a retargeted move never jumps. The
// end handler runs once, when the animation reaches its end; stopping it runs nothing.
#include "Platform/Base/Geometry.h"
#include "Platform/Kit/Animation.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <vector>

namespace tq {

class View;

inline constexpr double kViewAnimationDefaultDuration = 0.5;

struct ViewAnimationEntry {
    enum class Fade { None, In, Out };
    QPointer<View> view;
    std::optional<Rect> endFrame;
    Fade fade = Fade::None;
    friend bool operator==(const ViewAnimationEntry &a, const ViewAnimationEntry &b)
    {
        return a.view == b.view && a.endFrame == b.endFrame && a.fade == b.fade;
    }
};

class ViewAnimation : public QObject {
    Q_OBJECT
public:
    explicit ViewAnimation(std::vector<ViewAnimationEntry> entries = {}, QObject *parent = nullptr);
    ~ViewAnimation() override;

    const std::vector<ViewAnimationEntry> &viewAnimations() const { return myEntries; }
    // While running: the views go on from where they are now towards the new ends.
    void setViewAnimations(std::vector<ViewAnimationEntry> entries);
    double durationSeconds() const { return myDuration; }
    void setDurationSeconds(double seconds);
    void setEndHandler(std::function<void()> handler) { myOnEnd = std::move(handler); }

    void start();
    // Leaves every view where it is; runs no end handler.
    void stop();
    bool isAnimating() const;
    // Moves to a point of the time line, as the animation's clock does (tests step it).
    void setCurrentTime(double seconds);

private:
    struct Start {
        Rect frame;
        double alpha = 1;
    };
    void captureStarts();
    void step(double t);
    void finish();

    std::vector<ViewAnimationEntry> myEntries;
    std::vector<Start> myStarts;
    double myDuration = kViewAnimationDefaultDuration;
    std::unique_ptr<Animation> myAnimation;
    std::function<void()> myOnEnd;
};

} // namespace tq
