// The focus ring: who shows it, and where it is drawn.
#include "Platform/Kit/FocusRing.h"

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tq {
namespace {

// Having the focus is not enough: the view's window must also be the active one. The test first
// compares two fields in one window, then activates another window.
TEST(FocusRing, OnlyTheFocusedViewOfTheKeyWindowShowsIt)
{
    QWidget window;
    auto *first = new QLineEdit, *second = new QLineEdit;
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // Activation may arrive only after some turns of the event loop, so the test waits for it
    // before it sets the focus.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
    second->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->hasFocus(); }));
    EXPECT_TRUE(isFirstResponderInKeyWindow(*second));
    EXPECT_FALSE(isFirstResponderInKeyWindow(*first));

    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // No focus is moved by hand here; only the active window changes, and that alone must take the
    // ring away.
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isActiveWindow(); }));
    EXPECT_FALSE(isFirstResponderInKeyWindow(*second)) << "the window is no longer key";
}

TEST(FocusRing, RingsTheRectangleFromOutside)
{
    QImage image(60, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(0, 0, 255));
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        drawFocusRing(painter, Rect(20, 20, 20, 20), palette);
    }
    struct Case {
        QPoint at;
        bool ringed;
    };
    // The rectangle covers pixels 20 to 39. Pixels 19, 18 and 41 lie one or two outside and are
    // ringed; 22 and 30 are inside, and 10 is too far out.
    const Case cases[] = {{{19, 30}, true}, {{30, 18}, true}, {{41, 30}, true}, {{30, 30}, false}, {{22, 30}, false}, {{10, 30}, false}};
    for (const Case &c : cases) {
        const QColor pixel = image.pixelColor(c.at);
        // White has as much blue as red, so it fails. The margin of 40 also lets a ring through
        // that is partly blended with the white.
        const bool bluish = pixel.blue() > pixel.red() + 40;
        EXPECT_EQ(bluish, c.ringed) << c.at.x() << "," << c.at.y();
    }
}

} // namespace
} // namespace tq
