/*
 * Implements a vertical slider and the image button that pops it up under the mouse. The button
 * makes the slider and its panel once, then shows and hides them. During a press it keeps
 * receiving the mouse events and sends copies to the slider, which turns heights above its bottom
 * edge into values. User changes come back through valueChanged, which refreshes the button's
 * image; setters emit nothing, so code that sets a value must refresh the image itself.
 */
#include "Classes/views/TQPopupSlider.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace tq {

namespace {

// The value of a "value" binding as the double the slider holds.
class SliderValueEndpoint : public BindingEndpoint {
public:
    explicit SliderValueEndpoint(TQSlider *slider) : mySlider(slider)
    {
        // Only user changes emit valueChanged, so a value written by the binding does not come
        // back as a change. The lambda uses this endpoint while the connection belongs to the
        // slider, which is why the destructor has to disconnect.
        myConnection = QObject::connect(slider, &TQSlider::valueChanged, slider, [this] {
            if (changed)
                changed();
        });
    }
    // An unbind or a rebind ends the endpoint while the slider lives on.
    ~SliderValueEndpoint() override { QObject::disconnect(myConnection); }
    bool accepts(const QVariant &value) const override { return valueFitsType(value, QMetaType::fromType<double>()); }
    void write(const QVariant &value) override
    {
        if (mySlider)
            mySlider->setDoubleValue(value.toDouble());
    }
    QVariant read() const override { return mySlider ? QVariant(mySlider->doubleValue()) : QVariant(); }
    QString describe() const override { return QStringLiteral("binding value of TQSlider"); }

private:
    // Becomes null when the slider dies first; write then does nothing and read gives an invalid
    // QVariant.
    QPointer<TQSlider> mySlider;
    QMetaObject::Connection myConnection;
};

} // namespace

// TQSlider ---------------------------------------------------------------------------------

TQSlider::TQSlider(QWidget *parent) : QWidget(parent)
{
    setFixedSize(int(kTQPopupSliderWidth), int(kTQPopupSliderHeight));
}

void TQSlider::setDoubleValue(double value)
{
    // NaN and infinities are ignored and the old value stays.
    if (!std::isfinite(value))
        return;
    // The bounds are sorted because std::clamp needs them in order, and setting one end before the
    // other can cross them. From 0 to 1 with value 0, a new minimum of 5 holds the value in 1 to
    // 5, giving 1; a maximum of 10 then lifts it to 5.
    const double held = std::clamp(value, std::min(myMin, myMax), std::max(myMin, myMax));
    if (held == myValue)
        return;
    myValue = held;
    update();
}

void TQSlider::setMinValue(double value)
{
    myMin = value;
    // Setting the held value again pulls it into the new range, without a signal.
    setDoubleValue(myValue);
}

void TQSlider::setMaxValue(float value)
{
    myMax = double(value);
    setDoubleValue(myValue);
}

double TQSlider::knobCentre() const
{
    // The knob's centre travels between half a knob from either end. At height 101 the travel is
    // 89, so 0.25 in a range of 0 to 1 gives 6 + 0.25 * 89 = 28.25. An empty or reversed range
    // puts the knob at the bottom.
    const double range = myMax - myMin;
    const double f = range > 0 ? (myValue - myMin) / range : 0;
    return kTQSliderKnobThickness / 2 + f * (height() - kTQSliderKnobThickness);
}

double TQSlider::valueForKnobCentre(double centre) const
{
    // The inverse of knobCentre: 28.25 gives 0.25 again. Centres beyond the travel are held at its
    // ends, so dragging past the slider gives the minimum or maximum.
    const double travel = height() - kTQSliderKnobThickness;
    const double f = travel > 0 ? std::clamp((centre - kTQSliderKnobThickness / 2) / travel, 0.0, 1.0) : 0;
    return myMin + f * (myMax - myMin);
}

