/*
 * Shows tool windows and alerts as Qt widgets and hands the keyboard back when they go. A panel
 * listens through a single event filter in two places: on its parent window for moves, for as long
 * as the panel lives, and on the application for mouse presses, from its show event to its hide
 * event. An alert builds a new message box for each run, tags every button with its answer and
 * reads the tag of the clicked button once the box has finished. Modal runs block in a nested
 * event loop, while sheets return at once and answer through the dialog's finished signal. For
 * modal windows in general, one filter on the application remembers who was active at the show and
 * reactivates that window after the hide.
 */
#include "Platform/Kit/Panel.h"

#include "Platform/Kit/Animation.h"

#include "Platform/Base/RunLoop.h"
#include "Platform/Base/Translate.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <memory>

namespace tq {

namespace {
// HUD panels: light text on a dark, partly transparent ground.
constexpr double kHUDDefaultAlpha = 0.85;
// Dynamic property that carries a button's answer: makeDialog() writes it and responseOf() reads
// it back.
constexpr const char *kResponseProperty = "tqAlertResponse";
const QString kCancelTitle = QStringLiteral("Cancel");

// The answer of the button that closed the alert. Closed otherwise (the title bar's close
// button, which the box lets through only when it has a Cancel button), it answers Cancel; an
// alert without one cannot be closed so and answers the first.
int responseOf(const QDialog &dialog)
{
    const auto *box = qobject_cast<const QMessageBox *>(&dialog);
    const QAbstractButton *clicked = box ? box->clickedButton() : nullptr;
    if (!clicked && box)
        clicked = box->escapeButton();
    return clicked ? clicked->property(kResponseProperty).toInt() : kAlertFirstButtonReturn;
}
} // namespace

Panel::Panel(unsigned style, QWidget *parentWindow)
    : QWidget(parentWindow ? parentWindow->window() : nullptr), myStyle(style), myParentWindow(parentWindow ? parentWindow->window() : nullptr)
{
    // With a parent, QWidget would embed the panel as a child widget; the Qt::Tool type makes it a
    // window of its own that still belongs to the parent. The flags are gathered first because
    // setWindowFlags() replaces the whole set.
    Qt::WindowFlags flags = Qt::Tool;
    if (style & kPanelBorderless)
        flags |= Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
    if (style & kPanelFloating)
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    if (style & kPanelBorderless)
        setAttribute(Qt::WA_ShowWithoutActivating);
    if (style & kPanelHUD) {
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(30, 30, 30));
        p.setColor(QPalette::WindowText, Qt::white);
        setPalette(p);
        setAutoFillBackground(true);
        setWindowOpacity(kHUDDefaultAlpha);
    }
    // The position is the base from which eventFilter() works out how far the parent has moved.
    if (myParentWindow) {
        myParentPosition = myParentWindow->pos();
        myParentWindow->installEventFilter(this);
    }
}

Panel::~Panel()
{
    if (myParentWindow)
        myParentWindow->removeEventFilter(this);
}

void Panel::setAlphaValue(double alpha) { setWindowOpacity(std::clamp(alpha, 0.0, 1.0)); }

void Panel::setContentView(QWidget *view)
{
    // Without this return, setting the present content again would schedule that same view for
    // deletion below.
    if (myContent == view)
        return;
    // A widget holds one layout at a time, so the old one goes before the new one is made.
    // Deleting a layout leaves its widgets alive, hence the separate deleteLater(): the panel
    // disposes of replaced content, and callers must not go on using it.
    delete layout();
    if (myContent)
        myContent->deleteLater();
    myContent = view;
    if (view) {
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(view);
        // Takes the larger of the two in each direction: a view of 200 x 50 with a minimum hint of
        // 120 x 80 gives a panel of 200 x 80.
        resize(view->size().expandedTo(view->minimumSizeHint()));
    }
}

