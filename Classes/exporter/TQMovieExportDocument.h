#pragma once
// The document the exporter opens: the main application's saved document, read in place and
// never edited or saved. It shows the progress window "exportDocumentWindow", builds the
// export canvas at the scene's size in a window the user never sees, and closes when the
// export has ended or was stopped.
#include "Classes/exporter/TQExportCanvas.h"
#include "Classes/model/TQBasicMovieDocument.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tq {

inline const QString kExportDocumentWindowName = QStringLiteral("exportDocumentWindow");

class TQMovieExportDocument : public TQBasicMovieDocument, public TQExportCanvasDelegate {
    Q_OBJECT
public:
    static constexpr int kProgressIntervalMilliseconds = 200;

    TQMovieExportDocument();
    ~TQMovieExportDocument() override;

    // Opens the store; the scene is fetched (or inserted) before any window is made.
    bool readFromURL(const QUrl &url, const QString &typeName, Error *error = nullptr) override;

    // The main application's PlugIns folder: the exporter's bundle lies in that application's
    // resources. Empty (only the built-in filters) when the exporter lies anywhere else.
    QString builtInPlugInsPath() const override;
    // The main bundle around an exporter bundle at `exporterBundlePath`, or empty.
    static QString enclosingMainBundlePath(const QString &exporterBundlePath);

    // Shows the progress window, builds the canvas and starts the export.
    void showWindows();
    void updateProgress();
    void stop();
    // Closes the windows; the last one closed ends the exporter.
    void close();

    void canvasDidFinishExporting(TQExportCanvas *canvas) override;
    QWidget *windowForSheet() const override { return myWindow.get(); }

    QWidget *window() const { return myWindow.get(); }
    TQExportCanvas *canvas() const { return myCanvas; }
    QWidget *canvasWindow() const { return myCanvasWindow.get(); }
    QString progressMessage() const;
    bool isProgressTimerRunning() const;

signals:
    void closed();

private:
    void makeWindow();
    void makeCanvas(TQScene *scene, const Size &size);

    std::unique_ptr<QWidget> myWindow;
    QLabel *myImageView = nullptr;
    QLabel *myProgressMessageField = nullptr;
    QPushButton *myStopButton = nullptr;
    QProgressBar *myProgressIndicator = nullptr;
    QTimer *myProgressTimer = nullptr;
    std::unique_ptr<QWidget> myCanvasWindow;
    TQExportCanvas *myCanvas = nullptr;   // owned by the canvas window
    bool myIsClosed = false;
};

} // namespace tq
