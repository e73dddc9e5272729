#include "Platform/Kit/Responder.h"

#include "Platform/Base/RunLoop.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <vector>

namespace tq {

bool commandsAreRefused();

namespace {

const char *const kCommandProperty = "tqCommand";

QHash<const QWidget *, CommandResponder *> &windowResponders()
{
    // Never destroyed: responders that are statics themselves leave it in their destructors,
    // which may run after the table's own would have at exit.
    static auto *table = new QHash<const QWidget *, CommandResponder *>;
    return *table;
}

CommandResponder *&applicationResponder()
{
    static CommandResponder *delegate = nullptr;
    return delegate;
}

std::vector<QPointer<QToolBar>> &watchedToolBars()
{
    static std::vector<QPointer<QToolBar>> bars;
    return bars;
}

// An item of a controlled window (in its menu bar, a menu of it or its tool bar) sends along
// that window's chain, from the widget that has the window's focus, even when another
// program's window is active meanwhile; any other item starts from the focus.
QWidget *commandStartFor(const QAction *action)
{
    auto *owner = qobject_cast<QWidget *>(action->parent());
    // A menu is a window of its own while it shows: its window is the one it belongs to.
    while (qobject_cast<QMenu *>(owner) && owner->parentWidget())
        owner = owner->parentWidget();
    QWidget *window = owner ? owner->window() : nullptr;
    if (!window || window == QApplication::activeWindow() || !windowResponders().contains(window))
        return nullptr;
    return window->focusWidget() ? window->focusWidget() : window;
}

// The item's title and checked state from its responder; its enabled state too when asked.
bool validate(QAction *action, QWidget *start, bool setEnabled)
{
    const QString selector = commandOf(action);
    if (selector.isEmpty())
        return action && action->isEnabled();
    if (!start)
        start = commandStartFor(action);
    CommandItem item{selector, action->text(), action->isChecked(), action};
    const bool enabled = validateCommand(item, start);
    if (item.title != action->text())
        action->setText(item.title);
    if (action->isCheckable() && item.checked != action->isChecked())
        action->setChecked(item.checked);
    if (setEnabled)
        action->setEnabled(enabled);
    return enabled;
}

void revalidateWatchedToolBars()
{
    auto &bars = watchedToolBars();
    std::erase_if(bars, [](const QPointer<QToolBar> &b) { return !b; });
    const auto snapshot = bars;
    for (const QPointer<QToolBar> &b : snapshot)
        if (b)
            validateToolBar(b);
}

// Whether some command item of the focus's window with this shortcut can run now.
bool shortcutHasRunnableCommand(QWidget *focus, const QKeySequence &keys)
{
    QWidget *window = focus ? focus->window() : nullptr;
    if (!window)
        return true;
    bool matched = false;
    for (QAction *action : window->findChildren<QAction *>()) {
        if (commandOf(action).isEmpty() || !action->shortcuts().contains(keys))
            continue;
        matched = true;
        if (validate(action, focus, false))
            return true;
    }
    return !matched;
}

// Validates an action's command when its shortcut is pressed, and swallows the shortcut when
// the command cannot run now. A shortcut whose commands cannot run in the focused widget is
// that widget's key instead (Ctrl+A in a list selects its rows, as without the item).
class ShortcutValidator : public QObject {
public:
    static ShortcutValidator *instance()
    {
        static ShortcutValidator *v = [] {
            auto *validator = new ShortcutValidator(qApp);
            qApp->installEventFilter(validator);
            return validator;
        }();
        return v;
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride && watched == QApplication::focusWidget() && !event->isAccepted()) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                if (!shortcutHasRunnableCommand(QApplication::focusWidget(), QKeySequence(key->keyCombination()))) {
                    event->accept();
                    return true;
                }
            return false;
        }
        // The action stays enabled, so that the next press is asked again.
        if (event->type() == QEvent::Shortcut)
            if (auto *action = qobject_cast<QAction *>(watched); action && !validate(action, nullptr, false))
                return true;
        if (event->type() == QEvent::Show)
            if (auto *bar = qobject_cast<QToolBar *>(watched))
                validateToolBar(bar);
        // What a click or a key changed without a command (a clip selected, the playhead
        // moved) may enable or disable a tool bar's items: asked again once the turn ends.
        if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::KeyRelease)
            revalidateToolBarsAfterThisTurn();
        return false;
    }

private:
    using QObject::QObject;
    void revalidateToolBarsAfterThisTurn()
    {
        if (myRevalidationIsPending || watchedToolBars().empty())
            return;
        myRevalidationIsPending = true;
        revalidateOnceTrackingEnds();
    }
    // A release ends a press's tracking loop only after it was handled, and no command can
    // run while one tracks.
    void revalidateOnceTrackingEnds()
    {
        QTimer::singleShot(commandsAreRefused() ? kTrackingRecheckMilliseconds : 0, this, [this] {
            if (commandsAreRefused()) {
                revalidateOnceTrackingEnds();
                return;
            }
            myRevalidationIsPending = false;
            revalidateWatchedToolBars();
        });
    }
    static constexpr int kTrackingRecheckMilliseconds = 10;
    bool myRevalidationIsPending = false;
};

