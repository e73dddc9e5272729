/*
 * Runs a movie document's window: loads its interface, joins canvas, timeline and inspector panes,
 * and turns menu commands into undoable changes to the scene. windowDidLoad builds everything in a
 * fixed order, and cleanUp takes it down once, releasing model objects before the panes. Commands
 * read the selection manager, change the scene through its managed object context, process pending
 * changes where the array controllers must follow, then name the undo step. The clip and track
 * tabs share code through an isClip flag. Document resets empty and refill the selection manager
 * and the scene's object controller.
 */
#include "Classes/app/TQMainWindowController.h"

#include "Classes/app/TQMovieDocument.h"
#include "Classes/canvas/TQCanvas.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/model/TQScene.h"
#include "Classes/model/TQTextAttributes.h"
#include "Classes/model/TQTimedValue.h"
#include "Classes/views/TQScrollView.h"
#include "Classes/views/TQView.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/Tolerance.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/ArrayTableModel.h"
#include "Platform/Kit/DocumentController.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/Panel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <algorithm>
#include <cmath>

namespace tq {

namespace {

// The attribute type of text values, whose editor shows the text's colour behind it.
constexpr int kAttributedStringType = 10;
// cleanUp writes the frame under this key and windowDidLoad reads it back, so both have to use the
// same string.
inline const QString kWindowFrameDefaultsKey = QStringLiteral("NSWindow Frame ") + TQMainWindowController::kFrameAutosaveName;

// The window's place as "x y width height": its frame's top-left corner (decoration included)
// and its contents' size, the way a window manager places it back unchanged. (Qt's geometry
// blob moves a window near the top of the screen 20 pixels lower at each restore.)
QString windowFrameString(const QWidget *window)
{
    // A window at 100, 80 with contents of 1280 by 720 gives "100 80 1280 720", the four whole
    // numbers restoreWindowFrame expects in this order.
    return QStringLiteral("%1 %2 %3 %4").arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height());
}

// Applies a string made by windowFrameString. Everything is parsed and checked before the window
// is touched, so a frame that fails a check leaves the window's size and place as they were.
void restoreWindowFrame(QWidget *window, const QString &frame)
{
    // An empty string splits into no parts, so a window with no stored frame stops at the count
    // test.
    const QStringList parts = frame.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return;
    }
    const QRect place(numbers[0], numbers[1], numbers[2], numbers[3]);
    // Only onto a screen that is still there.
    const QList<QScreen *> screens = QGuiApplication::screens();
    // An empty rectangle (zero or negative width or height) is refused, as is one that overlaps no
    // screen's available area. A partial overlap is enough, so a window hanging over a screen's
    // edge is still put back.
    if (place.isEmpty() || std::none_of(screens.begin(), screens.end(), [&](QScreen *s) { return s->availableGeometry().intersects(place); }))
        return;
    window->resize(place.size());
    window->move(place.topLeft());
}

// Returns a reference to one importer shared by all window controllers. It is created at the first
// call, and setGraphicImporter replaces it by assigning through the same reference.
TQMainWindowController::GraphicImporter &graphicImporter()
{
    // The scene's own import; tests may set another.
    static TQMainWindowController::GraphicImporter importer = [](TQScene &scene, const QUrl &url, Error *error) {
        return scene.importGraphicsFromURL(url, error);
    };
    return importer;
}

// Unpacks a list of variants into typed pointers, keeping their order. Entries that hold no
// object, or one of another class, are dropped, so the result can be shorter than the list and
// callers test it for being empty.
template <typename T>
std::vector<T *> objectsOf(const QVariantList &list)
{
    std::vector<T *> out;
    for (const QVariant &v : list)
        if (auto *t = qobject_cast<T *>(objectFromVariant(v)))
            out.push_back(t);
    return out;
}

} // namespace

void TQMainWindowController::setGraphicImporter(GraphicImporter importer) { graphicImporter() = std::move(importer); }

// The selection manager and the scene's object controller are made here, before any interface is
// loaded, because windowDidLoad hands them to the tables, graphs and bindings it sets up.
TQMainWindowController::TQMainWindowController(const Bundle &bundle, QObject *parent)
    : WindowController(kInterfaceName, bundle, parent),
      mySelectionManager(std::make_unique<TQSelectionManager>()),
      mySceneObjectController(std::make_unique<ObjectController>())
{
}

// cleanUp comes first because it posts the will-reset notification, which this object's own
// observer has to receive. After that the observers go, and the delayed calls are cancelled, since
// the one that clears the change count holds a bare pointer to this object.
TQMainWindowController::~TQMainWindowController()
{
    cleanUp();
    NotificationCenter::defaultCenter().removeObserver(this);
    RunLoop::main().cancelPreviousPerformRequests(this);
}

// Null when there is no movie document, or when the document has no scene; callers test for it
// before they change anything.
TQScene *TQMainWindowController::scene() const
{
    TQBasicMovieDocument *d = movieDocument();
    return d ? d->scene() : nullptr;
}

UndoManager *TQMainWindowController::undoManager() const
{
    TQBasicMovieDocument *d = movieDocument();
    return d && d->managedObjectContext() ? d->managedObjectContext()->undoManager() : nullptr;
}

// Takes the English text and translates it here. Names put together from several parts, such as
// those of deleteObjects, are translated by their callers and set on the undo manager directly, so
// they must not pass through here a second time.
void TQMainWindowController::nameUndo(const QString &englishName)
{
    if (UndoManager *u = undoManager())
        u->setActionName(tq_translateString(englishName));
}

// The mode is kept by the canvas, not by this class. Without a canvas the answer is the clip mode,
// and setAttributeMode has no effect.
int TQMainWindowController::attributeMode() const
{
    TQCanvas *canvas = myCanvasController ? myCanvasController->movieCanvas() : nullptr;
    return canvas ? canvas->attributeMode() : TQClipAttributeMode;
}

void TQMainWindowController::setAttributeMode(int mode)
{
    if (TQCanvas *canvas = myCanvasController ? myCanvasController->movieCanvas() : nullptr)
        canvas->setAttributeMode(mode);
}

// Set-up --------------------------------------------------------------------------------------

void TQMainWindowController::windowDidLoad()
{
    // The order matters. The outlets must be found before anything uses them, and
    // observeNotifications connects to the tables' models and selection models, which have to
    // exist by then. Both panes are loaded before placePanes puts their views into the split
    // views. connectCommands walks the window's children, so it comes after they are in place, and
    // documentDidReset then fills the finished window with the scene.
    QMainWindow *w = window();
    // Without the inspectors nothing else is built. myCanvasController then stays null, which is
    // how cleanUp knows there is nothing to take down.
    if (!loadInspectors())
        return;
    restoreWindowFrame(w, UserDefaults::standard().stringForKey(kWindowFrameDefaultsKey));
    applySortOrders();
    setUpTables();
    setUpEffectGraphs();
    observeNotifications();
    loadCanvasPane();
    loadTimelinePane();
    placePanes();
    setUpCanvasPane();
    setUpTimelinePane();
    createToolbar();
    connectCommands();
    documentDidReset();
    if (TQBasicMovieDocument *d = movieDocument())
        d->managedObjectContext()->processPendingChanges();
    // Delayed so that undo actions registered while the window was being set up are dropped too,
    // and a freshly opened document doesn't count as edited.
    RunLoop::main().performAfterDelay(this, kClearChangeCountDelaySeconds, [this] { clearChangeCount(); });
}

