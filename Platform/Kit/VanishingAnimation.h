#pragma once
// The vanishing animation: a puff of smoke at a point of the screen, shown where something the
// user dragged away was deleted (a marker pulled off the ruler). It runs by itself, takes no
// input and is gone when it ends.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace tq {

class Animation;

// How long the puff lasts, and how big it is at its largest, in points.
inline constexpr double kVanishingAnimationSeconds = 0.4;
inline constexpr int kVanishingAnimationSize = 64;

class VanishingAnimation : public QWidget {
    Q_OBJECT
public:
    // Starts a puff centred on `screenPoint`; the widget deletes itself at the end.
    static VanishingAnimation *show(QPoint screenPoint);
    ~VanishingAnimation() override;

    Animation &animation() const { return *myAnimation; }
    double progress() const { return myProgress; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    explicit VanishingAnimation(QPoint screenPoint);
    std::unique_ptr<Animation> myAnimation;
    double myProgress = 0;
};

} // namespace tq
