#pragma once
// The protocol between the frame-tool client and the stillcutter program, the only interface
// between them besides the command line (the movie's absolute URL string, then the connection
// name). Calls go over a tq::ConnectionProxy.
#include <QString>

namespace tq::stillcutter {

// Arguments: time in seconds, width, height (numbers). Result: the frame as TIFF data
// (TiffFrameData.h), or null when there is none. A size under 1 on either side asks for the
// movie's natural size.
inline const QString kFrameImageMethod = QStringLiteral("frameImageTIFFDataAtTime:withSize:");
// No arguments, null result: the tool unregisters its name and ends at the end of its slice.
inline const QString kTerminateMethod = QStringLiteral("terminate");

// The largest frame side either end deals with.
constexpr int kMaximumFrameDimension = 8192;

// Frame requests a tool decodes at once, each with a decoder of its own, so that the keyframes
// of requests in flight together decode side by side (a keyframe decodes on one core). The
// second decoder is opened when two requests first overlap.
constexpr int kConcurrentFrameRequests = 2;

// The tool's exit statuses, as the program returns them (seen by the parent as 255, 254, 253).
constexpr int kExitSuccess = 0;
constexpr int kExitWrongArgumentCount = -1;
constexpr int kExitBadUrl = -2;
constexpr int kExitCannotRegister = -3;

} // namespace tq::stillcutter