// Returns false only when the inspectors or one of the outlets are missing, since the later steps
// use those without testing them. A missing properties panel is logged and the window goes on
// without it; showMoviePropertiesPanel then does nothing.
bool TQMainWindowController::loadInspectors()
{
    Error error;
    TQRegisterViewClasses();   // the graphs' scroll views
    InterfaceLoader loader(bundle());
    QWidget *inspectors = loader.loadInterface(kInspectorsInterfaceName, window(), &error);
    // The tests run left to right and stop at the first failure, so outlets are never looked up in
    // an inspector widget that failed to load.
    if (!inspectors
        || !findOutlets(inspectors, kInspectorsInterfaceName,
                        {outlet("clipAndTrackTabView", myClipAndTrackTabView),
                         outlet("clipEffectsGraphAndParametersSplitView", myClipEffectsGraphAndParametersSplitView),
                         outlet("clipAttributesAndValuesSplitView", myClipAttributesAndValuesSplitView),
                         outlet("trackEffectsGraphAndParametersSplitView", myTrackEffectsGraphAndParametersSplitView),
                         outlet("trackAttributesAndValuesSplitView", myTrackAttributesAndValuesSplitView),
                         outlet("clipTimedValuesTable", myClipTimedValuesTable), outlet("trackTimedValuesTable", myTrackTimedValuesTable),
                         outlet("clipTimedValueTextView", myClipTimedValueTextView), outlet("trackTimedValueTextView", myTrackTimedValueTextView),
                         outlet("clipsTable", myClipsTable), outlet("tracksTable", myTracksTable),
                         outlet("clipEffectsGraphScrollView", myClipEffectsGraphScrollView),
                         outlet("trackEffectsGraphScrollView", myTrackEffectsGraphScrollView),
                         outlet("clipAttributesTable", myClipAttributesTable), outlet("trackAttributesTable", myTrackAttributesTable)},
                        &error)
        || !findOutlets(window(), kInterfaceName,
                        {outlet("topSplitView", myTopSplitView), outlet("canvasAndSettingsSplitView", myCanvasAndSettingsSplitView)}, &error)) {
        logWarning(QStringLiteral("The document window cannot be set up: %1").arg(error.localizedDescription()));
        // Null when the load itself failed, which delete accepts.
        delete inspectors;
        return false;
    }
    QWidget *properties = loader.loadInterface(kPropertiesInterfaceName, window(), &error);
    myMoviePropertiesWindow.reset(qobject_cast<QDialog *>(properties));
    if (!myMoviePropertiesWindow) {
        // The cast also gives null for a widget that isn't a dialog. That widget still exists and
        // has to be deleted here, as nothing else will use it.
        delete properties;
        logWarning(QStringLiteral("The movie properties panel cannot be loaded: %1").arg(error.localizedDescription()));
    } else {
        setUpMoviePropertiesPanel();
    }
    return true;
}

// Bound and connected once, when the panel is loaded: the fields to the scene, OK to the end of
// the sheet, Cancel to taking its edits back.
void TQMainWindowController::setUpMoviePropertiesPanel()
{
    // Each pair is a field's object name in the interface and the key path it is bound to. The
    // paths go through the selection of mySceneObjectController, whose content is the scene, so
    // the fields follow when a reset puts in another scene.
    static const char *const fields[][2] = {{"widthField", "selection.width"},
                                            {"heightField", "selection.height"},
                                            {"framesPerSecondField", "selection.framesPerSecond"}};
    for (const auto &[field, keyPath] : fields) {
        auto *box = myMoviePropertiesWindow->findChild<QDoubleSpinBox *>(QString::fromLatin1(field));
        // A missing field or a failed binding costs only that field; the loop goes on with the
        // others.
        if (!box || !bind(box, kValueBinding, mySceneObjectController.get(), QString::fromLatin1(keyPath)))
            logWarning(QStringLiteral("The movie properties field %1 cannot be bound.").arg(QString::fromLatin1(field)));
    }
    // A rate that was never set (0) reads as unset, with the rate playback and export use; the
    // stored value stays as it is until the user types one.
    if (auto *rate = myMoviePropertiesWindow->findChild<QDoubleSpinBox *>(QStringLiteral("framesPerSecondField")))
        rate->setSpecialValueText(tq_translateString(QStringLiteral("Not set (%1 used)")).arg(TQCanvas::kFallbackFramesPerSecond));
    // OK doesn't end the session itself: it accepts the dialog, whose finished signal then calls
    // endMoviePropertiesSession with keep set to true.
    if (auto *done = myMoviePropertiesWindow->findChild<QPushButton *>(QStringLiteral("doneButton")))
        connect(done, &QPushButton::clicked, this, [this] { endPropertiesWindowSheet(nullptr); });
    if (auto *cancel = myMoviePropertiesWindow->findChild<QPushButton *>(QStringLiteral("cancelButton")))
        connect(cancel, &QPushButton::clicked, myMoviePropertiesWindow.get(), &QDialog::reject);
    // Escape and the title bar's close button reject the dialog, as Cancel does.
    connect(myMoviePropertiesWindow.get(), &QDialog::finished, this, [this](int result) { endMoviePropertiesSession(result == QDialog::Accepted); });
}

// Closes the undo group that showMoviePropertiesPanel opened, so that all edits made in the panel
// become one undo step, or none when it was cancelled.
void TQMainWindowController::endMoviePropertiesSession(bool keep)
{
    UndoManager *u = myMoviePropertiesUndo;
    // Forgotten before anything else, so that a second call finds nothing to do. Both the dialog's
    // finished signal and cleanUp can end the session, and the group may be closed only once.
    myMoviePropertiesUndo = nullptr;
    if (!u || u->groupingLevel() == 0)
        return;
    if (!keep) {
        // Cancel, Escape and the close button come here: the group is closed and its edits are
        // taken back instead of being left as an undo step.
        u->endUndoGroupingAndDiscard();
        return;
    }
    // The size is named as the canvas's resize drag names it.
    const TQScene *s = scene();
    // Compared with the size noted when the panel opened. Going from 1280 by 720 to 1920 by 720
    // makes this true, and the step is named after the size even if the frame rate changed as
    // well.
    const bool resized = s && (s->width() != myMoviePropertiesStartSize.width || s->height() != myMoviePropertiesStartSize.height);
    // The name is set while the group is still open, and only if it holds changes, so that
    // pressing OK without an edit names nothing.
    if (u->hasOpenChanges())
        u->setActionName(tq_translateString(resized ? QStringLiteral("Resize Movie Canvas") : QStringLiteral("Change Frame Rate")));
    u->endUndoGrouping();
}

