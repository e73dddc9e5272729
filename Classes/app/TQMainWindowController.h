#pragma once
// The controller of a movie document's window ("MovieDocument"): it loads the inspectors
// ("inspectors"), puts the canvas pane and the timeline's place into the window's split views,
// wires them to the document's scene and the window's selection manager, builds the toolbar,
// and then carries out the document-level commands, each named for undo right after its change
// (new track, chapter marker and keyframe, moving and deleting tracks, clips and keyframes,
// importing files), validates and retitles the menu items, and tears the panes down when the
// window closes. The panes answer their own commands: they follow this controller in the
// responder chain (window → canvas pane → later the timeline and the graph → document).
//
// The window's furniture (split view limits, the toolbar, the tables' drags and keyframe
// selection) lives in TQMainWindowFurniture.cpp. Import makes the graphic of each file through
// one replaceable importer: the scene's own import, unless a test sets another.
#include "Classes/app/TQMovieCanvasController.h"
#include "Classes/effectgraph/TQEffectsNodeViewController.h"
#include "Classes/selection/TQSelectionManager.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineMainController.h"
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQGraphic.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Platform/Kit/ObjectController.h"
#include "Platform/Kit/WindowController.h"

#include <QDialog>
#include <QPointer>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolBar>
#include <optional>

namespace tq {
class TQScrollView;
}

namespace tq {

class ArrayTableModel;

// The minimum sizes of a split view's two panes along its direction, in points.
struct SplitPaneMinimums {
    double first;
    double second;
};
// The pane sizes after a split view shrank from `oldExtent` to `newExtent` (the window's rule:
// half the loss from each pane, unless that takes one below its minimum, which then keeps
// exactly its minimum and the other pane takes the whole loss); nothing when neither pane is
// sized (growing, or both stay above their minimums).
std::optional<std::pair<double, double>> splitPaneSizesAfterShrinking(double oldExtent, double newExtent, double first, double second,
                                                                      SplitPaneMinimums minimums);
class TQMainWindowController : public WindowController, public TQTimelineMainController {
    Q_OBJECT
public:
    inline static const QString kInterfaceName = QStringLiteral("MovieDocument");
    inline static const QString kInspectorsInterfaceName = QStringLiteral("inspectors");
    inline static const QString kPropertiesInterfaceName = QStringLiteral("MovieProperties");
    inline static const QString kFrameAutosaveName = QStringLiteral("MainWindow");
    inline static const QString kToolbarIdentifier = QStringLiteral("MainWindow");
    // The change count is cleared this long after set-up, once the set-up's changes settled.
    static constexpr double kClearChangeCountDelaySeconds = 0.01;
    // Key code of the space bar.
    static constexpr int kSpaceKeyCode = 49;

    explicit TQMainWindowController(const Bundle &bundle = Bundle::main(), QObject *parent = nullptr);
    ~TQMainWindowController() override;

    TQBasicMovieDocument *movieDocument() const { return qobject_cast<TQBasicMovieDocument *>(document()); }
    TQScene *scene() const;
    TQSelectionManager *selectionManager() const { return mySelectionManager.get(); }
    // Null when the window's interface could not be set up.
    TQMovieCanvasController *canvasController() const { return myCanvasController.get(); }
    // The effect graphs of the clip and track tabs.
    TQEffectsNodeViewController *clipEffectsGraphController() const { return myClipEffectsGraphController.get(); }
    TQEffectsNodeViewController *trackEffectsGraphController() const { return myTrackEffectsGraphController.get(); }
    ObjectController *sceneObjectController() const { return mySceneObjectController.get(); }
    QToolBar *toolbar() const { return myToolbar; }
    int attributeMode() const override;
    TQTimelineController *timelineController() const { return myTimelineController.get(); }
    // What the timeline reaches the window through.
    QObject *timelineDocument() const override { return document(); }
    ManagedObjectContext *timelineManagedObjectContext() const override;
    TQScene *timelineScene() const override { return scene(); }
    TQSelectionManaging *timelineSelectionManager() const override { return mySelectionManager.get(); }
    void resetCanvasAnimation() override;
    // Playback is the canvas pane's: the command goes along the window's chain.
    void togglePlay(QObject *sender) override;
    void setAttributeMode(int mode);

