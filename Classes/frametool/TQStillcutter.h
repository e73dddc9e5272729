#pragma once
// The frame tool: one opened movie whose frames it hands out as TIFF data, and the serving loop
// of the stillcutter program around it. Frame requests are answered on the connection's own
// threads, up to kConcurrentFrameRequests at once, each on a decoder of the movie that no
// other request uses meanwhile; `terminate` is answered on the serving thread.
#include "Platform/Base/Connection.h"
#include "Platform/Media/Movie.h"

#include <QByteArray>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tq {

class TQStillcutter {
public:
    // Opens the movie at once; a movie that does not open is logged and leaves the tool without
    // one (it then answers no frames).
    explicit TQStillcutter(const QUrl &url);

    bool hasMovie() const { return myHasMovie; }
    // The frame at the time as TIFF data, or empty (logged). A size under 1 on either side means
    // the natural size. Clears the idle flag when a movie is open. Any thread.
    QByteArray frameImageTIFFData(double seconds, double width, double height);
    // Hides the name and lets the serving loop end after its current slice.
    void terminate();

    // Answers the protocol's calls (TQStillcutterServer.h).
    QCborValue handleCall(const QString &method, const QCborArray &arguments);

    // Registers the name and serves in slices of the given length until one passes without a
    // frame request. False when the name cannot be registered (logged).
    bool serve(const QString &name, double sliceSeconds);

private:
    // A movie opened for one request at a time, and the time of the frame it showed last.
    struct Decoder {
        std::unique_ptr<Movie> movie;
        bool busy = false;
        double lastSeconds = -1;
    };
    // A free decoder for a frame at the time, opening another while fewer than the requests
    // answered at once are open; waits for one to be returned otherwise.
    Decoder &takeDecoder(double seconds);
    void returnDecoder(Decoder &decoder, double seconds);

    QUrl myUrl;
    bool myHasMovie = false;   // set once, before any request
    std::mutex myDecodersMutex;
    std::condition_variable myDecoderReturned;
    std::vector<std::unique_ptr<Decoder>> myDecoders;   // the first opened at the start
    bool myOpeningDecoder = false;
    bool myDecoderFailed = false;   // another could not be opened: the ones open do
    std::atomic<bool> myIdle{true};
    ConnectionServer myServer;   // ended first: its calls use the decoders
};

// The stillcutter program: arguments as main() gets them; answers the exit status.
int stillcutterMain(int argc, char **argv);

} // namespace tq
