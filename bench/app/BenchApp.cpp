// bench_app: prints "name: value" lines. Every figure is taken as a user meets it: from the exec
// of a program until its first frame is on the screen, read back from the X server (the pixels of
// the process's top-level window, polled).
//   start_to_first_frame_ms      bin/Scenira with the sample document (the one scripts/run opens,
//                                made by bin/scenira-make-sample); goal at most 250
//   bare_window_first_frame_ms   the floor: bench/scenira-bare-window, a bare Qt window that decodes
//                                a PNG of Scenira's first frame and shows it, the same size and pixels
//   start_ratio_to_bare_window   the first over the second, both at their best (fastest launch)
//   open_10k_graphics_ms         bin/Scenira with a saved document of 10,000 graphics on 100
//                                tracks; goal at most 500
// The time figures are medians, with the fastest launch and the machine's load (/proc/loadavg,
// lowest-highest over the launches) beside them. The three launches alternate round by round, so a
// change in the machine's load falls on all of them alike.
//
// When the sample's first frame is on the screen: at the document's start nothing covers its
// movie's first frame, colour bars of known colours (tools/sampledocument). The canvas shows each
// bar over a few per cent of the window, the timeline's film strip of the same movie each in far
// under one per cent, so "each bar over at least one per cent" is the canvas's frame at the
// window's usual layouts, and neither an empty canvas nor the film strip (which arrives later) decides it.
// The bare window must show the same pixels: a launch that is not counted waits until Scenira's
// window has settled (its pixels the same for a while; the document opens paused) and saves that
// picture for the bare window, whose launches pass the same test.
// The 10,000 graphics document is the benchmark's own, of known colours: its frame is on the
// screen once enough pixels of its background and of its front image show.
// The first launch of each is not counted (the program's files in the page cache, as after any
// earlier start). Needs an X display (xvfb-run).
#include "bench/support/Quick.h"
#include "Classes/app/TQApplicationDelegate.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/UserDefaults.h"

#include <QBuffer>
#include <QProcess>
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
#include <cstring>
#include <functional>
#include <iterator>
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
// Rounds of the three launches; an odd count, so that a median is one launch's time.
const int kRounds = benchSize(7, 1);
// The sample's window counts as settled once its pixels stayed the same this long.
constexpr int kSettledMilliseconds = 1500;
// The scene's background and the front image's colour, both opaque: a window shows the
// composed frame once enough of its pixels have each (a point of tolerance per channel for the
// display's rounding and colour conversion).
const QColor kBackground(26, 51, 102);
const QColor kFront(230, 50, 50);
constexpr int kColourTolerance = 12;
constexpr int kLeastPixelsOfEach = 400;
// The sample's frame is on the screen once each of its colour bars covers this share of the window.
constexpr qint64 kLeastPerMilleOfEachBar = 10;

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

// A top-level window's pixels: 24-bit colour in 32-bit pixels, blue in the lowest byte (the X
// servers this runs on), which is QImage's RGB32 on this machine's byte order.
using WindowPicture = QImage;

// Whether a window's picture is the first frame a launch waits for.
using FrameTest = std::function<bool(const WindowPicture &)>;

bool nearColour(QRgb pixel, const QColor &colour)
{
    return std::abs(qRed(pixel) - colour.red()) <= kColourTolerance && std::abs(qGreen(pixel) - colour.green()) <= kColourTolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= kColourTolerance;
}

// The 10,000 graphics document's frame: enough pixels of its background and of its front image.
bool showsLargeDocumentFrame(const WindowPicture &picture)
{
    int background = 0, front = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            background += nearColour(line[x], kBackground);
            front += nearColour(line[x], kFront);
        }
    }
    return background >= kLeastPixelsOfEach && front >= kLeastPixelsOfEach;
}

