/*
 * Runs a pane that plays and edits a scene on a canvas, turning menu commands, toolbar clicks and
 * key-value changes into calls on that canvas. loadView builds the widgets and finds the canvas,
 * setup wires up bindings and observers, and setRepresentedObject hands over the scene; setup does
 * nothing until a canvas is there. State flows back by observation: the canvas reports its playing
 * state and tool index, the scene its width and height, and the controller refreshes the play
 * button, toolbar and canvas size. cleanUp undoes the wiring and runs again from the destructor. A
 * segmented tool picker, bound both ways to the canvas's tool index, is one of the toolbar items
 * made here.
 */
#include "Classes/app/TQMovieCanvasController.h"

#include "Classes/model/TQCanvasNotifications.h"
#include "Classes/views/TQView.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/ImageAdditions.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/ScrollView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>
#include <cmath>

namespace tq {

namespace {

const QString kSceneWidthKey = QStringLiteral("width");
const QString kSceneHeightKey = QStringLiteral("height");
const QString kSelectedSegmentKey = QStringLiteral("selectedSegment");
const QString kSelectedIndexKey = QStringLiteral("selectedIndex");

const QString kRepresentedObjectKey = QStringLiteral("representedObject");
const QString kSceneKey = QStringLiteral("scene");
// Times closer than this are the same time.
constexpr double kTimeTolerance = 0.01;
// Speeds within this of 1 are normal speed.
constexpr double kSpeedTolerance = 1e-7;
// The canvas is unzoomed within this of 1.
constexpr double kScaleTolerance = 0.001;

// The volume icon's steps: below each bound the image of that index.
constexpr double kVolumeImageBounds[] = {0.01, 0.25, 0.7};

// The tools as one segmented control: one checkable segment per tool, exactly one selected.
// Its key-value face answers "selectedSegment" and "selectedIndex" (the same number), so that
// the canvas's current tool and the control follow each other through bindings.
class TQToolSegmentedControl : public View {
public:
    // Takes one image and name pair per tool, in tool order. The frame is as wide as the segments
    // plus an extra width, and the row's side margins take half of that extra each, so the buttons
    // fill the rest.
    TQToolSegmentedControl(const std::vector<std::pair<QImage, QString>> &segments, QWidget *parent = nullptr)
        : View(Rect(0, 0, kTQToolSegmentWidth * double(segments.size()) + kTQToolSegmentedControlExtraWidth, kTQToolSegmentedControlHeight), parent)
    {
        setFlipped(true);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(int(kTQToolSegmentedControlExtraWidth / 2), 0, int(kTQToolSegmentedControlExtraWidth / 2), 0);
        row->setSpacing(0);
        myGroup.setExclusive(true);
        for (size_t k = 0; k < segments.size(); ++k) {
            auto *segment = new QToolButton(this);
            segment->setCheckable(true);
            segment->setFixedSize(int(kTQToolSegmentWidth), int(kTQToolSegmentedControlHeight));
            // A tool without an icon shows the first letter of its name, so that its segment isn't
            // blank.
            if (!segments[k].first.isNull())
                segment->setIcon(QIcon(QPixmap::fromImage(segments[k].first)));
            else
                segment->setText(segments[k].second.left(1));
            segment->setToolTip(segments[k].second);
            // The button's group id is its position, so ids, mySelected and the canvas's tool
            // indexes are the same numbers.
            myGroup.addButton(segment, int(k));
            row->addWidget(segment);
        }
        setFixedSize(int(frame().width()), int(frame().height()));
        // idClicked comes from clicks, not from setChecked, so the setChecked in
        // setSelectedSegment doesn't lead back here.
        connect(&myGroup, &QButtonGroup::idClicked, this, [this](int k) { setSelectedSegment(k); });
    }

