/*
 * Loads a QMainWindow on the first request, links it into the responder chain and brings the ways
 * of closing it together in one sequence. window() installs this object as the window's event
 * filter, so the window manager's close takes the same route as the performClose: command:
 * close(), the question, then finishClose. Document signals refresh the title and the modified
 * mark once a window exists. Panes and controller hold plain pointers to each other, which
 * addPane, removePane and both destructors keep in agreement.
 */
#include "Platform/Kit/WindowController.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/Translate.h"
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Kit/DocumentController.h"
#include "Platform/Kit/InterfaceLoader.h"
#include "Platform/Kit/Panel.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <algorithm>

namespace tq {

WindowController::WindowController(const QString &interfaceName, const Bundle &bundle, QObject *parent)
    : QObject(parent), myInterfaceName(interfaceName), myBundle(bundle)
{
}

PaneResponder::~PaneResponder()
{
    if (myWindowController)
        myWindowController->removePane(this);
}

CommandResponder *PaneResponder::nextResponder() const { return myWindowController ? myWindowController->responderAfterPane(this) : nullptr; }

WindowController::~WindowController()
{
    // The controller does not own its panes, so one may outlive it; with the pointer cleared, its
    // destructor does not call removePane on a dead object.
    for (PaneResponder *pane : myPanes)
        pane->myWindowController = nullptr;
    if (myWindow) {
        myWindow->removeEventFilter(this);
        setWindowResponder(myWindow.get(), nullptr);
    }
}

CommandResponder *WindowController::nextResponder() const { return myPanes.empty() ? myNextResponder : myPanes.front(); }

void WindowController::addPane(PaneResponder *pane)
{
    if (!pane || pane->myWindowController == this)
        return;
    // A pane belongs to one controller at a time, so it leaves the old list before it joins this
    // one.
    if (pane->myWindowController)
        pane->myWindowController->removePane(pane);
    pane->myWindowController = this;
    myPanes.push_back(pane);
}

void WindowController::removePane(PaneResponder *pane)
{
    if (!pane || pane->myWindowController != this)
        return;
    std::erase(myPanes, pane);
    pane->myWindowController = nullptr;
}

// With panes A and B, A is followed by B and B by the responder given to setNextResponder; a pane
// that is not in the list gets null.
CommandResponder *WindowController::responderAfterPane(const PaneResponder *pane) const
{
    const auto it = std::find(myPanes.begin(), myPanes.end(), pane);
    if (it == myPanes.end())
        return nullptr;
    return std::next(it) == myPanes.end() ? myNextResponder : *std::next(it);
}

QMainWindow *WindowController::window()
{
    // A failed load is not tried again, as its error is kept, and a call made while the interface
    // is still loading gets null instead of starting a second load.
    if (myWindow || myIsLoading || !myLoadError.isNull())
        return myWindow.get();
    myIsLoading = true;
    Error error;
    QWidget *root = InterfaceLoader(myBundle).loadInterface(myInterfaceName, nullptr, &error);
    auto *mainWindow = qobject_cast<QMainWindow *>(root);
    if (!mainWindow) {
        delete root;
        myLoadError = error.isNull()
            ? Error::withDescription(applicationErrorDomain(), 4, QStringLiteral("The interface \"%1\" is not a window.").arg(myInterfaceName))
            : error;
        logWarning(QStringLiteral("Cannot load the window \"%1\": %2").arg(myInterfaceName, myLoadError.localizedDescription()));
        myIsLoading = false;
        return nullptr;
    }
    // Stored before the hooks below run, so that window() called from windowDidLoad answers this
    // window.
    myWindow.reset(mainWindow);
    myWindow->installEventFilter(this);
    setWindowResponder(myWindow.get(), this);
    keepActiveWindowAcrossModalWindows();
    // Catches up with a document set before the load, whose signals found no window to change.
    synchronizeWindowTitleWithDocumentName();
    windowDidLoad();
    myIsLoading = false;
    return myWindow.get();
}

void WindowController::setDocument(PersistentDocument *document)
{
    if (myDocument)
        disconnect(myDocument, nullptr, this, nullptr);
    myDocument = document;
    if (!document)
        return;
    connect(document, &PersistentDocument::documentEditedChanged, this, [this](bool edited) {
        if (myWindow)
            myWindow->setWindowModified(edited);
    });
    connect(document, &PersistentDocument::fileURLChanged, this, &WindowController::synchronizeWindowTitleWithDocumentName);
}

void WindowController::synchronizeWindowTitleWithDocumentName()
{
    if (!myWindow)
        return;
    QString name = tq_translateString(QStringLiteral("Untitled"));
    if (myDocument && DocumentController::shared())
        name = DocumentController::shared()->displayName(*myDocument);
    else if (myDocument && myDocument->fileURL().isLocalFile())
        name = QFileInfo(myDocument->fileURL().toLocalFile()).fileName();
    // Qt shows the [*] placeholder as a mark only while the window is modified, and expects it in
    // the title before setWindowModified(true).
    myWindow->setWindowTitle(windowTitleForDocumentDisplayName(name) + QStringLiteral("[*]"));
    myWindow->setWindowModified(myDocument && myDocument->isDocumentEdited());
}

void WindowController::showWindow()
{
    if (QMainWindow *w = window()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

bool WindowController::close()
{
    if (myIsClosed)
        return true;
    if (myShouldClose && !myShouldClose(*this))
        return false;
    finishClose();
    return true;
}

void WindowController::closeWithoutAsking()
{
    if (!myIsClosed)
        finishClose();
}

void WindowController::finishClose()
{
    // Set first, so that a close() made from windowWillClose or from a slot of closed returns at
    // once. Without a loaded window only the signal is left to do.
    myIsClosed = true;
    if (myWindow) {
        windowWillClose();
        myWindow->removeEventFilter(this);
        myWindow->hide();
    }
    emit closed(this);
}

bool WindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == myWindow.get() && event->type() == QEvent::Close && !myIsClosed) {
        // The window manager's close button: the same question as the menu's Close.
        event->ignore();
        close();
        // The event stops here, ignored: an accepted close event would let Qt hide the window even
        // when the question was refused.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowController::performClose(QObject *) { close(); }

const CommandTable &WindowController::commandTable() const
{
    static const CommandTable table = CommandTable::of<WindowController>({{"performClose:", &WindowController::performClose}});
    return table;
}

} // namespace tq
