#pragma once
// The sample document's media, made with the project's own layers: a movie of moving colour
// bars with a tone (written through the media layer's export from procedures) and a picture
// drawn with Qt and written by the imaging layer.
#include "Platform/Base/Error.h"

#include <QSize>
#include <QString>

namespace tq::sample {

struct MovieOptions {
    QSize size{640, 360};
    double seconds = 4.0;
    double framesPerSecond = 25.0;
    double toneHz = 440.0;
};

// Written aside and renamed over `path`; false with the reason on failure.
[[nodiscard]] bool writeSampleMovie(const QString &path, const MovieOptions &options, Error *error);
// A landscape of the size at 72 dpi (so that it imports at its pixel size), as PNG.
[[nodiscard]] bool writeSamplePicture(const QString &path, QSize size, Error *error);

} // namespace tq::sample