    int selectedSegment() const { return mySelected; }
    void setSelectedSegment(int k)
    {
        // Returning on an unchanged value ends the round trip between the two bindings: the
        // canvas's answer to a change made here arrives with the same number and goes no further.
        // With three segments, -1 to 2 pass and the rest are ignored.
        if (k == mySelected || k < -1 || k >= int(myGroup.buttons().size()))
            return;
        // Both keys read mySelected, so both are announced around the one assignment; the canvas
        // is bound to one of them and the control's own binding uses the other.
        keyValueObject().willChangeValueForKey(kSelectedSegmentKey);
        keyValueObject().willChangeValueForKey(kSelectedIndexKey);
        mySelected = k;
        // For -1 the group has no button, so there is nothing to check.
        if (QAbstractButton *b = myGroup.button(k))
            b->setChecked(true);
        keyValueObject().didChangeValueForKey(kSelectedIndexKey);
        keyValueObject().didChangeValueForKey(kSelectedSegmentKey);
    }
    QAbstractButton *segment(int k) const { return myGroup.button(k); }

    QVariant valueForKey(const QString &key) const override
    {
        if (key == kSelectedSegmentKey || key == kSelectedIndexKey)
            return mySelected;
        return View::valueForKey(key);
    }
    void setValueForKey(const QVariant &value, const QString &key) override
    {
        if (key == kSelectedSegmentKey || key == kSelectedIndexKey)
            setSelectedSegment(value.toInt());
        else
            View::setValueForKey(value, key);
    }
    bool automaticallyNotifiesObserversForKey(const QString &key) const override
    {
        // setSelectedSegment sends the notices for these two keys itself; automatic ones would
        // announce a change twice, and would do so even when the value was refused.
        return key != kSelectedSegmentKey && key != kSelectedIndexKey && View::automaticallyNotifiesObserversForKey(key);
    }

private:
    QButtonGroup myGroup;
    // -1 means that no segment has been selected yet.
    int mySelected = -1;
};

} // namespace

// Writes a speed as a whole number or as one over a whole number: 4 gives "4" and 0.25 gives
// "1/4". The Faster and Slower titles use it.
QString speedText(double speed)
{
    if (std::abs(speed - 1.0) <= kSpeedTolerance)
        return QStringLiteral("1");
    // The reciprocal of a speed between 0 and 1 is above 1, so the recursion goes one level deep.
    // The test for more than 0 also keeps the division from meeting a zero.
    if (speed < 1.0 && speed > 0)
        return QStringLiteral("1/%1").arg(speedText(1.0 / speed));
    return QString::number(std::round(speed), 'f', 0);
}

TQMovieCanvasController::TQMovieCanvasController(QObject *parent)
    : Object(parent), mySaveFrameController(std::make_unique<TQSaveFrameController>())
{
}

TQMovieCanvasController::~TQMovieCanvasController()
{
    // Comes before the view is deleted, because it still talks to the canvas that was found in
    // that view.
    cleanUp();
    // A view nobody took over goes with the controller.
    if (myView && !myView->parent())
        delete myView;
}

void TQMovieCanvasController::registerViewClasses()
{
    TQRegisterViewClasses();
    InterfaceLoader::registerViewClass(QStringLiteral("TQCanvas"), [](QWidget *parent) { return new TQCanvas(Rect(), parent); });
    InterfaceLoader::registerViewClass(QStringLiteral("ScrollView"), [](QWidget *parent) { return new ScrollView(parent); });
}

// Builds the pane under parent and returns false if the interface or one of its four outlets can't
// be had. The members are set only after the outlets are found, so a failed load leaves them as
// they were.
bool TQMovieCanvasController::loadView(QWidget *parent, Error *error)
{
    // The loader makes widgets by class name, so the names must be registered before the interface
    // is read.
    registerViewClasses();
    QWidget *root = loadInterface(kTQCanvasPaneInterfaceName, parent, error);
    if (!root)
        return false;
    TQCanvas *canvas = nullptr;
    TQPopupSlider *volume = nullptr;
    QAbstractButton *stopButton = nullptr;
    ScrollView *scroller = nullptr;
    if (!findOutlets(root, kTQCanvasPaneInterfaceName,
                     {outlet("movieCanvas", canvas), outlet("volumeControl", volume), outlet("stopButton", stopButton),
                      outlet("canvasScrollView", scroller)},
                     error)) {
        // Nothing else has taken the half-built pane yet, so it is deleted here with its children.
        delete root;
        return false;
    }
    scroller->setDocumentView(canvas);
    myView = root;
    myCanvas = canvas;
    myVolumeControl = volume;
    myStopButton = stopButton;
    // The slider's icon comes from imageForPopupSliderCell below.
    volume->setDelegate(this);
    connect(stopButton, &QAbstractButton::clicked, this, [this] { togglePlay(); });
    // No playing notice has arrived yet, so the button gets its first title here.
    updatePlayButtonTitle();
    return true;
}

// Set-up and tear-down ---------------------------------------------------------------------

void TQMovieCanvasController::setup()
{
    // A second call does nothing until cleanUp has run. cleanUp also forgets the canvas, so
    // setting up again needs a newly loaded one.
    if (myIsSetUp || !myCanvas)
        return;
    myIsSetUp = true;
    TQCanvas *canvas = myCanvas;
    // The canvas gets its selection manager and delegate before its own setup runs.
    canvas->setSelectionManager(mySelectionManager);
    canvas->setDelegate(this);
    canvas->setup();

    if (myVolumeControl) {
        TQSlider *slider = myVolumeControl->slider();
        BindingOptions continuous;
        continuous.continuouslyUpdatesValue = true;
        tq::bind(slider, kValueBinding, slider->makeValueBindingEndpoint(), &canvas->keyValueObject(), kTQCanvasVolumeKey, continuous);
        // Comes after the binding, so the icon is refreshed with the slider already tied to the
        // canvas's volume.
        myVolumeControl->updateImage();
    }

    // An undo or redo in any window may have changed what the scene shows.
    for (const QString &name : {kUndoManagerDidUndoChangeNotification, kUndoManagerDidRedoChangeNotification})
        NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification &) {
            if (myCanvas)
                myCanvas->setNeedsDisplay();
        }, this);

    // Registered with this as its owner, like the undo observers above, so that the one
    // removeObserver(this) in cleanUp drops them together.
    NotificationCenter::defaultCenter().addObserver(kTQCanvasPlayingChangedNotification, canvas,
                                                    [this](const Notification &) { updatePlayButtonTitle(); }, this);
    updatePlayButtonTitle();

    // Notices sent before a change are skipped, since the canvas would still answer with the old
    // tool. The index is read from the canvas, not from the change.
    myToolIndexObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *, const KeyValueChange &change) {
        if (!change.isPrior && myCanvas)
            selectToolbarItemForToolIndex(myCanvas->currentCanvasToolIndex());
    });
    canvas->keyValueObject().addObserver(myToolIndexObserver.get(), kTQCanvasCurrentToolIndexBinding, 0);
    // Remembers which canvas holds the observer, so that cleanUp removes it from that same one.
    myObservedCanvas = canvas;
    // Brings the toolbar into line now, without waiting for the first change of tool.
    selectToolbarItemForToolIndex(canvas->currentCanvasToolIndex());

    mySaveFrameController->setMovieCanvas(canvas);
    mySaveFrameController->resetSettings();
}

