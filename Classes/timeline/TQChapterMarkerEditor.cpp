/*
 * Loads the chapter marker panel when it is first asked for, shows one marker in its two fields
 * and writes a finished edit back as a named undo step. The notifications, the fields and the
 * commits share one guarded marker pointer, and without a marker the fields are disabled and a
 * commit does nothing. window() has to come before setRepresentedObject() for the fields to show
 * the marker, since loading does not fill them.
 */
#include "Classes/timeline/TQChapterMarkerEditor.h"

#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQDocumentNotifications.h"
#include "Platform/Base/Error.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/Translate.h"
#include "Platform/Base/UndoManager.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/Panel.h"
#include "Platform/Store/ManagedObjectContext.h"

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <limits>

namespace tq {

TQChapterMarkerEditor::TQChapterMarkerEditor(QObject *parent) : QObject(parent)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(kTQDocumentWillResetNotification, nullptr, [this](const Notification &) { letGo(); }, this);
    center.addObserver(kObjectsDidChangeNotification, nullptr, [this](const Notification &n) {
        if (!myMarker)
            return;
        // Deleted objects are matched by address; a notification without this key gives an empty
        // list and leaves the marker alone.
        for (const QVariant &v : n.userInfo.value(kDeletedObjectsKey).toList())
            if (objectFromVariant(v) == myMarker.data()) {
                letGo();
                return;
            }
    }, this);
}

TQChapterMarkerEditor::~TQChapterMarkerEditor() { NotificationCenter::defaultCenter().removeObserver(this); }

Panel *TQChapterMarkerEditor::window()
{
    if (!myWindow && !myLoadFailed) {
        Error error;
        auto panel = std::make_unique<Panel>(kPanelHUD | kPanelFloating | kPanelKeyNotMain);
        QWidget *content = loadInterface(kTQChapterMarkerHUDInterfaceName, panel.get(), &error);
        if (!content || !findOutlets(content, kTQChapterMarkerHUDInterfaceName,
                                     {outlet("nameField", myNameField), outlet("timeField", myTimeField)}, &error)) {
            logWarning(error.localizedDescription());
            delete content;
            // Remembered so that later calls return null at once instead of loading and logging
            // again.
            myLoadFailed = true;
            return nullptr;
        }
        panel->setContentView(content);
        myWindow = std::move(panel);
        windowDidLoad();
    }
    return myWindow.get();
}

void TQChapterMarkerEditor::windowDidLoad()
{
    // A spin box stops at 99.99 by default, which would cut off the times of later chapters.
    myTimeField->setRange(0, std::numeric_limits<double>::max());
    myTimeField->setDecimals(2);
    myTimeField->setKeyboardTracking(false);
    connect(myNameField, &QLineEdit::editingFinished, this, [this] { commitName(); });
    connect(myTimeField, &QDoubleSpinBox::editingFinished, this, [this] { commitTime(); });
}

void TQChapterMarkerEditor::setRepresentedObject(TQChapterMarker *marker)
{
    myMarker = marker;
    showMarker();
}

void TQChapterMarkerEditor::showMarker()
{
    if (!myWindow)
        return;
    // Disabling a field that has focus can end its editing; with signals blocked that does not
    // reach a commit.
    const QSignalBlocker a(myNameField), b(myTimeField);
    myNameField->setText(myMarker ? myMarker->name() : QString());
    myTimeField->setValue(myMarker ? myMarker->time() : 0);
    myNameField->setEnabled(myMarker != nullptr);
    myTimeField->setEnabled(myMarker != nullptr);
}

namespace {

void nameUndo(TQChapterMarker *marker, const QString &name)
{
    ManagedObjectContext *context = marker->managedObjectContext();
    if (UndoManager *undo = context ? context->undoManager() : nullptr)
        undo->setActionName(tq_translateString(name));
}

} // namespace

void TQChapterMarkerEditor::commitName()
{
    // Editing also finishes when a field merely loses focus; the comparison keeps that from making
    // an empty undo step.
    if (!myMarker || myNameField->text() == myMarker->name())
        return;
    myMarker->setName(myNameField->text());
    nameUndo(myMarker, QStringLiteral("Change Chapter name"));
}

void TQChapterMarkerEditor::commitTime()
{
    if (!myMarker || myTimeField->value() == myMarker->time())
        return;
    myMarker->setTime(myTimeField->value());
    nameUndo(myMarker, QStringLiteral("Change Chapter time"));
}

void TQChapterMarkerEditor::letGo()
{
    // The marker goes before the panel hides, so that a commit set off by the lost focus finds
    // nothing to change.
    myMarker = nullptr;
    showMarker();
    if (myWindow)
        myWindow->orderOut();
}

} // namespace tq