bool TQSlider::skipsJump(double lastHeight, double currentHeight)
{
    return currentHeight < kTQSliderJumpBandTop && currentHeight > kTQSliderJumpBandBottom && lastHeight > kTQSliderJumpGuardHeight;
}

double TQSlider::heightOf(const QMouseEvent &event) const { return height() - event.position().y(); }

void TQSlider::userSetValue(double value)
{
    // Compared after clamping, so a drag that goes on past an end sends no repeated signals.
    const double before = myValue;
    setDoubleValue(value);
    if (myValue != before && myContinuous)
        emit valueChanged(myValue);
}

void TQSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || myMax == myMin)
        return;
    const double y = heightOf(*event);
    myTracking = true;
    myLastHeight = y;
    // On the knob the value stays; beside it the knob comes to the press.
    myGrabOffset = std::abs(y - knobCentre()) <= kTQSliderKnobThickness / 2 ? y - knobCentre() : 0;
    userSetValue(valueForKnobCentre(y - myGrabOffset));
}

void TQSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (!myTracking)
        return;
    const double y = heightOf(*event);
    const double last = myLastHeight;
    // Stored even when the step is passed over, so only the leap itself is lost: from 30 to -5 is
    // skipped, but the next step from -5 to -6 counts and sets the minimum.
    myLastHeight = y;
    if (skipsJump(last, y))
        return;
    userSetValue(valueForKnobCentre(y - myGrabOffset));
}

void TQSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!myTracking)
        return;
    // Applies the release position as a last step; tracking must still be on, or mouseMoveEvent
    // would return at once.
    mouseMoveEvent(event);
    myTracking = false;
    if (!myContinuous)
        emit valueChanged(myValue);
}

void TQSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    // The track, and the part below the knob drawn highlighted.
    const QRectF track(w / 2 - 2, kTQSliderKnobThickness / 2, 4, height() - kTQSliderKnobThickness);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRoundedRect(track, 2, 2);
    const double knobY = height() - knobCentre(); // widget coordinates, y down
    p.setBrush(palette().color(QPalette::Highlight));
    // Runs from the knob's centre down to the track's end: with the centre at 28.25 in a height of
    // 101, from y 72.75 to 95.
    p.drawRoundedRect(QRectF(track.left(), knobY, track.width(), track.bottom() - knobY), 2, 2);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(w / 2, knobY), kTQSliderKnobThickness / 2 - 1, kTQSliderKnobThickness / 2 - 1);
}

std::unique_ptr<BindingEndpoint> TQSlider::makeValueBindingEndpoint() { return std::make_unique<SliderValueEndpoint>(this); }

// TQPopupSlider ----------------------------------------------------------------------------

TQPopupSliderDelegate::~TQPopupSliderDelegate() = default;

TQPopupSlider::TQPopupSlider(QWidget *parent) : QWidget(parent)
{
    // Creates the slider right away, since the inline getters use mySlider without a check.
    TQSlider *s = slider();
    s->setMinValue(0.0);
    s->setMaxValue(1.0f);
    s->setDoubleValue(1.0);
    updateImage();
}

// The pointer is null if the panel is already gone, and deleting null does nothing.
TQPopupSlider::~TQPopupSlider() { delete myWindow; }

void TQPopupSlider::setDelegate(TQPopupSliderDelegate *delegate)
{
    myDelegate = delegate;
    updateImage();
}