// Swaps the scene shown; null means none. The size observer must leave the old scene before
// myScene is overwritten, as there is no other pointer to that scene here.
void TQMovieCanvasController::setRepresentedObject(TQScene *scene)
{
    if (scene == myScene)
        return;
    if (myScene && mySceneObserver) {
        myScene->removeObserver(mySceneObserver.get(), kSceneWidthKey);
        myScene->removeObserver(mySceneObserver.get(), kSceneHeightKey);
    }
    // Observers of "scene" hear it through "representedObject", which it follows.
    willChangeValueForKey(kRepresentedObjectKey);
    myScene = scene;
    didChangeValueForKey(kRepresentedObjectKey);
    // One observer object, made with the first scene, serves each later scene in turn and watches
    // both its width and its height.
    if (scene) {
        if (!mySceneObserver)
            mySceneObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *, const KeyValueChange &change) {
                if (!change.isPrior)
                    sizeMovieCanvasToScene();
            });
        scene->addObserver(mySceneObserver.get(), kSceneWidthKey, 0);
        scene->addObserver(mySceneObserver.get(), kSceneHeightKey, 0);
    }
    // The canvas keeps the one link between itself and the scene, both ways.
    if (myCanvas)
        myCanvas->setScene(scene);
    // A new scene may differ in size from the last, and its observer reports only later changes.
    // With no scene this call does nothing.
    sizeMovieCanvasToScene();
}

