#pragma once
// The main application's document. It opens saved documents of either store type and builds a
// new, untitled XML-type document around a movie, image or text file the user opens; saves with
// the metadata that file search and previews read (duration, pixel size, text content, a JPEG
// 2000 poster of the current frame, version, self-contained flag), with or without the media
// files' bytes inside; deletes objects that lost their owner before every save; posts the reset
// notices (TQDocumentNotifications.h) around every save and revert; prints the current frame;
// and hands its saved file to the exporter.
//
// Window-level parts live with the application: it registers the maker of the document window
// (makeWindowControllers), the value transformers, the media inspector and the exporter's
// launcher through the static hooks below, so that the document never names a window class.
#include "Classes/model/TQBasicMovieDocument.h"
#include "Platform/Base/Geometry.h"

#include <QHash>
#include <QImage>
#include <QPageLayout>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QFileDialog;
class QPrinter;
class QWidget;

namespace tq {

class Alert;
class TQGraphic;
class TQMediaData;

// Store metadata keys (those of the desktop's file search, by their system names).
inline const QString kTQMetadataDurationKey = QStringLiteral("kMDItemDurationSeconds");
inline const QString kTQMetadataPixelWidthKey = QStringLiteral("kMDItemPixelWidth");
inline const QString kTQMetadataPixelHeightKey = QStringLiteral("kMDItemPixelHeight");
inline const QString kTQMetadataTextContentKey = QStringLiteral("kMDItemTextContent");
inline const QString kTQMetadataVersionKey = QStringLiteral("kMDItemVersion");
inline const QString kTQPosterImageDataKey = QStringLiteral("posterImageData");
inline const QString kTQIsSelfContainedKey = QStringLiteral("TQIsSelfContained");
inline const QString kTQDocumentVersion = QStringLiteral("1.0");
// The user default that offers saving the media inside the document file.
inline const QString kTQAllowMediaInDocumentFileKey = QStringLiteral("allowMediaInDocumentFile");

class TQMovieDocument : public TQBasicMovieDocument {
    Q_OBJECT
public:
    // The poster's JPEG 2000 quality.
    static constexpr double kPosterCompressionFactor = 0.8;
    // A graphic's bounds become the scene's size only below this on both sides.
    static constexpr double kMaximumImportedSceneSide = 100000;
    // The missing-media check starts this long after the window is made, and gives the main
    // thread back after each slice of this length when enough records remain.
    static constexpr double kMissingMediaCheckDelaySeconds = 1.0;
    static constexpr double kMissingMediaSliceSeconds = 0.1;
    static constexpr int kMissingMediaMinimumRemainingForSlice = 3;
    // The save before an export runs once the alert sheet has gone.
    static constexpr double kSaveBeforeExportDelaySeconds = 0.1;

    TQMovieDocument();
    ~TQMovieDocument() override;

    // Opening --------------------------------------------------------------------------------------
    // A document store opens as such; a movie, image or text file becomes a new, untitled
    // document of the XML store type around it. Anything else, and a damaged store or one of
    // another model, fails with an error naming the file.
    [[nodiscard]] bool initWithContentsOfURL(const QUrl &url, const QString &typeName, Error *error = nullptr) override;
    // A store file; its self-contained flag comes from its metadata.
    [[nodiscard]] bool readFromURL(const QUrl &url, const QString &typeName, Error *error = nullptr) override;
    // The steps after the import of a file the document is built around: a new track "Track %d"
    // at index 0 holding the graphic, the scene sized to the track's bounds (below
    // kMaximumImportedSceneSide) and, for a movie clip, to the movie.
    void placeImportedGraphic(TQGraphic *graphic);

    // Window and media check -----------------------------------------------------------------------
    using DocumentHook = std::function<void(TQMovieDocument &document)>;
    // The application's maker of the document window (it adds its controller to the document).
    static void setWindowControllerMaker(DocumentHook maker);
    // Registers the value transformers the document window's interface uses.
    static void setValueTransformerRegistrar(std::function<void()> registrar);
    // Brings up the media inspector of the document.
    static void setMediaDataInspectorShower(DocumentHook shower);
    // Registers the transformers, makes the window and checks for missing media a moment later.
    void makeWindowControllers();
    void showMediaDataInspector();
    // The close buttons of sheets: ends the sheet that `sender` sits in and orders it out.
    static void endSheetForSendersWindow(QWidget *sender);
    void checkForMissingMedia();
    // Checks the records in order, yielding after each slice; the first one without a file
    // brings up the media inspector. Pending slices are dropped when the document resets.
    void checkForMissingMediaInMediaDatas(const std::vector<QPointer<TQMediaData>> &records);
    // Whether delayed work of the document (the media check and its slices, the save before an
    // export) is still to run.
    bool hasPendingDelayedWork() const;
    // Tests shorten the slice to reach the yield without waiting.
    void setMissingMediaSliceSeconds(double seconds) { mySliceSeconds = seconds; }

