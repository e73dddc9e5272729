// The pop-up slider under QTest's mouse: where its window opens, the press it hands to the
// slider, the guard against a flick past the bottom, and the icon following the value.
#include "Classes/views/TQPopupSlider.h"

#include "Platform/Base/Object.h"
#include "Platform/Kit/Binding.h"

#include <QTest>
#include <gtest/gtest.h>

namespace tq {
namespace {

// Hands out an image whose width tells the value's quarter, and counts the calls.
class QuarterImages : public TQPopupSliderDelegate {
public:
    QImage imageForPopupSliderCell(const TQPopupSlider &slider) override
    {
        ++calls;
        const double v = slider.doubleValue();
        QImage image(1 + int(v * 3.999), 1, QImage::Format_ARGB32);
        image.fill(Qt::black);
        return image;
    }
    int calls = 0;
};

struct Pane {
    Pane()
    {
        window.resize(200, 300);
        window.move(400, 300);
        control = new TQPopupSlider(&window);
        control->setGeometry(90, 140, 20, 20);
        control->setDelegate(&images);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    TQPopupSlider *control;
    QuarterImages images;
    const QPoint centre{10, 10};
};

TEST(TQPopupSlider, OpensWithTheKnobForTheValueUnderTheMouse)
{
    struct Case {
        double minimum, value;
        double windowTopAboveMouse; // the window's top edge, in points above the mouse
    };
    const double h = kTQPopupSliderHeight;
    // The knob's place counts from the minimum, also when that is not 0.
    for (const Case &c : {Case{0, 1.0, 0.0}, Case{0, 0.0, h}, Case{0, 0.5, h / 2}, Case{0.5, 0.75, h / 2}}) {
        SCOPED_TRACE(c.value);
        Pane pane;
        pane.control->setMinValue(c.minimum);
        pane.control->setDoubleValue(c.value);
        QTest::mousePress(pane.control, Qt::LeftButton, {}, pane.centre);
        ASSERT_TRUE(pane.control->isPoppedUp());
        const QPoint mouse = pane.control->mapToGlobal(pane.centre);
        const QRect frame = pane.control->sliderWindow()->geometry();
        EXPECT_EQ(frame.size(), QSize(int(kTQPopupSliderWidth), int(kTQPopupSliderHeight)));
        EXPECT_NEAR(frame.top(), mouse.y() - c.windowTopAboveMouse, 1.0);
        EXPECT_NEAR(frame.left() + frame.width() / 2.0, mouse.x(), 1.0);
        // The press landed on the knob: the value stays until the mouse moves.
        EXPECT_DOUBLE_EQ(pane.control->doubleValue(), c.value);
        EXPECT_TRUE(pane.control->slider()->isTracking());
        QTest::mouseRelease(pane.control, Qt::LeftButton, {}, pane.centre);
        EXPECT_FALSE(pane.control->isPoppedUp());
        EXPECT_FALSE(pane.control->slider()->isTracking());
    }
}

TEST(TQPopupSlider, DragsTheValueWithoutLettingGoAndTheIconFollows)
{
    Pane pane;
    pane.control->setDoubleValue(1.0);
    EXPECT_EQ(pane.control->image().width(), 4);
    const double travel = kTQPopupSliderHeight - kTQSliderKnobThickness;
    QTest::mousePress(pane.control, Qt::LeftButton, {}, pane.centre);
    double last = pane.control->doubleValue();
    QList<int> quarters;
    // Down the whole slider in steps; the value falls steadily and the icon with it.
    for (int dy = 5; dy <= 110; dy += 5) {
        QTest::mouseMove(pane.control, pane.centre + QPoint(0, dy));
        const double v = pane.control->doubleValue();
        EXPECT_LE(v, last) << dy;
        last = v;
        if (quarters.isEmpty() || quarters.last() != pane.control->image().width())
            quarters << pane.control->image().width();
    }
    EXPECT_EQ(last, 0.0);
    EXPECT_EQ(quarters, (QList<int>{4, 3, 2, 1}));
    QTest::mouseRelease(pane.control, Qt::LeftButton, {}, pane.centre + QPoint(0, 110));
    EXPECT_FALSE(pane.control->isPoppedUp());
    EXPECT_GT(travel, 0);
}

TEST(TQPopupSlider, AFlickJustPastTheBottomDoesNotDropTheValueAtOnce)
{
    struct Case {
        double last, current;
        bool skipped;
    };
    for (const Case &c : {Case{50, -5, true}, Case{11, -19.5, true}, Case{10, -5, false}, Case{50, -0.5, false},
                          Case{50, -20, false}, Case{50, -25, false}, Case{-5, -6, false}})
        EXPECT_EQ(TQSlider::skipsJump(c.last, c.current), c.skipped) << c.last << " " << c.current;

    Pane pane;
    pane.control->setDoubleValue(0.5);
    QTest::mousePress(pane.control, Qt::LeftButton, {}, pane.centre);
    const double bottom = pane.control->sliderWindow()->geometry().bottom() + 1;
    const QPoint mouse = pane.control->mapToGlobal(pane.centre);
    const int justBelow = int(bottom - mouse.y()) + 5; // 5 points below the slider
    QTest::mouseMove(pane.control, pane.centre + QPoint(0, justBelow));
    EXPECT_DOUBLE_EQ(pane.control->doubleValue(), 0.5);
    // Staying there is a real move: the next step takes it to the bottom.
    QTest::mouseMove(pane.control, pane.centre + QPoint(0, justBelow + 1));
    EXPECT_EQ(pane.control->doubleValue(), 0.0);
    QTest::mouseRelease(pane.control, Qt::LeftButton, {}, pane.centre);
}

TEST(TQPopupSlider, NoPopUpWhenTheRangeIsEmpty)
{
    Pane pane;
    pane.control->setMinValue(0.5);
    pane.control->setMaxValue(0.5f);
    QTest::mousePress(pane.control, Qt::LeftButton, {}, pane.centre);
    EXPECT_FALSE(pane.control->isPoppedUp());
    QTest::mouseMove(pane.control, pane.centre + QPoint(0, 30));
    QTest::mouseRelease(pane.control, Qt::LeftButton, {}, pane.centre);
    EXPECT_DOUBLE_EQ(pane.control->doubleValue(), 0.5);
}

} // namespace
} // namespace tq

namespace tq {
namespace {

class Level : public Object {
    Q_OBJECT
    Q_PROPERTY(double volume READ volume WRITE setVolume)
public:
    double volume() const { return myVolume; }
    void setVolume(double v) { myVolume = v; }

private:
    double myVolume = 0.25;
};

} // namespace

// A slider whose binding ends (unbound, or bound again) and that moves afterwards reaches no
// endpoint that is gone: the sanitizer build sees any use after free.
TEST(TQPopupSlider, AnUnboundOrReboundSliderWritesOnlyToItsCurrentBinding)
{
    Level first, second;
    TQSlider slider;
    slider.setMinValue(0.0);
    slider.setMaxValue(1.0);
    // As a drag by the user leaves it.
    const auto userSets = [&slider](double value) {
        slider.setDoubleValue(value);
        emit slider.valueChanged(value);
    };
    ASSERT_TRUE(tq::bind(&slider, kValueBinding, slider.makeValueBindingEndpoint(), &first, QStringLiteral("volume")));
    unbind(&slider, kValueBinding);
    userSets(0.5);
    EXPECT_EQ(first.volume(), 0.25) << "an unbound slider writes nothing";

    ASSERT_TRUE(tq::bind(&slider, kValueBinding, slider.makeValueBindingEndpoint(), &first, QStringLiteral("volume")));
    ASSERT_TRUE(tq::bind(&slider, kValueBinding, slider.makeValueBindingEndpoint(), &second, QStringLiteral("volume")));
    userSets(0.75);
    EXPECT_EQ(second.volume(), 0.75);
    EXPECT_EQ(first.volume(), 0.25) << "the replaced binding is gone";
}

} // namespace tq

#include "PopupSliderTest.moc"