// Gives each level's array controller its order; a second key decides between equals, so two clips
// starting at 2.0 are ordered by name. moveTracks relies on the tracks being sorted by layer: it
// changes layers and then asks the controller to rearrange.
void TQMainWindowController::applySortOrders()
{
    using L = TQSelectionManager;
    const std::pair<L::Level, std::vector<SortDescriptor>> orders[] = {
        {L::Clips, {{QStringLiteral("startTime")}, {QStringLiteral("name")}}},
        {L::ClipAttributes, {{QStringLiteral("localizedName")}}},
        {L::ClipTimedValues, {{QStringLiteral("attributeTime")}}},
        {L::Tracks, {{QStringLiteral("layer")}, {QStringLiteral("name")}}},
        {L::TrackAttributes, {{QStringLiteral("localizedName")}}},
        {L::TrackTimedValues, {{QStringLiteral("attributeTime")}}},
    };
    for (const auto &[level, descriptors] : orders)
        mySelectionManager->controller(level)->setSortDescriptors(descriptors);
}

void TQMainWindowController::observeNotifications()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Both observers are tied to this window's document, so a reset in another document doesn't
    // reach them. They are registered with this object as owner, which lets the destructor remove
    // them all in one call.
    center.addObserver(kTQDocumentWillResetNotification, document(), [this](const Notification &) { documentWillReset(); }, this);
    center.addObserver(kTQDocumentDidResetNotification, document(), [this](const Notification &) { documentDidReset(); }, this);
    // These run while the user types and only repaint the background. The text itself is stored in
    // the keyframe when the view loses focus.
    connect(myClipTimedValueTextView, &QTextEdit::textChanged, this, [this] { textDidChange(true); });
    connect(myTrackTimedValueTextView, &QTextEdit::textChanged, this, [this] { textDidChange(false); });
    connect(myClipTimedValuesTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { timedValuesTableSelectionChanged(true); });
    connect(myTrackTimedValuesTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { timedValuesTableSelectionChanged(false); });
    for (const bool isClip : {true, false}) {
        QTableView *attributes = isClip ? myClipAttributesTable : myTrackAttributesTable;
        QTableView *keyframes = isClip ? myClipTimedValuesTable : myTrackTimedValuesTable;
        // The text on show depends on the selected attribute, the selected keyframes and the
        // keyframes' own values, so a change to any of these runs the same refresh. Calls that
        // come in quick succession are harmless, because showTimedValueText leaves an unchanged
        // text alone.
        const auto show = [this, isClip] { showTimedValueText(isClip); };
        connect(attributes->selectionModel(), &QItemSelectionModel::selectionChanged, this, show);
        connect(keyframes->selectionModel(), &QItemSelectionModel::selectionChanged, this, show);
        connect(keyframes->model(), &QAbstractItemModel::dataChanged, this, show);
        connect(keyframes->model(), &QAbstractItemModel::modelReset, this, show);
        connect(keyframes->model(), &QAbstractItemModel::rowsInserted, this, show);
        connect(keyframes->model(), &QAbstractItemModel::rowsRemoved, this, show);
        (isClip ? myClipTimedValueTextView : myTrackTimedValueTextView)->installEventFilter(this);
        // Shown once now, so that the view starts in the right state (empty and read-only without
        // a keyframe) before the first signal arrives.
        showTimedValueText(isClip);
    }
    // Undo and redo put a keyframe's text back without telling the table's cells.
    for (const QString &name : {kUndoManagerDidUndoChangeNotification, kUndoManagerDidRedoChangeNotification})
        center.addObserver(name, document() ? document()->undoManager() : nullptr, [this](const Notification &) {
            // Both tabs are refreshed, since the notification doesn't say which keyframe changed.
            showTimedValueText(true);
            showTimedValueText(false);
        }, this);
    // Keeps the canvas's mode in step with the tab in front.
    connect(myClipAndTrackTabView, &QTabWidget::currentChanged, this, [this](int index) {
        // Pages are told apart by object name, so their order in the tab view is free. Qt sends
        // index -1 when no tab is left; widget() is then null, the name is empty and the mode
        // stays as it was.
        const QString identifier = myClipAndTrackTabView->widget(index) ? myClipAndTrackTabView->widget(index)->objectName() : QString();
        if (identifier == QLatin1String("clip"))
            setAttributeMode(TQClipAttributeMode);
        else if (identifier == QLatin1String("track"))
            setAttributeMode(TQTrackAttributeMode);
    });
}

// The controller is kept even when its view fails to load, unlike the timeline's. setUpCanvasPane
// calls it without a test, and cleanUp takes a null canvas controller to mean that the window was
// never set up.
void TQMainWindowController::loadCanvasPane()
{
    myCanvasController = std::make_unique<TQMovieCanvasController>();
    Error error;
    if (myCanvasController->loadView(nullptr, &error)) {
        myCanvasPaneView = myCanvasController->view();
    } else {
        // A damaged install: the window still opens, and says why its canvas is missing.
        logWarning(error.localizedDescription());
        auto *why = new QLabel(error.localizedDescription());
        why->setWordWrap(true);
        myCanvasPaneView = why;
    }
    // Undone by removePane in cleanUp, which has to run before the controller is destroyed.
    addPane(myCanvasController.get());
}

void TQMainWindowController::placePanes()
{
    // replaceWidget takes the placeholder from the interface out of the splitter and returns it
    // without a parent, so it has to be deleted here.
    delete myCanvasAndSettingsSplitView->replaceWidget(0, myClipAndTrackTabView);
    delete myCanvasAndSettingsSplitView->replaceWidget(1, myCanvasPaneView);
    // Without a timeline view the placeholder stays, which keeps the splitter's two positions
    // filled.
    if (myTimelinePaneView)
        delete myTopSplitView->replaceWidget(1, myTimelinePaneView);
    // Extra room goes to the canvas here, and to the canvas and settings part in the line below,
    // when the window grows.
    myCanvasAndSettingsSplitView->setStretchFactor(1, 1);
    myTopSplitView->setStretchFactor(0, 1);
    // Comes last, when the split views hold the widgets they will keep.
    setUpSplitViews();
}

void TQMainWindowController::loadTimelinePane()
{
    myTimelineController = std::make_unique<TQTimelineController>();
    Error error;
    if (myTimelineController->loadView(nullptr, &error)) {
        myTimelinePaneView = myTimelineController->view();
    } else {
        logWarning(error.localizedDescription());
        // Dropped on failure, so a null myTimelineController means there is no timeline. The code
        // that uses it tests for that, and the rest of the window works without it.
        myTimelineController.reset();
    }
}

// Does nothing when loadTimelinePane left no controller. Otherwise the controller is set up first,
// then given this controller and the scene.
void TQMainWindowController::setUpTimelinePane()
{
    if (!myTimelineController)
        return;
    myTimelineController->setup();
    myTimelineController->setMainController(this);
    myTimelineController->setScene(scene());
}

