#pragma once
// The pop-up slider: a small image button (the canvas pane's volume) that, when pressed, pops
// up a vertical slider in a borderless floating window placed so that the slider's knob for
// the current value lies under the mouse. The press is handed to the slider as a press of its
// own, so the user drags the value without letting go; on release the window goes. The icon
// comes from a delegate and follows the value while it moves.
//
// TQSlider is a vertical slider of doubles (not the kit's integer steps). A press on its knob
// keeps the value and drags the knob from where it was taken; a press beside the knob moves
// the knob there. One rule guards fast drags: a step that lands just below the slider
// (between kTQSliderJumpBandTop and kTQSliderJumpBandBottom) straight from well above its
// bottom (kTQSliderJumpGuardHeight) is passed over, so a flick past the end does not drop the
// value to the minimum at once.
#include "Platform/Kit/Binding.h"
#include "Platform/Kit/Panel.h"

#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace tq {

// The slider of the pop-up, in points.
inline constexpr double kTQPopupSliderWidth = 16;
inline constexpr double kTQPopupSliderHeight = 101;
inline constexpr double kTQSliderKnobThickness = 12;
// Points nearer than this to either end of the slider are moved inwards by it before the
// press reaches the slider, so that the press always lands on the knob.
inline constexpr double kTQPopupSliderEdgeInset = 5.0;
inline constexpr double kTQSliderJumpBandTop = -1.0;
inline constexpr double kTQSliderJumpBandBottom = -20.0;
inline constexpr double kTQSliderJumpGuardHeight = 10.0;
// The pop-up window's look.
inline constexpr double kTQPopupSliderWindowAlpha = 0.8;
inline constexpr double kTQPopupSliderBackgroundWhite = 0.1;
inline constexpr double kTQPopupSliderBackgroundAlpha = 0.5;

class TQSlider : public QWidget {
    Q_OBJECT
public:
    explicit TQSlider(QWidget *parent = nullptr);

    double doubleValue() const { return myValue; }
    // Held within the range.
    void setDoubleValue(double value);
    double minValue() const { return myMin; }
    void setMinValue(double value);
    double maxValue() const { return myMax; }
    // Single precision, as the control keeps it.
    void setMaxValue(float value);
    // Continuous: every step of a drag tells valueChanged; otherwise only the release does.
    bool isContinuous() const { return myContinuous; }
    void setContinuous(bool on) { myContinuous = on; }

    // The knob's centre for the current value, in points above the slider's bottom.
    double knobCentre() const;
    bool isTracking() const { return myTracking; }

    // The view side of a "value" binding: the double itself.
    std::unique_ptr<BindingEndpoint> makeValueBindingEndpoint();

    // Whether a drag step from `last` to `current` (heights above the bottom) is passed over.
    static bool skipsJump(double lastHeight, double currentHeight);

signals:
    // The user changed the value (not a setter).
    void valueChanged(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double heightOf(const QMouseEvent &event) const;
    double valueForKnobCentre(double centre) const;
    void userSetValue(double value);

    double myValue = 0;
    double myMin = 0;
    double myMax = 1;
    bool myContinuous = true;
    bool myTracking = false;
    double myGrabOffset = 0; // press height minus knob centre
    double myLastHeight = 0;
};

class TQPopupSlider;

class TQPopupSliderDelegate {
public:
    virtual ~TQPopupSliderDelegate();
    virtual QImage imageForPopupSliderCell(const TQPopupSlider &slider) = 0;
};

class TQPopupSlider : public QWidget {
    Q_OBJECT
public:
    explicit TQPopupSlider(QWidget *parent = nullptr);
    ~TQPopupSlider() override;

    // Not owned.
    TQPopupSliderDelegate *delegate() const { return myDelegate; }
    void setDelegate(TQPopupSliderDelegate *delegate);

    // Made with its window on first use.
    TQSlider *slider();
    Panel *sliderWindow() const { return myWindow; }
    bool isPoppedUp() const { return myWindow && myWindow->isVisible(); }

    // The slider exists from construction on.
    double doubleValue() const { return mySlider->doubleValue(); }
    void setDoubleValue(double value);
    double minValue() const { return mySlider->minValue(); }
    void setMinValue(double value) { slider()->setMinValue(value); }
    double maxValue() const { return mySlider->maxValue(); }
    void setMaxValue(float value) { slider()->setMaxValue(value); }

    // The delegate's image for the current value.
    void updateImage();
    QImage image() const { return myImage; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void popUp(QMouseEvent *event);
    void forward(QEvent::Type type, QMouseEvent *event, QPointF globalPosition);

    TQPopupSliderDelegate *myDelegate = nullptr;
    QPointer<Panel> myWindow;
    QPointer<TQSlider> mySlider;
    QImage myImage;
    bool myForwarding = false;
};

} // namespace tq
