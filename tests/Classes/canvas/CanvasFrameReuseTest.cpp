// Frames after the first render again only what changed: a layer whose recipe stays is not
// rendered again where nothing over or under it changed, and the pixels still come out as a
// fresh composition would give them.
#include "CanvasTestSupport.h"

#include "Platform/Kit/PixelCheck.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace tq {
namespace {

using test::ExpectedPixel;
using test::ModelDocument;
using test::PictureImage;

constexpr int kWidth = 64, kHeight = 48;
constexpr int kTolerance = 3;

// A solid rect that counts the pixels it is asked for.
class CountingNode final : public ImageNode {
public:
    CountingNode(const Rect &extent, RGBA colour) : ImageNode(extent), myColour(colour) {}
    void render(const PixelRect &r, const MutablePixelView &dst, RenderContext &) const override
    {
        rendered += std::int64_t(r.w) * r.h;
        for (int y = r.y; y < r.maxY(); ++y)
            for (int x = r.x; x < r.maxX(); ++x) {
                float *p = dst.at(x, y);
                p[0] = myColour.r, p[1] = myColour.g, p[2] = myColour.b, p[3] = myColour.a;
            }
    }
    mutable std::atomic<std::int64_t> rendered{0};

private:
    RGBA myColour; // primaries only: linear and encoded values agree
};

Image square(double w, double h, RGBA color) { return Image::constantColor(color).cropped(Rect(0, 0, w, h)); }

std::array<int, 4> bytes(RGBA c) { return {int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255)), int(std::lround(c.a * 255))}; }
ExpectedPixel at(Point scene, RGBA c) { return {int(scene.x), kHeight - 1 - int(scene.y), bytes(c)}; }
Rect placed(TQGraphicsTrack *track) { return track->filteredAndTransformedToGlobalOutputCIImage().extent().intersection(Rect(0, 0, kWidth, kHeight)); }

TEST(CanvasFrameReuse, OnlyTheRegionsOfChangedLayersAreRenderedAgain)
{
    ModelDocument doc;
    doc.scene()->setWidth(kWidth);
    doc.scene()->setHeight(kHeight);
    doc.scene()->setDuration(100);
    doc.scene()->setBackgroundColor(QVariant::fromValue(Color(0, 0, 1, 1)));
    TQGraphicsTrack *front = doc.track(0), *back = doc.track(1);
    auto backNode = std::make_shared<CountingNode>(Rect(0, 0, kWidth / 2, kHeight), RGBA{1, 0, 0, 1});
    auto *backImage = dynamic_cast<PictureImage *>(doc.image(back, 0, 10));
    backImage->picture = Image(backNode);
    auto *frontImage = dynamic_cast<PictureImage *>(doc.image(front, 0, 10));
    frontImage->picture = square(8, 8, {0, 1, 0, 1});
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(doc.scene());
    canvas.setup();

    const RGBA red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1};
    const Rect redRect = placed(back), square0 = placed(front);
    ASSERT_TRUE(redRect.containsRect(square0)) << "the front square lies on the counting layer";
    ASSERT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(),
                                  {at(Point(square0.midX(), square0.midY()), green), at(Point(redRect.minX() + 1, redRect.maxY() - 1), red),
                                   at(Point(kWidth - 1, 1), blue)},
                                  kTolerance, "reuse-first"));
    EXPECT_EQ(backNode->rendered.load(), std::int64_t(redRect.width() * redRect.height())) << "all of it at first";

    // Nothing changed: nothing is rendered, the frame stays.
    backNode->rendered = 0;
    const QImage same = canvas.bitmapOfCurrentFrame();
    EXPECT_EQ(backNode->rendered.load(), 0);
    EXPECT_TRUE(test::pixelsMatch(same, {at(Point(square0.midX(), square0.midY()), green)}, kTolerance, "reuse-same"));

    // The front layer changes colour: only its rect is composed again, over the back layer's
    // pixels, which it now keeps (rendered once, whole) since its recipe stayed.
    frontImage->picture = square(8, 8, {1, 1, 1, 0.5f});
    backNode->rendered = 0;
    EXPECT_EQ(canvas.numberOfKeptLayers(), 0);
    const QImage recoloured = canvas.bitmapOfCurrentFrame();
    const uchar *recolouredBits = canvas.frameBitmap().constBits();
    EXPECT_EQ(backNode->rendered.load(), std::int64_t(redRect.width() * redRect.height()));
    EXPECT_EQ(canvas.numberOfKeptLayers(), 1) << "the back layer keeps its pixels, the changed front one does not";
    // Half white over red, in the linear working space, encoded as sRGB.
    const int pink = int(std::lround(255 * (1.055 * std::pow(0.5, 1 / 2.4) - 0.055)));
    EXPECT_TRUE(test::pixelsMatch(recoloured,
                                  {{int(square0.midX()), kHeight - 1 - int(square0.midY()), {255, pink, pink, 255}},
                                   at(Point(redRect.minX() + 1, redRect.maxY() - 1), red)},
                                  kTolerance, "reuse-recoloured"));

    // Moved beyond the counting layer: its old place shows the red again, the new one white.
    frontImage->picture = square(8, 8, white);
    frontImage->setGraphicAttributeValueForKey(QVariant::fromValue(Point(24, 0)), QStringLiteral("offset"), 0, false);
    QCoreApplication::processEvents(); // the values reach the graphic at the next turn
    const Rect square1 = placed(front);
    ASSERT_FALSE(square1.intersects(square0));
    backNode->rendered = 0;
    const QImage moved = canvas.bitmapOfCurrentFrame();
    const uchar *movedBits = canvas.frameBitmap().constBits();
    const Rect newOnBack = square1.intersection(redRect);
    EXPECT_EQ(backNode->rendered.load(), 0) << "composed again from the kept pixels, not the recipe";
    EXPECT_FALSE(newOnBack.isEmpty());
    EXPECT_TRUE(test::pixelsMatch(moved, {at(Point(square0.midX(), square0.midY()), red), at(Point(square1.midX(), square1.midY()), white)},
                                  kTolerance, "reuse-moved"));

    // The view shows one of two bitmaps while the next frame is written into the other: no
    // frame copies the one on screen, and the third frame reuses the first one's pixels.
    frontImage->picture = square(8, 8, green);
    const QImage third = canvas.bitmapOfCurrentFrame();
    EXPECT_TRUE(test::pixelsMatch(third, {at(Point(square0.midX(), square0.midY()), red), at(Point(square1.midX(), square1.midY()), green)},
                                  kTolerance, "reuse-third"));
    EXPECT_NE(recolouredBits, movedBits);
    EXPECT_EQ(canvas.frameBitmap().constBits(), recolouredBits);

    // A new background is a new frame.
    doc.scene()->setBackgroundColor(QVariant::fromValue(Color(0, 1, 0, 1)));
    const QImage greenBackground = canvas.bitmapOfCurrentFrame();
    EXPECT_TRUE(test::pixelsMatch(greenBackground, {at(Point(kWidth - 1, 1), green)}, kTolerance, "reuse-background"));
}

