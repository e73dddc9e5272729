/*
 * Runs a one-shot panel: the constructor sizes and places it with its content, flash() shows it
 * and starts the fade whose end hides and deletes it, and stopAndClose() brings that end forward.
 */
#include "Platform/Kit/SnapBarPanel.h"

#include "Platform/Kit/Animation.h"

namespace tq {

SnapBarPanel::SnapBarPanel(const QRect &screenRect, QWidget *content, QWidget *parentWindow)
    : Panel(kPanelBorderless | kPanelFloating, parentWindow)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowFlag(Qt::WindowTransparentForInput);
    if (content)
        content->resize(screenRect.size());
    setContentView(content);
    setGeometry(screenRect);
}

SnapBarPanel::~SnapBarPanel() = default;

void SnapBarPanel::flash(std::function<void()> onEnd, double seconds)
{
    setAlphaValue(1.0);
    orderFront();
    fadeOut(seconds);
    fadeAnimation()->setEndHandler([this, onEnd = std::move(onEnd)] {
        orderOut();
        if (onEnd)
            onEnd();
        // Deferred, because this runs inside the fade's own end handler, which an immediate delete
        // could destroy while it executes.
        deleteLater();
    });
}

bool SnapBarPanel::isFading() const { return fadeAnimation() && fadeAnimation()->isAnimating(); }

void SnapBarPanel::stopAndClose()
{
    if (Animation *fade = fadeAnimation())
        fade->stop();
    orderOut();
    deleteLater();
}

} // namespace tq