// Null without a movie document, so the caller has to test it.
ManagedObjectContext *TQMainWindowController::timelineManagedObjectContext() const
{
    TQBasicMovieDocument *d = movieDocument();
    return d ? d->managedObjectContext() : nullptr;
}

void TQMainWindowController::resetCanvasAnimation()
{
    if (TQCanvas *canvas = myCanvasController ? myCanvasController->movieCanvas() : nullptr)
        canvas->resetAnimation();
}

// Sends the same command as the space bar does in eventFilter. commandTable has no entry for it,
// so another receiver has to carry it out.
void TQMainWindowController::togglePlay(QObject *sender) { sendCommand(QStringLiteral("togglePlay:"), sender, window()); }

void TQMainWindowController::setUpCanvasPane()
{
    // The selection manager and the scene are handed over before setup runs, so that the canvas
    // pane has both when it starts.
    myCanvasController->setSelectionManager(mySelectionManager.get());
    myCanvasController->setRepresentedObject(scene());
    if (TQCanvas *canvas = myCanvasController->movieCanvas()) {
        // The canvas keeps the handler and can call it later. The guarded pointer turns null when
        // this controller is destroyed, and the handler then does nothing.
        QPointer<TQMainWindowController> self(this);
        canvas->setRefusedImportsHandler([self](const QStringList &reasons, bool nothingImported) {
            if (self)
                self->reportRefusedImports(reasons, nothingImported);
        });
    }
    // Setup needs a canvas, which is missing when the view failed to load. cleanUp asks isSetUp
    // before it undoes this step.
    if (myCanvasController->movieCanvas())
        myCanvasController->setup();
}

void TQMainWindowController::connectCommands()
{
    // Menu items name their command in the interface file's dynamic property "command".
    for (QAction *action : window()->findChildren<QAction *>()) {
        // Actions without the property are left as they are, so an action wired in another way
        // keeps working.
        const QString command = action->property("command").toString();
        if (!command.isEmpty())
            setCommand(action, command);
    }
    if (QMenuBar *bar = window()->menuBar())
        validateBeforeShowing(bar);
    // The window's filter sees keys that the focused widget passed on; eventFilter looks there for
    // the space bar.
    window()->installEventFilter(this);
    // Lists would take the space bar for their selection; in this window it plays.
    for (QAbstractItemView *list : window()->findChildren<QAbstractItemView *>())
        list->installEventFilter(this);
}

void TQMainWindowController::setUpEffectGraphs()
{
    // Each tab's graph takes the place of its effects table: the clip tab's shows the selected
    // clips' effects, the track tab's the selected tracks'.
    const TQEffectsGraphWindow environment{[this] { return scene(); }, document(), {}};
    // Puts a new graph view into the scroll view and wraps it in a controller fed by two array
    // controllers: the selected clips or tracks as roots, and their effects. The environment holds
    // a function instead of a scene pointer, so the scene is looked up when it is asked for and a
    // reset can't leave an old one behind.
    const auto makeGraph = [&](TQScrollView *scrollView, ArrayController *roots, ArrayController *effects) {
        auto *graph = new TQNodeTreeView(Rect(0, 0, 100, 100));
        scrollView->setDocumentView(graph);
        scrollView->setZoomMethod(TQScrollView::ZoomByBounds);
        return std::make_unique<TQEffectsNodeViewController>(graph, environment, roots, effects);
    };
    myClipEffectsGraphController = makeGraph(myClipEffectsGraphScrollView, mySelectionManager->clipsArrayController(),
                                             mySelectionManager->clipEffectsArrayController());
    myTrackEffectsGraphController = makeGraph(myTrackEffectsGraphScrollView, mySelectionManager->tracksArrayController(),
                                              mySelectionManager->trackEffectsArrayController());
}

// Lets go of the scene and the selected objects before the document replaces them, so that
// bindings and tables hold no pointers to objects about to disappear. cleanUp reaches this through
// the same notification.
void TQMainWindowController::documentWillReset()
{
    mySceneObjectController->setContent(QVariant());
    mySelectionManager->setScene(nullptr);
}

// Counterpart of documentWillReset. It is also called directly by windowDidLoad to fill the window
// for the first time.
void TQMainWindowController::documentDidReset()
{
    TQScene *s = scene();
    mySceneObjectController->setContent(toVariant(s));
    mySelectionManager->setScene(s);
    // The new scene may have another size, so the canvas is fitted to it. The controller is null
    // once cleanUp has run.
    if (myCanvasController)
        myCanvasController->sizeMovieCanvasToScene();
}

// Called once, after the delay set in windowDidLoad. Whatever is on the undo stack at that moment
// is removed and the document counts as unchanged; with an empty stack nothing is touched.
void TQMainWindowController::clearChangeCount()
{
    UndoManager *u = undoManager();
    if (u && u->canUndo()) {
        u->removeAllActions();
        if (PersistentDocument *d = document())
            d->updateChangeCount(DocumentChange::Cleared);
    }
}

// Takes down what windowDidLoad built. The order is the point: the properties session ends while
// the undo manager and scene are still in use, model objects are released next, and the
// controllers are destroyed after that.
void TQMainWindowController::cleanUp()
{
    // Passes once only, and not at all for a window that never loaded or whose inspectors failed.
    if (myIsCleanedUp || !isWindowLoaded() || !myCanvasController)
        return;
    // Set before the work begins, so that a call arriving while the steps below run returns at
    // once.
    myIsCleanedUp = true;
    // A panel still open as the window goes keeps what was typed, in one step.
    endMoviePropertiesSession(true);
    // Whoever holds model objects lets go first; then the panes go.
    NotificationCenter::defaultCenter().postNotificationName(kTQDocumentWillResetNotification, document());
    mySceneObjectController->setContent(QVariant());
    if (myCanvasController->isSetUp())
        myCanvasController->cleanUp();
    // The base class is given the pointer while it is still valid; the controller is destroyed a
    // few lines further down.
    removePane(myCanvasController.get());
    // The view outlives its controller until the window is deleted, so it is hidden and no longer
    // drawn in the meantime.
    if (myCanvasPaneView)
        myCanvasPaneView->hide();
    // The pane's view lives in the window's split view, which deletes it with the window.
    myCanvasController.reset();
    if (myTimelineController)
        myTimelineController->cleanUp();
    myTimelineController.reset();
    tearDownSplitViews();
    // The window still exists here, so its present place and size can be stored for the next one
    // to open.
    if (QMainWindow *w = window())
        UserDefaults::standard().setObjectForKey(windowFrameString(w), kWindowFrameDefaultsKey);
}

