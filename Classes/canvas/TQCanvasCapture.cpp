// Frame capture: the composed frame read back offscreen, without the overlays.
#include "Classes/canvas/TQCanvas.h"

#include <algorithm>
#include <cmath>

namespace tq {

QImage TQCanvas::bitmapOfCurrentFrame() { return bitmapOfCurrentFrameWithSize(frame().size); }

QImage TQCanvas::bitmapOfCurrentFrameWithSize(Size pixels)
{
    const auto side = [](double v) { return std::isfinite(v) && v >= 1 ? int(std::min(v, kMaxScenePixelsPerSide)) : 0; };
    const QSize size(side(pixels.width), side(pixels.height));
    if (size.isEmpty())
        return QImage();
    // Handles and labels are off for this one drawing only.
    const bool handles = myShouldDrawHandles, labels = myShouldDrawLabels;
    myShouldDrawHandles = false;
    myShouldDrawLabels = false;
    const double boundsWidth = bounds().width(), boundsHeight = bounds().height();
    myCaptureScale = boundsWidth > 0 && boundsHeight > 0 ? std::max(size.width() / boundsWidth, size.height() / boundsHeight) : 1.0;
    QImage bitmap = capture(size, ByteOrder::RGBA);
    myCaptureScale = 0;
    myShouldDrawHandles = handles;
    myShouldDrawLabels = labels;
    if (!bitmap.isNull())
        bitmap.setColorSpace(myOutputColorSpace);
    return bitmap;
}

} // namespace tq
