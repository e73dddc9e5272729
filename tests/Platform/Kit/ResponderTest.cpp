/*
 * Builds a small window with a chain of responders and checks which object ends up performing a
 * command named by a selector string. The fixture's widgets and responders share one log, so a
 * test sends a command, or triggers an action or shortcut bound to it, and then compares the log
 * with the performer it expects. A search starts at a given widget or at the focused one, goes
 * through enclosing widgets to the window's controller and its document, and ends at the
 * application's delegate. The tests also cover validation, which sets the enabled state and title
 * of menu and tool bar items, and forwarding to objects that are not widgets.
 */
#include "KitTestSupport.h"

#include "Platform/Kit/Responder.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

using namespace tq;

namespace {

// Each responder notes the commands it performed.
struct Log {
    // Each entry names the performer and the selector, so the log tells apart two responders that
    // list the same command, such as play: on the controller and on the delegate.
    QStringList performed;
};

// A widget that is also a responder. It answers only for a search that starts at itself or at a
// widget inside it.
class PanelView : public QWidget, public CommandResponder {
public:
    explicit PanelView(Log &log) : myLog(log) {}
    const CommandTable &commandTable() const override
    {
        // Built on the first call and shared by every instance. It holds member pointers, not
        // objects, so subclasses such as ForwardingView can inherit it unchanged.
        static const CommandTable table = CommandTable::of<PanelView>({{"copy:", &PanelView::copy}});
        return table;
    }
    void copy(QObject *) { myLog.performed << QStringLiteral("panel copy:"); }

private:
    Log &myLog;
};

// No widget leads here: the document joins the chain only through
// WindowController::nextResponder().
class Document : public CommandResponder {
public:
    explicit Document(Log &log) : myLog(log) {}
    const CommandTable &commandTable() const override
    {
        static const CommandTable table = CommandTable::of<Document>({{"saveDocument:", &Document::save}});
        return table;
    }
    void save(QObject *) { myLog.performed << QStringLiteral("document saveDocument:"); }

private:
    Log &myLog;
};

class WindowController : public CommandResponder {
public:
    WindowController(Log &log, Document &document) : myLog(log), myDocument(document) {}
    const CommandTable &commandTable() const override
    {
        static const CommandTable table = CommandTable::of<WindowController>({
            {"play:", &WindowController::play}, {"zoomIn:", &WindowController::zoomIn}, {"slower:", &WindowController::slower}});
        return table;
    }
    // The return value decides whether the item is enabled. The item is passed by reference, so a
    // new title travels back to the caller through it.
    bool validateCommand(CommandItem &item) override
    {
        if (item.selector == QLatin1String("slower:")) {
            // Shows the speed the command would lead to, not the current one: a divisor of 1 gives
            // "Slower (1/2x)", a divisor of 2 gives "Slower (1/4x)".
            item.title = QStringLiteral("Slower (1/%1x)").arg(2 * speedDivisor);
            return true;
        }
        if (item.selector == QLatin1String("play:"))
            return playable;
        if (item.selector == QLatin1String("zoomIn:"))
            return zoomable;
        return true;
    }
    // Puts the document directly behind the controller, which is how saveDocument: sent from the
    // field gets past a controller that does not list it.
    CommandResponder *nextResponder() const override { return &myDocument; }
    void play(QObject *) { myLog.performed << QStringLiteral("controller play:"); }
    void zoomIn(QObject *) { myLog.performed << QStringLiteral("controller zoomIn:"); }
    // Leaves no log entry; its effect is read from speedDivisor and from the title at the next
    // validation.
    void slower(QObject *) { ++speedDivisor; }
    bool playable = true, zoomable = true;
    int speedDivisor = 1;

private:
    Log &myLog;
    Document &myDocument;
};

// Last in the chain. It lists play: as well as the controller does, so a test can tell that the
// nearer responder wins.
class AppDelegate : public CommandResponder {
public:
    explicit AppDelegate(Log &log) : myLog(log) {}
    const CommandTable &commandTable() const override
    {
        static const CommandTable table = CommandTable::of<AppDelegate>({{"about:", &AppDelegate::about}, {"play:", &AppDelegate::play}});
        return table;
    }
    void about(QObject *) { myLog.performed << QStringLiteral("delegate about:"); }
    void play(QObject *) { myLog.performed << QStringLiteral("delegate play:"); }

private:
    Log &myLog;
};

// A window: a panel holding a field, a controller, its document, the delegate.
struct Window {
    // Declared first because the members below keep references to it: it is constructed before
    // them and destroyed after them.
    Log log;
    Document document{log};
    WindowController controller{log, document};
    AppDelegate delegate{log};
    // Declared after the responders, so the window and its widgets are destroyed while the
    // controller and the log still exist.
    QMainWindow window;
    // The three raw pointers are not deleted here: the layouts and setCentralWidget() in the
    // constructor hand the widgets over to the window.
    PanelView *panel = new PanelView(log);
    QLineEdit *field = new QLineEdit;
    QLineEdit *outside = new QLineEdit;