// The sample's first frame: the first frame of its movie, colour bars (SampleMedia.cpp) that nothing
// covers at the document's start. Its canvas shows each bar over a few per cent of the window,
// the timeline's film strip each in far under one, so the canvas is what passes.
bool showsSampleFirstFrame(const WindowPicture &picture)
{
    static const QColor bars[] = {QColor(235, 235, 16), QColor(16, 235, 235), QColor(16, 235, 16),
                                  QColor(235, 16, 235), QColor(235, 16, 16),  QColor(16, 16, 235)};
    std::vector<qint64> counts(std::size(bars), 0);
    for (int y = 0; y < picture.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            for (size_t i = 0; i < std::size(bars); ++i)
                counts[i] += nearColour(line[x], bars[i]);
        }
    }
    const qint64 least = qint64(picture.width()) * picture.height() * kLeastPerMilleOfEachBar / 1000;
    return std::all_of(counts.begin(), counts.end(), [least](qint64 count) { return count >= least; });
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

    // The picture of the first viewable window of process `pid` (a top-level one, or one a
    // window manager framed) that passes `test`; with no test, of the first viewable one.
    std::optional<WindowPicture> windowPicture(pid_t pid, const FrameTest &test = {}) { return pictureBelow(myRoot, pid, test, 0); }

private:
    static constexpr int kDepth = 3;   // the root, a window manager's frame, the window

    std::optional<WindowPicture> pictureBelow(xcb_window_t parent, pid_t pid, const FrameTest &test, int depth)
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(myConnection, xcb_query_tree(myConnection, parent), nullptr), &std::free);
        if (!tree)
            return std::nullopt;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            std::optional<WindowPicture> found;
            if (windowPid(children[i]) == pid) {
                found = pictureOf(children[i]);
                if (found && test && !test(*found))
                    found.reset();
            } else if (depth + 1 < kDepth) {
                found = pictureBelow(children[i], pid, test, depth + 1);
            }
            if (found)
                return found;
        }
        return std::nullopt;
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

    std::optional<WindowPicture> pictureOf(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(myConnection, xcb_get_window_attributes(myConnection, window), nullptr), &std::free);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(myConnection, xcb_get_geometry(myConnection, window), nullptr), &std::free);
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE || geometry->depth < 24)
            return std::nullopt;
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(myConnection,
                                xcb_get_image(myConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u),
                                nullptr),
            &std::free);
        if (!image)
            return std::nullopt;   // unmapped or resized meanwhile
        const int width = geometry->width, height = geometry->height;
        if (xcb_get_image_data_length(image.get()) != width * height * 4)
            return std::nullopt;   // not 32-bit pixels
        WindowPicture picture(width, height, QImage::Format_RGB32);
        const uint8_t *pixels = xcb_get_image_data(image.get());
        for (int y = 0; y < height; ++y)
            std::memcpy(picture.scanLine(y), pixels + qsizetype(y) * width * 4, size_t(width) * 4);
        return picture;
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

// A started program, ended (SIGTERM, then SIGKILL) when this goes.
class Launch {
public:
    explicit Launch(const QStringList &command) : myProgram(command.first())
    {
        std::vector<QByteArray> bytes;
        for (const QString &argument : command)
            bytes.push_back(QFile::encodeName(argument));
        std::vector<char *> argv;
        for (QByteArray &argument : bytes)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        myClock.start();
        if (posix_spawn(&myPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            die(QStringLiteral("cannot start ") + myProgram);
    }
    ~Launch()
    {
        if (myPid > 0)
            endProgram(myPid);
    }
    Launch(const Launch &) = delete;
    Launch &operator=(const Launch &) = delete;

    pid_t pid() const { return myPid; }
    double elapsedMilliseconds() const { return myClock.nsecsElapsed() / 1e6; }
    bool timedOut() const { return myClock.nsecsElapsed() > qint64(kFrameTimeoutSeconds * 1e9); }

    void dieIfEnded()
    {
        int status = 0;
        if (waitpid(myPid, &status, WNOHANG) == myPid) {
            myPid = 0;
            die(myProgram + QStringLiteral(" ended before it showed its first frame"));
        }
    }

private:
    QString myProgram;
    pid_t myPid = 0;
    QElapsedTimer myClock;
};

// Milliseconds from the exec of `command` to a window of it passing `test` on the screen.
double launchToFirstFrame(Screen &screen, const QStringList &command, const FrameTest &test)
{
    Launch launch(command);
    while (!launch.timedOut()) {
        launch.dieIfEnded();
        if (screen.windowPicture(launch.pid(), test))
            return launch.elapsedMilliseconds();
        usleep(kPollPauseMicroseconds);
    }
    die(QStringLiteral("%1 showed no first frame within %2 s").arg(command.join(QLatin1Char(' '))).arg(kFrameTimeoutSeconds));
}

// The window of `command` once its pixels stay the same for kSettledMilliseconds.
WindowPicture settledPicture(Screen &screen, const QStringList &command)
{
    Launch launch(command);
    std::optional<WindowPicture> last;
    QElapsedTimer unchanged;
    while (!launch.timedOut()) {
        launch.dieIfEnded();
        std::optional<WindowPicture> now = screen.windowPicture(launch.pid());
        if (!now || !last || *now != *last) {
            last = std::move(now);
            unchanged.start();
        } else if (unchanged.elapsed() >= kSettledMilliseconds) {
            return *last;
        }
        usleep(kPollPauseMicroseconds);
    }
    die(QStringLiteral("%1 did not settle within %2 s").arg(command.join(QLatin1Char(' '))).arg(kFrameTimeoutSeconds));
}

// The sample document made by the sample maker beside the program, in `folder`.
QString makeSample(const QString &maker, const QString &folder)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(maker, {folder});
    if (!process.waitForFinished(int(kFrameTimeoutSeconds * 1000)) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        die(maker + QStringLiteral(" made no sample"));
    // The maker prints the document's path last.
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty() || !QFileInfo(lines.last()).isFile())
        die(maker + QStringLiteral(" did not name a sample it made"));
    return lines.last();
}

double oneMinuteLoad()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readLine().split(' ').value(0).toDouble();
}