// One filter serves the window, its lists, the two text views and the split views, told apart by
// the watched object. Only the space bar is swallowed; every other event goes on to the base
// class.
bool TQMainWindowController::eventFilter(QObject *watched, QEvent *event)
{
    const bool list = qobject_cast<QAbstractItemView *>(watched) != nullptr;
    // The text views aren't item views, so a space typed into them is not caught here and ends up
    // in the text.
    if ((watched == window() || list) && event->type() == QEvent::KeyPress) {
        // A key no widget took reaches the window (the lists pass theirs on): the space bar
        // plays and stops, whatever modifiers are held.
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space) {
            sendCommand(QStringLiteral("togglePlay:"), nullptr, window());
            // Returning true stops the event, so a list with the focus doesn't also change its
            // selection.
            return true;
        }
    }
    // Leaving the editor is what stores the typed text. The event itself still goes on, so the
    // view handles the loss of focus as usual.
    if (event->type() == QEvent::FocusOut && (watched == myClipTimedValueTextView || watched == myTrackTimedValueTextView))
        commitTimedValueText(watched == myClipTimedValueTextView);
    if (auto *split = qobject_cast<QSplitter *>(watched); split && event->type() == QEvent::Resize) {
        // Split views around the tables have their own resize rule. The others are also given the
        // size before the change, which they need to share out the difference.
        if (tableSplitViews().contains(split))
            tableSplitViewDidResize(split);
        else
            splitViewDidResize(split, static_cast<QResizeEvent *>(event)->oldSize());
    }
    return WindowController::eventFilter(watched, event);
}

// Editing commands ------------------------------------------------------------------------------

ManagedObject *TQMainWindowController::insertTrackAtFront()
{
    TQScene *s = scene();
    if (!s)
        return nullptr;
    return s->insertNewTopTrack();
}

void TQMainWindowController::newTrack(QObject *)
{
    if (insertTrackAtFront())
        nameUndo(QStringLiteral("New Track"));
}

void TQMainWindowController::newChapterMarker(QObject *)
{
    TQScene *s = scene();
    if (!s)
        return;
    // The context creates the object from its entity name. The cast gives null if no chapter
    // marker came back, and nothing is added then.
    auto *marker = qobject_cast<TQChapterMarker *>(s->managedObjectContext()->insertNewObject(QStringLiteral("ChapterMarker")));
    if (!marker)
        return;
    // Placed at the scene's current time, and given that time before it joins the scene's markers.
    marker->setTime(s->time());
    s->addObjectForKey(marker, QStringLiteral("chapterMarkers"));
    nameUndo(QStringLiteral("New Chapter"));
    if (myTimelineController)
        myTimelineController->updateRulerView();
}

void TQMainWindowController::moveSelectedGraphicTracksUp(QObject *) { moveTracks(true); }
void TQMainWindowController::moveSelectedGraphicTracksDown(QObject *) { moveTracks(false); }

// Moves the selected tracks one place toward the start (up) or the end of the sorted order by
// moving a single neighbour to their other side. With A, B, C, D and B and C selected, up takes A
// out and inserts it at index 2, giving B, C, A, D; down takes D out and inserts it at index 1,
// giving A, D, B, C.
void TQMainWindowController::moveTracks(bool up)
{
    TQScene *s = scene();
    std::vector<TQGraphicsTrack *> selected = objectsOf<TQGraphicsTrack>(mySelectionManager->selectedGraphicsTracks());
    if (!s || selected.empty())
        return;
    // The selection comes in no promised order, so it is sorted by layer to make its front and
    // back the outermost tracks. Unselected tracks lying between them move along with the block.
    std::stable_sort(selected.begin(), selected.end(), [](const TQGraphicsTrack *a, const TQGraphicsTrack *b) { return a->compareLayer(b) < 0; });
    const std::vector<ManagedObject *> sorted = s->sortedGraphicTracks();
    if (sorted.size() < 2)
        return;
    // Gives the list's size for a track that isn't in it, which the test below refuses.
    const auto indexOf = [&](const ManagedObject *t) { return int(std::find(sorted.begin(), sorted.end(), t) - sorted.begin()); };
    const int first = indexOf(selected.front());
    const int last = indexOf(selected.back());
    if (first >= int(sorted.size()) || last >= int(sorted.size()))
        return;
    // Exactly one track moves: the neighbour the selected block jumps over. The scene places
    // it between its new neighbours, numbering the tracks afresh when their layers leave no
    // room (equal layers, or halving past the float's precision).
    if (up) {
        // The block already starts the list, so there is no neighbour to jump over.
        // validateCommand disables the menu item for the same case.
        if (first - 1 < 0)
            return;
        // In the list without the neighbour, right after the last selected track.
        s->insertObjectInSortedGraphicTracksAtIndex(sorted[size_t(first - 1)], last);
        nameUndo(QStringLiteral("Move Down"));
    } else {
        if (last + 1 >= int(sorted.size()))
            return;
        s->insertObjectInSortedGraphicTracksAtIndex(sorted[size_t(last + 1)], first);
        nameUndo(QStringLiteral("Move Up"));
    }
    // The layers changed under the controller, so it has to sort again for the tracks table to
    // show the new order.
    mySelectionManager->tracksArrayController()->rearrangeObjects();
}

// Has the scene add a keyframe to the attribute, selects it in the tab's table and names the undo
// step. Null when there is no scene or the scene made no keyframe.
TQTimedValue *TQMainWindowController::insertTimedValueForAttribute(TQGraphicAttribute *attribute, bool isClip)
{
    Q_ASSERT_X(attribute != nullptr, "TQMainWindowController", "Invalid parameter not satisfying: attribute != nil");
    TQScene *s = scene();
    // The assertion above is compiled out of release builds, so a null attribute is also turned
    // away here.
    if (!attribute || !s)
        return nullptr;
    TQTimedValue *timedValue = s->insertTimedValueForGraphicAttribute(attribute);
    if (!timedValue)
        return nullptr;
    // The array controllers learn of new objects when the context processes its changes. Without
    // this the keyframe would not be in the controller yet when it is selected.
    s->managedObjectContext()->processPendingChanges();
    ArrayController *keyframes = isClip ? mySelectionManager->clipTimedValuesArrayController() : mySelectionManager->trackTimedValuesArrayController();
    keyframes->setSelectedObjects({toVariant(timedValue)});
    nameUndo(QStringLiteral("New Value"));
    return timedValue;
}

// With several attributes selected the last one gets the keyframe, the same choice textKeyframe
// makes for the text editor. With none selected nothing happens.
void TQMainWindowController::newClipTimedValue(QObject *)
{
    const QVariantList attributes = mySelectionManager->selectedGraphicClipAttributes();
    if (auto *attribute = attributes.isEmpty() ? nullptr : qobject_cast<TQGraphicAttribute *>(objectFromVariant(attributes.last())))
        insertTimedValueForAttribute(attribute, true);
}

void TQMainWindowController::newTrackTimedValue(QObject *)
{
    const QVariantList attributes = mySelectionManager->selectedGraphicTrackAttributes();
    if (auto *attribute = attributes.isEmpty() ? nullptr : qobject_cast<TQGraphicAttribute *>(objectFromVariant(attributes.last())))
        insertTimedValueForAttribute(attribute, false);
}