// Each frame is written into the bitmap not on screen, which missed the last frame's changes:
// those come over from the shown one unless the new frame renders them again whole. A square
// moved half its width and then recoloured: where it lay before the move must show the
// background, not the square of two frames before.
TEST(CanvasFrameReuse, TheLastFramesChangesReachTheOtherBitmapUnlessRenderedAgainWhole)
{
    ModelDocument doc;
    doc.scene()->setWidth(kWidth);
    doc.scene()->setHeight(kHeight);
    doc.scene()->setDuration(100);
    doc.scene()->setBackgroundColor(QVariant::fromValue(Color(0, 0, 1, 1)));
    TQGraphicsTrack *track = doc.track(0);
    auto *front = dynamic_cast<PictureImage *>(doc.image(track, 0, 10));
    const RGBA blue{0, 0, 1, 1}, white{1, 1, 1, 1}, green{0, 1, 0, 1};
    front->picture = square(16, 16, white);
    TQCanvas canvas(Rect(0, 0, kWidth, kHeight));
    canvas.setScene(doc.scene());
    canvas.setup();
    const Rect before = placed(track);
    ASSERT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), {at(Point(before.minX() + 1, before.midY()), white)}, kTolerance,
                                  "lag-first"));

    front->setGraphicAttributeValueForKey(QVariant::fromValue(Point(before.minX() + 8, before.minY())), QStringLiteral("offset"), 0, false);
    QCoreApplication::processEvents(); // the values reach the graphic at the next turn
    const Rect moved = placed(track);
    ASSERT_TRUE(moved.intersects(before) && !moved.containsRect(before)) << "the square moved by less than its width";
    const Point left(before.minX() + 1, before.midY()), overlap(moved.minX() + 1, moved.midY()), right(moved.maxX() - 1, moved.midY());
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), {at(left, blue), at(overlap, white), at(right, white)}, kTolerance,
                                  "lag-moved"));

    front->picture = square(16, 16, green);
    EXPECT_TRUE(test::pixelsMatch(canvas.bitmapOfCurrentFrame(), {at(left, blue), at(overlap, green), at(right, green)}, kTolerance,
                                  "lag-recoloured"));
}

} // namespace
} // namespace tq
