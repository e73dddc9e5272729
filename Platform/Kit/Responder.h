#pragma once
// Commands and the responder chain. A command is a selector name ("play:", "zoomIn:") sent
// along the chain: the focused widget, its parent widgets, the window's controller, its panes,
// what that controller names as next (its document), and last the application delegate and
// its next responder (the document controller). The first
// responder whose command table lists the selector performs it.
//
// A class that answers commands lists them in one table, selector → member function, with the
// member that validates the command where it is not always possible:
//
//   const CommandTable &commandTable() const override
//   {
//       static const CommandTable table = CommandTable::of<MainWindowController>({
//           {"togglePlay:", &MainWindowController::togglePlay},
//           {"unzoom:", &MainWindowController::unzoom, &MainWindowController::validateUnzoom}});
//       return table;
//   }
//
// A focused text field (a line edit, a text edit, a spin box) answers first the text commands
// it can carry out now, "cut:", "copy:", "paste:", "delete:" and "selectAll:" (by its
// selection, its editability and the clipboard); what it cannot goes along the chain.
//
// A window's panes (canvas, timeline, graph) sit in the chain between the window's controller
// and its document (PaneResponder, WindowController::addPane), so that no command is forwarded
// by hand.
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
class WindowController;

// What an item shows; validation may change the title (and the checked state of a toggle).
struct CommandItem {
    QString selector;
    QString title;
    bool checked = false;
    QAction *action = nullptr;   // null when a command is validated without an item
};

class CommandTable {
public:
    using Handler = std::function<void(CommandResponder *self, QObject *sender)>;
    using Validator = std::function<bool(CommandResponder *self, CommandItem &item)>;

    // One row: the selector, the member that performs it and, where the command is not always
    // possible, the member that validates (and may retitle) its item.
    template <typename T>
    struct Row {
        const char *selector;
        void (T::*perform)(QObject *);
        bool (T::*validate)(CommandItem &) = nullptr;
    };

    template <typename T>
    static CommandTable of(std::initializer_list<Row<T>> rows)
    {
        CommandTable table;
        for (const Row<T> &row : rows) {
            const QString selector = QString::fromLatin1(row.selector);
            const auto perform = row.perform;
            table.myHandlers.insert(selector, [perform](CommandResponder *self, QObject *sender) { (dynamic_cast<T *>(self)->*perform)(sender); });
            if (const auto validate = row.validate)
                table.myValidators.insert(selector, [validate](CommandResponder *self, CommandItem &item) { return (dynamic_cast<T *>(self)->*validate)(item); });
        }
        return table;
    }

    bool contains(const QString &selector) const { return myHandlers.contains(selector); }
    QStringList selectors() const;
    // False when the table has no such command.
    bool perform(CommandResponder *self, const QString &selector, QObject *sender) const;
    // The row's validator; true for a row without one and for a command the table lacks.
    bool validate(CommandResponder *self, CommandItem &item) const;

private:
    QHash<QString, Handler> myHandlers;
    QHash<QString, Validator> myValidators;
};


class CommandResponder {
public:
    virtual ~CommandResponder();
    virtual const CommandTable &commandTable() const = 0;
    // Asked only for the commands of the table; by default the table row's validator.
    virtual bool validateCommand(CommandItem &item) { return commandTable().validate(this, item); }
    // The next responder after this one when it is not a widget (controller → document).
    virtual CommandResponder *nextResponder() const { return nullptr; }
    // The object that answers, in this responder's place, the commands its table does not list
    // (a view forwarding to its last selected item); asked per command, null for none. Both
    // validating and performing go there; a command the target does not answer either goes on
    // along the chain. A target may forward in turn.
    virtual CommandResponder *forwardingTargetForCommand(const QString &) const { return nullptr; }
};

// A pane of a window (its canvas, its timeline): a responder between the window's controller
// and the document, in the order the window added its panes.
class PaneResponder : public CommandResponder {
public:
    ~PaneResponder() override;
    CommandResponder *nextResponder() const override;
    WindowController *windowController() const { return myWindowController; }

private:
    friend class WindowController;
    WindowController *myWindowController = nullptr;
};

// The window's controller: the chain's next step after the window's own widgets. It lasts
// until the window ends or another is set (null: none).
void setWindowResponder(QWidget *window, CommandResponder *controller);
CommandResponder *windowResponder(const QWidget *window);
// The application delegate, the end of every chain with what it names as its next responder
// (the document controller).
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
// Validates the tool bar's command items when it shows, when the focus moves, after every
// command and after each mouse click or key (once their turn ends), for as long as the tool
// bar lives.
void watchToolBar(QToolBar *toolBar);
void validateToolBar(QToolBar *toolBar);

} // namespace tq
