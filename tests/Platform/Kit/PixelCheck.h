#pragma once
// Pixel comparisons for widget tests: colours within a tolerance, and a screenshot written to
// the build tree (tests/screenshots/<name>.png) whenever a comparison fails.
#include <QDir>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

namespace tq::test {

inline QString saveScreenshot(const QImage &image, const QString &name)
{
    const QString dir = QStringLiteral(SCENIRA_BUILD_DIR "/tests/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

// Premultiplied RGBA bytes of a pixel, whatever the image's format.
inline std::array<int, 4> rgbaAt(const QImage &image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    const int a = c.alpha();
    return {c.red() * a / 255, c.green() * a / 255, c.blue() * a / 255, a};
}

// Checks each (x, y) -> expected premultiplied RGBA within `tolerance` per channel.
struct ExpectedPixel {
    int x, y;
    std::array<int, 4> rgba;
};

inline ::testing::AssertionResult pixelsMatch(const QImage &image, const std::vector<ExpectedPixel> &expected,
                                              int tolerance, const QString &screenshotName)
{
    if (image.isNull())
        return ::testing::AssertionFailure() << "no image";
    for (const ExpectedPixel &e : expected) {
        const auto got = rgbaAt(image, e.x, e.y);
        for (int i = 0; i < 4; ++i) {
            if (std::abs(got[i] - e.rgba[i]) > tolerance) {
                const QString path = saveScreenshot(image, screenshotName);
                return ::testing::AssertionFailure()
                       << "pixel (" << e.x << ", " << e.y << ") is (" << got[0] << ", " << got[1] << ", " << got[2]
                       << ", " << got[3] << "), expected (" << e.rgba[0] << ", " << e.rgba[1] << ", " << e.rgba[2]
                       << ", " << e.rgba[3] << "); screenshot " << path.toStdString();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace tq::test