// Common end of the delete commands. The name has to be translated already, since it can contain a
// clip's own name; an empty list leaves the undo stack untouched.
void TQMainWindowController::deleteObjects(const QVariantList &objects, const QString &undoName)
{
    TQScene *s = scene();
    if (!s || objects.isEmpty())
        return;
    ManagedObjectContext *context = s->managedObjectContext();
    // Deleted, not only taken off the list, so that undo brings the same objects back; the
    // controllers drop them when the context processes the change.
    for (ManagedObject *o : objectsOf<ManagedObject>(objects))
        context->deleteObject(o);
    context->processPendingChanges();
    if (UndoManager *u = undoManager())
        u->setActionName(undoName);
}

// The keyboard focus decides which keyframes go: those of the clip table or those of the track
// table. With the focus elsewhere nothing is deleted, and validateDelete applies the same rule to
// the menu item.
void TQMainWindowController::deleteCommand(QObject *sender)
{
    QWidget *focus = window() ? window()->focusWidget() : nullptr;
    if (focus == myClipTimedValuesTable)
        deleteSelectedClipTimedValues(sender);
    else if (focus == myTrackTimedValuesTable)
        deleteSelectedTrackTimedValues(sender);
}

void TQMainWindowController::deleteSelectedTracks(QObject *)
{
    deleteObjects(mySelectionManager->selectedGraphicsTracks(), tq_translateString(QStringLiteral("Delete Tracks")));
}

void TQMainWindowController::deleteSelectedClips(QObject *)
{
    // The undo name depends on the count: one clip called "Intro" gives "Delete Intro", while
    // three clips give "Delete Graphics".
    const QVariantList clips = mySelectionManager->selectedGraphicClips();
    if (clips.isEmpty())
        return;
    // One call with both arguments, so that a name holding "%1" stays as it is.
    QString name = tq_translateString(QStringLiteral("Delete Graphics"));
    if (clips.size() == 1)
        if (auto *clip = qobject_cast<TQGraphic *>(objectFromVariant(clips.first())))
            name = QStringLiteral("%1 %2").arg(tq_translateString(QStringLiteral("Delete")), clip->name());
    deleteObjects(clips, name);
}

void TQMainWindowController::deleteSelectedClipTimedValues(QObject *)
{
    deleteObjects(mySelectionManager->clipTimedValuesArrayController()->selectedObjects(), tq_translateString(QStringLiteral("Delete values")));
}

void TQMainWindowController::deleteSelectedTrackTimedValues(QObject *)
{
    deleteObjects(mySelectionManager->trackTimedValuesArrayController()->selectedObjects(), tq_translateString(QStringLiteral("Delete values")));
}

void TQMainWindowController::importGraphics(QObject *)
{
    QPointer<TQMainWindowController> self(this);
    // The target track is picked when the panel opens, so selecting another track before the files
    // are chosen doesn't redirect the import. Both captured pointers turn null if their object is
    // destroyed in the meantime.
    DocumentController::beginOpenPanel(window(), false, {}, [self, target = importTargetTrack()](const QList<QUrl> &urls) {
        if (self && !urls.isEmpty())
            self->importGraphicsFromURLsOntoTrack(urls, target);
    });
}

// The first selected track, or null when none is selected, in which case the import makes a track
// of its own.
QPointer<TQGraphicsTrack> TQMainWindowController::importTargetTrack() const
{
    const std::vector<TQGraphicsTrack *> tracks = objectsOf<TQGraphicsTrack>(mySelectionManager->selectedGraphicsTracks());
    return tracks.empty() ? nullptr : tracks.front();
}

// For callers that already have their files: the target is the track selected at the time of the
// call.
void TQMainWindowController::importGraphicsFromURLs(const QList<QUrl> &urls)
{
    importGraphicsFromURLsOntoTrack(urls, importTargetTrack());
}

// Works in two passes: all files are read into graphics first, then those that worked are put on
// one track under one undo name. That way a track is only made when there is something to put on
// it.
void TQMainWindowController::importGraphicsFromURLsOntoTrack(const QList<QUrl> &urls, QPointer<TQGraphicsTrack> target)
{
    TQScene *s = scene();
    if (!s)
        return;
    QVariantList graphics;
    QStringList refused;
    // A file that fails is noted with its reason and the loop goes on, so one bad file doesn't
    // keep the others out.
    for (const QUrl &url : urls) {
        Error error;
        if (TQGraphic *g = graphicImporter()(*s, url, &error))
            graphics << toVariant(g);
        else
            refused << (error.isNull() ? tq_translateString(QStringLiteral("The file \u201c%1\u201d cannot be imported.")).arg(url.fileName())
                                       : error.localizedDescription());
    }
    if (!refused.isEmpty())
        reportRefusedImports(refused, graphics.isEmpty());
    if (!graphics.isEmpty()) {
        // A track deleted (or reverted away) while the files were read is no place to put them.
        TQGraphicsTrack *track = target && !target->isDeleted() && target->scene() == s ? target.data() : nullptr;
        // No usable target, so a new top track is made. Its insertion is processed before it is
        // selected, because the tracks' controller has to know it by then.
        if (!track) {
            track = qobject_cast<TQGraphicsTrack *>(insertTrackAtFront());
            s->managedObjectContext()->processPendingChanges();
            mySelectionManager->setSelectedGraphicsTracks({toVariant(track)});
        }
        if (track) {
            // Each graphic goes to the end of the track, with the size read anew every time. Two
            // files landing on a track that holds two graphics get indexes 2 and 3, which keeps
            // the order they were chosen in.
            for (TQGraphic *g : objectsOf<TQGraphic>(graphics))
                track->insertObjectInGraphicsSortedByTimeAtIndex(g, int(track->graphicsSortedByTime().size()));
            nameUndo(QStringLiteral("Import Graphics"));
        }
        // Makes the controllers aware of the new graphics before they are selected below.
        s->managedObjectContext()->processPendingChanges();
    }
    // Runs even when no file could be read; the list is then empty, and so is the selection handed
    // over.
    mySelectionManager->setSelectedGraphicClips(graphics);
    mySelectionManager->setSelectedGraphicClipEffects(graphics);
}

// One alert for the whole import, once the import (a panel's end, a drop) has returned.
void TQMainWindowController::reportRefusedImports(const QStringList &reasons, bool nothingImported)
{
    // The headline says whether the import failed wholly or in part; the reasons follow in the
    // failure text, one line for each refused file.
    const QString message = nothingImported ? tq_translateString(QStringLiteral("Nothing could be imported."))
                                            : tq_translateString(QStringLiteral("Some files could not be imported."));
    presentErrorLater(Error(applicationErrorDomain(), kProgramFailedErrorCode,
                            {{kLocalizedDescriptionKey, message}, {kLocalizedFailureReasonErrorKey, reasons.join(QLatin1Char('\n'))}}));
}

// A delay of zero means the alert opens on a later turn of the run loop, when the caller has
// returned, and not in the middle of an import or an edit. By then the controller or its document
// may be gone, so both are tested again.
void TQMainWindowController::presentErrorLater(const Error &error)
{
    QPointer<TQMainWindowController> self(this);
    RunLoop::main().performAfterDelay(this, 0, [self, error] {
        if (self && self->document())
            self->document()->presentError(error);
    });
}

