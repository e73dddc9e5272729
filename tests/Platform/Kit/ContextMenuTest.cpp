// Context menus for an event in a view: targets, represented objects, check marks, submenus.
#include "Platform/Kit/ContextMenu.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/View.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tq {
namespace {

// Colours anything but "locked"; remembers what it coloured.
class PaletteView : public View, public CommandResponder {
public:
    using View::View;
    QStringList coloured;
    const CommandTable &commandTable() const override
    {
        // Maps the command name to the method that runs it and the one that validates it. The
        // table is static, so it is built once and the returned reference stays valid.
        static const CommandTable table = CommandTable::of<PaletteView>({{"setColor:", &PaletteView::setColor, &PaletteView::validateSetColor}});
        return table;
    }
    void setColor(QObject *sender) { coloured << representedObjectOfSender(sender).toString(); }
    // The answer becomes the item's enabled state, so one command can be enabled for "red" and
    // disabled for "locked" in the same menu.
    bool validateSetColor(CommandItem &item) { return representedObjectOfSender(item.action) != QVariant(QStringLiteral("locked")); }
};

// A target outside the chain whose item shows its state as a check mark.
class Switch : public CommandResponder {
public:
    bool on = true;
    int toggles = 0;
    const CommandTable &commandTable() const override
    {
        static const CommandTable table = CommandTable::of<Switch>({{"toggle:", &Switch::toggle, &Switch::validateToggle}});
        return table;
    }
    // Counts the calls and leaves on as it is, so the check mark does not change between two
    // openings.
    void toggle(QObject *) { ++toggles; }
    bool validateToggle(CommandItem &item)
    {
        // Validation does two jobs here: it sets the check mark through the item, while the return
        // value says whether the item is enabled.
        item.checked = on;
        return true;
    }
};

// Items with a null target look for their command along the responder chain, which reaches the
// view; the Power item names its target, which is not in that chain.
struct MenuFixture {
    PaletteView view{Rect(0, 0, 200, 200)};
    Switch power;
    ContextMenu menu;
    QAction *red, *locked, *toggle, *fixedOff, *subBlue, *nobodys;
    ContextMenu *more;

    MenuFixture()
    {
        red = menu.addItem("Red", "setColor:", nullptr, QStringLiteral("red"));
        locked = menu.addItem("Locked", "setColor:", nullptr, QStringLiteral("locked"));
        toggle = menu.addItem("Power", "toggle:", &power);
        // Starts unchecked, so a check mark seen while the menu is open must come from
        // validateToggle().
        ContextMenu::setItemState(toggle, false);
        menu.addSeparator();
        more = menu.addSubmenu("More");
        fixedOff = more->addItem("Off", "setColor:", nullptr, QStringLiteral("grey"));
        // Turned off by hand although the view would accept "grey", to show that a submenu's items
        // keep the state they were given.
        fixedOff->setEnabled(false);
        subBlue = more->addItem("Blue", "setColor:", nullptr, QStringLiteral("blue"));
        nobodys = more->addItem("Nobody's", "noSuchCommand:");
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    MouseEvent rightClick() const
    {
        MouseEvent e;
        e.type = MouseEvent::Type::Down;
        e.button = Qt::RightButton;
        // The same point is given in window and in screen coordinates; the view is its own window,
        // so its local (20, 20) serves for both.
        e.windowPosition = QPointF(20, 20);
        e.globalPosition = view.mapToGlobal(QPointF(20, 20));
        return e;
    }
    // Opens the menu, lets `whileOpen` act on it, answers the chosen item.
    QAction *popUp(const std::function<void(QMenu &)> &whileOpen)
    {
        // popUpContextMenu() returns only after the menu has closed, so the work is queued first
        // and runs while the menu is open. The locals captured by reference are still alive then.
        QTimer::singleShot(0, &view, [&] {
            ContextMenu *open = ContextMenu::openMenu();
            ASSERT_TRUE(open);
            // Items are clicked by their geometry, which needs the menu to be on screen.
            ASSERT_TRUE(QTest::qWaitFor([&] { return open->menu()->isVisible(); }));
            whileOpen(*open->menu());
        });
        return ContextMenu::popUpContextMenu(menu, rightClick(), view);
    }
};

// Clicks the middle of the item's rectangle. The item must belong to this very menu, so a
// submenu's item needs the submenu passed in.
void choose(QMenu &menu, QAction *item) { QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(item).center()); }

TEST(ContextMenu, ItemsAreValidatedByTheirTargetsAndCarryTheirObjects)
{
    MenuFixture f;
    std::map<QString, bool> enabled;
    bool checked = false;
    QAction *chosen = f.popUp([&](QMenu &menu) {
        // The states are read while the menu is open, after the targets have validated their
        // items.
        for (QAction *a : {f.red, f.locked, f.toggle, f.fixedOff, f.subBlue, f.nobodys})
            enabled[a->text()] = a->isEnabled();
        checked = f.toggle->isChecked();
        choose(menu, f.red);
    });
    const std::map<QString, bool> expected = {
        {"Red", true}, {"Locked", false}, {"Power", true},
        // The submenu enables its items itself: its maker's choice stands, even for a command
        // nobody answers.
        {"Off", false}, {"Blue", true}, {"Nobody's", true},
    };
    EXPECT_EQ(enabled, expected);
    EXPECT_TRUE(checked) << "the target's validation sets the check mark";
    EXPECT_EQ(chosen, f.red);
    EXPECT_EQ(f.view.coloured, QStringList{"red"});
    EXPECT_FALSE(ContextMenu::openMenu());

    // An item with a target goes there, not along the chain.
    EXPECT_EQ(f.popUp([&](QMenu &menu) { choose(menu, f.toggle); }), f.toggle);
    EXPECT_EQ(f.power.toggles, 1);

    // A submenu's item.
    chosen = f.popUp([&](QMenu &menu) {
        // Clicking the submenu's own entry opens it, and its items can be clicked once it is
        // visible.
        choose(menu, f.more->menu()->menuAction());
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.more->menu()->isVisible(); }));
        choose(*f.more->menu(), f.subBlue);
    });
    EXPECT_EQ(chosen, f.subBlue);
    // The fixture is the same throughout, so "red" is left from the first opening, and the Power
    // item in between added no colour.
    EXPECT_EQ(f.view.coloured, (QStringList{"red", "blue"}));
}

TEST(ContextMenu, CancellingTheOpenMenuChoosesNothing)
{
    MenuFixture f;
    QAction *chosen = f.popUp([&](QMenu &) { ContextMenu::openMenu()->cancelTracking(); });
    // Cancelling ends the tracking with a null answer, and no command is sent to the view or the
    // switch.
    EXPECT_EQ(chosen, nullptr);
    EXPECT_TRUE(f.view.coloured.isEmpty());
    EXPECT_EQ(f.power.toggles, 0);
    EXPECT_FALSE(ContextMenu::openMenu());
}

} // namespace
} // namespace tq
