#include "Classes/exporter/TQMovieExportDocument.h"

#include "Classes/model/TQScene.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <functional>

namespace tq {

namespace {

// The progress bar counts in thousandths of the export.
constexpr int kProgressSteps = 1000;
// Below this the export has not really begun.
constexpr float kRenderingProgressThreshold = 0.01f;
constexpr int kPreviewSide = 160;
inline const QString kResourcesFolderName = QStringLiteral("Resources");

// The progress window: closing it by hand is the same as pressing Stop. While an export runs
// the window stays until the export has ended (`onClose` answers whether it may go now).
class ProgressWindow : public QWidget {
public:
    explicit ProgressWindow(std::function<bool()> onClose) : myOnClose(std::move(onClose)) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (!myOnClose || myOnClose())
            event->accept();
        else
            event->ignore();
    }

private:
    std::function<bool()> myOnClose;
};

} // namespace

TQMovieExportDocument::TQMovieExportDocument() = default;

TQMovieExportDocument::~TQMovieExportDocument()
{
    if (!myCanvas)
        return;
    myCanvas->setExportDelegate(nullptr);
    // The scene outlives the canvas a little (the store goes with the document base).
    myCanvas->setScene(nullptr);
}

bool TQMovieExportDocument::readFromURL(const QUrl &url, const QString &typeName, Error *error)
{
    if (!TQBasicMovieDocument::readFromURL(url, typeName, error))
        return false;
    scene();
    return true;
}

QString TQMovieExportDocument::enclosingMainBundlePath(const QString &exporterBundlePath)
{
    // <main bundle>/Resources/<exporter>: the main bundle is the folder whose Resources holds us.
    // Paths only: the folders need not exist to be named.
    const QString resources = QFileInfo(QDir::cleanPath(exporterBundlePath)).path();
    if (QFileInfo(resources).fileName() != kResourcesFolderName)
        return {};
    const QString main = QFileInfo(resources).path();
    return main.size() < 2 ? QString() : main;
}

QString TQMovieExportDocument::builtInPlugInsPath() const
{
    const QString main = enclosingMainBundlePath(Bundle::main().bundlePath());
    if (main.isEmpty()) {
        logMessage(QStringLiteral("Could not find Scenira.app"));
        return {};
    }
    return Bundle(main, QString()).builtInPlugInsPath();
}

void TQMovieExportDocument::makeWindow()
{
    myWindow = std::make_unique<ProgressWindow>([this] {
        stop();
        return myIsClosed;
    });
    myWindow->setObjectName(kExportDocumentWindowName);
    myWindow->setWindowTitle(fileURL().fileName());
    auto *layout = new QVBoxLayout(myWindow.get());
    myImageView = new QLabel(myWindow.get());
    myImageView->setObjectName(QStringLiteral("imageView"));
    myImageView->setFixedSize(kPreviewSide, kPreviewSide);
    myImageView->setAlignment(Qt::AlignCenter);
    myProgressMessageField = new QLabel(myWindow.get());
    myProgressMessageField->setObjectName(QStringLiteral("progressMessageField"));
    myProgressIndicator = new QProgressBar(myWindow.get());
    myProgressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    myProgressIndicator->setRange(0, kProgressSteps);
    myProgressIndicator->setTextVisible(false);
    myStopButton = new QPushButton(localizedString(Bundle::main(), QStringLiteral("Stop")), myWindow.get());
    myStopButton->setObjectName(QStringLiteral("stopButton"));
    QObject::connect(myStopButton, &QPushButton::clicked, this, [this] { stop(); });
    layout->addWidget(myImageView, 0, Qt::AlignHCenter);
    layout->addWidget(myProgressMessageField);
    layout->addWidget(myProgressIndicator);
    layout->addWidget(myStopButton, 0, Qt::AlignRight);
}

void TQMovieExportDocument::makeCanvas(TQScene *scene, const Size &size)
{
    // Fixed at the scene's size. The window holding it is never shown: the canvas composes and
    // captures offscreen, so the user never sees (or clicks into) a rendering window.
    const Rect frame(0, 0, size.width, size.height);
    myCanvasWindow = std::make_unique<QWidget>();
    myCanvasWindow->setObjectName(QStringLiteral("canvasWindow"));
    myCanvasWindow->setAttribute(Qt::WA_DontShowOnScreen);
    myCanvas = new TQExportCanvas(frame, myCanvasWindow.get());
    myCanvasWindow->resize(myCanvas->size());
    myCanvas->setScene(scene);   // links the scene to the canvas too
    myCanvas->setExportDelegate(this);
    myCanvas->setDocumentPath(fileURL().toLocalFile());
    myCanvas->setup();
}

