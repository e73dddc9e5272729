// The canvas pane until its controller lands: a TQCanvas in a zooming scroll view, given the
// window's selection manager and scene, with the pane's playback, speed and zoom commands.
#include "Classes/app/TQCanvasPane.h"
#include "Classes/app/TQSelectionManager.h"

#include "Platform/Base/Translate.h"
#include "Platform/Kit/ScrollView.h"

#include <QActionGroup>
#include <algorithm>
#include <cmath>

namespace tq {

TQCanvasPane::~TQCanvasPane() = default;

namespace {

// Holds the scroll view and the canvas and passes nearly every call on to the canvas, which keeps
// the playback, speed, scale and tool state itself. The pane's own work is the sizing, the fitting
// scale and the tool items.
class TQCanvasPaneStandIn : public TQCanvasPane {
public:
    // The canvas starts at 1280 by 720; sizeMovieCanvasToScene replaces that once a scene with a
    // usable size is attached.
    explicit TQCanvasPaneStandIn(QWidget *parent) : myScrollView(new ScrollView(parent)), myCanvas(new TQCanvas(Rect(0, 0, 1280, 720)))
    {
        myScrollView->setObjectName(QStringLiteral("canvasPane"));
        myScrollView->setDocumentView(myCanvas);
        myScrollView->setHasHorizontalZoomControls(true);
        myCanvas->setObjectName(QStringLiteral("movieCanvas"));
    }
    // cleanUp comes first because it needs the canvas alive. If the parent widget has already
    // deleted the scroll view, the QPointer is null and the delete does nothing.
    ~TQCanvasPaneStandIn() override
    {
        cleanUp();
        delete myScrollView.data();
    }

    void setSelectionManager(TQSelectionManager *manager) override { myCanvas->setSelectionManager(manager); }
    void setRepresentedObject(TQScene *scene) override { myCanvas->setScene(scene); }
    // The sizing reads the canvas's scene, so setRepresentedObject has to come before setup;
    // without a scene the frame stays as it is.
    void setup() override
    {
        myCanvas->setup();
        sizeMovieCanvasToScene();
    }
    void cleanUp() override
    {
        // The destructor calls cleanUp again after any earlier call by the owner, and by then the
        // canvas may be gone with its parent.
        if (myCanvas) {
            myCanvas->stop();
            myCanvas->cleanUp();
        }
    }
    QWidget *view() const override { return myScrollView; }
    TQCanvas *movieCanvas() const override { return myCanvas; }
    void sizeMovieCanvasToScene() override
    {
        TQScene *scene = myCanvas->scene();
        if (!scene)
            return;
        const std::optional<Size> size = TQCanvas::usableSceneSize(scene);
        if (!size)
            return;
        const double scale = myCanvas->scale();
        // Only the frame follows the zoom; the bounds stay in scene units. A 1920 by 1080 scene at
        // scale 0.5 gets a 960 by 540 frame with bounds of 1920 by 1080.
        myCanvas->setFrameSize(Size(size->width * scale, size->height * scale));
        myCanvas->setBounds(Rect(0, 0, size->width, size->height));
        myCanvas->setNeedsDisplay();
    }

    void togglePlay() override { myCanvas->togglePlay(); }
    void stop() override { myCanvas->stop(); }
    // Through the canvas, so that a running clock starts again from the new time.
    void rewind() override { myCanvas->rewind(); }
    void stepForward() override { myCanvas->stepForward(); }
    void stepBackward() override { myCanvas->stepBackward(); }
    // Doubles up to the maximum, as slower halves down to the minimum: from 1, faster gives 2 and
    // slower gives 0.5, if the limits allow it.
    void faster() override { myCanvas->setSpeed(std::min(myCanvas->speed() * 2, kMaximumSpeed)); }
    void slower() override { myCanvas->setSpeed(std::max(myCanvas->speed() / 2, kMinimumSpeed)); }
    void resetSpeedToNormal() override { myCanvas->setSpeed(1.0); }
    void zoomIn() override { myCanvas->setScale(myCanvas->scale() * kZoomFactor, true); }
    void zoomOut() override { myCanvas->setScale(myCanvas->scale() / kZoomFactor, true); }
    void unzoom() override { myCanvas->setScale(1.0, true); }
    void zoomToFit() override
    {
        // The bounds are in scene units whatever the zoom, so the ratio below is a complete scale
        // and is not multiplied by the current one.
        const Rect bounds = myCanvas->bounds();
        const QSize visible = myScrollView->viewport()->size();
        if (bounds.width() <= 0 || bounds.height() <= 0)
            return;
        const double w = visible.width() - 2 * kZoomToFitInset;
        const double h = visible.height() - 2 * kZoomToFitInset;
        // The smaller ratio lets both sides fit. With an inset of 1, a 962 by 542 viewport and a
        // 1920 by 1080 scene give 960/1920 = 540/1080 = 0.5.
        const double fit = std::min(w / bounds.width(), h / bounds.height());
        // A viewport no larger than its two insets gives zero or less, and the scale is then left
        // alone.
        if (fit > 0 && std::isfinite(fit))
            myCanvas->setScale(fit, true);
    }
    // wired at merge: Save Frame comes with its own panel (TQSaveFrame).
    void saveFrame() override {}

    QStringList toolIdentifiers() const override
    {
        QStringList ids;
        for (TQCanvasTool *tool : myCanvas->canvasTools())
            ids << tool->className();
        return ids;
    }
    // Makes a new item on each call for the tool whose class name matches, or returns null when
    // none does.
    QAction *toolbarItemForIdentifier(const QString &identifier, QObject *parent) override
    {
        const std::vector<TQCanvasTool *> tools = myCanvas->canvasTools();
        for (size_t i = 0; i < tools.size(); ++i) {
            if (tools[i]->className() != identifier)
                continue;
            QString label = identifier;
            // Strips the affixes for the label, so a class named TQArrowCanvasTool would read
            // "Arrow"; the object name keeps the full identifier.
            label.remove(QStringLiteral("TQ")).remove(QStringLiteral("CanvasTool"));
            auto *action = new QAction(tq_translateString(label), parent);
            action->setObjectName(identifier);
            action->setCheckable(true);
            action->setChecked(myCanvas->currentCanvasToolIndex() == unsigned(i));
            // One group, made with the first item, holds all the tool items; QActionGroup is
            // exclusive by default, so checking one unchecks the others.
            if (!myToolGroup)
                myToolGroup = new QActionGroup(myScrollView);
            myToolGroup->addAction(action);
            // The signal triggered comes from a user's click and not from setChecked, so the
            // initial check above does not set the tool. The index is captured by value and relies
            // on the canvas keeping its tool order.
            QObject::connect(action, &QAction::triggered, myCanvas, [canvas = QPointer<TQCanvas>(myCanvas), i] {
                if (canvas)
                    canvas->setCurrentCanvasToolIndex(unsigned(i));
            });
            return action;
        }
        return nullptr;
    }

private:
    QPointer<ScrollView> myScrollView;
    QPointer<TQCanvas> myCanvas;
    QPointer<QActionGroup> myToolGroup;
};

} // namespace

std::unique_ptr<TQCanvasPane> makeCanvasPane(QWidget *parent) { return std::make_unique<TQCanvasPaneStandIn>(parent); }

} // namespace tq
