/*
 * Loads the canvas pane's interface, connects its canvas, volume slider and stop button, and
 * carries playback, speed, zoom and tool commands to the canvas. loadView() must come before
 * setup(), which does nothing without a canvas; setRepresentedObject() links a scene and keeps the
 * canvas sized to it at the current scale. The canvas holds the current tool index, and the
 * toolbar items and the segmented control follow it through observation and bindings. cleanUp()
 * undoes these links and drops the canvas pointer, after which the commands do nothing.
 */
#include "Classes/app/TQCanvasPaneController.h"

#include "Classes/app/TQSaveFrame.h"
#include "Classes/app/TQView.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/StringsTable.h"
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

// The volume icon's steps: below each bound the image of that index.
constexpr double kVolumeImageBounds[] = {0.01, 0.25, 0.7};

// The tools as one segmented control: one checkable segment per tool, exactly one selected.
// Its key-value face answers "selectedSegment" and "selectedIndex" (the same number), so that
// the canvas's current tool and the control follow each other through bindings.
class TQToolSegmentedControl : public View {
public:
    TQToolSegmentedControl(const std::vector<std::pair<QImage, QString>> &segments, QWidget *parent = nullptr)
        : View(Rect(0, 0, kTQToolSegmentWidth * double(segments.size()) + kTQToolSegmentedControlExtraWidth, kTQToolSegmentedControlHeight), parent)
    {
        setFlipped(true);
        auto *row = new QHBoxLayout(this);
        // Half of the extra width goes to each side, so the segments fill the rest of the width
        // computed above exactly.
        row->setContentsMargins(int(kTQToolSegmentedControlExtraWidth / 2), 0, int(kTQToolSegmentedControlExtraWidth / 2), 0);
        row->setSpacing(0);
        myGroup.setExclusive(true);
        for (size_t k = 0; k < segments.size(); ++k) {
            auto *segment = new QToolButton(this);
            segment->setCheckable(true);
            segment->setFixedSize(int(kTQToolSegmentWidth), int(kTQToolSegmentedControlHeight));
            // A tool without an icon shows the first letter of its name, so "Select" would read
            // "S".
            if (!segments[k].first.isNull())
                segment->setIcon(QIcon(QPixmap::fromImage(segments[k].first)));
            else
                segment->setText(segments[k].second.left(1));
            segment->setToolTip(segments[k].second);
            // The button's id is the tool's index, which lets the click handler and
            // setSelectedSegment() use one number for both.
            myGroup.addButton(segment, int(k));
            row->addWidget(segment);
        }
        setFixedSize(int(frame().width()), int(frame().height()));
        // Only a user's click sends idClicked; the setChecked() in setSelectedSegment() does not,
        // so the two cannot call each other in a circle.
        connect(&myGroup, &QButtonGroup::idClicked, this, [this](int k) { setSelectedSegment(k); });
    }

    int selectedSegment() const { return mySelected; }
    void setSelectedSegment(int k)
    {
        // Returning on an equal value also ends the round trip between the two bindings: the
        // canvas sets the control, the control reports back, and the second call stops here.
        if (k == mySelected || k < -1 || k >= int(myGroup.buttons().size()))
            return;
        // Both keys stand for one number, so both are announced around the single assignment, and
        // the calls nest: the key opened last is closed first.
        keyValueObject().willChangeValueForKey(kSelectedSegmentKey);
        keyValueObject().willChangeValueForKey(kSelectedIndexKey);
        mySelected = k;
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
        // setSelectedSegment() announces these two keys itself; automatic notices on top would
        // tell observers twice.
        return key != kSelectedSegmentKey && key != kSelectedIndexKey && View::automaticallyNotifiesObserversForKey(key);
    }

private:
    QButtonGroup myGroup;
    // -1 means that no segment has been selected yet.
    int mySelected = -1;
};

} // namespace

TQCanvasPaneController::TQCanvasPaneController(QObject *parent) : Object(parent), mySavePanelFactory(TQMakeSaveFramePanel) {}

TQCanvasPaneController::~TQCanvasPaneController()
{
    // Observers and the scene link go first, while the objects they point to can still be reached
    // through the members.
    cleanUp();
    // The emptied accessory view and a view nobody took over go with the controller.
    delete myExportFrameAccessoryView;
    // A view with a parent is left alone, since Qt's parent deletes its children.
    if (myView && !myView->parent())
        delete myView;
}

