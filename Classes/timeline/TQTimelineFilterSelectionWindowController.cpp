/*
 * Runs a single floating window that lists the composite filters and writes the chosen one to a
 * track. The list is built and sorted once in the constructor, and a browser index is a position
 * in that list, so showing, selecting and applying all read the same vector. Callers set the track
 * first and then open the window; opening ends in a revert, which selects the track's filter.
 * After that a selection change writes to the track, while undo and redo go through the undo
 * manager of the track's document and then revert the browser.
 */
#include "Classes/timeline/TQTimelineFilterSelectionWindowController.h"

#include "Classes/model/TQFilterInfo.h"
#include "Classes/model/TQGraphicsTrack.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineItems.h"
#include "Classes/timeline/TQTimelineTrackHeaderLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Imaging/Filter.h"
#include "Platform/Kit/Animation.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QMainWindow>
#include <QScreen>
#include <algorithm>

namespace tq {

namespace {

QFont pickerFont(double size, bool bold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(bold);
    font.setPointSizeF(size);
    return font;
}

// Position and size are mixed separately and rounded to whole pixels, so t = 0 gives exactly a and
// t = 1 exactly b. From x = 100 to x = 201, t = 0.5 gives 150.5, which rounds to 151.
QRect lerp(const QRect &a, const QRect &b, double t)
{
    const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QRect(mix(a.x(), b.x()), mix(a.y(), b.y()), mix(a.width(), b.width()), mix(a.height(), b.height()));
}

// The QPointer turns null when the picker is destroyed, so the exit routine can delete whatever it
// holds: if the picker has already gone, it deletes null, which does nothing.
QPointer<TQTimelineFilterSelectionWindowController> &sharedPicker()
{
    static QPointer<TQTimelineFilterSelectionWindowController> picker;
    return picker;
}

} // namespace

void TQTimelineFilterSelectionWindowController::registerViewClasses()
{
    InterfaceLoader::registerViewClass(QStringLiteral("ImageBrowserView"), [](QWidget *parent) { return new ImageBrowserView(parent); });
}

TQTimelineFilterSelectionWindowController &TQTimelineFilterSelectionWindowController::sharedController()
{
    // The browser class is registered before the picker is made, so the loader knows the name by
    // the time the window's interface is read.
    if (!sharedPicker()) {
        registerViewClasses();
        sharedPicker() = new TQTimelineFilterSelectionWindowController(nullptr);
        // Its window goes while the application can still take a window down.
        qAddPostRoutine([] { delete sharedPicker().data(); });
    }
    return *sharedPicker();
}

TQTimelineFilterSelectionWindowController::TQTimelineFilterSelectionWindowController(QObject *parent)
    : WindowController(kTQCompositingFilterWindowInterfaceName, Bundle::main(), parent)
{
    for (const QString &name : Filter::filterNamesInCategory(kCICategoryCompositeOperation))
        myFilterInfos.push_back(TQFilterInfo::filterInfoWithName(name));
    // Filters whose localized names compare equal keep the order in which the category listed
    // them. The order must not change later, because the browser's indexes point into this vector.
    std::stable_sort(myFilterInfos.begin(), myFilterInfos.end(), [](const TQFilterInfo *a, const TQFilterInfo *b) {
        return a->compareLocalizedName(*b) < 0;
    });
}

TQTimelineFilterSelectionWindowController::~TQTimelineFilterSelectionWindowController()
{
    // The view holds this object as delegate and data source, and the window is the base class's
    // affair, torn down after this body. Clearing both links keeps the view from calling into a
    // half-destroyed controller.
    if (myImageBrowserView) {
        myImageBrowserView->setDelegate(nullptr);
        myImageBrowserView->setDataSource(nullptr);
    }
}

void TQTimelineFilterSelectionWindowController::windowDidLoad()
{
    QMainWindow *w = window();
    w->setWindowFlag(Qt::Tool, true);
    myImageBrowserView = w->findChild<ImageBrowserView *>(QStringLiteral("imageBrowserView"));
    // Undo and Redo in the picker go through its own chain (its controller answers them);
    // Escape closes it, as it closes the desktop's other pickers.
    for (const auto &[selector, keys] : {std::pair{QStringLiteral("undo:"), QKeySequence::keyBindings(QKeySequence::Undo)},
                                         std::pair{QStringLiteral("redo:"), QKeySequence::keyBindings(QKeySequence::Redo)},
                                         std::pair{kCancelOperationCommand, QList<QKeySequence>{QKeySequence(Qt::Key_Escape)}}}) {
        auto *action = new QAction(w);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        // The selector has to be spelled as in commandTable, which is where the name is matched to
        // a method.
        setCommand(action, selector);
        w->addAction(action);
    }
    // The shortcuts are installed before this test, so Escape still closes a window that has no
    // browser.
    if (!myImageBrowserView)
        return; // logged by nobody else: the window shows empty
    myImageBrowserView->setBackgroundColor(Qt::transparent);
    myImageBrowserView->setCellsStyleMask(kImageBrowserCellOutlined | kImageBrowserCellTitled | kImageBrowserCellSubtitled);
    myImageBrowserView->setCellSize(kTQPickerCellSize);
    myImageBrowserView->setTitleFont(pickerFont(kTQPickerTitleFontSize, true));
    myImageBrowserView->setTitleColor(Qt::white);
    myImageBrowserView->setSubtitleFont(pickerFont(kTQPickerSubtitleFontSize, false));
    myImageBrowserView->setSubtitleColor(Qt::white);
    // Several cells may be selected at once; imageBrowserSelectionDidChange takes that as a reset
    // to the default, not as a choice.
    myImageBrowserView->setAllowsMultipleSelection(true);
    myImageBrowserView->setDataSource(this);
    myImageBrowserView->setDelegate(this);
    // Comes last, since the cells are read from the data source set just above.
    myImageBrowserView->reloadData();
}

void TQTimelineFilterSelectionWindowController::setTrack(TQTimelineTrackRef track)
{
    // The track is stored before the title is refreshed, because windowTitleForDocumentDisplayName
    // reads it from the member.
    myTrack = std::move(track);
    synchronizeWindowTitleWithDocumentName();
}

// The document's name is ignored. A missing track and a track with an empty title both end up as
// the untitled name; a track titled "Sky" gives "Compositing of Sky" where no translation applies.
QString TQTimelineFilterSelectionWindowController::windowTitleForDocumentDisplayName(const QString &) const
{
    QString name = myTrack ? myTrack->title() : QString();
    if (name.isEmpty())
        name = tq_translateString(QStringLiteral("Untitled Track"));
    return tq_translateString(QStringLiteral("Compositing of %1")).arg(name);
}

// Selection --------------------------------------------------------------------------------------

QString TQTimelineFilterSelectionWindowController::effectiveFilterName() const
{
    const QString name = myTrack ? myTrack->compositeFilterName() : QString();
    return name.isEmpty() ? kTQDefaultCompositeFilterName : name;
}

void TQTimelineFilterSelectionWindowController::revert(QObject *)
{
    // Called for its effect alone: it brings the window in if need be, and windowDidLoad then sets
    // the browser view tested next.
    window();
    if (!myImageBrowserView || !myTrack)
        return;
    const QString name = effectiveFilterName();
    const auto it = std::find_if(myFilterInfos.begin(), myFilterInfos.end(), [&](const TQFilterInfo *info) { return info->name() == name; });
    // A filter outside the list leaves the browser's selection as it was.
    if (it == myFilterInfos.end())
        return;
    const int index = int(it - myFilterInfos.begin());
    myImageBrowserView->setSelectionIndexes({index});
    myImageBrowserView->scrollIndexToVisible(index);
}

void TQTimelineFilterSelectionWindowController::imageBrowserSelectionDidChange(ImageBrowserView &browser)
{
    if (!myTrack)
        return;
    const QList<int> selected = browser.selectionIndexes();
    QString name;
    // Exactly one valid index gives a name. No selection, or two cells, leaves the name empty,
    // which stands for the default.
    if (selected.size() == 1 && selected.front() >= 0 && size_t(selected.front()) < myFilterInfos.size())
        name = myFilterInfos[size_t(selected.front())]->name();
    // What the track composites with already is not written again (a revert selects it).
    const QString current = myTrack->compositeFilterName();
    // An empty name is compared with the stored one, a real name with the effective one. Picking
    // the default filter on a track that stores none therefore writes nothing, while clearing the
    // selection on a track that stores the default by name does write, and empties it.
    if (name.isEmpty() ? current.isEmpty() : name == effectiveFilterName())
        return;
    myTrack->setCompositeFilterName(name);
}

// Writes no filter: the selection change has already applied it, so all that is left is to put the
// window away.
void TQTimelineFilterSelectionWindowController::imageBrowserCellWasDoubleClickedAtIndex(ImageBrowserView &, int)
{
    if (QMainWindow *w = window())
        w->hide();
}

void TQTimelineFilterSelectionWindowController::cancelOperation(QObject *)
{
    // Stopped before hiding, or the animation would go on changing the geometry and opacity of a
    // hidden window.
    if (myOpening)
        myOpening->stop();
    if (QMainWindow *w = window())
        w->hide();
}

void TQTimelineFilterSelectionWindowController::imageBrowserBackgroundWasRightClickedWithEvent(ImageBrowserView &, const MouseEvent &)
{
    revert();
}

int TQTimelineFilterSelectionWindowController::numberOfItemsInImageBrowser(ImageBrowserView &) { return int(myFilterInfos.size()); }

ImageBrowserItem TQTimelineFilterSelectionWindowController::imageBrowserItemAtIndex(ImageBrowserView &, int index)
{
    if (index < 0 || size_t(index) >= myFilterInfos.size())
        return {};
    TQFilterInfo *info = myFilterInfos[size_t(index)];
    return {info->imageUID(), info->imageRepresentation(), info->imageTitle(), info->imageSubtitle()};
}

// Opening ----------------------------------------------------------------------------------------

QRect TQTimelineFilterSelectionWindowController::targetFrame(const QRect &start, const QRect &area)
{
    const int side = int(kTQPickerSide);
    // Grows from the start's lower left corner upwards and to the right.
    QRect target(start.left(), start.bottom() + 1 - side, side, side);
    // An empty area means no screen was given, so there is nothing to fit the frame into.
    if (area.isEmpty())
        return target;
    // Shrinking comes before moving: a target larger than the area would give std::clamp an upper
    // bound below its lower one, which is undefined. The + 1 below is there because QRect's
    // right() is left + width - 1. In an area from 0 to 1919, a target 400 wide can start at 1520
    // at most.
    target.setSize(target.size().boundedTo(area.size()));
    target.moveLeft(std::clamp(target.left(), area.left(), area.right() + 1 - target.width()));
    target.moveTop(std::clamp(target.top(), area.top(), area.bottom() + 1 - target.height()));
    return target;
}

void TQTimelineFilterSelectionWindowController::openFromRect(const QRect &startOnScreen, QScreen *screen)
{
    QMainWindow *w = window();
    if (!w)
        return;
    // An opening still under way is stopped first, so that two animations never pull at the same
    // window.
    if (myOpening)
        myOpening->stop();
    // Only a hidden window is put at the start rectangle and made transparent. One already on
    // screen keeps its place and opacity and travels on from there.
    if (!w->isVisible()) {
        w->setGeometry(startOnScreen);
        w->setWindowOpacity(0);
    }
    w->show();
    w->raise();
    w->activateWindow();
    const QRect from = w->geometry();
    const QRect to = targetFrame(startOnScreen, screen ? screen->availableGeometry() : QRect());
    // Starting from the present opacity avoids a flash when an opening is interrupted: from 0.4,
    // halfway through gives 0.4 + 0.6 * 0.5 = 0.7.
    const double fromOpacity = w->windowOpacity();
    myOpening = std::make_unique<Animation>(kTQPickerOpeningSeconds);
    // The handler checks this pointer at every step, as the window may be destroyed while the
    // animation runs.
    QPointer<QMainWindow> shown(w);
    myOpening->setProgressHandler([shown, from, to, fromOpacity](double t) {
        if (!shown)
            return;
        shown->setWindowOpacity(fromOpacity + (1 - fromOpacity) * t);
        shown->setGeometry(lerp(from, to, t));
    });
    myOpening->start();
    revert();
}

// Undo ---------------------------------------------------------------------------------------------

UndoManager *TQTimelineFilterSelectionWindowController::windowWillReturnUndoManager() const
{
    // Each link may be missing: the track may be unset or of another kind, or have no graphics
    // track or no context. Any gap gives null, which leaves undo and redo without effect.
    const auto *item = dynamic_cast<const TQTimelineTrack *>(myTrack.get());
    const TQGraphicsTrack *track = item ? item->graphicsTrack() : nullptr;
    ManagedObjectContext *context = track ? track->managedObjectContext() : nullptr;
    return context ? context->undoManager() : nullptr;
}

void TQTimelineFilterSelectionWindowController::undo(QObject *)
{
    if (UndoManager *u = windowWillReturnUndoManager(); u && u->canUndo()) {
        u->undo();
        revert(); // the browser shows what the track composites with again
    }
}

void TQTimelineFilterSelectionWindowController::redo(QObject *)
{
    if (UndoManager *u = windowWillReturnUndoManager(); u && u->canRedo()) {
        u->redo();
        revert();
    }
}

// The title is updated even when there is nothing to undo; without a manager the item keeps its
// title and is disabled.
bool TQTimelineFilterSelectionWindowController::validateUndo(CommandItem &item)
{
    UndoManager *u = windowWillReturnUndoManager();
    if (u)
        item.title = u->undoMenuItemTitle();
    return u && u->canUndo();
}

bool TQTimelineFilterSelectionWindowController::validateRedo(CommandItem &item)
{
    UndoManager *u = windowWillReturnUndoManager();
    if (u)
        item.title = u->redoMenuItemTitle();
    return u && u->canRedo();
}

// Built on the first call and shared from then on. Cancelling has no validator, unlike undo and
// redo.
const CommandTable &TQTimelineFilterSelectionWindowController::commandTable() const
{
    using C = TQTimelineFilterSelectionWindowController;
    static const CommandTable table = CommandTable::of<C>({
        {"undo:", &C::undo, &C::validateUndo},
        {"redo:", &C::redo, &C::validateRedo},
        {"cancelOperation:", &C::cancelOperation},
    });
    return table;
}

} // namespace tq
