// bench_app: prints "name: value" lines. Both figures are taken as a user meets them: from the
// exec of bin/Scenira with the document on its command line until the document's first composed
// frame is on the screen, read back from the X server (the window's pixels, polled).
//   start_to_first_frame_ms  a small document (three tracks: two PNG images and a colour
//                            background); goal at most 250
//   open_10k_graphics_ms     a saved document of 10,000 graphics on 100 tracks; goal at most 500
// Each is the median of a few launches, after one launch that is not counted (the program's
// files in the page cache, as after any earlier start). Needs an X display (xvfb-run).
#include "bench/support/Quick.h"
#include "Classes/app/TQApplicationDelegate.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/UserDefaults.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace tq;

namespace {

constexpr int kTracks = 100;
constexpr int kGraphicsPerTrack = 100;
constexpr double kGraphicSeconds = 0.5;
constexpr double kFrameTimeoutSeconds = 60;
constexpr int kQuitWaitMilliseconds = 5000;
// Between two looks at the screen: a window's pixels are read by the X server, which the program
// needs too, so the polls leave it some room.
constexpr useconds_t kPollPauseMicroseconds = 2000;
const int kLaunches = benchSize(3, 1);
// The scene's background and the front image's colour, both opaque: a window shows the
// composed frame once enough of its pixels have each (a point of tolerance per channel for the
// display's rounding and colour conversion).
const QColor kBackground(26, 51, 102);
const QColor kFront(230, 50, 50);
constexpr int kColourTolerance = 12;
constexpr int kLeastPixelsOfEach = 400;

[[noreturn]] void die(const QString &why)
{
    std::fprintf(stderr, "bench_app: %s\n", qPrintable(why));
    std::exit(1);
}

QByteArray pngBytes(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        die(QStringLiteral("cannot make a PNG"));
    return bytes;
}

// A saved document of `tracks` tracks of `perTrack` images each, the images of a track sharing
// one media record; the front track's are opaque in kFront, the others translucent.
void makeDocument(const QString &path, int tracks, int perTrack)
{
    TQBasicMovieDocument doc;
    if (!doc.initWithType(kSceniraMovieDocumentType))
        die(QStringLiteral("no document"));
    TQScene *scene = doc.scene();
    scene->setWidth(1280);
    scene->setHeight(720);
    scene->setFramesPerSecond(30);
    scene->setBackgroundColor(QVariant::fromValue(Color(float(kBackground.redF()), float(kBackground.greenF()), float(kBackground.blueF()))));
    ManagedObjectContext *context = doc.managedObjectContext();
    for (int t = 0; t < tracks; ++t) {
        auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
        track->setName(QStringLiteral("Track %1").arg(t + 1));
        track->setLayer(float(t));
        scene->addObjectForKey(track, "graphicTracks");
        auto *media = qobject_cast<TQImageMediaData *>(context->insertNewObject("ImageMediaData"));
        media->setData(pngBytes(320, 180, t == 0 ? kFront : QColor::fromHsv((t * 37) % 360, 200, 230, 200)));
        for (int g = 0; g < perTrack; ++g) {
            auto *image = qobject_cast<TQImage *>(context->insertNewObject("Image"));
            image->setTrack(track);
            image->setMediaData(media);
            image->setStartTime(g * kGraphicSeconds, 0);
            image->setDuration(kGraphicSeconds);
        }
    }
    scene->updateDuration();
    Error error;
    if (!doc.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
        die(QStringLiteral("cannot save %1: %2").arg(path, error.localizedDescription()));
}

// The X server, read as a user's eye would: the top-level windows of a process and their pixels.
class Screen {
public:
    Screen()
    {
        myConnection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(myConnection))
            die(QStringLiteral("no X display (run under xvfb-run)"));
        myRoot = xcb_setup_roots_iterator(xcb_get_setup(myConnection)).data->root;
        const char name[] = "_NET_WM_PID";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(myConnection, xcb_intern_atom(myConnection, 0, sizeof name - 1, name), nullptr), &std::free);
        if (!atom)
            die(QStringLiteral("the X server has no _NET_WM_PID"));
        myPidAtom = atom->atom;
    }
    ~Screen() { xcb_disconnect(myConnection); }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    // Whether a viewable window of process `pid` (a top-level one, or one a window manager
    // framed) shows the composed frame.
    bool showsFrame(pid_t pid) { return showsFrameBelow(myRoot, pid, 0); }

private:
    static constexpr int kDepth = 3;   // the root, a window manager's frame, the window