void TQCanvasPaneController::registerViewClasses()
{
    TQRegisterViewClasses();
    InterfaceLoader::registerViewClass(QStringLiteral("TQCanvas"), [](QWidget *parent) { return new TQCanvas(Rect(), parent); });
    InterfaceLoader::registerViewClass(QStringLiteral("ScrollView"), [](QWidget *parent) { return new ScrollView(parent); });
}

bool TQCanvasPaneController::loadView(QWidget *parent, Error *error)
{
    // The loader needs the view classes by name before it reads the interface, so they are
    // registered ahead of every load.
    registerViewClasses();
    QWidget *root = loadInterface(kTQCanvasPaneInterfaceName, parent, error);
    if (!root)
        return false;
    TQCanvas *canvas = nullptr;
    TQPopupSlider *volume = nullptr;
    QAbstractButton *stopButton = nullptr;
    ScrollView *scroller = nullptr;
    // The outlets go into locals first. If one is missing, the whole tree is deleted and no member
    // is left pointing into it.
    if (!findOutlets(root, kTQCanvasPaneInterfaceName,
                     {outlet("movieCanvas", canvas), outlet("volumeControl", volume), outlet("stopButton", stopButton),
                      outlet("canvasScrollView", scroller)},
                     error)) {
        delete root;
        return false;
    }
    // fittingScale() later reaches this scroll view through the canvas, so the canvas must be its
    // document view.
    scroller->setDocumentView(canvas);
    myView = root;
    myCanvas = canvas;
    myVolumeControl = volume;
    myStopButton = stopButton;
    volume->setDelegate(this);
    // The lambda drops the signal's checked flag, and naming this as the context ends the
    // connection with the controller.
    connect(stopButton, &QAbstractButton::clicked, this, [this] { stop(); });
    return true;
}

// Set-up and tear-down ---------------------------------------------------------------------

void TQCanvasPaneController::setup()
{
    // A second call would add the observers below twice.
    if (myIsSetUp || !myCanvas)
        return;
    myIsSetUp = true;
    TQCanvas *canvas = myCanvas;
    canvas->setSelectionManager(mySelectionManager);
    canvas->setDelegate(this);
    canvas->setup();

    if (myVolumeControl) {
        TQSlider *slider = myVolumeControl->slider();
        BindingOptions continuous;
        // The canvas's volume follows the slider during a drag and not just at its end.
        continuous.continuouslyUpdatesValue = true;
        tq::bind(slider, kValueBinding, slider->makeValueBindingEndpoint(), &canvas->keyValueObject(), kTQCanvasVolumeKey, continuous);
        myVolumeControl->updateImage();
    }

    // An undo or redo in any window may have changed what the scene shows.
    for (const QString &name : {kUndoManagerDidUndoChangeNotification, kUndoManagerDidRedoChangeNotification})
        NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification &) {
            // The observer stays registered until cleanUp(), so it checks the canvas each time it
            // is called.
            if (myCanvas)
                myCanvas->setNeedsDisplay();
        }, this);

    myToolIndexObserver = std::make_unique<FunctionObserver>([this](const QString &, Object *, const KeyValueChange &change) {
        // A prior notice arrives before the change, when the canvas still has the old index; just
        // the later one is used.
        if (!change.isPrior && myCanvas)
            selectToolbarItemForToolIndex(myCanvas->currentCanvasToolIndex());
    });
    canvas->keyValueObject().addObserver(myToolIndexObserver.get(), kTQCanvasCurrentToolIndexBinding, 0);
    // Kept apart from myCanvas so that cleanUp() removes the observer from the very object it was
    // added to.
    myObservedCanvas = canvas;
    // The observer reports later changes, so the tool that is current now has to be shown by hand.
    selectToolbarItemForToolIndex(canvas->currentCanvasToolIndex());

    myExportFrameCodecType = kTQDefaultExportFrameCodecType;
    myExportFrameTiffCompression = kTQDefaultExportFrameTiffCompression;
    myExportFrameQuality = kTQDefaultExportFrameQuality;
}

