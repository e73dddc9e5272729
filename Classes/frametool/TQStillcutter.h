#pragma once
// The frame tool: one opened movie whose frames it hands out as TIFF data, and the serving loop
// of the stillcutter program around it.
#include "Platform/Base/Connection.h"
#include "Platform/Media/Movie.h"

#include <QByteArray>
#include <QUrl>
#include <memory>

namespace tq {

class TQStillcutter {
public:
    // Opens the movie at once; a movie that does not open is logged and leaves the tool without
    // one (it then answers no frames).
    explicit TQStillcutter(const QUrl &url);

    bool hasMovie() const { return bool(myMovie); }
    // The frame at the time as TIFF data, or empty (logged). A size under 1 on either side means
    // the natural size. Clears the idle flag when a movie is open.
    QByteArray frameImageTIFFData(double seconds, double width, double height);
    // Hides the name and lets the serving loop end after its current slice.
    void terminate();

    // Answers the protocol's calls (TQStillcutterServer.h).
    QCborValue handleCall(const QString &method, const QCborArray &arguments);

    // Registers the name and serves in slices of the given length until one passes without a
    // frame request. False when the name cannot be registered (logged).
    bool serve(const QString &name, double sliceSeconds);

private:
    QUrl myUrl;
    std::unique_ptr<Movie> myMovie;
    ConnectionServer myServer;
    bool myIdle = true;
};

// The stillcutter program: arguments as main() gets them; answers the exit status.
int stillcutterMain(int argc, char **argv);

} // namespace tq