    Window()
    {
        auto *central = new QWidget;
        auto *layout = new QVBoxLayout(central);
        (new QVBoxLayout(panel))->addWidget(field);
        layout->addWidget(panel);
        // A sibling of the panel, not a child, so a search from this field reaches the controller
        // without meeting the panel.
        layout->addWidget(outside);
        window.setCentralWidget(central);
        setWindowResponder(&window, &controller);
        setApplicationResponder(&delegate);
    }
    // Runs before the members are destroyed, so the application lets go of the delegate while it
    // is still alive.
    ~Window() { setApplicationResponder(nullptr); }
    void showActive()
    {
        // Qt's own notion of the active window is what shortcuts and focus go by; other test
        // programs on the same X display may hold the display's input focus.
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == &window; }));
    }
};

} // namespace

TEST(ResponderChain, FirstResponderThatAnswersPerformsTheCommand)
{
    Window w;
    struct Case {
        const char *selector;
        QWidget *start;
        bool performed;
        const char *by;
    };
    // A null last column means that nothing may be logged; the third column is the result expected
    // from sendCommand().
    const std::vector<Case> cases = {
        {"copy:", w.field, true, "panel copy:"},
        {"copy:", w.outside, false, nullptr},   // the panel is not among its parents
        {"zoomIn:", w.outside, true, "controller zoomIn:"},
        {"saveDocument:", w.field, true, "document saveDocument:"},
        {"about:", w.field, true, "delegate about:"},
        {"play:", w.field, true, "controller play:"},   // the controller comes before the delegate
        {"noSuchCommand:", w.field, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        w.log.performed.clear();
        EXPECT_EQ(sendCommand(QString::fromLatin1(c.selector), nullptr, c.start), c.performed);
        EXPECT_EQ(w.log.performed, c.by ? QStringList{QString::fromLatin1(c.by)} : QStringList());
    }
    // From the focused widget when no start is given.
    w.showActive();
    w.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.field; }));
    w.log.performed.clear();
    EXPECT_TRUE(sendCommand(QStringLiteral("copy:")));
    EXPECT_EQ(w.log.performed, QStringList{"panel copy:"});
    // Panel, controller, document and delegate make four; the focused QLineEdit is no responder
    // and is not counted.
    EXPECT_EQ(responderChain().size(), 4);
}

