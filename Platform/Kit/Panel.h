#pragma once
// Panels and alerts.
//
// A panel is a top-level widget of one of the styles the system's windows use: borderless
// floating panels (the editing info window), child windows that stay above their parent and
// move with it, panels that take the keyboard but never become the main window, and HUD
// panels (dark, translucent, with an alpha value). A borderless panel never takes the focus.
// Escape closes a panel that takes keys (unless a widget in it uses the key), giving the
// keyboard back to the window that was active before it showed; a press in another window of
// the program ends the editing in the panel's fields.
//
// Alerts run application-modal (runModal, in the modal-panel run-loop mode, so that work
// scheduled for the default mode waits) or as window-modal sheets that return at once and
// report the answer to a completion. An alert asked for inside a drop (or any event that must
// return first) is shown with runModalAfterCurrentEvent: at the next turn, after the drop.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace tq {

class Animation;

enum PanelStyle : unsigned {
    kPanelBorderless = 1u << 0,
    kPanelFloating = 1u << 1, // above ordinary windows
    kPanelKeyNotMain = 1u << 2,
    kPanelHUD = 1u << 3,
};

class Panel : public QWidget {
    Q_OBJECT
public:
    // With a parent window the panel is its child window: above it, moved along with it.
    explicit Panel(unsigned style, QWidget *parentWindow = nullptr);
    ~Panel() override;

    unsigned style() const { return myStyle; }
    bool canBecomeKeyWindow() const { return !(myStyle & kPanelBorderless); }
    bool canBecomeMainWindow() const { return false; }
    // 0 (invisible) to 1 (opaque).
    void setAlphaValue(double alpha);
    double alphaValue() const { return windowOpacity(); }
    // Replaces the content widget; the panel sizes itself to it.
    void setContentView(QWidget *view);
    QWidget *contentView() const { return myContent; }
    // Whether the panel stays above ordinary windows; a shown panel changes in place, without
    // hiding. A floating style starts floating.
    bool isFloatingPanel() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }
    void setFloatingPanel(bool on);
    // Places the panel's lower-left corner at a screen point.
    void setFrameOriginOnScreen(QPoint lowerLeft);
    void orderFront();
    void orderOut();
    // Fades the panel out and orders it out at the end, even where nothing shows the fade (no
    // compositor); its alpha is back at 1 after.
    void fadeOut(double seconds);
    // The running fade, or null (tests step it).
    Animation *fadeAnimation() const { return myFade.get(); }

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    unsigned myStyle;
    QPointer<QWidget> myWindowBefore; // active when the panel showed
    bool myWatchesClicks = false;
    QPointer<QWidget> myParentWindow;
    QPoint myParentPosition;
    QPointer<QWidget> myContent;
    std::unique_ptr<Animation> myFade;
};

// Answers of alerts, in the order their buttons were added.
inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;

class Alert {
public:
    enum class Style { Informational, Warning, Critical };

    Alert();
    ~Alert();
    Alert(const Alert &) = delete;
    Alert &operator=(const Alert &) = delete;

    void setMessageText(const QString &text) { myMessage = text; }
    void setInformativeText(const QString &text) { myInformative = text; }
    void setStyle(Style style) { myStyle = style; }
    // The first button added is the default one; without buttons the alert has "OK". A button
    // titled "Cancel" (in the user's language) is also what Escape and the title bar's close
    // button answer.
    void addButton(const QString &title) { myButtons << title; }

    // Application-modal; answers kAlertFirstButtonReturn + the button's index.
    int runModal();
    // Window-modal on `window`; returns at once, `completion` gets the answer.
    void beginSheet(QWidget *window, std::function<void(int response)> completion);
    // The open alert's dialog while it runs (tests answer it through this).
    QDialog *dialog() const { return myDialog; }

    // Runs an alert made by `make` at the next turn of the default mode, after the current
    // event (a drop) has returned.
    static void runModalAfterCurrentEvent(std::function<void(Alert &)> make, std::function<void(int)> completion = {});

private:
    QDialog *makeDialog(QWidget *parent);
    QString myMessage, myInformative;
    QStringList myButtons;
    Style myStyle = Style::Warning;
    QPointer<QDialog> myDialog;
};

// An alert that lives until it is answered: `make` fills it in, it runs as a sheet on `window`
// (application-modal without one, still without blocking), and `completion` hears the answer.
// For callers that have no object of their own to keep the alert in.
void beginAlertSheet(QWidget *window, const std::function<void(Alert &)> &make, std::function<void(int response)> completion = {});

// Runs any dialog application-modal in the modal-panel run-loop mode; answers exec()'s result.
int runModalDialog(QDialog &dialog);

// From the first call on, a modal window that closes (an alert, a sheet, an open or save panel)
// gives the keyboard back to the window that was active when it showed, else to its parent's
// window, unless another window became active meanwhile: a window manager does this where
// there is one, and without one no window would be active and no shortcut would reach any.
void keepActiveWindowAcrossModalWindows();

} // namespace tq
