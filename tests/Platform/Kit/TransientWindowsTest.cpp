// Windows that show for a moment and go by themselves: the puff of smoke and the snap bar.
#include "Platform/Kit/Animation.h"
#include "Platform/Kit/SnapBarPanel.h"
#include "Platform/Kit/VanishingAnimation.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace tq {
namespace {

// deleteLater only posts an event. Sending the posted deletes here, with a null receiver meaning
// every object, destroys the windows at once without running an event loop.
void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(VanishingAnimation, APuffAtAScreenPointThinsOutAndGoes)
{
    const QPoint at(300, 240);
    // A QPointer turns null when its widget is destroyed, which is how the tests see that a window
    // has gone.
    QPointer<VanishingAnimation> puff = VanishingAnimation::show(at);
    ASSERT_TRUE(puff);
    EXPECT_TRUE(puff->isVisible());
    // The given point is the centre, so the top-left corner lies half the size to the left of it
    // and above it.
    EXPECT_EQ(puff->geometry(), QRect(at - QPoint(kVanishingAnimationSize / 2, kVanishingAnimationSize / 2),
                                      QSize(kVanishingAnimationSize, kVanishingAnimationSize)));
    EXPECT_FALSE(puff->isActiveWindow()) << "it takes no focus";
    const QPoint centre(kVanishingAnimationSize / 2, kVanishingAnimationSize / 2);
    const int startAlpha = puff->grab().toImage().pixelColor(centre).alpha();
    EXPECT_GT(startAlpha, 150);
    EXPECT_EQ(puff->grab().toImage().pixelColor(0, 0).alpha(), 0) << "only the cloud is drawn";

    // Moves the animation's clock by hand instead of waiting, so the result does not depend on
    // timing.
    puff->animation().setCurrentTime(kVanishingAnimationSeconds * 0.75);
    const int laterAlpha = puff->grab().toImage().pixelColor(centre).alpha();
    EXPECT_LT(laterAlpha, startAlpha / 2);
    puff->animation().setCurrentTime(kVanishingAnimationSeconds);
    runDeferredDeletes();
    EXPECT_FALSE(puff);
}

// A blue strip, as the snap bar's content.
class Strip : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::blue); }
};

TEST(SnapBarPanel, FlashesAboveTheWindowsAndIsDestroyedWhenItsFadeEnds)
{
    const QRect rect(100, 120, 3, 200);
    // The test never deletes the bar: it goes by itself at the end of the fade or on stopAndClose.
    QPointer<SnapBarPanel> bar = new SnapBarPanel(rect, new Strip);
    int ends = 0;
    bar->flash([&] { ++ends; });
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->geometry(), rect);
    EXPECT_TRUE(bar->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(bar->canBecomeKeyWindow());
    ASSERT_TRUE(bar->isFading());
    EXPECT_DOUBLE_EQ(bar->fadeAnimation()->durationSeconds(), kDefaultViewAnimationSeconds);

    bar->fadeAnimation()->setCurrentTime(kDefaultViewAnimationSeconds / 2);
    // Half the duration gives half the alpha, and the end callback has not run yet.
    EXPECT_NEAR(bar->alphaValue(), 0.5, 0.01);
    EXPECT_EQ(ends, 0);
    bar->fadeAnimation()->setCurrentTime(kDefaultViewAnimationSeconds);
    // The callback runs as the clock reaches the end, before the deferred delete is sent.
    EXPECT_EQ(ends, 1);
    runDeferredDeletes();
    EXPECT_FALSE(bar);

    // Stopped by its owner: gone without the end.
    QPointer<SnapBarPanel> stopped = new SnapBarPanel(rect, new Strip);
    stopped->flash([&] { ++ends; });
    stopped->stopAndClose();
    runDeferredDeletes();
    EXPECT_FALSE(stopped);
    // Still 1 from the first bar: stopping destroys the second without calling its callback.
    EXPECT_EQ(ends, 1);
}

} // namespace
} // namespace tq
