#pragma once
// Commands and the responder chain. A command is a selector name ("play:", "zoomIn:") sent
// along the chain: the focused widget, its parent widgets, the window's controller, what
// that controller names as next (its document), and last the application delegate. The first
// responder whose command table lists the selector performs it.
//
// A class that answers commands lists them in one table, selector → member function:
//
//   const CommandTable &commandTable() const override
//   {
//       static const CommandTable table = CommandTable::of<MainWindowController>({
//           {"togglePlay:", &MainWindowController::togglePlay},
//           {"zoomIn:", &MainWindowController::zoomIn}});
//       return table;
//   }
//
// Menu items and toolbar items are QActions that carry a selector (setCommand). Before a menu
// shows, before an item's shortcut fires and whenever a watched tool bar shows or a command
// was performed, each item is validated through the chain: an item is enabled when some
// responder answers its command and that responder's validateCommand agrees, which may also
// retitle it.
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <utility>

class QAction;
class QMenu;
class QMenuBar;
class QObject;
class QToolBar;
class QWidget;

namespace tq {

class CommandResponder;

class CommandTable {
public:
    using Handler = std::function<void(CommandResponder *self, QObject *sender)>;

    template <typename T>
    static CommandTable of(std::initializer_list<std::pair<const char *, void (T::*)(QObject *)>> entries)
    {
        CommandTable table;
        for (const auto &[selector, member] : entries) {
            const auto m = member;
            table.myHandlers.insert(QString::fromLatin1(selector), [m](CommandResponder *self, QObject *sender) { (dynamic_cast<T *>(self)->*m)(sender); });
        }
        return table;
    }

    bool contains(const QString &selector) const { return myHandlers.contains(selector); }
    QStringList selectors() const;
    // False when the table has no such command.
    bool perform(CommandResponder *self, const QString &selector, QObject *sender) const;

private:
    QHash<QString, Handler> myHandlers;
};

// What an item shows; validation may change the title (and the checked state of a toggle).
struct CommandItem {
    QString selector;
    QString title;
    bool checked = false;
    QAction *action = nullptr;   // null when a command is validated without an item
};

class CommandResponder {
public:
    virtual ~CommandResponder();
    virtual const CommandTable &commandTable() const = 0;
    // Asked only for the commands of the table.
    virtual bool validateCommand(CommandItem &) { return true; }
    // The next responder after this one when it is not a widget (controller → document).
    virtual CommandResponder *nextResponder() const { return nullptr; }
};

// The window's controller: the chain's next step after the window's own widgets. It lasts
// until the window ends or another is set (null: none).
void setWindowResponder(QWidget *window, CommandResponder *controller);
CommandResponder *windowResponder(const QWidget *window);
// The application delegate, the end of every chain.
void setApplicationResponder(CommandResponder *delegate);

// From `start`, else the focused widget, else the active window.
QList<CommandResponder *> responderChain(QWidget *start = nullptr);
CommandResponder *targetForCommand(const QString &selector, QWidget *start = nullptr);
// Whether a responder performed it.
bool sendCommand(const QString &selector, QObject *sender = nullptr, QWidget *start = nullptr);
// Enabled when a responder answers the command and agrees; the item's title and checked state
// come back as that responder left them.
bool validateCommand(CommandItem &item, QWidget *start = nullptr);

// Items --------------------------------------------------------------------------------------
// The action sends the command when triggered and is validated before its shortcut fires.
void setCommand(QAction *action, const QString &selector);
QString commandOf(const QAction *action);
// Validates one action now (enabled, title, checked); answers whether it is enabled.
bool validateAction(QAction *action, QWidget *start = nullptr);
// Validates the menu's command items each time it is about to show; its submenus too.
void validateBeforeShowing(QMenu *menu);
void validateBeforeShowing(QMenuBar *menuBar);
// Validates the tool bar's command items when it shows, when the focus moves and after every
// command, for as long as the tool bar lives.
void watchToolBar(QToolBar *toolBar);
void validateToolBar(QToolBar *toolBar);

} // namespace tq
