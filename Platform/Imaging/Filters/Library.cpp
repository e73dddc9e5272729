#include "Platform/Imaging/Filters/FilterLibrary.h"

#include <limits>

namespace tq::filters {

void registerAll()
{
    registerCompositing();
    registerTransitions();
    registerGenerators();
    registerBlurs();
    registerColorFilters();
    registerDistortions();
    registerGeometry();
    registerStylize();
}

void workingStraight(const Color &c, float out[4])
{
    // Filter colours are given in sRGB; the working space is linear.
    out[0] = color::srgbToLinear(clamp01(c.red));
    out[1] = color::srgbToLinear(clamp01(c.green));
    out[2] = color::srgbToLinear(clamp01(c.blue));
    out[3] = clamp01(c.alpha);
}

WorkingColor workingColor(const Color &c)
{
    WorkingColor w;
    float s[4];
    workingStraight(c, s);
    storePremultiplied(s, s[3], w.px);
    return w;
}

Rect vectorRect(const Vector &v)
{
    // The float form of the infinite rect: anything at least half the float range wide.
    constexpr float kHalf = std::numeric_limits<float>::max() / 4;
    if (v.z() >= kHalf || v.w() >= kHalf || !std::isfinite(v.x()) || !std::isfinite(v.y()))
        return Rect::infinite();
    return {v.x(), v.y(), v.z(), v.w()};
}

} // namespace tq::filters
