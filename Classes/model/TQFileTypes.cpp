/*
 * Sets the movie and image extension lists of the file type test once; concurrent first callers
 * wait until both are in place.
 */
#include "Classes/model/TQFileTypes.h"

#include "Platform/Base/UrlAdditions.h"
#include "Platform/Imaging/ImageIO.h"
#include "Platform/Media/MediaSource.h"

#include <mutex>

namespace tq {

void TQRegisterLayerFileTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setMovieFileExtensions(movieFileExtensions());
        setImageFileExtensions(readableImageFileExtensions());
    });
}

} // namespace tq