    // How Import makes its graphics -------------------------------------------------------------
    // Makes the graphic of one file in the scene's context (not on a track), or null with
    // `error` saying why. The scene's own import by default; tests set a stand-in.
    using GraphicImporter = std::function<TQGraphic *(TQScene &scene, const QUrl &url, Error *error)>;
    static void setGraphicImporter(GraphicImporter importer);

    // Commands (also reachable by selector through the responder chain) -----------------------
    void newTrack(QObject *sender = nullptr);
    void newChapterMarker(QObject *sender = nullptr);
    void moveSelectedGraphicTracksUp(QObject *sender = nullptr);
    void moveSelectedGraphicTracksDown(QObject *sender = nullptr);
    TQTimedValue *insertTimedValueForAttribute(TQGraphicAttribute *attribute, bool isClip);
    void newClipTimedValue(QObject *sender = nullptr);
    void newTrackTimedValue(QObject *sender = nullptr);
    void deleteCommand(QObject *sender = nullptr);
    void deleteSelectedTracks(QObject *sender = nullptr);
    void deleteSelectedClips(QObject *sender = nullptr);
    void deleteSelectedClipTimedValues(QObject *sender = nullptr);
    void deleteSelectedTrackTimedValues(QObject *sender = nullptr);
    void importGraphics(QObject *sender = nullptr);
    // Files refused are named, each with its reason, in one alert after the import returns.
    // The graphics go onto the first track selected when the command was given, whatever is
    // selected while the files are read.
    void importGraphicsFromURLs(const QList<QUrl> &urls);
    // Export Movie: passed on to the movie document (TQMovieDocument::saveMovie).
    void saveMovie(QObject *sender = nullptr);
    void showMoviePropertiesPanel(QObject *sender = nullptr);
    // The document's media inspector.
    void showMediaDataInspector(QObject *sender = nullptr);
    void endPropertiesWindowSheet(QObject *sender = nullptr);

    void performCloseCommand(QObject *) { close(); }

    const CommandTable &commandTable() const override;
    bool validateCommand(CommandItem &item) override;

    // Furniture (TQMainWindowFurniture.cpp) ------------------------------------------------
    static SplitPaneMinimums minimumsForSplitView(const QString &splitViewName);
    QList<QSplitter *> splitViews() const;
    QStringList toolbarDefaultItemIdentifiers() const;
    QStringList toolbarAllowedItemIdentifiers() const;
    QStringList toolbarSelectableItemIdentifiers() const;
    // The item of an identifier; null for one nobody knows.
    QAction *toolbarItemForItemIdentifier(const QString &identifier);
    // Shows these items and keeps them as the saved configuration.
    void setToolbarItemIdentifiers(const QStringList &identifiers);
    QStringList toolbarItemIdentifiers() const { return myToolbarIdentifiers; }
    // The pasteboard data of dragged table rows: their objects' URIs, archived.
    static QByteArray uriDataForObjects(const QVariantList &objects);

    QTableView *clipTimedValuesTable() const { return myClipTimedValuesTable; }
    QTableView *trackTimedValuesTable() const { return myTrackTimedValuesTable; }
    QTableView *tracksTable() const { return myTracksTable; }
    QTableView *clipsTable() const { return myClipsTable; }
    QTabWidget *clipAndTrackTabView() const { return myClipAndTrackTabView; }

protected:
    void windowDidLoad() override;
    void windowWillClose() override { cleanUp(); }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Set-up steps, in their order.
    bool loadInspectors();
    void setUpMoviePropertiesPanel();
    // The panel's edits are one undo step, named as it closes with OK; Cancel, Escape and the
    // title bar's close button take them back.
    void endMoviePropertiesSession(bool keep);
    void applySortOrders();
    void observeNotifications();
    void loadCanvasPane();
    void placePanes();
    void setUpCanvasPane();
    void loadTimelinePane();
    void setUpTimelinePane();
    void setUpTables();
    void connectCommands();
    void createToolbar();
    void documentWillReset();
    void documentDidReset();
    void clearChangeCount();
    void cleanUp();

