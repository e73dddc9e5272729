#include "Classes/exporter/TQMovieExportDocument.h"

#include "Classes/model/TQScene.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

namespace tq {

namespace {

// The progress bar counts in thousandths of the export.
constexpr int kProgressSteps = 1000;
// Below this the export has not really begun.
constexpr float kRenderingProgressThreshold = 0.01f;
constexpr int kPreviewSide = 160;
inline const QString kResourcesFolderName = QStringLiteral("Resources");

// The progress window: closing it by hand is the same as pressing Stop.
class ProgressWindow : public QWidget {
public:
    explicit ProgressWindow(std::function<void()> onClose) : myOnClose(std::move(onClose)) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        event->accept();
        if (myOnClose)
            myOnClose();
    }

private:
    std::function<void()> myOnClose;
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
    myWindow = std::make_unique<ProgressWindow>([this] { stop(); });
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
    myCanvas->setup();
}

void TQMovieExportDocument::showWindows()
{
    makeWindow();
    myWindow->show();
    myWindow->raise();
    myWindow->activateWindow();

    TQScene *scene = this->scene();
    if (!scene)
        return;
    // A size that is not finite or beyond what the canvas renders gets no canvas: nothing to export.
    const std::optional<Size> size = TQCanvas::usableSceneSize(scene);
    if (!size) {
        logMessage(QStringLiteral("The scene's size cannot be exported"));
        return;
    }
    makeCanvas(scene, *size);
    // Drawn once, so that the scene's images are made before the first frame is asked for.
    myCanvas->capture(QSize(int(std::lround(size->width)), int(std::lround(size->height))));
    myProgressMessageField->setText(localizedString(Bundle::main(), QStringLiteral("Initializing...")));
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
    if (myCanvas)
        myCanvas->stopExportingToQTMovie();
    close();
}

void TQMovieExportDocument::canvasDidFinishExporting(TQExportCanvas *)
{
    if (myProgressTimer)
        myProgressTimer->stop();
    close();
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