// Takes the wiring down while the canvas can still be reached; myCanvas is cleared only after the
// steps that need it. A second call, such as the destructor's, finds no canvas and no scene and
// skips those steps.
void TQMovieCanvasController::cleanUp()
{
    if (myCanvas)
        myCanvas->setIsPlaying(false);
    // Also removes the size observer and, through myCanvas, takes the scene away from the canvas.
    setRepresentedObject(nullptr);
    if (myObservedCanvas && myToolIndexObserver)
        myObservedCanvas->keyValueObject().removeObserver(myToolIndexObserver.get(), kTQCanvasCurrentToolIndexBinding);
    myObservedCanvas = nullptr;
    // The canvas's own clean-up (safe twice) lets go of the selection manager, so that no
    // canvas outlives the manager with a pointer to it.
    if (myCanvas && myCanvas->isInitialized())
        myCanvas->cleanUp();
    myCanvas = nullptr;
    mySaveFrameController->setMovieCanvas(nullptr);
    mySaveFrameController->cleanUp();
    NotificationCenter::defaultCenter().removeObserver(this);
    mySelectionManager = nullptr;
    myIsSetUp = false;
}

// Commands ------------------------------------------------------------------------------------

const CommandTable &TQMovieCanvasController::commandTable() const
{
    using C = TQMovieCanvasController;
    // Each row gives a command name, its action and, for some, a check that decides whether the
    // command is enabled. Rewind shares the check of stepBackward, since both need a time past the
    // start. The table is static, so one copy serves all controllers.
    static const CommandTable table = CommandTable::of<C>({
        {"togglePlay:", &C::togglePlay},
        {"play:", &C::play, &C::canPlay},
        {"stop:", &C::stop, &C::canStop},
        {"stepForward:", &C::stepForward, &C::canStepForward},
        {"stepBackward:", &C::stepBackward, &C::canStepBackward},
        {"rewind:", &C::rewind, &C::canStepBackward},
        {"faster:", &C::faster, &C::canGoFaster},
        {"slower:", &C::slower, &C::canGoSlower},
        {"resetSpeedToNormal:", &C::resetSpeedToNormal, &C::canResetSpeed},
        {"zoomIn:", &C::zoomIn},
        {"zoomOut:", &C::zoomOut},
        {"unzoom:", &C::unzoom, &C::canUnzoom},
        {"zoomToFit:", &C::zoomToFit},
        {"saveFrame:", &C::saveFrame},
    });
    return table;
}

// A time of 0.005 still counts as the start, so there is nowhere to step back to.
bool TQMovieCanvasController::canStepBackward(CommandItem &) { return myScene && myScene->time() > kTimeTolerance; }

bool TQMovieCanvasController::canStepForward(CommandItem &) { return myScene && myScene->duration() > myScene->time(); }

bool TQMovieCanvasController::canPlay(CommandItem &) { return myScene && myScene->duration() > kTimeTolerance; }

bool TQMovieCanvasController::canStop(CommandItem &) { return myCanvas && myCanvas->isPlaying(); }

// Besides enabling the item, puts the speed the command would lead to in its title. Were the
// factor 2, a speed of 1 would give "Slower (1/2x)". The title is set even when the item ends up
// disabled.
bool TQMovieCanvasController::canGoSlower(CommandItem &item)
{
    const double speed = myCanvas ? myCanvas->speed() : kTQPaneNormalSpeed;
    item.title = QStringLiteral("%1 (%2x)").arg(tq_translateString(QStringLiteral("Slower")), speedText(speed / kTQPaneSpeedFactor));
    return myCanvas && speed > kTQPaneMinimumSpeed;
}

bool TQMovieCanvasController::canGoFaster(CommandItem &item)
{
    const double speed = myCanvas ? myCanvas->speed() : kTQPaneNormalSpeed;
    item.title = QStringLiteral("%1 (%2x)").arg(tq_translateString(QStringLiteral("Faster")), speedText(speed * kTQPaneSpeedFactor));
    return myCanvas && speed < kTQPaneMaximumSpeed;
}