// For a single value that was turned down; it takes the same deferred path as the import alert.
void TQMainWindowController::reportRefusedValue(const QString &reason)
{
    presentErrorLater(Error(applicationErrorDomain(), kProgramFailedErrorCode,
                            {{kLocalizedDescriptionKey, tq_translateString(QStringLiteral("The value was not changed."))},
                             {kLocalizedFailureReasonErrorKey, reason}}));
}

void TQMainWindowController::saveMovie(QObject *)
{
    // The document saves an edited or untitled document first and exports only after a save
    // that worked.
    if (auto *d = qobject_cast<TQMovieDocument *>(document()))
        d->saveMovie(window());
}

void TQMainWindowController::showMediaDataInspector(QObject *)
{
    if (auto *document = qobject_cast<TQMovieDocument *>(movieDocument()))
        document->showMediaDataInspector();
}

void TQMainWindowController::showMoviePropertiesPanel(QObject *)
{
    // Besides a missing panel this catches one that is already open. Going on then would open a
    // second undo group that nobody closes.
    if (!myMoviePropertiesWindow || myMoviePropertiesWindow->isVisible())
        return;
    if (UndoManager *u = undoManager()) {
        // Everything typed in the panel falls into this group, which endMoviePropertiesSession
        // closes or discards. The manager is remembered so that the same one is closed, whatever
        // the document returns later.
        u->beginUndoGrouping();
        myMoviePropertiesUndo = u;
    }
    const TQScene *s = scene();
    // Noted before the first edit, so that the end of the session can tell a resize from a change
    // of the frame rate alone.
    myMoviePropertiesStartSize = s ? Size(s->width(), s->height()) : Size();
    myMoviePropertiesWindow->setWindowModality(Qt::WindowModal);
    // open returns at once. The panel's result arrives later through its finished signal,
    // connected in setUpMoviePropertiesPanel.
    myMoviePropertiesWindow->open();
}

// Accepting the dialog sends finished, which ends the session and keeps the edits. The OK button
// and the command of the same name both come through here.
void TQMainWindowController::endPropertiesWindowSheet(QObject *)
{
    if (myMoviePropertiesWindow)
        myMoviePropertiesWindow->accept();
}

// Keyframe tables ---------------------------------------------------------------------------------

void TQMainWindowController::timedValuesTableSelectionChanged(bool isClip)
{
    QTableView *table = isClip ? myClipTimedValuesTable : myTrackTimedValuesTable;
    ArrayController *keyframes = isClip ? mySelectionManager->clipTimedValuesArrayController() : mySelectionManager->trackTimedValuesArrayController();
    TQScene *s = scene();
    // Only a selection made with the focus in the table moves the scene's time. A selection set by
    // code while the focus is elsewhere, such as that of a new keyframe, leaves the time alone.
    if (!s || !window() || window()->focusWidget() != table)
        return;
    const std::vector<TQTimedValue *> selected = objectsOf<TQTimedValue>(keyframes->selectedObjects());
    // With several keyframes selected there is no single time to go to, so the scene stays where
    // it is.
    if (selected.size() == 1)
        s->setTime(selected.front()->globalTime());
}

// Finds the keyframe the text editor should show: the one selected, or the attribute's current one
// when none is selected. Null means nothing to edit: no text attribute is selected, or several
// keyframes are.
TQTimedValue *TQMainWindowController::textKeyframe(bool isClip) const
{
    const QVariantList attributes = isClip ? mySelectionManager->selectedGraphicClipAttributes() : mySelectionManager->selectedGraphicTrackAttributes();
    auto *attribute = attributes.isEmpty() ? nullptr : qobject_cast<TQGraphicAttribute *>(objectFromVariant(attributes.last()));
    if (!attribute || attribute->isDeleted() || attribute->type() != kAttributedStringType)
        return nullptr;
    ArrayController *keyframes = isClip ? mySelectionManager->clipTimedValuesArrayController() : mySelectionManager->trackTimedValuesArrayController();
    const std::vector<TQTimedValue *> selected = objectsOf<TQTimedValue>(keyframes->selectedObjects());
    // The attribute and keyframe tables report their changes one after the other, so the selected
    // keyframe can still belong to the attribute chosen before. It counts only if its attribute
    // matches.
    if (selected.size() == 1 && selected.front()->graphicAttribute() == attribute)
        return selected.front();
    return selected.empty() ? attribute->currentTimedValue() : nullptr;
}

// Loads the right keyframe's text into the tab's editor and remembers that keyframe, since
// commitTimedValueText writes to the remembered one and not to whatever is selected by then.
void TQMainWindowController::showTimedValueText(bool isClip)
{
    QTextEdit *view = isClip ? myClipTimedValueTextView : myTrackTimedValueTextView;
    QPointer<TQTimedValue> &shown = isClip ? myClipTextKeyframe : myTrackTextKeyframe;
    // What is being typed stays until the view lets go of it.
    if (!view || (view->hasFocus() && shown))
        return;
    TQTimedValue *keyframe = textKeyframe(isClip);
    const QVariant value = keyframe ? keyframe->attributedString() : QVariant();
    // The same keyframe with the same text is left alone; filling the view again would throw away
    // its cursor position and its own undo history.
    if (keyframe == shown && keyframe && value.canConvert<TQAttributedString>()
        && tqAttributedStringFromTextDocument(*view->document()) == value.value<TQAttributedString>())
        return;
    shown = keyframe;
    // Clearing and filling would each send textChanged. The signals are held back, and
    // textDidChange is called once at the end instead.
    const QSignalBlocker quiet(view);
    if (keyframe && value.canConvert<TQAttributedString>()) {
        // The converted document is only a carrier: its contents are copied into the view's own
        // document, and it is freed at the end of this block.
        const std::unique_ptr<QTextDocument> document = tqTextDocumentFromAttributedString(value.value<TQAttributedString>());
        view->clear();
        QTextCursor(view->document()).insertFragment(QTextDocumentFragment(document.get()));
    } else {
        view->clear();
    }
    // Without a keyframe there is nowhere to store typed text, so the view takes none.
    view->setReadOnly(!keyframe);
    textDidChange(isClip);
}

// Stores the editor's text in the keyframe it was loaded from. eventFilter calls it when the view
// loses focus, so a whole stretch of typing becomes one change.
void TQMainWindowController::commitTimedValueText(bool isClip)
{
    QTextEdit *view = isClip ? myClipTimedValueTextView : myTrackTimedValueTextView;
    TQTimedValue *keyframe = isClip ? myClipTextKeyframe : myTrackTextKeyframe;
    if (!view || !keyframe || keyframe->isDeleted() || view->isReadOnly())
        return;
    const TQAttributedString typed = tqAttributedStringFromTextDocument(*view->document());
    const QVariant old = keyframe->attributedString();
    // An unchanged text is not written, so merely clicking into the view and out again adds no
    // undo step.
    if (old.canConvert<TQAttributedString>() && old.value<TQAttributedString>() == typed)
        return;
    keyframe->setValue(QVariant::fromValue(typed));
    const TQGraphicAttribute *attribute = keyframe->graphicAttribute();
    // The step is named after the attribute: one called "Title" gives "Change Title".
    if (UndoManager *undo = document() ? document()->undoManager() : nullptr)
        undo->setActionName(tq_translateString(QStringLiteral("Change %1")).arg(attribute ? attribute->localizedName() : QString()));
}

