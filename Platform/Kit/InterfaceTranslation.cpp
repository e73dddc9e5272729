/*
 * Walks a widget tree and replaces its visible texts with their translations from a bundle. The
 * public functions pick the entry point for a window, a view, a menu or a menu bar; from there
 * contents and menu recurse, and every text passes through one helper that reads it, looks it up
 * and writes it back if it differs. Translator keeps no state but a reference to the bundle, so
 * the bundle must outlive the walk.
 */
#include "Platform/Kit/InterfaceTranslation.h"

#include "Platform/Base/Translate.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace tq {

namespace {

// What QAction shows as tool tip when it has none of its own: the text without mnemonics and
// ellipsis.
QString autoToolTip(QString text)
{
    // For example "&Save As..." becomes "Save As", and "Cut && Paste" becomes "Cut & Paste". The
    // result has to agree with Qt's own derivation, as action compares the two.
    text.remove(QStringLiteral("..."));
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            // A doubled ampersand stands for a literal one: it is emitted once and the index moves
            // past the second, which would otherwise be looked at again as a mnemonic mark.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&'))
                out += text.at(++i);
            continue;
        }
        out += text.at(i);
    }
    return out;
}

class Translator {
public:
    explicit Translator(const Bundle &bundle) : myBundle(bundle) {}

    QString tr(const QString &text) const { return tq_translateString(text, myBundle); }

    template <typename Get, typename Set>
    void text(Get get, Set set) const
    {
        // A text without a translation comes back equal and is not written, so the widget does no
        // needless update.
        const QString before = get();
        const QString after = tr(before);
        if (after != before)
            set(after);
    }

    void window(QWidget *w) const
    {
        text([w] { return w->windowTitle(); }, [w](const QString &t) { w->setWindowTitle(t); });
        text([w] { return w->windowIconText(); }, [w](const QString &t) { w->setWindowIconText(t); });
        // The window's own menus say what its buttons say.
        for (QMenuBar *bar : w->findChildren<QMenuBar *>(Qt::FindDirectChildrenOnly))
            for (QAction *a : bar->actions())
                if (a->menu())
                    menu(a->menu());
        contents(w);
    }

    // Whatever the widget is, then the view part: children, then tool tip.
    void contents(QWidget *w) const
    {
        if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                text([=] { return tabs->tabText(i); }, [=](const QString &t) { tabs->setTabText(i, t); });
                if (QWidget *page = tabs->widget(i))
                    contents(page);
            }
            // This returns before the general child walk: a tab widget's children include its own
            // tab bar and page stack, and the pages were already visited through widget(i), so
            // going on would translate them twice.
            toolTip(w);
            return;
        }
        if (auto *combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i) {
                text([=] { return combo->itemText(i); }, [=](const QString &t) { combo->setItemText(i, t); });
                text([=] { return combo->itemData(i, Qt::ToolTipRole).toString(); }, [=](const QString &t) { combo->setItemData(i, t, Qt::ToolTipRole); });
            }
            toolTip(w);   // its children are its own machinery
            return;
        }
        if (auto *bar = qobject_cast<QToolBar *>(w)) {
            for (QAction *a : bar->actions())
                action(a);
            toolTip(w);   // the buttons show the actions' texts
            return;
        }
        if (qobject_cast<QAbstractSpinBox *>(w)) {
            toolTip(w);
            return;
        }
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            // A tool button with a default action takes its text from that action; setting the
            // text here would leave the two out of step.
            auto *tool = qobject_cast<QToolButton *>(w);
            if (!tool || !tool->defaultAction())
                text([=] { return button->text(); }, [=](const QString &t) { button->setText(t); });
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            text([=] { return edit->placeholderText(); }, [=](const QString &t) { edit->setPlaceholderText(t); });
            text([=] { return edit->text(); }, [=](const QString &t) { edit->setText(t); });
        } else if (auto *label = qobject_cast<QLabel *>(w)) {
            text([=] { return label->text(); }, [=](const QString &t) { label->setText(t); });
        } else if (auto *box = qobject_cast<QGroupBox *>(w)) {
            text([=] { return box->title(); }, [=](const QString &t) { box->setTitle(t); });
        } else if (auto *table = qobject_cast<QTableWidget *>(w)) {
            for (int c = 0; c < table->columnCount(); ++c)
                if (QTableWidgetItem *item = table->horizontalHeaderItem(c))
                    text([=] { return item->text(); }, [=](const QString &t) { item->setText(t); });
        } else if (auto *tree = qobject_cast<QTreeWidget *>(w)) {
            if (QTreeWidgetItem *header = tree->headerItem())
                for (int c = 0; c < header->columnCount(); ++c)
                    text([=] { return header->text(c); }, [=](const QString &t) { header->setText(c, t); });
        }
        for (QObject *child : w->children()) {
            auto *cw = qobject_cast<QWidget *>(child);
            if (!cw || cw->isWindow() || qobject_cast<QMenuBar *>(cw))
                continue;
            contents(cw);
        }
        toolTip(w);
    }

    void toolTip(QWidget *w) const
    {
        text([w] { return w->toolTip(); }, [w](const QString &t) { w->setToolTip(t); });
    }

    void action(QAction *a) const
    {
        if (a->isSeparator())
            return;
        // The text goes first. A tool tip derived from it changes with it, so the comparison below
        // is made against the new text and writes nothing; a tool tip of its own differs and is
        // looked up separately.
        text([a] { return a->text(); }, [a](const QString &t) { a->setText(t); });
        // A tool tip Qt made from the text follows it; only one of its own is translated.
        if (a->toolTip() != autoToolTip(a->text()))
            text([a] { return a->toolTip(); }, [a](const QString &t) { a->setToolTip(t); });
    }

    void menu(QMenu *m) const
    {
        text([m] { return m->title(); }, [m](const QString &t) { m->setTitle(t); });
        for (QAction *a : m->actions()) {
            // An action that stands for its submenu shares its text with that menu's title, so the
            // recursion alone translates it; handling the action as well would look up the
            // translated text as a key.
            if (a->menu() && a->menu()->menuAction() == a) {
                menu(a->menu());   // its title is the action's text
                continue;
            }
            action(a);
        }
    }

private:
    const Bundle &myBundle;
};

} // namespace

void translateStrings(QWidget *widget, const Bundle &bundle)
{
    if (!widget)
        return;
    const Translator t(bundle);
    // Menus are tested before windows, because a popup menu is itself a window and would otherwise
    // be walked as a widget tree, past its actions.
    if (auto *m = qobject_cast<QMenu *>(widget))
        t.menu(m);
    else if (widget->isWindow())
        t.window(widget);
    else
        t.contents(widget);
}

void translateStrings(QMenu *menu, const Bundle &bundle)
{
    if (menu)
        Translator(bundle).menu(menu);
}

void translateStrings(QMenuBar *menuBar, const Bundle &bundle)
{
    if (!menuBar)
        return;
    const Translator t(bundle);
    for (QAction *a : menuBar->actions())
        if (a->menu())
            t.menu(a->menu());
}

} // namespace tq