bool TQMovieCanvasController::canResetSpeed(CommandItem &) { return myCanvas && std::abs(myCanvas->speed() - kTQPaneNormalSpeed) > kSpeedTolerance; }

bool TQMovieCanvasController::canUnzoom(CommandItem &) { return myCanvas && std::abs(myCanvas->scale() - 1.0) > kScaleTolerance; }

// Serves both the command and the pane's button.
void TQMovieCanvasController::togglePlay(QObject *)
{
    if (myCanvas)
        myCanvas->setIsPlaying(!myCanvas->isPlaying());
}

void TQMovieCanvasController::updatePlayButtonTitle()
{
    if (!myStopButton)
        return;
    // The title names what a click will do, not the current state: "Stop" while playing, "Play"
    // otherwise or with no canvas.
    const QString title = tq_translateString(myCanvas && myCanvas->isPlaying() ? QStringLiteral("Stop") : QStringLiteral("Play"));
    myStopButton->setText(title);
    myStopButton->setToolTip(title);
}

void TQMovieCanvasController::play(QObject *)
{
    if (myCanvas && !myCanvas->isPlaying())
        myCanvas->setIsPlaying(true);
}

void TQMovieCanvasController::stop(QObject *)
{
    if (myCanvas)
        myCanvas->stop();
}

void TQMovieCanvasController::stepForward(QObject *)
{
    if (myCanvas)
        myCanvas->stepForward();
}

void TQMovieCanvasController::stepBackward(QObject *)
{
    if (myCanvas)
        myCanvas->stepBackward();
}

void TQMovieCanvasController::rewind(QObject *)
{
    if (myCanvas)
        myCanvas->rewind();
}

// The pane's speeds stay within kTQPaneMinimumSpeed and kTQPaneMaximumSpeed.
void TQMovieCanvasController::faster(QObject *)
{
    if (myCanvas)
        myCanvas->setSpeed(std::min(myCanvas->speed() * kTQPaneSpeedFactor, kTQPaneMaximumSpeed));
}

void TQMovieCanvasController::slower(QObject *)
{
    // Divides by the factor that faster multiplies by, so the two undo each other as long as
    // neither limit cuts in.
    if (myCanvas)
        myCanvas->setSpeed(std::max(myCanvas->speed() / kTQPaneSpeedFactor, kTQPaneMinimumSpeed));
}

void TQMovieCanvasController::resetSpeedToNormal(QObject *)
{
    if (myCanvas)
        myCanvas->setSpeed(kTQPaneNormalSpeed);
}

void TQMovieCanvasController::zoomIn(QObject *)
{
    // Zooming multiplies the scale, so each step has the same ratio at any zoom, and zoomOut
    // divides by the same factor.
    if (myCanvas)
        myCanvas->setScale(myCanvas->scale() * kTQPaneZoomFactor, true);
}

void TQMovieCanvasController::zoomOut(QObject *)
{
    if (myCanvas)
        myCanvas->setScale(myCanvas->scale() / kTQPaneZoomFactor, true);
}

void TQMovieCanvasController::unzoom(QObject *)
{
    if (myCanvas)
        myCanvas->setScale(1.0, true);
}

double TQMovieCanvasController::fittingScale() const
{
    ScrollView *scroller = myCanvas ? myCanvas->enclosingScrollView() : nullptr;
    if (!scroller)
        return 0;
    const double w = scroller->width() - 2 * kTQZoomToFitInset;
    const double h = scroller->height() - 2 * kTQZoomToFitInset;
    // The bounds are in scene pixels whatever the zoom, so the current scale doesn't affect the
    // result.
    const Rect b = myCanvas->bounds();
    if (w <= 0 || h <= 0 || b.width() <= 0 || b.height() <= 0)
        return 0;
    return std::min(w / b.width(), h / b.height());
}

void TQMovieCanvasController::zoomToFit(QObject *)
{
    const double fitting = fittingScale();
    // A result above 0 also proves that myCanvas isn't null, as fittingScale returns 0 without a
    // canvas.
    if (fitting > 0)
        myCanvas->setScale(fitting, true);
}

