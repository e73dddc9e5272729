/*
 * Paints a cloud of grey discs in a small window of its own that grows and fades as its Animation
 * advances. Each progress step is stored and triggers a repaint, which derives size and opacity
 * from it. The end handler closes the window and thereby deletes it, so the pointer from show() is
 * valid only until then.
 */
#include "Platform/Kit/VanishingAnimation.h"

#include "Platform/Kit/Animation.h"

#include <QPainter>
#include <array>
#include <cmath>

namespace tq {

namespace {
// The puffs of the cloud: centre offsets and radii as fractions of the widget's half side.
struct Puff {
    double dx, dy, radius;
};
constexpr std::array<Puff, 5> kPuffs{{{0, 0, 0.5}, {-0.35, -0.2, 0.35}, {0.35, -0.15, 0.38}, {-0.2, 0.3, 0.33}, {0.25, 0.3, 0.3}}};
} // namespace

VanishingAnimation::VanishingAnimation(QPoint screenPoint)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput),
      myAnimation(std::make_unique<Animation>(kVanishingAnimationSeconds, Animation::Curve::EaseInOut))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(kVanishingAnimationSize, kVanishingAnimationSize);
    move(screenPoint - QPoint(kVanishingAnimationSize / 2, kVanishingAnimationSize / 2));
    myAnimation->setProgressHandler([this](double progress) {
        myProgress = progress;
        update();
    });
    // Closing deletes through deleteLater(), so myAnimation is not destroyed inside its own
    // callback.
    myAnimation->setEndHandler([this] { close(); });
}

// Defined here because unique_ptr needs the complete Animation type, which the header only
// declares.
VanishingAnimation::~VanishingAnimation() = default;

VanishingAnimation *VanishingAnimation::show(QPoint screenPoint)
{
    auto *puff = new VanishingAnimation(screenPoint);
    // Qualified because the static show() hides QWidget's.
    puff->QWidget::show();
    puff->myAnimation->start();
    return puff;
}

void VanishingAnimation::paintEvent(QPaintEvent *)
{
    // The cloud grows from half its size and thins out as it goes.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double half = kVanishingAnimationSize / 2.0;
    // At progress 0.5 the scale is 32 * 0.75 = 24 and the alpha 110, so the middle puff's radius
    // is 12.
    const double scale = half * (0.5 + 0.5 * myProgress);
    painter.setBrush(QColor(200, 200, 200, int(std::lround(220 * (1.0 - myProgress)))));
    for (const Puff &p : kPuffs)
        painter.drawEllipse(QPointF(half + p.dx * scale, half + p.dy * scale), p.radius * scale, p.radius * scale);
}

} // namespace tq
