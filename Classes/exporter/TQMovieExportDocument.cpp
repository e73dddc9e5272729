#include "Classes/exporter/TQMovieExportDocument.h"

#include "Classes/exporter/TQExporterMain.h"

#include "Classes/model/TQScene.h"
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Media/MediaError.h"
#include "Platform/Media/ResultCodes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

namespace tq {

namespace {

// The progress bar counts in ten-thousandths of the export; from the first frame on it shows at
// least this many pixels, so that a long export is seen to move at once.
constexpr int kProgressSteps = 10000;
constexpr int kMinimumProgressPixels = 2;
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

TQMovieExportDocument::TQMovieExportDocument()
    : myClock([] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); })
{
}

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

namespace {

// The program a desktop entry starts: its TryExec, else the first word of its Exec (quotes
// taken off); only an absolute path counts.
QString programOfDesktopEntry(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString tryExec, exec;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("TryExec=")))
            tryExec = line.mid(8).trimmed();
        else if (inEntry && line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5).trimmed();
    }
    QString program = tryExec;
    if (program.isEmpty() && !exec.isEmpty()) {
        if (exec.startsWith(QLatin1Char('"')))
            program = exec.mid(1, exec.indexOf(QLatin1Char('"'), 1) - 1);
        else
            program = exec.section(QLatin1Char(' '), 0, 0);
    }
    return QDir::isAbsolutePath(program) ? program : QString();
}

bool holdsMainBundle(const QString &path) { return !path.isEmpty() && QFileInfo(path + QLatin1Char('/') + kResourcesFolderName).isDir(); }

} // namespace

QString TQMovieExportDocument::installedApplicationBundlePath()
{
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, kMainApplicationIdentifier + QStringLiteral(".desktop"));
    if (const QString program = entry.isEmpty() ? QString() : programOfDesktopEntry(entry); !program.isEmpty())
        if (const QString bundle = Bundle::mainBundlePathOfProgram(program); holdsMainBundle(bundle))
            return bundle;
    const QString prefixBundle = Bundle::mainBundlePathOfProgram(QStringLiteral(SCENIRA_INSTALL_PREFIX "/bin/Scenira"));
    return holdsMainBundle(prefixBundle) ? prefixBundle : QString();
}

QString TQMovieExportDocument::builtInPlugInsPath() const
{
    QString main = enclosingMainBundlePath(Bundle::main().bundlePath());
    if (main.isEmpty())
        main = installedApplicationBundlePath();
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
    myTimeLeftField = new QLabel(myWindow.get());
    myTimeLeftField->setObjectName(QStringLiteral("timeLeftField"));
    myWarningField = new QLabel(myWindow.get());
    myWarningField->setObjectName(QStringLiteral("warningField"));
    myWarningField->setWordWrap(true);
    myWarningField->hide();
    myStopButton = new QPushButton(localizedString(Bundle::main(), QStringLiteral("Stop")), myWindow.get());
    myStopButton->setObjectName(QStringLiteral("stopButton"));
    QObject::connect(myStopButton, &QPushButton::clicked, this, [this] { stop(); });
    layout->addWidget(myImageView, 0, Qt::AlignHCenter);
    layout->addWidget(myProgressMessageField);
    layout->addWidget(myProgressIndicator);
    layout->addWidget(myTimeLeftField);
    layout->addWidget(myWarningField);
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
    if (myFrameWaitSeconds)
        myCanvas->setFrameWaitSeconds(*myFrameWaitSeconds);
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
    const double progress = std::clamp(double(myCanvas->exportProgress()), 0.0, 1.0);
    if (progress > kRenderingProgressThreshold)
        myProgressMessageField->setText(localizedString(Bundle::main(), QStringLiteral("Rendering...")));
    int value = int(std::lround(progress * kProgressSteps));
    if (progress > 0)
        value = std::max(value, kMinimumProgressPixels * kProgressSteps / std::max(1, myProgressIndicator->width()) + 1);
    myProgressIndicator->setValue(std::min(value, kProgressSteps));
    // The time left, once the pace of the export is steady.
    myTimeLeft.addSample(myClock(), progress);
    if (const std::optional<double> left = myTimeLeft.secondsLeft())
        myTimeLeftField->setText(timeLeftText(*left));
    else
        myTimeLeftField->clear();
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
    // A signal ends the export without a trace; the user's Stop keeps the movie so far.
    myCanvas->stopExportingToQTMovie(myIsTerminating ? TQExportCanvas::StopKeeps::Nothing : TQExportCanvas::StopKeeps::WrittenMovie);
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
    if (!myWarningField)
        return;
    const QString shown = myWarningField->text();
    myWarningField->setText(shown.isEmpty() ? message : shown + QLatin1Char('\n') + message);
    myWarningField->show();
    // The window grows to hold every line.
    if (myWindow)
        myWindow->adjustSize();
}

QString TQMovieExportDocument::timeLeftText(double seconds)
{
    const int64_t whole = int64_t(std::ceil(std::clamp(seconds, 0.0, 1e9)));
    const int64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    const QString time = hours > 0 ? QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'))
                                   : QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
    return localizedString(Bundle::main(), QStringLiteral("%1 left")).arg(time);
}

QString TQMovieExportDocument::timeLeftMessage() const { return myTimeLeftField ? myTimeLeftField->text() : QString(); }

QString TQMovieExportDocument::warningMessage() const { return myWarningField ? myWarningField->text() : QString(); }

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
