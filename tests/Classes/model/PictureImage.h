#pragma once
// An image graphic whose picture a test sets (the pixels of real images come with the media
// records). A test program registers it for the class "TQImage" once, so that the documents
// it makes hold these.
#include "Classes/model/TQImage.h"

namespace tq::test {

class PictureImage : public TQImage {
public:
    Image picture;
    Image outputCIImage() override
    {
        prepareForRendering();
        return picture;
    }
};

} // namespace tq::test