// The text commands of the focused text field: Qt's text widgets are no responders of their
// own, so one stand-in answers for whichever heads the chain. Their shortcuts reach the field
// itself (Qt's text widgets take the standard keys first); this is the menu's way there.
class TextFieldResponder : public CommandResponder {
public:
    static TextFieldResponder *forWidget(QWidget *widget)
    {
        static TextFieldResponder responder;
        if (auto *box = qobject_cast<QAbstractSpinBox *>(widget))
            widget = box->findChild<QLineEdit *>();
        if (!qobject_cast<QLineEdit *>(widget) && !qobject_cast<QTextEdit *>(widget) && !qobject_cast<QPlainTextEdit *>(widget))
            return nullptr;
        responder.myField = widget;
        return &responder;
    }

    const CommandTable &commandTable() const override
    {
        static const CommandTable table = CommandTable::of<TextFieldResponder>({
            {"cut:", &TextFieldResponder::cut, &TextFieldResponder::validateCut},
            {"copy:", &TextFieldResponder::copy, &TextFieldResponder::validateCopy},
            {"paste:", &TextFieldResponder::paste, &TextFieldResponder::validatePaste},
            {"delete:", &TextFieldResponder::deleteSelection, &TextFieldResponder::validateCut},
            {"selectAll:", &TextFieldResponder::selectAll},
        });
        return table;
    }

private:
    QLineEdit *line() const { return qobject_cast<QLineEdit *>(myField.data()); }
    QTextEdit *rich() const { return qobject_cast<QTextEdit *>(myField.data()); }
    QPlainTextEdit *plain() const { return qobject_cast<QPlainTextEdit *>(myField.data()); }
    bool hasSelection() const
    {
        if (QLineEdit *l = line())
            return l->hasSelectedText() && l->echoMode() == QLineEdit::Normal;
        if (QTextEdit *t = rich())
            return t->textCursor().hasSelection();
        return plain() && plain()->textCursor().hasSelection();
    }
    bool isEditable() const
    {
        if (QLineEdit *l = line())
            return !l->isReadOnly();
        if (QTextEdit *t = rich())
            return !t->isReadOnly();
        return plain() && !plain()->isReadOnly();
    }
    bool validateCut(CommandItem &) { return hasSelection() && isEditable(); }
    bool validateCopy(CommandItem &) { return hasSelection(); }
    bool validatePaste(CommandItem &)
    {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        return isEditable() && clipboard && !clipboard->text().isEmpty();
    }
    void cut(QObject *)
    {
        if (QLineEdit *l = line())
            l->cut();
        else if (QTextEdit *t = rich())
            t->cut();
        else if (QPlainTextEdit *p = plain())
            p->cut();
    }
    void copy(QObject *)
    {
        if (QLineEdit *l = line())
            l->copy();
        else if (QTextEdit *t = rich())
            t->copy();
        else if (QPlainTextEdit *p = plain())
            p->copy();
    }
    void paste(QObject *)
    {
        if (QLineEdit *l = line())
            l->paste();
        else if (QTextEdit *t = rich())
            t->paste();
        else if (QPlainTextEdit *p = plain())
            p->paste();
    }
    void deleteSelection(QObject *)
    {
        if (QLineEdit *l = line())
            l->del();
        else if (QTextEdit *t = rich())
            t->textCursor().removeSelectedText();
        else if (QPlainTextEdit *p = plain())
            p->textCursor().removeSelectedText();
    }
    void selectAll(QObject *)
    {
        if (QLineEdit *l = line())
            l->selectAll();
        else if (QTextEdit *t = rich())
            t->selectAll();
        else if (QPlainTextEdit *p = plain())
            p->selectAll();
    }
    QPointer<QWidget> myField;
};

} // namespace

QStringList CommandTable::selectors() const
{
    QStringList list = myHandlers.keys();
    list.sort();
    return list;
}

bool CommandTable::perform(CommandResponder *self, const QString &selector, QObject *sender) const
{
    const auto it = myHandlers.constFind(selector);
    if (it == myHandlers.constEnd())
        return false;
    (*it)(self, sender);
    return true;
}

bool CommandTable::validate(CommandResponder *self, CommandItem &item) const
{
    const auto it = myValidators.constFind(item.selector);
    return it == myValidators.constEnd() || (*it)(self, item);
}

CommandResponder::~CommandResponder()
{
    auto &table = windowResponders();
    for (auto it = table.begin(); it != table.end();)
        it = it.value() == this ? table.erase(it) : std::next(it);
    if (applicationResponder() == this)
        applicationResponder() = nullptr;
}

void setWindowResponder(QWidget *window, CommandResponder *controller)
{
    if (!window)
        return;
    auto &table = windowResponders();
    if (!controller) {
        table.remove(window);
        return;
    }
    if (!table.contains(window))
        QObject::connect(window, &QObject::destroyed, qApp, [window] { windowResponders().remove(window); });
    table.insert(window, controller);
}

CommandResponder *windowResponder(const QWidget *window) { return windowResponders().value(window); }

