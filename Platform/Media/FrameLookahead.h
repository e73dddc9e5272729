#pragma once
// Exact frames of one movie for a reader that walks it forward, as an export does: after each
// frame it hands out, a thread of its own decodes and converts the next one, so that the next
// request finds it ready while the reader composes. A request the frames at hand do not answer
// (out of order, or far ahead) is decoded at once, as Movie::frameImageAtTime does it.
#include "Platform/Media/MediaSource.h"
#include "Platform/Media/VideoFrame.h"

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace tq {

namespace media { class FormatInput; }
class Movie;

class FrameLookahead {
public:
    explicit FrameLookahead(const MediaSource &source);
    ~FrameLookahead();
    FrameLookahead(const FrameLookahead &) = delete;
    FrameLookahead &operator=(const FrameLookahead &) = delete;

    // The frame shown at `seconds`, converted to `size` (empty: the display size); null with
    // the reason when there is none.
    std::optional<VideoFrame> frameAt(double seconds, QSize size, QString *error);

private:
    friend class Movie;
    // Reads the container a movie opened already (Movie::makeFrameLookahead), or opens the source.
    FrameLookahead(const MediaSource &source, std::unique_ptr<media::FormatInput> opened);
    struct State;
    std::shared_ptr<State> myState;
};

} // namespace tq
