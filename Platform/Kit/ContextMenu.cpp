/*
 * Wraps a QMenu whose items carry a selector as a dynamic property and may have a target in a hash
 * beside it. Opening runs in a fixed order: update settles each command item's enabled state,
 * title and check mark, the QMenu then runs its own nested loop, and perform dispatches the choice
 * once that loop has ended. Submenus are child objects, so updating, performing and cancelling
 * recurse through the direct children.
 */
#include "Platform/Kit/ContextMenu.h"

#include "Platform/Base/RunLoop.h"
#include "Platform/Kit/Events.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/View.h"

#include <QAction>
#include <QMenu>

namespace tq {

namespace {
const char *const kItemCommandProperty = "tqContextCommand";

QPointer<ContextMenu> &currentMenu()
{
    static QPointer<ContextMenu> menu;
    return menu;
}
} // namespace

// The QMenu gets no parent widget, so the connection to destroyed is what frees it, by a deferred
// delete.
ContextMenu::ContextMenu(const QString &title, QObject *parent) : QObject(parent), myMenu(new QMenu(title))
{
    // Targets are asked again at every opening; the menu's own signal is not used to perform.
    connect(this, &QObject::destroyed, myMenu, &QObject::deleteLater);
}

ContextMenu::~ContextMenu() = default;

QAction *ContextMenu::addItem(const QString &title, const QString &selector, CommandResponder *target, const QVariant &representedObject)
{
    QAction *item = myMenu->addAction(title);
    item->setProperty(kItemCommandProperty, selector);
    item->setData(representedObject);
    // Only non-null targets are stored: a lookup that yields null later means the responder chain.
    // Targets are plain pointers and must outlive their use here.
    if (target)
        myTargets.insert(item, target);
    return item;
}

void ContextMenu::addSeparator() { myMenu->addSeparator(); }

ContextMenu *ContextMenu::addSubmenu(const QString &title)
{
    auto *submenu = new ContextMenu(title, this);
    submenu->setAutoenablesItems(false);
    myMenu->addMenu(submenu->menu());
    return submenu;
}

void ContextMenu::setItemState(QAction *item, bool on)
{
    if (!item)
        return;
    // Switching the mark off leaves the item checkable, so update keeps copying the validated
    // state to it.
    item->setCheckable(true);
    item->setChecked(on);
}

QString ContextMenu::commandOfItem(const QAction *item) { return item ? item->property(kItemCommandProperty).toString() : QString(); }

void ContextMenu::update(View *view)
{
    // Runs before the autoenabling test, so submenus follow their own setting even when this menu
    // leaves its items alone.
    for (ContextMenu *submenu : findChildren<ContextMenu *>(Qt::FindDirectChildrenOnly))
        submenu->update(view);
    if (!myAutoenables)
        return;
    for (QAction *item : myMenu->actions()) {
        const QString selector = commandOfItem(item);
        // Separators and submenu entries have no selector and keep their state.
        if (selector.isEmpty())
            continue;
        CommandItem command{selector, item->text(), item->isChecked(), item};
        bool enabled = false;
        if (CommandResponder *target = myTargets.value(item))
            enabled = target->commandTable().contains(selector) && target->validateCommand(command);
        else
            enabled = validateCommand(command, view);
        item->setEnabled(enabled);
        item->setText(command.title);
        if (item->isCheckable())
            item->setChecked(command.checked);
    }
}

bool ContextMenu::perform(QAction *item, View *view)
{
    // True means the item was found, even if it has no command; that stops the search through
    // sibling submenus.
    if (!myMenu->actions().contains(item)) {
        for (ContextMenu *submenu : findChildren<ContextMenu *>(Qt::FindDirectChildrenOnly))
            if (submenu->perform(item, view))
                return true;
        return false;
    }
    const QString selector = commandOfItem(item);
    if (selector.isEmpty())
        return true;
    if (CommandResponder *target = myTargets.value(item))
        target->commandTable().perform(target, selector, item);
    else
        sendCommand(selector, item, view);
    return true;
}

QAction *ContextMenu::popUpContextMenu(ContextMenu &menu, const MouseEvent &event, View &view)
{
    if (currentMenu())
        return nullptr; // one context menu at a time
    menu.update(&view);
    // The nested loop can run code that destroys the view or the item; guarded pointers then
    // become null.
    QPointer<View> from(&view);
    QPointer<QAction> chosen;
    currentMenu() = &menu;
    {
        // The menu tracks the mouse as a drag does: work for the default mode waits.
        RunLoopModeScope mode(RunLoopMode::EventTracking);
        chosen = menu.myMenu->exec(event.globalPosition.toPoint());
    }
    currentMenu() = nullptr;
    // Performed after the menu's loop: commands are refused while it tracks.
    if (chosen && chosen->isEnabled())
        menu.perform(chosen, from);
    // Null too if the command destroyed its own item.
    return chosen;
}

ContextMenu *ContextMenu::openMenu() { return currentMenu(); }

void ContextMenu::cancelTracking()
{
    // Closing ends the exec call in popUpContextMenu, which then has no chosen item.
    if (myMenu->isVisible())
        myMenu->close();
    for (ContextMenu *submenu : findChildren<ContextMenu *>(Qt::FindDirectChildrenOnly))
        submenu->cancelTracking();
}

QVariant representedObjectOfSender(const QObject *sender)
{
    const auto *item = qobject_cast<const QAction *>(sender);
    return item ? item->data() : QVariant();
}

} // namespace tq