void Panel::setFloatingPanel(bool on)
{
    if (on == isFloatingPanel())
        return;
    const Qt::WindowFlags flags = on ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags() & ~Qt::WindowStaysOnTopHint;
    // setWindowFlags() would hide a shown panel; its native window takes the new level as it is.
    if (QWindow *native = windowHandle()) {
        // overrideWindowFlags() only records the flags in the widget, so that isFloatingPanel()
        // answers correctly; the native window gets them separately.
        overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

// Screen y grows downwards: a lower-left corner at (100, 500) with a height of 200 moves the panel
// to (100, 300). The height is the present one, so size the panel before placing it.
void Panel::setFrameOriginOnScreen(QPoint lowerLeft) { move(lowerLeft.x(), lowerLeft.y() - height()); }

void Panel::orderFront()
{
    show();
    raise();
}

void Panel::orderOut()
{
    if (myFade)
        myFade->stop();
    hide();
}

void Panel::fadeOut(double seconds)
{
    if (myFade)
        myFade->stop();
    myFade = std::make_unique<Animation>(seconds, Animation::Curve::Linear);
    // The fade scales the alpha the panel has now: from 0.8, halfway through, it is 0.4. The end
    // handler hides before it restores the alpha, so the panel does not flash up opaque.
    const double from = alphaValue();
    myFade->setProgressHandler([this, from](double t) { setAlphaValue(from * (1 - t)); });
    myFade->setEndHandler([this] {
        hide();
        setAlphaValue(1);
    });
    myFade->start();
}

void Panel::keyPressEvent(QKeyEvent *event)
{
    // Only a bare Escape closes; Shift+Escape, and any key of a borderless panel, goes to the base
    // class.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && canBecomeKeyWindow()) {
        orderOut();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Panel::showEvent(QShowEvent *event)
{
    // Read before the panel is activated. If the panel is already active, the window recorded
    // earlier stays.
    QWidget *active = QApplication::activeWindow();
    if (active != this)
        myWindowBefore = active;
    if (!myWatchesClicks) {
        qApp->installEventFilter(this);
        myWatchesClicks = true;
    }
    QWidget::showEvent(event);
}

void Panel::hideEvent(QHideEvent *event)
{
    if (myWatchesClicks) {
        qApp->removeEventFilter(this);
        myWatchesClicks = false;
    }
    // A field still being edited ends as the panel goes.
    if (QWidget *focus = QApplication::focusWidget(); focus && focus->window() == this)
        focus->clearFocus();
    // If another window is already active, the user has moved on and nothing is handed back.
    if (QApplication::activeWindow() == this || !QApplication::activeWindow()) {
        const QPointer<QWidget> back = myWindowBefore ? myWindowBefore : myParentWindow;
        // Queued so that activation is judged after the hide has been dealt with, and checked
        // again then. The panel is the context object, so the call is dropped if the panel is
        // destroyed first.
        QMetaObject::invokeMethod(this, [back] {
            QWidget *active = QApplication::activeWindow();
            if (back && back->isVisible() && (!active || !active->isVisible()))
                back->activateWindow();
        }, Qt::QueuedConnection);
    }
    QWidget::hideEvent(event);
}

bool Panel::eventFilter(QObject *object, QEvent *event)
{
    // A press in another window of the program ends the editing in this panel's fields.
    if (event->type() == QEvent::MouseButtonPress && object->isWidgetType()) {
        QWidget *pressed = static_cast<QWidget *>(object)->window();
        QWidget *focus = QApplication::focusWidget();
        // A popup (a menu, a combo box's list) is part of whatever opened it.
        if (pressed != this && pressed->windowType() != Qt::Popup && focus && focus->window() == this) {
            focus->clearFocus();
            if (!(pressed->windowFlags() & Qt::WindowDoesNotAcceptFocus))
                pressed->activateWindow();
        }
        return false;
    }
    // A child window moves with its parent.
    if (object == myParentWindow && event->type() == QEvent::Move) {
        // Moving by the difference keeps whatever offset the user gave the panel: a parent going
        // from (100, 100) to (130, 90) shifts it by (30, -10). While the panel is shown, the move
        // arrives through both the application's filter and the parent's; the second time the
        // difference is zero.
        const QPoint now = myParentWindow->pos();
        move(pos() + (now - myParentPosition));
        myParentPosition = now;
    }
    return QWidget::eventFilter(object, event);
}

// Alerts -----------------------------------------------------------------------------------

Alert::Alert() = default;

// The tracked pointer is null if a parent window has already destroyed the dialog.
Alert::~Alert() { delete myDialog; }

QDialog *Alert::makeDialog(QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    box->setText(myMessage);
    box->setInformativeText(myInformative);
    box->setIcon(myStyle == Style::Critical ? QMessageBox::Critical
                 : myStyle == Style::Warning ? QMessageBox::Warning
                                             : QMessageBox::Information);
    const QStringList titles = myButtons.isEmpty() ? QStringList{QStringLiteral("OK")} : myButtons;
    for (int i = 0; i < titles.size(); ++i) {
        QPushButton *b = box->addButton(titles[i], QMessageBox::AcceptRole);
        // Three buttons answer 1000, 1001 and 1002. They all share one role, so the role cannot
        // tell them apart.
        b->setProperty(kResponseProperty, kAlertFirstButtonReturn + i);
        if (i == 0)
            box->setDefaultButton(b);
        if (titles[i] == tq_translateString(kCancelTitle))
            box->setEscapeButton(b);
    }
    // A second run of the same alert destroys the dialog of the run before.
    delete myDialog;
    myDialog = box;
    return box;
}

int Alert::runModal()
{
    QDialog *dialog = makeDialog(nullptr);
    runModalDialog(*dialog);
    return responseOf(*dialog);
}

// The alert must outlive the sheet: its destructor deletes the dialog, and the completion would
// then not be called.
void Alert::beginSheet(QWidget *window, std::function<void(int)> completion)
{
    QDialog *dialog = makeDialog(window ? window->window() : nullptr);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion = std::move(completion)](int) {
        if (completion)
            completion(responseOf(*dialog));
    });
    dialog->open();
}

void Alert::runModalAfterCurrentEvent(std::function<void(Alert &)> make, std::function<void(int)> completion)
{
    RunLoop::main().performAfterDelay(nullptr, 0.0, [make = std::move(make), completion = std::move(completion)] {
        // The alert can live on the stack because runModal() blocks until it is answered.
        Alert alert;
        if (make)
            make(alert);
        const int response = alert.runModal();
        if (completion)
            completion(response);
    });
}

void beginAlertSheet(QWidget *window, const std::function<void(Alert &)> &make, std::function<void(int)> completion)
{
    // The sheet's handler shares ownership of the alert, which in turn owns the dialog holding
    // that handler. The inner pointer lets reset() break this circle while copies of the outer one
    // still exist.
    auto keeper = std::make_shared<std::unique_ptr<Alert>>(std::make_unique<Alert>());
    if (make)
        make(**keeper);
    (*keeper)->beginSheet(window, [keeper, completion = std::move(completion)](int response) {
        if (completion)
            completion(response);
        // The alert and its dialog go once the dialog's own signal has returned.
        QMetaObject::invokeMethod(qApp, [keeper] { keeper->reset(); }, Qt::QueuedConnection);
    });
}

namespace {

// Remembers, for each modal window being shown, the window to reactivate after it hides. It only
// observes: no event is held back.
class ActiveWindowKeeper : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto *modal = qobject_cast<QWidget *>(watched);
        if (!modal || !modal->isWindow() || modal->windowModality() == Qt::NonModal)
            return false;
        if (event->type() == QEvent::Show) {
            // Activation follows the show later: the active window is still the one before.
            QWidget *before = QApplication::activeWindow();
            if (!before || before == modal)
                before = modal->parentWidget() ? modal->parentWidget()->window() : nullptr;
            myBefore.insert(modal, before);
            return false;
        }
        // take() also removes the entry, so closed windows do not pile up in the table; a hide
        // without a recorded show gives null and does nothing.
        const QPointer<QWidget> before = myBefore.take(modal);
        const QPointer<QWidget> closed = modal;
        // After the window system has had its say about the window that closed.
        QMetaObject::invokeMethod(this, [before, closed] {
            QWidget *active = QApplication::activeWindow();
            // Another modal window may have opened meanwhile, for instance from the completion of
            // the first alert; it then keeps the keyboard.
            if (!before || !before->isVisible() || (active && active != closed.data()) || QApplication::activeModalWidget())
                return;
            before->activateWindow();
        }, Qt::QueuedConnection);
        return false;
    }

private:
    QHash<QWidget *, QPointer<QWidget>> myBefore;
};

} // namespace

void keepActiveWindowAcrossModalWindows()
{
    // The static's initialiser runs once, so repeated calls add no second filter. The application
    // object must exist by the first call, as it owns the filter.
    static const bool installed = [] {
        qApp->installEventFilter(new ActiveWindowKeeper(qApp));
        return true;
    }();
    (void)installed;
}

int runModalDialog(QDialog &dialog)
{
    // The mode must be entered before exec() and last until it returns, as the dialog's events are
    // handled inside that call.
    RunLoopModeScope mode(RunLoopMode::ModalPanel);
    dialog.setWindowModality(Qt::ApplicationModal);
    return dialog.exec();
}

} // namespace tq