// Repaints the editor's background and nothing else, so that the text is seen on the colour it has
// behind it in the movie.
void TQMainWindowController::textDidChange(bool isClip)
{
    QTextEdit *view = isClip ? myClipTimedValueTextView : myTrackTimedValueTextView;
    QPalette palette = view->palette();
    // The default, which stays for anything but a text attribute whose graphic has a fill colour.
    palette.setColor(QPalette::Base, Qt::transparent);
    const QVariantList attributes = isClip ? mySelectionManager->selectedGraphicClipAttributes() : mySelectionManager->selectedGraphicTrackAttributes();
    auto *attribute = attributes.isEmpty() ? nullptr : qobject_cast<TQGraphicAttribute *>(objectFromVariant(attributes.last()));
    TQGraphic *graphic = attribute ? attribute->graphic() : nullptr;
    TQGraphicAttribute *fill = graphic && attribute->type() == kAttributedStringType ? graphic->graphicAttributeForKey(QStringLiteral("fillColor")) : nullptr;
    TQScene *s = scene();
    if (fill && s) {
        const TQTimedValue *current = fill->currentTimedValue();
        const Color background = s->backgroundColor().value<Color>();
        const QColor backgroundColour = QColor::fromRgbF(background.red, background.green, background.blue);
        QColor colour = current ? current->colorValue() : QColor();
        // No current keyframe, or one without a usable colour, falls back to the scene's
        // background, which is opaque and so passes through the blend unchanged.
        if (!colour.isValid())
            colour = backgroundColour;
        // The text's colour made opaque over the scene's background by the colour's alpha.
        const double alpha = colour.alphaF();
        // Each channel is weighted by the alpha: a red of 1.0 at alpha 0.25 over a background red
        // of 0.2 gives 0.25 + 0.15 = 0.40. The result has no transparency, so the view doesn't
        // depend on what lies beneath it.
        palette.setColor(QPalette::Base, QColor::fromRgbF(float(colour.redF() * alpha + backgroundColour.redF() * (1 - alpha)),
                                                          float(colour.greenF() * alpha + backgroundColour.greenF() * (1 - alpha)),
                                                          float(colour.blueF() * alpha + backgroundColour.blueF() * (1 - alpha))));
    }
    view->setPalette(palette);
}

// Menu validation --------------------------------------------------------------------------------

bool TQMainWindowController::validateDelete(CommandItem &item)
{
    // The item is enabled only when a keyframe table has the focus and a selection, matching what
    // deleteCommand would act on. Its title is rewritten on the way to say what would go.
    QWidget *focus = window() ? window()->focusWidget() : nullptr;
    const bool clip = focus && focus == myClipTimedValuesTable;
    if (!clip && !(focus && focus == myTrackTimedValuesTable))
        return false;
    ArrayController *keyframes = clip ? mySelectionManager->clipTimedValuesArrayController() : mySelectionManager->trackTimedValuesArrayController();
    const std::vector<TQTimedValue *> selected = objectsOf<TQTimedValue>(keyframes->selectedObjects());
    // One keyframe at 1.5 reads "Delete value at 1.50", three read "Delete 3 values", and an empty
    // selection puts back the plain title on a disabled item.
    if (selected.empty())
        item.title = tq_translateString(QStringLiteral("Delete"));
    else if (selected.size() == 1)
        item.title = tq_translateString(QStringLiteral("Delete value at %1")).arg(selected.front()->globalTime(), 0, 'f', 2);
    else
        item.title = tq_translateString(QStringLiteral("Delete %1 values")).arg(selected.size());
    return !selected.empty();
}

// Commands not named here are always enabled; the ones that need a selection check it themselves
// and do nothing without it.
bool TQMainWindowController::validateCommand(CommandItem &item)
{
    const QString &s = item.selector;
    TQScene *sc = scene();
    if (s == QLatin1String("delete:"))
        return validateDelete(item);
    if (s == QLatin1String("moveSelectedGraphicTracksUp:") || s == QLatin1String("moveSelectedGraphicTracksDown:")) {
        std::vector<TQGraphicsTrack *> selected = objectsOf<TQGraphicsTrack>(mySelectionManager->selectedGraphicsTracks());
        const std::vector<ManagedObject *> sorted = sc ? sc->sortedGraphicTracks() : std::vector<ManagedObject *>();
        if (selected.empty() || sorted.empty())
            return false;
        // Sorted as in moveTracks, so that front and back are the outermost selected tracks.
        std::stable_sort(selected.begin(), selected.end(), [](const TQGraphicsTrack *a, const TQGraphicsTrack *b) { return a->compareLayer(b) < 0; });
        // Up is refused when the selection already includes the first track, down when it includes
        // the last. With A, B, C and only A selected, up is disabled and down is enabled.
        return s.endsWith(QLatin1String("Up:")) ? selected.front() != sorted.front() : selected.back() != sorted.back();
    }
    return true;
}

const CommandTable &TQMainWindowController::commandTable() const
{
    using C = TQMainWindowController;
    // Built at the first call and shared by all windows. The strings have to match the "command"
    // properties in the interface files and the selectors tested in validateCommand; a new command
    // needs its entry here to reach its method.
    static const CommandTable table = CommandTable::of<C>({
        {"newTrack:", &C::newTrack},
        {"newChapterMarker:", &C::newChapterMarker},
        {"moveSelectedGraphicTracksUp:", &C::moveSelectedGraphicTracksUp},
        {"moveSelectedGraphicTracksDown:", &C::moveSelectedGraphicTracksDown},
        {"newClipTimedValue:", &C::newClipTimedValue},
        {"newTrackTimedValue:", &C::newTrackTimedValue},
        {"delete:", &C::deleteCommand},
        {"deleteBackward:", &C::deleteCommand},
        {"deleteForward:", &C::deleteCommand},
        {"deleteSelectedTracks:", &C::deleteSelectedTracks},
        {"deleteSelectedClips:", &C::deleteSelectedClips},
        {"deleteSelectedClipTimedValues:", &C::deleteSelectedClipTimedValues},
        {"deleteSelectedTrackTimedValues:", &C::deleteSelectedTrackTimedValues},
        {"importGraphics:", &C::importGraphics},
        {"saveMovie:", &C::saveMovie},
        {"showMoviePropertiesPanel:", &C::showMoviePropertiesPanel},
        {"showMediaDataInspector:", &C::showMediaDataInspector},
        {"endPropertiesWindowSheet:", &C::endPropertiesWindowSheet},
        {"performClose:", &C::performCloseCommand},
    });
    return table;
}

} // namespace tq
