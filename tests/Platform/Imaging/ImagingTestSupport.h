#pragma once
// Shared helpers of the engine tests: render to raw working values, make small images.
#include "Platform/Imaging/Context.h"
#include "Platform/Imaging/Image.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace tq::test {

using Pixel = std::array<float, 4>;

// A context whose float output is the working values themselves (linear in, linear out).
inline const Context &linearContext()
{
    static const Context c([] {
        ContextOptions o;
        o.outputColorSpace = QColorSpace(QColorSpace::SRgbLinear);
        return o;
    }());
    return c;
}

// Pixels of `r`, bottom row first (y-up), as working values.
struct Rendered {
    PixelRect rect;
    std::vector<float> data;
    Pixel at(int x, int y) const
    {
        const std::size_t i = (std::size_t(y - rect.y) * std::size_t(rect.w) + std::size_t(x - rect.x)) * 4;
        return {data[i], data[i + 1], data[i + 2], data[i + 3]};
    }
};

inline Rendered renderLinear(const Image &image, const PixelRect &r, const Context &context = linearContext())
{
    Rendered out{r, std::vector<float>(std::size_t(r.w) * std::size_t(r.h) * 4)};
    // The context writes top-down; a negative row step turns it y-up.
    std::vector<float> top(out.data.size());
    EXPECT_TRUE(context.render(image, r.toRect(), top.data(), std::ptrdiff_t(r.w) * 16, PixelFormat::RGBAf));
    for (int k = 0; k < r.h; ++k)
        std::copy_n(top.begin() + std::ptrdiff_t(k) * r.w * 4, r.w * 4, out.data.begin() + std::ptrdiff_t(r.h - 1 - k) * r.w * 4);
    return out;
}

inline Pixel pixelAt(const Image &image, int x, int y) { return renderLinear(image, {x, y, 1, 1}).at(x, y); }

// A w x h image whose pixel (x, y) is f(x, y) (premultiplied working values).
template <class F>
Image makeImage(int w, int h, F f, double ox = 0, double oy = 0)
{
    std::vector<float> px(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pixel p = f(x, y);
            std::copy(p.begin(), p.end(), px.begin() + (std::ptrdiff_t(y) * w + x) * 4);
        }
    return Image::fromLinearPixels(px.data(), w, h, ox, oy);
}

inline Image solid(int w, int h, Pixel p, double ox = 0, double oy = 0)
{
    return makeImage(w, h, [p](int, int) { return p; }, ox, oy);
}

} // namespace tq::test