    bool showsFrameBelow(xcb_window_t parent, pid_t pid, int depth)
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(myConnection, xcb_query_tree(myConnection, parent), nullptr), &std::free);
        if (!tree)
            return false;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (windowPid(children[i]) == pid ? windowShowsFrame(children[i])
                                              : depth + 1 < kDepth && showsFrameBelow(children[i], pid, depth + 1))
                return true;
        }
        return false;
    }

    std::optional<pid_t> windowPid(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
            xcb_get_property_reply(myConnection, xcb_get_property(myConnection, 0, window, myPidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr),
            &std::free);
        if (!property || xcb_get_property_value_length(property.get()) != 4)
            return std::nullopt;
        return pid_t(*static_cast<const uint32_t *>(xcb_get_property_value(property.get())));
    }

    bool windowShowsFrame(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(myConnection, xcb_get_window_attributes(myConnection, window), nullptr), &std::free);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(myConnection, xcb_get_geometry(myConnection, window), nullptr), &std::free);
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE || geometry->depth < 24)
            return false;
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(myConnection,
                                xcb_get_image(myConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u),
                                nullptr),
            &std::free);
        if (!image)
            return false;   // unmapped or resized meanwhile
        // 24-bit colour in 32-bit pixels, blue in the lowest byte (the X servers this runs on).
        const int length = xcb_get_image_data_length(image.get());
        const uint8_t *pixels = xcb_get_image_data(image.get());
        const auto near = [](const uint8_t *p, const QColor &c) {
            return std::abs(p[2] - c.red()) <= kColourTolerance && std::abs(p[1] - c.green()) <= kColourTolerance &&
                   std::abs(p[0] - c.blue()) <= kColourTolerance;
        };
        int background = 0, front = 0;
        for (int i = 0; i + 4 <= length; i += 4) {
            background += near(pixels + i, kBackground);
            front += near(pixels + i, kFront);
        }
        return background >= kLeastPixelsOfEach && front >= kLeastPixelsOfEach;
    }

    xcb_connection_t *myConnection = nullptr;
    xcb_window_t myRoot = 0;
    xcb_atom_t myPidAtom = 0;
};

void endProgram(pid_t pid)
{
    kill(pid, SIGTERM);
    QElapsedTimer waited;
    waited.start();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (waited.elapsed() > kQuitWaitMilliseconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        usleep(10000);
    }
}

// Milliseconds from the exec of the program with `document` to its first frame on the screen.
double launchToFirstFrame(Screen &screen, const QString &program, const QString &document)
{
    const QByteArray programBytes = QFile::encodeName(program), documentBytes = QFile::encodeName(document);
    char *argv[] = {const_cast<char *>(programBytes.constData()), const_cast<char *>(documentBytes.constData()), nullptr};
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, programBytes.constData(), nullptr, nullptr, argv, environ) != 0)
        die(QStringLiteral("cannot start ") + program);
    double elapsed = -1;
    while (clock.nsecsElapsed() < qint64(kFrameTimeoutSeconds * 1e9)) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            die(QStringLiteral("%1 ended before it showed %2").arg(program, document));
        if (screen.showsFrame(pid)) {
            elapsed = clock.nsecsElapsed() / 1e6;
            break;
        }
        usleep(kPollPauseMicroseconds);
    }
    endProgram(pid);
    if (elapsed < 0)
        die(QStringLiteral("%1 showed no frame of %2 within %3 s").arg(program).arg(document).arg(kFrameTimeoutSeconds));
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // The program's defaults, documents and caches in folders of the benchmark's own; the
    // launched program inherits them.
    QTemporaryDir home;
    if (!home.isValid())
        die(QStringLiteral("no temporary folder"));
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(".cache")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(".local/share")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    QCoreApplication maker(argc, argv);
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/Scenira"));
    if (!QFileInfo(program).isExecutable())
        die(program + QStringLiteral(" is not built"));
    // The library panel would stand beside the document's window at a launch.
    UserDefaults::standard().setBoolForKey(false, kShowLibraryOnLaunchDefaultsKey);
    if (!UserDefaults::standard().synchronize())
        die(QStringLiteral("cannot write the program's defaults"));
    const QString small = home.filePath("small.scenira"), large = home.filePath("large.scenira");
    makeDocument(small, 3, 1);
    makeDocument(large, kTracks, kGraphicsPerTrack);

    Screen screen;
    launchToFirstFrame(screen, program, small);   // not counted
    std::vector<double> starts, opens;
    for (int i = 0; i < kLaunches; ++i) {
        starts.push_back(launchToFirstFrame(screen, program, small));
        opens.push_back(launchToFirstFrame(screen, program, large));
    }
    std::printf("start_to_first_frame_ms: %.1f\n", median(starts));
    std::printf("open_10k_graphics_ms: %.1f\n", median(opens));
    return 0;
}