void TQCanvasPaneController::setRepresentedObject(TQScene *scene)
{
    if (scene == myScene)
        return;
    // The old scene must lose the observer before myScene is overwritten, as the pointer to it is
    // gone afterwards.
    if (myScene && mySceneObserver) {
        myScene->removeObserver(mySceneObserver.get(), kSceneWidthKey);
        myScene->removeObserver(mySceneObserver.get(), kSceneHeightKey);
    }
    // Observers of "scene" hear it through "representedObject", which it follows.
    willChangeValueForKey(QStringLiteral("representedObject"));
    myScene = scene;
    didChangeValueForKey(QStringLiteral("representedObject"));
    if (scene) {
        // One observer serves every scene in turn; it reads myScene when called and not the scene
        // it was made for.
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
    // Later size changes arrive through the observer, but the scene's present size has to be
    // applied here. With a null scene the call returns and the canvas keeps its size.
    sizeMovieCanvasToScene();
}

void TQCanvasPaneController::cleanUp()
{
    if (myCanvas)
        myCanvas->setIsPlaying(false);
    // Must run while myCanvas is still set, because this call also takes the scene away from the
    // canvas.
    setRepresentedObject(nullptr);
    if (myObservedCanvas && myToolIndexObserver)
        myObservedCanvas->keyValueObject().removeObserver(myToolIndexObserver.get(), kTQCanvasCurrentToolIndexBinding);
    myObservedCanvas = nullptr;
    // The canvas's own clean-up (safe twice) lets go of the selection manager, so that no
    // canvas outlives the manager with a pointer to it.
    if (myCanvas && myCanvas->isInitialized())
        myCanvas->cleanUp();
    // From here the commands find no canvas, and setup() cannot run again until loadView()
    // supplies a new one.
    myCanvas = nullptr;
    emptyAccessoryView();
    mySavePanel.reset();
    // Takes off the undo and redo observers, which setup() registered with this as their owner.
    NotificationCenter::defaultCenter().removeObserver(this);
    mySelectionManager = nullptr;
    myIsSetUp = false;
}

// Commands ------------------------------------------------------------------------------------

const CommandTable &TQCanvasPaneController::commandTable() const
{
    // Built at the first call and shared by all controllers, since it holds member pointers and no
    // instance.
    static const CommandTable table = CommandTable::of<TQCanvasPaneController>({
        {"togglePlay:", &TQCanvasPaneController::togglePlay},
        {"stop:", &TQCanvasPaneController::stop},
        {"stepForward:", &TQCanvasPaneController::stepForward},
        {"stepBackward:", &TQCanvasPaneController::stepBackward},
        {"rewind:", &TQCanvasPaneController::rewind},
        {"faster:", &TQCanvasPaneController::faster},
        {"slower:", &TQCanvasPaneController::slower},
        {"resetSpeedToNormal:", &TQCanvasPaneController::resetSpeedToNormal},
        {"zoomIn:", &TQCanvasPaneController::zoomIn},
        {"zoomOut:", &TQCanvasPaneController::zoomOut},
        {"unzoom:", &TQCanvasPaneController::unzoom},
        {"zoomToFit:", &TQCanvasPaneController::zoomToFit},
        {"saveFrame:", &TQCanvasPaneController::saveFrame},
    });
    return table;
}

void TQCanvasPaneController::togglePlay(QObject *)
{
    if (myCanvas)
        myCanvas->setIsPlaying(!myCanvas->isPlaying());
}

void TQCanvasPaneController::stop(QObject *)
{
    if (myCanvas)
        myCanvas->stop();
}

void TQCanvasPaneController::stepForward(QObject *)
{
    if (myCanvas)
        myCanvas->stepForward();
}

void TQCanvasPaneController::stepBackward(QObject *)
{
    if (myCanvas)
        myCanvas->stepBackward();
}

void TQCanvasPaneController::rewind(QObject *)
{
    if (myCanvas)
        myCanvas->rewind();
}

void TQCanvasPaneController::faster(QObject *)
{
    // No limit is applied here or in slower(); TQCanvasPaneOfController keeps the speed in range
    // before it calls them.
    if (myCanvas)
        myCanvas->setSpeed(myCanvas->speed() * kTQPaneSpeedFactor);
}

void TQCanvasPaneController::slower(QObject *)
{
    if (myCanvas)
        myCanvas->setSpeed(myCanvas->speed() / kTQPaneSpeedFactor);
}

void TQCanvasPaneController::resetSpeedToNormal(QObject *)
{
    if (myCanvas)
        myCanvas->setSpeed(kTQPaneNormalSpeed);
}

void TQCanvasPaneController::zoomIn(QObject *)
{
    if (myCanvas)
        myCanvas->setScale(myCanvas->scale() * kTQPaneZoomFactor, true);
}

void TQCanvasPaneController::zoomOut(QObject *)
{
    if (myCanvas)
        myCanvas->setScale(myCanvas->scale() / kTQPaneZoomFactor, true);
}

void TQCanvasPaneController::unzoom(QObject *)
{
    // At scale 1 the canvas's frame is as large as the scene in pixels, as
    // sizeMovieCanvasToScene() computes it.
    if (myCanvas)
        myCanvas->setScale(1.0, true);
}

double TQCanvasPaneController::fittingScale() const
{
    // The result 0 means that no scale can be given: no canvas, no scroll view, or an empty area
    // on either side of the division.
    ScrollView *scroller = myCanvas ? myCanvas->enclosingScrollView() : nullptr;
    if (!scroller)
        return 0;
    const double w = scroller->width() - 2 * kTQZoomToFitInset;
    const double h = scroller->height() - 2 * kTQZoomToFitInset;
    const Rect b = myCanvas->bounds();
    if (w <= 0 || h <= 0 || b.width() <= 0 || b.height() <= 0)
        return 0;
    // The smaller ratio lets the whole scene fit. With an inset of 1, a scroll view of 802 by 452
    // leaves 800 by 450; bounds of 1600 by 1200 give 0.5 and 0.375, so 0.375 is used.
    return std::min(w / b.width(), h / b.height());
}

void TQCanvasPaneController::zoomToFit(QObject *)
{
    const double fitting = fittingScale();
    // This test also covers a missing canvas, for which fittingScale() returns 0, so the pointer
    // needs no check of its own.
    if (fitting > 0)
        myCanvas->setScale(fitting, true);
}

void TQCanvasPaneController::sizeMovieCanvasToScene()
{
    if (!myCanvas || !myScene)
        return;
    const std::optional<Size> sceneSize = TQCanvas::usableSceneSize(myScene);
    // Without a usable size the canvas keeps the one it has.
    if (!sceneSize)
        return;
    const double m = myCanvas->scale();
    const Rect f = myCanvas->frame();
    // The frame is the scene's size times the scale: 640 by 480 at 0.5 gives 320 by 240, with the
    // origin unchanged.
    const Rect wanted(f.origin, Size(m * sceneSize->width, m * sceneSize->height));
    // Frame and bounds must both match to skip the work, as the same frame can come from another
    // scene size at another scale.
    if (wanted == f && myCanvas->bounds().size == *sceneSize)
        return;
    myCanvas->setFrame(wanted);
    // The bounds stay in scene pixels, so the magnification is what it was.
    myCanvas->setBoundsSize(*sceneSize);
    myCanvas->setNeedsDisplay();
}

// The volume icon ------------------------------------------------------------------------------

QString TQCanvasPaneController::volumeImageNameForValue(double volume)
{
    // Counts the bounds the volume has reached: 0 gives volume_0, 0.5 passes 0.01 and 0.25 and
    // gives volume_2, and 0.7 or more gives volume_3. A volume equal to a bound belongs to the
    // step above it.
    int index = 0;
    while (index < int(std::size(kVolumeImageBounds)) && !(volume < kVolumeImageBounds[index]))
        ++index;
    return QStringLiteral("volume_%1").arg(index);
}

QImage TQCanvasPaneController::imageForPopupSliderCell(const TQPopupSlider &slider)
{
    return CreateCGImageForImageResource(volumeImageNameForValue(slider.doubleValue()));
}

// Toolbar ----------------------------------------------------------------------------------------

QStringList TQCanvasPaneController::canvasToolIdentifiers() const
{
    // The order is that of the canvas's tools, so a position in this list is also a tool index;
    // the toolbar code below depends on it.
    QStringList identifiers;
    if (myCanvas)
        for (TQCanvasTool *tool : myCanvas->canvasTools())
            identifiers << tool->className();
    return identifiers;
}

// A tool's name: its class name through the default strings table.
// A tool's name and icon are the tool's own.
QString TQCanvasPaneController::toolLocalizedName(int index) const
{
    const std::vector<TQCanvasTool *> tools = myCanvas ? myCanvas->canvasTools() : std::vector<TQCanvasTool *>();
    // An index out of range, or a pane without a canvas, gives an empty name.
    return index >= 0 && size_t(index) < tools.size() ? tools[size_t(index)]->localizedName() : QString();
}

QImage TQCanvasPaneController::toolIcon(int index) const
{
    const std::vector<TQCanvasTool *> tools = myCanvas ? myCanvas->canvasTools() : std::vector<TQCanvasTool *>();
    return index >= 0 && size_t(index) < tools.size() ? tools[size_t(index)]->icon() : QImage();
}

QAction *TQCanvasPaneController::toolbarItemForItemIdentifier(const QString &identifier, QObject *parent)
{
    const QStringList identifiers = canvasToolIdentifiers();
    if (identifier == kTQCanvasToolsToolbarItemIdentifier && myCanvas) {
        std::vector<std::pair<QImage, QString>> segments;
        for (int k = 0; k < identifiers.size(); ++k)
            segments.emplace_back(toolIcon(k), toolLocalizedName(k));
        auto *control = new TQToolSegmentedControl(segments);
        control->setObjectName(identifier);
        // Selected before the bindings exist, so the control starts with the canvas's tool and has
        // nothing to send back.
        control->setSelectedSegment(int(myCanvas->currentCanvasToolIndex()));
        auto *item = new QWidgetAction(parent);
        item->setObjectName(identifier);
        // The action takes ownership of the control, which was made without a parent.
        item->setDefaultWidget(control);
        item->setText(localized(QStringLiteral("Tool")));
        item->setIconText(item->text());
        // The control follows the canvas and the canvas the control.
        tq::bind(&control->keyValueObject(), kSelectedIndexKey, &myCanvas->keyValueObject(), kTQCanvasCurrentToolIndexBinding);
        // The line above lets the control follow the canvas; this one is the opposite direction,
        // through the control's other key for the same number.
        myCanvas->bind(kTQCanvasCurrentToolIndexBinding, &control->keyValueObject(), kSelectedSegmentKey);
        return item;
    }
    auto *item = new QAction(parent);
    item->setObjectName(identifier);
    const int k = int(identifiers.indexOf(identifier));
    // An unknown identifier gets a bare item with its object name alone: no data, no icon, and no
    // place in myToolItems.
    if (k < 0)
        return item;
    // toolClicked() reads the tool index back from here.
    item->setData(k);
    const QImage icon = toolIcon(k);
    if (!icon.isNull())
        item->setIcon(QIcon(QPixmap::fromImage(icon)));
    item->setText(toolLocalizedName(k));
    item->setIconText(item->text());
    item->setCheckable(true);
    // An item made after the tool was chosen still starts with the right check mark.
    item->setChecked(identifier == mySelectedToolIdentifier);
    connect(item, &QAction::triggered, this, [this, item] { toolClicked(item); });
    myToolItems << item;
    return item;
}

void TQCanvasPaneController::toolClicked(QAction *item)
{
    // A click toggles a checkable action by itself, so clicking the current tool would uncheck it
    // though the index stays the same. The refresh below puts the mark back.
    if (myCanvas && item && item->data().isValid())
        myCanvas->setCurrentCanvasToolIndex(item->data().toUInt());
    // The canvas may refuse: the toolbar shows what it has.
    if (myCanvas)
        selectToolbarItemForToolIndex(myCanvas->currentCanvasToolIndex());
}

void TQCanvasPaneController::selectToolbarItemForToolIndex(unsigned index)
{
    const QStringList identifiers = canvasToolIdentifiers();
    // An index past the last tool gives an empty identifier, which unchecks the tool items.
    const QString identifier = index < unsigned(identifiers.size()) ? identifiers[int(index)] : QString();
    // Items deleted by their toolbar have become null and must go before the loop uses the
    // pointers.
    myToolItems.removeAll(nullptr);
    for (const QPointer<QAction> &item : myToolItems)
        item->setChecked(item->objectName() == identifier);
    // Comes after the loop on purpose: the check marks may need repair even if the tool is the
    // same, but the signal is for real changes.
    if (identifier == mySelectedToolIdentifier)
        return;
    // Stored before the signal, so a slot that asks for a new toolbar item gets the right check
    // mark.
    mySelectedToolIdentifier = identifier;
    emit selectedToolbarItemIdentifierChanged(identifier);
}

} // namespace tq
