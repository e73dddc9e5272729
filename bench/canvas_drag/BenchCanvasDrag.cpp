// bench_canvas_drag: prints "name: value" lines.
//   drag_frame_ms   one drag step of the selected clip's offset handle on a 1280x720 scene of
//                   five image layers with alpha (median of 100 steps): the keyframe's point
//                   moved as the arrow tool moves it, the info text, then the canvas drawn at
//                   once (compose, overlays of the selected track and clip, display)
//   drag_frame_without_overlays_ms  the same steps with handles off: what the overlays cost
//   drag_frame_ms_loaded  drag_frame_ms with one busy process per core beside it
// The overlays are drawn only with OpenGL (a display); on the CPU path (QT_QPA_PLATFORM=offscreen)
// the figure is the step without them.
#include "bench/support/BenchPng.h"
#include "bench/support/BusyProcesses.h"
#include "bench/support/Quick.h"
#include "Classes/canvas/TQCanvas.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQImage.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTimedValue.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/ArrayController.h"
#include "Platform/Store/PersistentStore.h"
#include "Platform/Store/PersistentStoreCoordinator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace tq;

namespace {

constexpr int kSceneWidth = 1280;
constexpr int kSceneHeight = 720;
constexpr int kLayers = 5;
// Must be at least 1, because medianStep takes the middle element of a list with one time per
// step.
const int kSteps = benchSize(100, 5);
// Each step reads the point back and adds this to x. Nothing resets it, so a later run carries on
// from where the one before left the point.
constexpr double kStepPixels = 3;
constexpr int kDrawWaitMilliseconds = 2000;

[[noreturn]] void die(const QString &why)
{
    // Errors go to stderr, which keeps stdout to the "name: value" lines. std::exit does not
    // unwind the stack, so main's locals are not destroyed on this way out.
    std::fprintf(stderr, "bench_canvas_drag: %s\n", qPrintable(why));
    std::exit(1);
}

// The condition never holds, so only the time limit ends the wait; events are handled meanwhile.
void settle(double seconds) { RunLoop::main().runUntil([] { return false; }, seconds); }

QByteArray ellipsePng(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A QImage of a given size starts with undefined pixels, so the corners outside the ellipse
    // have to be cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // A partly transparent fill makes the layers below show through, so composing has to blend
    // them.
    colour.setAlphaF(0.7);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(0, 0, width, height);
    // The painter must let go of the image before its pixels are encoded.
    painter.end();
    const QByteArray bytes = benchPngBytes(image);
    if (bytes.isEmpty())
        die(QStringLiteral("cannot write a PNG"));
    return bytes;
}

// The canvas's selection manager: six array controllers whose selections the bench sets.
class Selections : public TQSelectionManaging {
public:
    Selections()
    {
        for (auto &controller : my)
            controller = std::make_unique<ArrayController>();
    }
    // The pointers are lent: the controllers belong to this object and go with it.
    Object *tracksArrayController() const override { return my[0].get(); }
    Object *trackEffectsArrayController() const override { return my[1].get(); }
    Object *trackAttributesArrayController() const override { return my[2].get(); }
    Object *clipsArrayController() const override { return my[3].get(); }
    Object *clipEffectsArrayController() const override { return my[4].get(); }
    Object *clipAttributesArrayController() const override { return my[5].get(); }
    QVariantList selectedGraphicsTracks() const override { return my[0]->selectedObjects(); }
    QVariantList selectedGraphicTrackEffects() const override { return my[1]->selectedObjects(); }
    QVariantList selectedGraphicTrackAttributes() const override { return my[2]->selectedObjects(); }
    QVariantList selectedGraphicClips() const override { return my[3]->selectedObjects(); }
    QVariantList selectedGraphicClipEffects() const override { return my[4]->selectedObjects(); }
    QVariantList selectedGraphicClipAttributes() const override { return my[5]->selectedObjects(); }
    void setSelectedGraphicsTracks(const QVariantList &v) override { set(0, v); }
    void setSelectedGraphicTrackEffects(const QVariantList &v) override { set(1, v); }
    void setSelectedGraphicTrackAttributes(const QVariantList &v) override { set(2, v); }
    void setSelectedGraphicClips(const QVariantList &v) override { set(3, v); }
    void setSelectedGraphicClipEffects(const QVariantList &v) override { set(4, v); }
    void setSelectedGraphicClipAttributes(const QVariantList &v) override { set(5, v); }

private:
    // The list becomes both content and selection, so whatever is set is selected whole. The
    // content goes in first so that the objects are there to be selected.
    void set(int i, const QVariantList &v)
    {
        my[i]->setContent(v);
        my[i]->setSelectedObjects(v);
    }
    // The slots are tracks, track effects, track attributes, clips, clip effects and clip
    // attributes, in that order. Getters and setters share these indexes, so a change of order
    // must be made in all of them.
    std::array<std::unique_ptr<ArrayController>, 6> my;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(TQDocumentModel());
    Error error;
    if (!coordinator->addPersistentStore(kXMLStoreType, QString(), &error))
        die(error.localizedDescription());
    // Declared before the context that is given its address, so it is destroyed after it.
    UndoManager undo;
    auto context = std::make_unique<ManagedObjectContext>(coordinator);
    context->setUndoManager(&undo);
    auto *scene = qobject_cast<TQScene *>(context->insertNewObject("Scene"));
    scene->setWidth(kSceneWidth);
    scene->setHeight(kSceneHeight);
    scene->setDuration(10);

