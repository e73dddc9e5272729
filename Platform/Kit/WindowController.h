#pragma once
// A window controller: owns one document window, a QMainWindow loaded by name from an
// interface file (InterfaceLoader.h) the first time the window is asked for, and stands in the
// responder chain between the window's widgets and its document.
//
// Life: made by its document's maker, added to the document controller with its document,
// window loaded lazily (windowDidLoad runs once, right after the load), shown, and closed by
// the user or the program. Closing asks shouldClose first (the document controller's "Save
// changes?" for the document's last window), then runs windowWillClose, hides the window and
// emits `closed`; the window itself is deleted with the controller.
#include "Platform/Base/Bundle.h"
#include "Platform/Base/Error.h"
#include "Platform/Kit/Responder.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace tq {

class PersistentDocument;

class WindowController : public QObject, public CommandResponder {
    Q_OBJECT
public:
    explicit WindowController(const QString &interfaceName, const Bundle &bundle = Bundle::main(), QObject *parent = nullptr);
    ~WindowController() override;

    QString interfaceName() const { return myInterfaceName; }
    const Bundle &bundle() const { return myBundle; }
    bool isWindowLoaded() const { return myWindow != nullptr; }
    // Loads the window on first use; null when the interface cannot be loaded (loadError says
    // why) or is not a main window.
    QMainWindow *window();
    Error loadError() const { return myLoadError; }

    PersistentDocument *document() const { return myDocument; }
    // The window's title marks the document's unsaved changes from here on.
    void setDocument(PersistentDocument *document);
    // The window title: the document's file name, "Untitled" without a file.
    virtual QString windowTitleForDocumentDisplayName(const QString &displayName) const { return displayName; }
    void synchronizeWindowTitleWithDocumentName();

    void showWindow();
    // Closes as the user would (shouldClose may refuse); answers whether the window closed.
    bool close();
    // Closes without asking: the document goes away or the application quits.
    void closeWithoutAsking();
    bool isClosed() const { return myIsClosed; }

    // Asked before a user's close; the document controller sets it. Answering false keeps the
    // window open (the question may go on in a sheet, which closes it later).
    using CloseQuestion = std::function<bool(WindowController &)>;
    void setShouldCloseHandler(CloseQuestion question) { myShouldClose = std::move(question); }

    // The chain after the controller: its panes in order, then the document's side (undo,
    // save, close), which the document controller sets.
    CommandResponder *nextResponder() const override;
    void setNextResponder(CommandResponder *responder) { myNextResponder = responder; }
    // A pane joins the chain after the panes added before it, and leaves it when removed or
    // destroyed.
    void addPane(PaneResponder *pane);
    void removePane(PaneResponder *pane);
    CommandResponder *responderAfterPane(const PaneResponder *pane) const;
    const CommandTable &commandTable() const override;

signals:
    void closed(WindowController *controller);

protected:
    // After the window was loaded, once.
    virtual void windowDidLoad() {}
    // Before the window hides, once.
    virtual void windowWillClose() {}
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void performClose(QObject *sender);
    void finishClose();

    QString myInterfaceName;
    Bundle myBundle;
    std::unique_ptr<QMainWindow> myWindow;
    Error myLoadError;
    QPointer<PersistentDocument> myDocument;
    CommandResponder *myNextResponder = nullptr;
    std::vector<PaneResponder *> myPanes;
    CloseQuestion myShouldClose;
    bool myIsClosed = false;
    bool myIsLoading = false;
};

} // namespace tq