    // Saving ---------------------------------------------------------------------------------------
    bool isSelfContained() const { return myIsSelfContained; }
    void setIsSelfContained(bool selfContained);
    // With "allowMediaInDocumentFile", the save panel gets a choice bound to isSelfContained.
    bool prepareSavePanel(QFileDialog *panel);
    bool shouldRunSavePanelWithAccessoryView() const { return false; }
    // Saves only when the context has changes; the save command is enabled exactly then. An
    // untitled document cannot save here: the document controller's save panel names it.
    [[nodiscard]] bool saveDocument(Error *error = nullptr);
    bool canSaveDocument() const;

    [[nodiscard]] bool revertToContentsOfURL(const QUrl &url, const QString &typeName, Error *error = nullptr) override;

    // Drops the bytes of records whose file is still there (the only copy of a gone file stays).
    void removeAllMediaData();
    // Reads the file of every record without bytes; the first that cannot be read (or is empty)
    // fails, naming the file. A file larger than the store of `storeType` can hold is refused
    // before reading. The bytes read are no undoable change.
    [[nodiscard]] bool fetchAllMediaData(const QString &storeType, Error *error);
    void cleanOrphans();
    // Puts the metadata on the store at the URL (they reach the file with its next write).
    bool setMetadataForStoreAtURL(const QUrl &url);
    QString textContentForMetadata();
    bool writeModelStringsFileToPath(const QString &path) const;

    // The frame a capture of the scene's canvas gives at `size`, capped to the engine's
    // surface budget (proportionally); null without a canvas.
    QImage currentFrameBitmap(Size size);
    static Size cappedCaptureSize(Size size);

    // Printing -------------------------------------------------------------------------------------
    // The page less its margins, in points.
    static Size documentSize(const QPageLayout &layout);
    // The current frame at twice the canvas's size, shown at the canvas's size.
    QImage printImage();
    // Draws the frame onto the printer's page, scaled proportionally down to fit.
    [[nodiscard]] bool printToPrinter(QPrinter &printer, Error *error = nullptr);

    // Export ---------------------------------------------------------------------------------------
    // The Export Movie action: with unsaved changes or no file yet, the "Save changes?" sheet on
    // `window` first; otherwise straight to the exporter.
    void saveMovie(QWidget *window);
    void saveMovieSheetDidEnd(int returnCode);
    void saveBeforeExporting();
    // The absolute path of the saved file the exporter renders, or an error.
    QString exportPath(Error *error = nullptr) const;
    void exportToQTMovie();
    // Starts the exporter on a saved file (the application delegate's part).
    static void setExportLauncher(std::function<void(const QString &path)> launcher);
    // Runs the save panel of an untitled document as a sheet on `window` (the application's
    // document controller); `done` hears whether it saved.
    using SavePanelRunner = std::function<void(TQMovieDocument &document, QWidget *window, std::function<void(bool saved)> done)>;
    static void setSavePanelRunner(SavePanelRunner runner);

    // Scripting ------------------------------------------------------------------------------------
    // The import command: its "path" argument becomes a file URL that the document window
    // imports; without a usable path it is logged with the command's description.
    void handleImportScriptCommand(const QVariantMap &arguments, const QString &commandDescription);
    // The document window's import of URLs (its controller's part).
    static void setGraphicsImporter(std::function<void(TQMovieDocument &document, const QList<QUrl> &urls)> importer);

protected:
    [[nodiscard]] bool writeToURL(const QUrl &url, const QString &typeName, SaveOperation operation, Error *error) override;

private:
    // The scene's import of the file the document is built around.
    TQGraphic *importGraphicFromURL(const QUrl &url, Error *error);
    [[nodiscard]] bool buildAroundFile(const QUrl &url, Error *error);
    [[nodiscard]] bool openStoreFile(const QUrl &url, const QString &typeName, Error *error);
    // Posted before the object graph is replaced; drops delayed work on model objects first.
    void postWillReset();
    void postDidReset();
    void forgetScene();
    [[nodiscard]] bool checkMediaFitsStore(const std::vector<TQMediaData *> &records, const QString &storeType, Error *error);
    enum class MediaBytes { Any, Held, HeldWithFile, MissingWithFile };
    // The document's media records by the bytes they hold; a fetch error is presented.
    std::vector<TQMediaData *> fetchMediaData(MediaBytes bytes);
    // After a failed save: the records read for it hold no bytes again.
    void dropMediaFetchedForSave();

    bool myIsSelfContained = false;
    std::vector<QPointer<TQMediaData>> myFetchedForSave;
    double mySliceSeconds = kMissingMediaSliceSeconds;
    QPointer<QWidget> mySavePanelAccessoryView;
    std::unique_ptr<Alert> myExportAlert;
    QPointer<QWidget> myExportWindow; // the window of the last Export Movie
};

} // namespace tq