// Fits the canvas to the scene's size at the present zoom. A 1920 by 1080 scene at scale 0.5 gets
// a 960 by 540 frame and bounds of 1920 by 1080. The frame's origin stays.
void TQMovieCanvasController::sizeMovieCanvasToScene()
{
    if (!myCanvas || !myScene)
        return;
    const std::optional<Size> sceneSize = TQCanvas::usableSceneSize(myScene);
    // Without a usable size the canvas keeps the one it has.
    if (!sceneSize)
        return;
    // Read before the frame changes, because the new frame is worked out from the old
    // magnification.
    const double m = myCanvas->scale();
    const Rect f = myCanvas->frame();
    const Rect wanted(f.origin, Size(m * sceneSize->width, m * sceneSize->height));
    // Frame and bounds must both match already for the resize and redraw to be skipped.
    if (wanted == f && myCanvas->bounds().size == *sceneSize)
        return;
    myCanvas->setFrame(wanted);
    // The bounds stay in scene pixels, so the magnification is what it was.
    myCanvas->setBoundsSize(*sceneSize);
    myCanvas->setNeedsDisplay();
}

void TQMovieCanvasController::saveFrame(QObject *) { mySaveFrameController->saveFrame(myView ? myView->window() : nullptr); }

// Key-value face ---------------------------------------------------------------------------------

QVariant TQMovieCanvasController::valueForKey(const QString &key) const
{
    // "scene" and "representedObject" are two names for one object, for reading and for writing.
    if (key == kSceneKey || key == kRepresentedObjectKey)
        return toVariant(myScene.data());
    return Object::valueForKey(key);
}

void TQMovieCanvasController::setValueForKey(const QVariant &value, const QString &key)
{
    // A value that isn't a TQScene casts to null, and so clears the scene.
    if (key == kSceneKey || key == kRepresentedObjectKey)
        setRepresentedObject(qobject_cast<TQScene *>(objectFromVariant(value)));
    else
        Object::setValueForKey(value, key);
}

QStringList TQMovieCanvasController::keyPathsForValuesAffectingKey(const QString &key) const
{
    if (key == kSceneKey)
        return {kRepresentedObjectKey};
    return Object::keyPathsForValuesAffectingKey(key);
}

bool TQMovieCanvasController::automaticallyNotifiesObserversForKey(const QString &key) const
{
    // setRepresentedObject sends its own notices, and none when the scene is unchanged, so
    // automatic ones are off for both names.
    return key != kSceneKey && key != kRepresentedObjectKey && Object::automaticallyNotifiesObserversForKey(key);
}

// The volume icon ------------------------------------------------------------------------------

QString TQMovieCanvasController::volumeImageNameForValue(double volume)
{
    // Counts the bounds that the volume has reached: 0.005 gives volume_0, 0.01 gives volume_1,
    // 0.3 gives volume_2, and 0.7 or more gives volume_3. A volume equal to a bound belongs to the
    // step above it.
    int index = 0;
    while (index < int(std::size(kVolumeImageBounds)) && !(volume < kVolumeImageBounds[index]))
        ++index;
    return QStringLiteral("volume_%1").arg(index);
}

QImage TQMovieCanvasController::imageForPopupSliderCell(const TQPopupSlider &slider)
{
    return CreateCGImageForImageResource(volumeImageNameForValue(slider.doubleValue()));
}

// Toolbar ----------------------------------------------------------------------------------------

QStringList TQMovieCanvasController::canvasToolIdentifiers() const
{
    // The list keeps the order of canvasTools, so a position in it is the canvas's tool index; the
    // toolbar code below relies on this.
    QStringList identifiers;
    if (myCanvas)
        for (TQCanvasTool *tool : myCanvas->canvasTools())
            identifiers << tool->className();
    return identifiers;
}

// A tool's name: its class name through the default strings table.
// A tool's name and icon are the tool's own.
QString TQMovieCanvasController::toolLocalizedName(int index) const
{
    const std::vector<TQCanvasTool *> tools = myCanvas ? myCanvas->canvasTools() : std::vector<TQCanvasTool *>();
    // An index out of range, or a missing canvas, gives an empty name.
    return index >= 0 && size_t(index) < tools.size() ? tools[size_t(index)]->localizedName() : QString();
}