void TQMovieExportDocument::showWindows()
{
    if (showProgressWindow())
        beginExport();
}

bool TQMovieExportDocument::showProgressWindow()
{
    makeWindow();
    myWindow->show();
    myWindow->raise();
    myWindow->activateWindow();

    TQScene *scene = this->scene();
    // A size that is not finite or beyond what the canvas renders gets no canvas: nothing to export.
    const std::optional<Size> size = scene ? TQCanvas::usableSceneSize(scene) : std::nullopt;
    if (!size) {
        const QString problem = scene ? QStringLiteral("The scene's size cannot be exported") : QStringLiteral("The document has no scene to export");
        logMessage(problem);
        // An export chosen beforehand has nobody to close the window: it ends as failed.
        if (myExportChoice) {
            myExitStatus = kExportFailedStatus;
            presentError(mediaError(ResultCode::ParameterError, problem));
            close();
        }
        return false;
    }
    makeCanvas(scene, *size);
    // Drawn once, so that the scene's images are made before the first frame is asked for.
    myCanvas->capture(QSize(int(std::lround(size->width)), int(std::lround(size->height))));
    myProgressMessageField->setText(localizedString(Bundle::main(), QStringLiteral("Initializing...")));
    return true;
}

void TQMovieExportDocument::beginExport()
{
    if (myExportChoice)
        myCanvas->exportQTMovieToURL(*myExportChoice);
    else
        myCanvas->exportToQTMovie();

    myProgressTimer = new QTimer(this);
    myProgressTimer->setInterval(kProgressIntervalMilliseconds);
    QObject::connect(myProgressTimer, &QTimer::timeout, this, [this] { updateProgress(); });
    myProgressTimer->start();
}

void TQMovieExportDocument::updateProgress()
{
    if (!myCanvas || !myWindow)
        return;
    const float progress = myCanvas->exportProgress();
    if (progress > kRenderingProgressThreshold)
        myProgressMessageField->setText(localizedString(Bundle::main(), QStringLiteral("Rendering...")));
    myProgressIndicator->setValue(int(std::clamp(progress, 0.0f, 1.0f) * kProgressSteps));
    const QImage frame = myCanvas->lastDeliveredFrame();
    if (!frame.isNull())
        myImageView->setPixmap(QPixmap::fromImage(frame.scaled(myImageView->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TQMovieExportDocument::stop()
{
    if (!myCanvas) {
        close();
        return;
    }
    myCanvas->stopExportingToQTMovie();
    // The export still reads the document: it closes when the canvas tells the end.
    if (!myCanvas->isExporting())
        close();
}

void TQMovieExportDocument::terminate(int signal)
{
    myIsTerminating = true;
    myExitStatus = kExportSignalledStatusBase + signal;
    stop();
}

void TQMovieExportDocument::canvasDidFinishExporting(TQExportCanvas *canvas)
{
    if (myProgressTimer)
        myProgressTimer->stop();
    if (!myIsTerminating) {
        if (canvas->exportOutcome() == TQExportOutcome::Failed)
            myExitStatus = kExportFailedStatus;
        // A failed export, or a movie that could not get its chapters.
        if (!canvas->exportError().isNull())
            presentError(canvas->exportError());
    }
    close();
}

void TQMovieExportDocument::canvasWarns(TQExportCanvas *, const QString &message)
{
    std::fprintf(stderr, "Reelbinder: Warning: %s\n", qPrintable(message));
}

bool TQMovieExportDocument::canvasShouldContinueOperation(TQExportCanvas *, const QString &operation, double fraction)
{
    if (!myWindow)
        return true;
    myProgressMessageField->setText(localizedString(Bundle::main(), operation));
    myProgressIndicator->setValue(int(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
    QCoreApplication::processEvents(QEventLoop::AllEvents, kOperationEventMilliseconds);
    return true;
}

void TQMovieExportDocument::close()
{
    if (myIsClosed)
        return;
    myIsClosed = true;
    if (myProgressTimer)
        myProgressTimer->stop();
    if (myCanvasWindow)
        myCanvasWindow->hide();
    if (myWindow && myWindow->isVisible())
        myWindow->hide();
    emit closed();
}

QString TQMovieExportDocument::progressMessage() const
{
    return myProgressMessageField ? myProgressMessageField->text() : QString();
}

bool TQMovieExportDocument::isProgressTimerRunning() const { return myProgressTimer && myProgressTimer->isActive(); }

} // namespace tq