TEST(ResponderChain, MenusAreValidatedAndRetitledBeforeTheyShow)
{
    Window w;
    w.showActive();
    // copy: is found only from inside the panel, so the focus has to be there for the Copy item to
    // come out enabled.
    w.field->setFocus();
    QMenu menu;
    QAction *copy = menu.addAction(QStringLiteral("Copy"));
    QAction *nothing = menu.addAction(QStringLiteral("Nothing"));
    QAction *slower = menu.addAction(QStringLiteral("Slower"));
    QAction *play = menu.addAction(QStringLiteral("Play"));
    QAction *plain = menu.addAction(QStringLiteral("Plain"));   // no command: left alone
    setCommand(copy, QStringLiteral("copy:"));
    setCommand(nothing, QStringLiteral("noSuchCommand:"));
    setCommand(slower, QStringLiteral("slower:"));
    setCommand(play, QStringLiteral("play:"));
    validateBeforeShowing(&menu);
    // Changed after validateBeforeShowing() and before the popup, so a disabled Play item proves
    // that validation ran when the menu was shown.
    w.controller.playable = false;
    menu.popup(w.window.geometry().center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(nothing->isEnabled());
    EXPECT_FALSE(play->isEnabled());
    EXPECT_TRUE(plain->isEnabled());
    EXPECT_EQ(slower->text(), QStringLiteral("Slower (1/2x)"));
    menu.hide();

    // Raises the divisor from 1 to 2, so the next popup must compute 2 * 2 and replace the earlier
    // title rather than add to it.
    slower->trigger();
    EXPECT_EQ(w.controller.speedDivisor, 2);
    menu.popup(w.window.geometry().center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    EXPECT_EQ(slower->text(), QStringLiteral("Slower (1/4x)"));
    menu.hide();
}

TEST(ResponderChain, AShortcutFiresOnlyWhenItsCommandIsValid)
{
    Window w;
    QMenu *playback = w.window.menuBar()->addMenu(QStringLiteral("Playback"));
    QAction *play = playback->addMenu(QStringLiteral("Transport"))->addAction(QStringLiteral("Play"));
    play->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    setCommand(play, QStringLiteral("play:"));
    // Only the menu bar is passed, although Play sits two menus down; the checks below rely on the
    // nested Transport menu being covered too.
    validateBeforeShowing(w.window.menuBar());
    w.showActive();
    w.field->setFocus();

    w.controller.playable = false;
    QTest::keyClick(w.field, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(w.log.performed.isEmpty());
    w.controller.playable = true;   // the item was never shown since: the shortcut asks anew
    QTest::keyClick(w.field, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(w.log.performed, QStringList{"controller play:"});

    // The submenu is validated when it shows, and left live when it closes.
    w.controller.playable = false;
    // The Transport submenu's own action is the only one in Playback, so the first action leads to
    // it.
    QMenu *transport = playback->actions().first()->menu();
    transport->popup(w.window.geometry().center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(transport));
    EXPECT_FALSE(play->isEnabled());
    transport->hide();
    // The controller still refuses play: at this point. The action is enabled again all the same
    // because Qt does not fire the shortcut of a disabled action, which would leave no chance to
    // ask the controller later.
    EXPECT_TRUE(play->isEnabled());
}

TEST(ResponderChain, WatchedToolBarsFollowTheChain)
{
    Window w;
    QToolBar *bar = w.window.addToolBar(QStringLiteral("Main"));
    QAction *zoom = bar->addAction(QStringLiteral("Zoom In"));
    QAction *about = bar->addAction(QStringLiteral("About"));
    setCommand(zoom, QStringLiteral("zoomIn:"));
    setCommand(about, QStringLiteral("about:"));
    w.controller.zoomable = false;
    watchToolBar(bar);
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    EXPECT_FALSE(zoom->isEnabled());
    w.controller.zoomable = true;
    // about: changes nothing about zooming, so Zoom In can only become enabled through the
    // revalidation that follows a performed command.
    about->trigger();   // every command performed revalidates
    EXPECT_TRUE(zoom->isEnabled());
    EXPECT_EQ(w.log.performed, QStringList{"delegate about:"});
}

TEST(ResponderChain, AMenuItemOfAnInactiveWindowReachesThatWindowsChain)
{
    Window w;
    QMenu *playback = w.window.menuBar()->addMenu(QStringLiteral("Playback"));
    QAction *play = playback->addAction(QStringLiteral("Play"));
    setCommand(play, QStringLiteral("play:"));
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    // Another window is active (another program's, or a panel): the item still plays this one.
    QWidget other;
    other.show();
    other.activateWindow();
    // This window has no responder of its own. A chain starting from it could at best reach the
    // delegate and log "delegate play:", so the entry expected below shows that the item's own
    // window was used.
    QApplication::setActiveWindow(&other);
    ASSERT_NE(QApplication::activeWindow(), &w.window);
    EXPECT_TRUE(validateAction(play));
    play->trigger();
    EXPECT_EQ(w.log.performed, QStringList{"controller play:"});
}

namespace {

// An item that is no widget: it answers what its view forwards to it.
class Item : public CommandResponder {
public:
    Item(Log &log, QString name) : myLog(log), myName(std::move(name)) {}
    const CommandTable &commandTable() const override
    {
        // The third element is a validator for this one command, used in place of a general
        // validateCommand() override.
        static const CommandTable table = CommandTable::of<Item>({{"delete:", &Item::remove, &Item::validateRemove}});
        return table;
    }
    void remove(QObject *) { myLog.performed << myName + QStringLiteral(" delete:"); }
    bool validateRemove(CommandItem &item)
    {
        // The title is set even when the answer is no, so a disabled item still names what it
        // would delete.
        item.title = QStringLiteral("Delete %1").arg(myName);
        return removable;
    }
    bool removable = true;
    CommandResponder *forwardTo = nullptr;
    // Ignores the selector: whatever this item does not list goes to forwardTo, and null ends the
    // forwarding.
    CommandResponder *forwardingTargetForCommand(const QString &) const override { return forwardTo; }

private:
    Log &myLog;
    QString myName;
};

// A view that lists copy: itself and forwards the rest to its last selected item.
class ForwardingView : public PanelView {
public:
    using PanelView::PanelView;
    CommandResponder *target = nullptr;
    CommandResponder *forwardingTargetForCommand(const QString &) const override { return target; }
};

} // namespace

TEST(ResponderChain, CommandsAViewDoesNotListGoToTheObjectItForwardsTo)
{
    Window w;
    auto *view = new ForwardingView(w.log);
    w.panel->layout()->addWidget(view);
    Item clip(w.log, QStringLiteral("clip")), track(w.log, QStringLiteral("track"));
    struct Case {
        const char *name;
        CommandResponder *target;
        bool removable;
        const char *selector;
        bool enabled;
        QString title;
        QStringList performed;
    };
    // An empty title means that no validator touched the item. The performed column is compared
    // only for enabled cases.
    const Case cases[] = {
        {"forwarded", &clip, true, "delete:", true, "Delete clip", {"clip delete:"}},
        {"the target's validation holds", &clip, false, "delete:", false, "Delete clip", {}},
        {"the view's own table comes first", &clip, true, "copy:", true, "", {"panel copy:"}},
        {"what the target lacks goes on along the chain", &clip, true, "play:", true, "", {"controller play:"}},
        {"nobody answers", &clip, true, "noSuchCommand:", false, "", {}},
        {"no target", nullptr, true, "delete:", false, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view->target = c.target;
        clip.removable = c.removable;
        w.log.performed.clear();
        CommandItem item{QString::fromLatin1(c.selector), QString()};
        // Validation starts at the view, as the sending below does, so both must settle on the
        // same responder.
        EXPECT_EQ(validateCommand(item, view), c.enabled);
        EXPECT_EQ(item.title, c.title);
        if (c.enabled) {
            EXPECT_TRUE(sendCommand(item.selector, nullptr, view));
            EXPECT_EQ(w.log.performed, c.performed);
        }
    }
    view->target = nullptr;
    EXPECT_FALSE(sendCommand(QStringLiteral("delete:"), nullptr, view)) << "without a target nobody deletes";

    // A target may forward in turn (a header column to its view, the view to its item); a
    // cycle of forwarding ends without an answer.
    ForwardingView header(w.log);
    // The header is in no layout or window, so delete: can reach the track only by two hops:
    // header to view, then view to track.
    header.target = view;
    view->target = &track;
    w.log.performed.clear();
    EXPECT_TRUE(sendCommand(QStringLiteral("delete:"), nullptr, &header));
    EXPECT_EQ(w.log.performed, QStringList{"track delete:"});
    Item a(w.log, QStringLiteral("a")), b(w.log, QStringLiteral("b"));
    a.forwardTo = &b;
    b.forwardTo = &a;
    // No responder here lists cut:, so the search goes from the view to a, to b and back to a. It
    // has to notice the repeat, or this call would never return.
    view->target = &a;
    EXPECT_FALSE(sendCommand(QStringLiteral("cut:"), nullptr, view));
}