// The launches of one figure and the machine's load at each.
struct Launches {
    std::vector<double> milliseconds, loads;

    void time(Screen &screen, const QStringList &command, const FrameTest &test)
    {
        loads.push_back(oneMinuteLoad());
        milliseconds.push_back(launchToFirstFrame(screen, command, test));
    }
    double median() const
    {
        std::vector<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double best() const { return *std::min_element(milliseconds.begin(), milliseconds.end()); }
    void print(const char *name) const
    {
        const auto [lowest, highest] = std::minmax_element(loads.begin(), loads.end());
        std::printf("%s: %.1f   (best %.1f of %zu launches, load %.2f-%.2f)\n", name, median(), best(), milliseconds.size(), *lowest,
                    *highest);
    }
};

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
    const QDir benchDir(QCoreApplication::applicationDirPath());
    const QString program = benchDir.filePath(QStringLiteral("../bin/Scenira"));
    const QString sampleMaker = benchDir.filePath(QStringLiteral("../bin/scenira-make-sample"));
    const QString bareWindow = benchDir.filePath(QStringLiteral("scenira-bare-window"));
    for (const QString &needed : {program, sampleMaker, bareWindow}) {
        if (!QFileInfo(needed).isExecutable())
            die(needed + QStringLiteral(" is not built"));
    }
    // The library panel would stand beside the document's window at a launch.
    UserDefaults::standard().setBoolForKey(false, kShowLibraryOnLaunchDefaultsKey);
    if (!UserDefaults::standard().synchronize())
        die(QStringLiteral("cannot write the program's defaults"));
    const QString sample = makeSample(sampleMaker, home.filePath("samples"));
    const QString large = home.filePath("large.scenira");
    makeDocument(large, kTracks, kGraphicsPerTrack);

    Screen screen;
    // Not counted: the sample's reference frame, and one launch of each other side.
    const QStringList sampleLaunch{program, sample}, largeLaunch{program, large};
    const WindowPicture reference = settledPicture(screen, sampleLaunch);
    const QString referenceFile = home.filePath("first-frame.png");
    if (!reference.save(referenceFile, "PNG"))
        die(QStringLiteral("cannot write ") + referenceFile);
    const QStringList bareLaunch{bareWindow, referenceFile};
    launchToFirstFrame(screen, bareLaunch, showsSampleFirstFrame);
    launchToFirstFrame(screen, largeLaunch, showsLargeDocumentFrame);

    Launches starts, bares, opens;
    for (int round = 0; round < kRounds; ++round) {
        starts.time(screen, sampleLaunch, showsSampleFirstFrame);
        bares.time(screen, bareLaunch, showsSampleFirstFrame);
        opens.time(screen, largeLaunch, showsLargeDocumentFrame);
    }
    starts.print("start_to_first_frame_ms");
    bares.print("bare_window_first_frame_ms");
    std::printf("start_ratio_to_bare_window: %.2f   (medians %.2f; window %dx%d)\n", starts.best() / bares.best(),
                starts.median() / bares.median(), reference.width(), reference.height());
    opens.print("open_10k_graphics_ms");
    return 0;
}
