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
    if (myFade)
        myFade->stop();
    myFade = std::make_unique<Animation>(seconds, Animation::Curve::Linear);
    myFade->setProgressHandler([this](double progress) { setAlphaValue(1.0 - progress); });
    myFade->setEndHandler([this, onEnd = std::move(onEnd)] {
        orderOut();
        if (onEnd)
            onEnd();
        deleteLater();
    });
    setAlphaValue(1.0);
    orderFront();
    myFade->start();
}

bool SnapBarPanel::isFading() const { return myFade && myFade->isAnimating(); }

void SnapBarPanel::stopAndClose()
{
    if (myFade)
        myFade->stop();
    orderOut();
    deleteLater();
}

} // namespace tq
