#pragma once
// A time as value over time scale, the form in which movies answer durations and in which the
// exporter asks for frames (time scale 600).
#include <cstdint>

namespace tq {

struct MediaTime {
    int64_t value = 0;
    int32_t timeScale = 600;

    double seconds() const { return timeScale > 0 ? double(value) / timeScale : 0.0; }
    static MediaTime fromSeconds(double seconds, int32_t timeScale = 600);
    friend bool operator==(const MediaTime &, const MediaTime &) = default;
};

} // namespace tq