    UndoManager *undoManager() const;
    void nameUndo(const QString &englishName);
    ManagedObject *insertTrackAtFront();
    // The first selected track, the target of an import given now (null: a new track).
    QPointer<TQGraphicsTrack> importTargetTrack() const;
    void importGraphicsFromURLsOntoTrack(const QList<QUrl> &urls, QPointer<TQGraphicsTrack> target);
    void moveTracks(bool up);
    void deleteObjects(const QVariantList &objects, const QString &undoName);
    void reportRefusedImports(const QStringList &reasons, bool nothingImported);
    // One alert for a value typed in the inspector that was refused, once the edit has ended.
    void reportRefusedValue(const QString &reason);
    // The error presented on the document's window once the current event has been handled.
    void presentErrorLater(const Error &error);
    bool validateDelete(CommandItem &item);
    void timedValuesTableSelectionChanged(bool isClip);
    void textDidChange(bool isClip);
    // The text view under a keyframe table shows the text of the keyframe that a text attribute's
    // edits go to (the one selected, else the one at the scene time), and writes what was typed
    // into it as one undo step when it stops being edited.
    TQTimedValue *textKeyframe(bool isClip) const;
    void showTimedValueText(bool isClip);
    void commitTimedValueText(bool isClip);
    void splitViewDidResize(QSplitter *splitView, const QSize &oldSize);
    // The splits between each tab's table and its graph and parameters.
    QList<QSplitter *> tableSplitViews() const;
    void tableSplitViewDidResize(QSplitter *splitView);
    void setUpSplitViews();
    void setUpEffectGraphs();
    void tearDownSplitViews();

    std::unique_ptr<TQSelectionManager> mySelectionManager;
    std::unique_ptr<ObjectController> mySceneObjectController;
    std::unique_ptr<TQMovieCanvasController> myCanvasController;
    QPointer<QWidget> myCanvasPaneView; // the pane's view, or the text saying why it is missing
    std::unique_ptr<TQTimelineController> myTimelineController;
    QPointer<QWidget> myTimelinePaneView;
    std::vector<std::unique_ptr<ArrayTableModel>> myTableModels;
    std::unique_ptr<QDialog> myMoviePropertiesWindow;
    QPointer<UndoManager> myMoviePropertiesUndo; // the open panel's undo group, while it is open
    Size myMoviePropertiesStartSize;
    QSplitter *myTopSplitView = nullptr;
    QSplitter *myCanvasAndSettingsSplitView = nullptr;
    QTabWidget *myClipAndTrackTabView = nullptr;
    QSplitter *myClipEffectsGraphAndParametersSplitView = nullptr;
    QSplitter *myClipAttributesAndValuesSplitView = nullptr;
    QSplitter *myTrackEffectsGraphAndParametersSplitView = nullptr;
    QSplitter *myTrackAttributesAndValuesSplitView = nullptr;
    QTableView *myClipTimedValuesTable = nullptr;
    QTableView *myTrackTimedValuesTable = nullptr;
    QTextEdit *myClipTimedValueTextView = nullptr;
    QTextEdit *myTrackTimedValueTextView = nullptr;
    // The keyframe each text view shows, while it shows one.
    QPointer<TQTimedValue> myClipTextKeyframe, myTrackTextKeyframe;
    QTableView *myTracksTable = nullptr;
    QTableView *myClipsTable = nullptr;
    TQScrollView *myClipEffectsGraphScrollView = nullptr;
    TQScrollView *myTrackEffectsGraphScrollView = nullptr;
    std::unique_ptr<TQEffectsNodeViewController> myClipEffectsGraphController;
    std::unique_ptr<TQEffectsNodeViewController> myTrackEffectsGraphController;
    QTableView *myClipAttributesTable = nullptr;
    QTableView *myTrackAttributesTable = nullptr;
    QToolBar *myToolbar = nullptr;
    QStringList myToolbarIdentifiers;
    bool myIsCleanedUp = false;
};

} // namespace tq
