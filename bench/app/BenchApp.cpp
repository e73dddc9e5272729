// bench_app: prints "name: value" lines, in one process.
//   start_to_first_frame_ms  from making the application object (QApplication and the
//                            delegate's launch) to the first composed frame of a small document
//                            (three tracks: two PNG images and a colour background) in its
//                            window's canvas; goal at most 1000
//   open_10k_graphics_ms     opening a saved document of 10,000 graphics on 100 tracks to its
//                            window with the first frame shown; goal at most 2000
// Works with OpenGL (a display) and on the CPU path (QT_QPA_PLATFORM=offscreen).
#include "Classes/app/TQApplication.h"
#include "Classes/app/TQApplicationDelegate.h"
#include "Classes/app/TQMainWindowController.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UserDefaults.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>

using namespace tq;

namespace {

constexpr int kTracks = 100;
constexpr int kGraphicsPerTrack = 100;
constexpr double kGraphicSeconds = 0.5;
constexpr double kFrameTimeoutSeconds = 60;

QByteArray pngBytes(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A saved document of `tracks` tracks of `perTrack` images each, the images of a track sharing
// one media record.
QUrl makeDocument(const QString &path, int tracks, int perTrack)
{
    TQBasicMovieDocument doc;
    if (!doc.initWithType(kSceniraMovieDocumentType))
        return {};
    TQScene *scene = doc.scene();
    scene->setWidth(1280);
    scene->setHeight(720);
    scene->setFramesPerSecond(30);
    scene->setBackgroundColor(QVariant::fromValue(Color(0.1f, 0.2f, 0.4f)));
    ManagedObjectContext *context = doc.managedObjectContext();
    for (int t = 0; t < tracks; ++t) {
        auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
        track->setName(QStringLiteral("Track %1").arg(t + 1));
        track->setLayer(float(t));
        scene->addObjectForKey(track, "graphicTracks");
        auto *media = qobject_cast<TQImageMediaData *>(context->insertNewObject("ImageMediaData"));
        media->setData(pngBytes(320, 180, QColor::fromHsv((t * 37) % 360, 200, 230, 200)));
        for (int g = 0; g < perTrack; ++g) {
            auto *image = qobject_cast<TQImage *>(context->insertNewObject("Image"));
            image->setTrack(track);
            image->setMediaData(media);
            image->setStartTime(g * kGraphicSeconds, 0);
            image->setDuration(kGraphicSeconds);
        }
    }
    scene->updateDuration();
    const QUrl url = QUrl::fromLocalFile(path);
    Error error;
    if (!doc.saveToURL(url, kSceniraMovieDocumentType, SaveOperation::SaveAs, &error)) {
        std::fprintf(stderr, "bench_app: cannot save %s: %s\n", qPrintable(path), qPrintable(error.localizedDescription()));
        return {};
    }
    return url;
}

// Opens the document and waits for its canvas's first composed frame; answers the milliseconds
// since `clock` started, or -1.
double openToFirstFrame(TQAppController &delegate, const QUrl &url, const QElapsedTimer &clock)
{
    PersistentDocument *doc = delegate.documentController()->openDocumentWithContentsOfURL(url, true);
    if (!doc)
        return -1;
    auto *window = qobject_cast<TQMainWindowController *>(delegate.documentController()->windowControllers(doc).front());
    TQCanvas *canvas = window && window->canvasController() ? window->canvasController()->movieCanvas() : nullptr;
    if (!canvas)
        return -1;
    if (!RunLoop::main().runUntil([&] { return canvas->numberOfDrawings() > 0 && !canvas->image().isNull(); }, kFrameTimeoutSeconds))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    QTemporaryDir dir;
    QUrl small, large;
    {
        // The documents are made before the clock starts, by a core application of their own.
        QCoreApplication maker(argc, argv);
        small = makeDocument(dir.filePath("small.scenira"), 3, 1);
        large = makeDocument(dir.filePath("large.scenira"), kTracks, kGraphicsPerTrack);
    }
    if (small.isEmpty() || large.isEmpty())
        return 1;

    QElapsedTimer clock;
    clock.start();
    TQMovieApplication application(argc, argv);
    UserDefaults::standard().setBoolForKey(false, kShowLibraryOnLaunchDefaultsKey);
    TQAppController delegate;
    delegate.setQuitsWhenLastDocumentCloses(false);
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    const double start = openToFirstFrame(delegate, small, clock);
    std::printf("start_to_first_frame_ms: %.1f\n", start);
    delegate.documentController()->closeAllDocuments();

    clock.restart();
    const double open = openToFirstFrame(delegate, large, clock);
    std::printf("open_10k_graphics_ms: %.1f\n", open);
    delegate.documentController()->closeAllDocuments();
    return start < 0 || open < 0 ? 1 : 0;
}