    const QColor colours[kLayers] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
    TQImage *front = nullptr;
    for (int i = 0; i < kLayers; ++i) {
        auto *track = qobject_cast<TQGraphicsTrack *>(context->insertNewObject("GraphicsTrack"));
        track->setLayer(float(i));
        scene->addObjectForKey(track, "graphicTracks");
        auto *media = qobject_cast<TQImageMediaData *>(context->insertNewObject("ImageMediaData"));
        // The last layer is an ellipse as large as the scene, the other four are 400x300, so
        // blending covers much of the frame as well as small areas.
        media->setData(i == kLayers - 1 ? ellipsePng(kSceneWidth, kSceneHeight, Qt::gray) : ellipsePng(400, 300, colours[i]));
        auto *image = qobject_cast<TQImage *>(context->insertNewObject("Image"));
        image->setTrack(track);
        image->setMediaData(media);
        image->setStartTime(0, 0);
        // Every image lasts from 0 to 10, the whole duration of the scene, so all five take part
        // at any time within it.
        image->setDuration(10);
        // The offsets step diagonally so that neighbouring small images overlap: i = 0 gives (100,
        // 80), i = 1 gives (250, 140) and i = 4 gives (700, 320).
        image->setGraphicAttributeValueForKey(QVariant::fromValue(Point(100.0 + 150 * i, 80.0 + 60 * i)), QStringLiteral("offset"), 0, true);
        // The image dragged later is the one on layer 0; the other four have higher layer numbers.
        if (i == 0)
            front = image;
    }

    // Declared before the canvas, which is given its address, so it outlives the canvas.
    Selections selections;
    TQCanvas canvas(Rect(0, 0, kSceneWidth, kSceneHeight));
    canvas.setSelectionManager(&selections);
    canvas.setScene(scene);
    canvas.setup();
    TQGraphicAttribute *offset = front->graphicAttributeForKey(QStringLiteral("offset"));
    selections.setSelectedGraphicsTracks({toVariant(front->track())});
    selections.setSelectedGraphicClips({toVariant(front)});
    // The clip itself stands in the effects list, as the offset attribute selected next was taken
    // from the clip.
    selections.setSelectedGraphicClipEffects({toVariant(front)});
    selections.setSelectedGraphicClipAttributes({toVariant(offset)});
    canvas.show();
    // Gives the window time to appear and its first paints time to finish before any step is
    // timed.
    settle(2.0);
    std::fprintf(stderr, "bench_canvas_drag: %s path\n", canvas.usesOpenGL() ? "OpenGL" : "CPU");
    TQTimedValue *keyframe = offset->currentTimedValue();
    if (!keyframe)
        die(QStringLiteral("the offset has no keyframe"));

    // One drag step after another: the point moved as the arrow tool moves it, the info text,
    // then the canvas drawn.
    const auto medianStep = [&] {
        std::vector<double> times;
        QElapsedTimer clock;
        for (int i = 0; i < kSteps; ++i) {
            clock.start();
            const Point p = keyframe->pointValueForPointLocation(1);
            // x grows at every step while y goes down and up by 1 in turn, so each step is a real
            // change without y drifting: (100, 80) goes to (103, 79), then to (106, 80).
            keyframe->setPointValueForPointLocation(Point(p.x + kStepPixels, p.y + (i % 2 ? 1 : -1)), 1);
            canvas.setInfoWinText(QString::asprintf("(%.0f,%.0f)", p.x, p.y));
            // Read before display(), so that a paint done inside that call counts too. Read
            // afterwards, the loop below would wait for a second one.
            const unsigned drawings = canvas.numberOfDrawings();
            canvas.display();
            // The step counts once the frame was drawn, however the view hands the paint on.
            QElapsedTimer wait;
            wait.start();
            // Skipped when display() has painted already; otherwise events are handled until the
            // paint comes or the time limit passes.
            while (canvas.numberOfDrawings() == drawings && wait.elapsed() < kDrawWaitMilliseconds)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            // Taken before the check and the clearing of events below, so neither is in the
            // figure; nanoseconds become milliseconds.
            times.push_back(clock.nsecsElapsed() / 1e6);
            if (canvas.numberOfDrawings() == drawings)
                die(QStringLiteral("a step was not drawn"));
            // Events left over are handled outside the timing, so that they do not fall into the
            // next step.
            QCoreApplication::processEvents();
        }
        std::sort(times.begin(), times.end());
        // For an even count this is the upper of the two middle times: index 50 of 100. For 5
        // steps it is index 2, the exact middle.
        return times[times.size() / 2];
    };
    std::printf("drag_frame_ms: %.2f\n", medianStep());
    canvas.setDrawsHandles(false);
    std::printf("drag_frame_without_overlays_ms: %.2f\n", medianStep());
    canvas.setDrawsHandles(true);
    {
        // The block limits the life of the busy processes to this one measurement.
        const BusyProcesses busy(QThread::idealThreadCount());
        std::printf("drag_frame_ms_loaded: %.2f\n", medianStep());
    }
    // Without a composed image the steps would have timed no real drawing; the exit status then
    // tells of the failure, though the figures are already printed.
    if (!canvas.image())
        die(QStringLiteral("nothing was composed"));
    // Done while the scene, the context and the selections still exist.
    canvas.cleanUp();
    return 0;
}
