#pragma once
// A chapter of a movie: its title and where it starts. A chapter ends where the next one starts,
// the last at the end of the movie.
#include "Platform/Media/MediaTime.h"

#include <QString>

#include <vector>

namespace tq {

struct Chapter {
    QString title;
    MediaTime start;
};

} // namespace tq