TQSlider *TQPopupSlider::slider()
{
    if (!mySlider) {
        auto *s = new TQSlider;
        s->setContinuous(true);
        connect(s, &TQSlider::valueChanged, this, [this] { updateImage(); });
        // A panel of its own, above this control's window; never the focus, so the press
        // stays with the control, which hands the drag on.
        myWindow = new Panel(kPanelBorderless | kPanelFloating, window());
        myWindow->setAttribute(Qt::WA_TranslucentBackground);
        QPalette palette = myWindow->palette();
        // A white of 0.1 gives 25.5, rounded to 26; the alpha of 0.5 gives 128.
        const int white = int(std::lround(kTQPopupSliderBackgroundWhite * 255));
        palette.setColor(QPalette::Window, QColor(white, white, white, int(std::lround(kTQPopupSliderBackgroundAlpha * 255))));
        myWindow->setPalette(palette);
        myWindow->setAutoFillBackground(true);
        myWindow->setAlphaValue(kTQPopupSliderWindowAlpha);
        myWindow->setContentView(s);
        myWindow->setFixedSize(s->size());
        mySlider = s;
    }
    return mySlider;
}

void TQPopupSlider::setDoubleValue(double value)
{
    slider()->setDoubleValue(value);
    // The slider's setter emits no signal, so the image is refreshed here.
    updateImage();
}

void TQPopupSlider::updateImage()
{
    myImage = myDelegate ? myDelegate->imageForPopupSliderCell(*this) : QImage();
    update();
}

QSize TQPopupSlider::sizeHint() const { return myImage.isNull() ? QSize(22, 22) : myImage.size(); }

void TQPopupSlider::paintEvent(QPaintEvent *)
{
    if (myImage.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Scales up or down to fit and centres the result: a 40 by 20 image in a 22 by 22 control is
    // drawn 22 by 11, starting at y 5.
    const QSize fitted = myImage.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(target, myImage);
}

void TQPopupSlider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    popUp(event);
}

void TQPopupSlider::popUp(QMouseEvent *event)
{
    TQSlider *s = slider();
    const double range = s->maxValue() - s->minValue();
    // An empty range has no position to compute and would divide by zero. No drag begins, so the
    // later move and release are ignored.
    if (range == 0)
        return;
    const QPointF m = event->globalPosition();
    const double f = (s->doubleValue() - s->minValue()) / range;
    const double w = s->width(), h = s->height();
    // The knob for the current value under the mouse, the slider centred on it.
    myWindow->move(int(std::lround(m.x() - 0.5 * w)), int(std::lround(m.y() + f * h - h)));
    myWindow->orderFront();
    // Near either end the press moves inwards, so that it lands on the knob.
    QPointF p = m;
    // QRect's bottom is one less than the true edge, hence the 1. At the minimum the mouse sits on
    // that edge; moved up by 5, the press falls inside the knob, which covers heights 0 to 12.
    const double bottom = myWindow->geometry().bottom() + 1;
    if (bottom - p.y() < kTQPopupSliderEdgeInset)
        p.ry() -= kTQPopupSliderEdgeInset;
    if (bottom - p.y() > h - kTQPopupSliderEdgeInset)
        p.ry() += kTQPopupSliderEdgeInset;
    myForwarding = true;
    forward(QEvent::MouseButtonPress, event, p);
}

// The control keeps the mouse from the press on; its events go on to the slider as the
// slider's own.
void TQPopupSlider::forward(QEvent::Type type, QMouseEvent *event, QPointF globalPosition)
{
    TQSlider *s = slider();
    // Mapping needs the panel in its final place, so popUp moves it before the first event.
    // sendEvent delivers before it returns, so the copy can live on the stack.
    QMouseEvent copy(type, s->mapFromGlobal(globalPosition), globalPosition, event->button(), event->buttons(), event->modifiers());
    copy.setTimestamp(event->timestamp());
    QCoreApplication::sendEvent(s, &copy);
}

void TQPopupSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (myForwarding)
        forward(QEvent::MouseMove, event, event->globalPosition());
}

void TQPopupSlider::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go of another button does not end the drag.
    if (!myForwarding || event->button() != Qt::LeftButton)
        return;
    // The slider gets its release before the panel hides, so it takes the last position and stops
    // tracking. The panel is kept for the next press.
    forward(QEvent::MouseButtonRelease, event, event->globalPosition());
    myForwarding = false;
    myWindow->orderOut();
}

} // namespace tq
