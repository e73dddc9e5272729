#pragma once
// Context menus for an event in a view. Each item names a command (a selector) and may name
// the responder it goes to (its target; else the chain from the view) and carry a represented
// object, which the command reads from its sender (representedObjectOfSender). Items may show
// a check mark. A menu validates its command items through their targets before it opens,
// unless it enables items itself (setAutoenablesItems(false), as submenus whose items were
// enabled by their maker do); then each item stays as its maker left it.
//
// popUpContextMenu opens the menu at the event's place and returns once an item was chosen
// (its command performed, with the item as sender) or the menu was closed; cancelTracking
// closes the open menu from code (a timer, a test).
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QAction;
class QMenu;

namespace tq {

class CommandResponder;
class View;
struct MouseEvent;

class ContextMenu : public QObject {
    Q_OBJECT
public:
    explicit ContextMenu(const QString &title = {}, QObject *parent = nullptr);
    ~ContextMenu() override;

    QMenu *menu() const { return myMenu; }
    // An item sending `selector` to `target` (null: along the chain from the view).
    QAction *addItem(const QString &title, const QString &selector, CommandResponder *target = nullptr,
                     const QVariant &representedObject = {});
    void addSeparator();
    // A submenu, owned by this menu; it enables its items itself unless told otherwise.
    ContextMenu *addSubmenu(const QString &title);
    void setAutoenablesItems(bool on) { myAutoenables = on; }
    bool autoenablesItems() const { return myAutoenables; }
    // A check mark (on) or none.
    static void setItemState(QAction *item, bool on);
    static QString commandOfItem(const QAction *item);

    // Validates the items (autoenabling menus only, submenus by their own rule) as they would be
    // before opening from `view`.
    void update(View *view);

    // Opens at the event's place; answers the item chosen, null when none was.
    static QAction *popUpContextMenu(ContextMenu &menu, const MouseEvent &event, View &view);
    // The menu popUpContextMenu has open, null when none.
    static ContextMenu *openMenu();
    void cancelTracking();

private:
    bool perform(QAction *item, View *view);
    QMenu *myMenu;
    bool myAutoenables = true;
    QHash<QAction *, CommandResponder *> myTargets;
};

// The represented object of the item that sent a command (QAction::data), invalid otherwise.
QVariant representedObjectOfSender(const QObject *sender);

} // namespace tq
