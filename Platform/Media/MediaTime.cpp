/*
 * Rounds seconds to the nearest tick: 0.5 at scale 600 gives 300; non-finite seconds give zero.
 */
#include "Platform/Media/MediaTime.h"

#include <cmath>

namespace tq {

MediaTime MediaTime::fromSeconds(double seconds, int32_t timeScale)
{
    if (timeScale <= 0 || !std::isfinite(seconds))
        return {0, timeScale > 0 ? timeScale : 600};
    return {int64_t(std::llround(seconds * timeScale)), timeScale};
}

} // namespace tq