void setApplicationResponder(CommandResponder *delegate) { applicationResponder() = delegate; }

QList<CommandResponder *> responderChain(QWidget *start)
{
    if (!start)
        start = QApplication::focusWidget();
    if (!start)
        start = QApplication::activeWindow();
    QList<CommandResponder *> chain;
    auto append = [&chain](CommandResponder *r) {
        if (r && !chain.contains(r))
            chain << r;
    };
    QWidget *window = nullptr;
    for (QWidget *w = start; w; w = w->parentWidget()) {
        append(dynamic_cast<CommandResponder *>(w));
        window = w;
        if (w->isWindow())
            break;
    }
    for (CommandResponder *r = windowResponder(window); r && !chain.contains(r); r = r->nextResponder())
        append(r);
    // The application delegate and what follows it (the document controller).
    for (CommandResponder *r = applicationResponder(); r && !chain.contains(r); r = r->nextResponder())
        append(r);
    return chain;
}

namespace {
// Forwarding targets that forward in turn, at most (a cycle ends there).
constexpr int kMaxForwardingSteps = 8;

CommandResponder *answererFor(CommandResponder *responder, const QString &selector)
{
    for (int step = 0; responder && step <= kMaxForwardingSteps; ++step) {
        if (responder->commandTable().contains(selector))
            return responder;
        responder = responder->forwardingTargetForCommand(selector);
    }
    return nullptr;
}
} // namespace

CommandResponder *targetForCommand(const QString &selector, QWidget *start)
{
    // A focused text field first, for what it can do now; the rest goes along the chain.
    QWidget *from = start ? start : QApplication::focusWidget();
    if (from && !dynamic_cast<CommandResponder *>(from))
        if (TextFieldResponder *field = TextFieldResponder::forWidget(from); field && field->commandTable().contains(selector)) {
            CommandItem item{selector, {}, false, nullptr};
            if (field->validateCommand(item))
                return field;
        }
    for (CommandResponder *r : responderChain(start))
        if (CommandResponder *answerer = answererFor(r, selector))
            return answerer;
    return nullptr;
}

// While a mouse drag is tracked the press's tool holds the objects it edits: no command may
// change or free them under it.
bool commandsAreRefused() { return RunLoop::main().currentMode() == RunLoopMode::EventTracking; }

bool sendCommand(const QString &selector, QObject *sender, QWidget *start)
{
    if (commandsAreRefused())
        return false;
    CommandResponder *target = targetForCommand(selector, start);
    if (!target)
        return false;
    target->commandTable().perform(target, selector, sender);
    revalidateWatchedToolBars();
    return true;
}

bool validateCommand(CommandItem &item, QWidget *start)
{
    if (commandsAreRefused())
        return false;
    CommandResponder *target = targetForCommand(item.selector, start);
    return target && target->validateCommand(item);
}

void setCommand(QAction *action, const QString &selector)
{
    if (!action)
        return;
    const bool first = !action->property(kCommandProperty).isValid();
    action->setProperty(kCommandProperty, selector);
    if (!first)
        return;
    QObject::connect(action, &QAction::triggered, action, [action] { sendCommand(commandOf(action), action, commandStartFor(action)); });
    action->installEventFilter(ShortcutValidator::instance());
}

QString commandOf(const QAction *action) { return action ? action->property(kCommandProperty).toString() : QString(); }

bool validateAction(QAction *action, QWidget *start) { return validate(action, start, true); }

void validateBeforeShowing(QMenuBar *menuBar)
{
    if (!menuBar)
        return;
    for (QAction *a : menuBar->actions())
        validateBeforeShowing(a->menu());
}

void validateBeforeShowing(QMenu *menu)
{
    if (!menu)
        return;
    for (QAction *a : menu->actions())
        if (a->menu() && a->menu() != menu)
            validateBeforeShowing(a->menu());
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction *a : menu->actions())
            if (!commandOf(a).isEmpty())
                validateAction(a);
    });
    // Closed again, the items stay live, so that a shortcut reaches its action and is
    // validated when it fires (Qt delivers no shortcut to a disabled action).
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        for (QAction *a : menu->actions()) {
            if (commandOf(a).isEmpty())
                continue;
            bool onToolBar = false;
            for (QObject *o : a->associatedObjects())
                onToolBar = onToolBar || qobject_cast<QToolBar *>(o);
            if (!onToolBar)
                a->setEnabled(true);
        }
    });
}

void watchToolBar(QToolBar *toolBar)
{
    if (!toolBar)
        return;
    static const bool focusWatched = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp, [] { revalidateWatchedToolBars(); });
        return true;
    }();
    (void)focusWatched;
    watchedToolBars().emplace_back(toolBar);
    toolBar->installEventFilter(ShortcutValidator::instance());
    validateToolBar(toolBar);
}

void validateToolBar(QToolBar *toolBar)
{
    if (!toolBar)
        return;
    for (QAction *a : toolBar->actions())
        if (!commandOf(a).isEmpty())
            validateAction(a, toolBar->window() == QApplication::activeWindow() ? nullptr : toolBar->window());
}

} // namespace tq