QImage TQMovieCanvasController::toolIcon(int index) const
{
    const std::vector<TQCanvasTool *> tools = myCanvas ? myCanvas->canvasTools() : std::vector<TQCanvasTool *>();
    return index >= 0 && size_t(index) < tools.size() ? tools[size_t(index)]->icon() : QImage();
}

// Makes one of three items: the segmented control for the tools identifier, a checkable action for
// a tool's class name, or a bare action carrying only its object name for anything else. With no
// canvas the list of tools is empty, so the bare action is what comes back.
QAction *TQMovieCanvasController::toolbarItemForItemIdentifier(const QString &identifier, QObject *parent)
{
    const QStringList identifiers = canvasToolIdentifiers();
    if (identifier == kTQCanvasToolsToolbarItemIdentifier && myCanvas) {
        std::vector<std::pair<QImage, QString>> segments;
        for (int k = 0; k < identifiers.size(); ++k)
            segments.emplace_back(toolIcon(k), toolLocalizedName(k));
        auto *control = new TQToolSegmentedControl(segments);
        control->setObjectName(identifier);
        // Set before the bindings below, so that both sides start from the same tool.
        control->setSelectedSegment(int(myCanvas->currentCanvasToolIndex()));
        auto *item = new QWidgetAction(parent);
        item->setObjectName(identifier);
        // The widget action takes ownership of the control, which was made without a parent.
        item->setDefaultWidget(control);
        item->setText(localized(QStringLiteral("Tool")));
        item->setIconText(item->text());
        // The control follows the canvas and the canvas the control.
        tq::bind(&control->keyValueObject(), kSelectedIndexKey, &myCanvas->keyValueObject(), kTQCanvasCurrentToolIndexBinding);
        myCanvas->bind(kTQCanvasCurrentToolIndexBinding, &control->keyValueObject(), kSelectedSegmentKey);
        return item;
    }
    auto *item = new QAction(parent);
    item->setObjectName(identifier);
    const int k = int(identifiers.indexOf(identifier));
    if (k < 0)
        return item;
    // toolClicked reads the tool index back from here.
    item->setData(k);
    const QImage icon = toolIcon(k);
    if (!icon.isNull())
        item->setIcon(QIcon(QPixmap::fromImage(icon)));
    item->setText(toolLocalizedName(k));
    item->setIconText(item->text());
    item->setCheckable(true);
    // The item may be made after a tool was selected, so it takes up the present selection.
    item->setChecked(identifier == mySelectedToolIdentifier);
    // triggered comes from the user's action and not from setChecked, so
    // selectToolbarItemForToolIndex can move the check marks without choosing a tool again.
    connect(item, &QAction::triggered, this, [this, item] { toolClicked(item); });
    // Kept as guarded pointers: an item deleted with its toolbar turns null here.
    myToolItems << item;
    return item;
}

// Passes the clicked item's index to the canvas, then sets the check marks again. A click flips a
// checkable action's mark, so clicking the current tool would otherwise leave it unchecked.
void TQMovieCanvasController::toolClicked(QAction *item)
{
    if (myCanvas && item && item->data().isValid())
        myCanvas->setCurrentCanvasToolIndex(item->data().toUInt());
    // The canvas may refuse: the toolbar shows what it has.
    if (myCanvas)
        selectToolbarItemForToolIndex(myCanvas->currentCanvasToolIndex());
}

void TQMovieCanvasController::selectToolbarItemForToolIndex(unsigned index)
{
    const QStringList identifiers = canvasToolIdentifiers();
    // An index past the last tool gives an empty identifier, which leaves the tool items
    // unchecked.
    const QString identifier = index < unsigned(identifiers.size()) ? identifiers[int(index)] : QString();
    // Deleted items must go before the loop, which uses each pointer unchecked.
    myToolItems.removeAll(nullptr);
    for (const QPointer<QAction> &item : myToolItems)
        item->setChecked(item->objectName() == identifier);
    // Stands after the loop because the marks may need restoring even when the tool is the same;
    // only the signal is held back.
    if (identifier == mySelectedToolIdentifier)
        return;
    // Stored before the signal goes out, so that a toolbar item made in answer to it starts with
    // the right mark.
    mySelectedToolIdentifier = identifier;
    emit selectedToolbarItemIdentifierChanged(identifier);
}

} // namespace tq
