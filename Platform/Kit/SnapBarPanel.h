#pragma once
// A borderless, see-through panel that shows a view over a window for a moment and fades out:
// the bar that flashes where a dragged clip's edge snaps. It floats above the windows, takes
// neither the focus nor the mouse, and is destroyed when its fade ends (or is stopped, as when
// its owner goes): an owner keeps it through a QPointer.
#include "Platform/Kit/Panel.h"

#include <functional>

namespace tq {

// The fade of a view animation that gives no duration of its own.
inline constexpr double kDefaultViewAnimationSeconds = 0.5;

class SnapBarPanel : public Panel {
    Q_OBJECT
public:
    // Covers `screenRect` (Qt's screen coordinates) with `content`, which it takes.
    SnapBarPanel(const QRect &screenRect, QWidget *content, QWidget *parentWindow = nullptr);
    ~SnapBarPanel() override;

    // Shows the panel and fades it out (Panel::fadeOut; fadeAnimation() steps it); `onEnd`
    // runs when the fade is over, right before the panel is destroyed.
    void flash(std::function<void()> onEnd = {}, double seconds = kDefaultViewAnimationSeconds);
    bool isFading() const;
    // Ends the fade now without its end handler and destroys the panel.
    void stopAndClose();
};

} // namespace tq
