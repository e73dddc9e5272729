// The document window's canvas pane: the pane controller (interface "canvas") behind the face
// the window controller asks of its pane.
#include "Classes/app/TQCanvasPane.h"

#include "Classes/app/TQCanvasPaneController.h"
#include "Classes/app/TQSelectionManager.h"
#include "Platform/Base/Log.h"

#include <QLabel>

namespace tq {

TQCanvasPane::~TQCanvasPane() = default;

namespace {

// Passes the window's requests to a pane controller it owns. After a failed load a label takes the
// place of the view and there is no canvas, so callers must expect a null movieCanvas().
class TQCanvasPaneOfController : public TQCanvasPane {
public:
    explicit TQCanvasPaneOfController(QWidget *parent)
    {
        Error error;
        if (!myController.loadView(parent, &error)) {
            // A damaged install: the window still opens, and says why its canvas is missing.
            logWarning(error.localizedDescription());
            myFallback = new QLabel(error.localizedDescription(), parent);
            myFallback->setWordWrap(true);
        }
    }
    ~TQCanvasPaneOfController() override
    {
        // The clean-up takes the observers off the canvas, so it has to run before the view
        // holding that canvas is deleted. The controller itself is a member and goes after this
        // body.
        cleanUp();
        delete myController.view();
        delete myFallback.data();
    }

    void setSelectionManager(TQSelectionManager *manager) override { myController.setSelectionManager(manager); }
    void setRepresentedObject(TQScene *scene) override { myController.setRepresentedObject(scene); }
    void setup() override
    {
        if (myController.movieCanvas())
            myController.setup();
    }
    void cleanUp() override
    {
        // A second call, such as the destructor's after the window's close, finds the controller
        // no longer set up and does nothing.
        if (myController.isSetUp())
            myController.cleanUp();
    }
    QWidget *view() const override { return myController.view() ? myController.view() : myFallback.data(); }
    TQCanvas *movieCanvas() const override { return myController.movieCanvas(); }
    void sizeMovieCanvasToScene() override { myController.sizeMovieCanvasToScene(); }

    void togglePlay() override { myController.togglePlay(); }
    void stop() override { myController.stop(); }
    // Through the canvas, so that a running clock starts again from the new time.
    void rewind() override { myController.rewind(); }
    void stepForward() override { myController.stepForward(); }
    void stepBackward() override { myController.stepBackward(); }
    // The window's speeds stay within kMinimumSpeed and kMaximumSpeed.
    void faster() override
    {
        TQCanvas *canvas = movieCanvas();
        // The product is tested before it is set: with a factor of 2, speed 48 would give 96 and
        // becomes 64, while 32 gives exactly 64 and takes the normal way. Without a canvas the
        // controller's command does nothing.
        if (canvas && canvas->speed() * kTQPaneSpeedFactor > kMaximumSpeed)
            canvas->setSpeed(kMaximumSpeed);
        else
            myController.faster();
    }
    void slower() override
    {
        TQCanvas *canvas = movieCanvas();
        // The same test downwards: with a factor of 2, 1/32 would give 1/64 and stays at 1/32.
        if (canvas && canvas->speed() / kTQPaneSpeedFactor < kMinimumSpeed)
            canvas->setSpeed(kMinimumSpeed);
        else
            myController.slower();
    }
    void resetSpeedToNormal() override { myController.resetSpeedToNormal(); }
    void zoomIn() override { myController.zoomIn(); }
    void zoomOut() override { myController.zoomOut(); }
    void unzoom() override { myController.unzoom(); }
    void zoomToFit() override { myController.zoomToFit(); }
    void saveFrame() override { myController.saveFrame(); }

    QStringList toolIdentifiers() const override { return myController.canvasToolIdentifiers(); }
    QAction *toolbarItemForIdentifier(const QString &identifier, QObject *parent) override
    {
        // The controller answers an unknown identifier with a bare action, so the null the
        // interface promises has to come from here.
        if (!toolIdentifiers().contains(identifier) && identifier != QStringLiteral("canvasTools"))
            return nullptr;
        return myController.toolbarItemForItemIdentifier(identifier, parent);
    }

private:
    TQCanvasPaneController myController;
    // A QPointer, because the parent widget may delete the label before the pane goes.
    QPointer<QLabel> myFallback;
};

} // namespace

std::unique_ptr<TQCanvasPane> makeCanvasPane(QWidget *parent) { return std::make_unique<TQCanvasPaneOfController>(parent); }

} // namespace tq
