// Document windows driven through their own menu bars, as a user opens a menu and clicks an
// item: each window's items act on that window, whichever window was active before, and each
// edit made by hand shows its name in the Undo item.
#include "AppTestSupport.h"

#include "Classes/canvas/TQCanvas.h"
#include "Classes/effectgraph/TQNodeItemView.h"
#include "Classes/effectgraph/TQNodeTreeView.h"
#include "Classes/timeline/TQTimelineClipLayer.h"
#include "Classes/timeline/TQTimelineController.h"
#include "Classes/timeline/TQTimelineTrackLayer.h"
#include "Classes/timeline/TQTimelineView.h"
#include "Platform/Kit/Pasteboard.h"
#include "Platform/Kit/PixelCheck.h"
#include "Platform/Kit/Responder.h"
#include "Platform/Kit/Reveal.h"
#include "support/FakeDesktopOpener.h"

#include "Classes/canvas/TQCanvasTool.h"

#include <QClipboard>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

using namespace tq;
using namespace tq::test;

namespace {

struct DocumentWindow {
    TQMainWindowController *controller = nullptr;

    QMainWindow *window() const { return controller->window(); }
    TQScene *scene() const { return controller->scene(); }
    UndoManager *undo() const { return controller->document()->undoManager(); }
    TQCanvas *canvas() const { return controller->canvasController()->movieCanvas(); }
    TQTimelineView *timeline() const { return controller->timelineController()->timelineView(); }
    TQGraphicsTrack *track(int index) const { return qobject_cast<TQGraphicsTrack *>(scene()->sortedGraphicTracks().at(size_t(index))); }
    TQGraphicsTrack *trackNamed(const QString &name) const
    {
        for (ManagedObject *t : scene()->sortedGraphicTracks())
            if (auto *track = qobject_cast<TQGraphicsTrack *>(t); track && track->name() == name)
                return track;
        return nullptr;
    }
    // A window point of a track's row at a time.
    QPoint rowPoint(TQGraphicsTrack *track, double seconds) const
    {
        TQTimelineController *c = controller->timelineController();
        const auto row = timeline()->trackLayerWithTrack(c->timelineTrackWithDataObjectID(track->objectID()));
        EXPECT_NE(row, nullptr);
        const Rect r = row ? row->rectInView() : Rect();
        return timeline()->mapTo(window(), timeline()->convertPointToWidget(Point(timeline()->xForTime(seconds), r.midY())).toPoint());
    }
    // A click where a press tracks the mouse until the release (rows, clips, the canvas).
    void clickTracked(QPoint at) const
    {
        QWindow *handle = window()->windowHandle();
        QTimer::singleShot(0, [=] { QTest::mouseRelease(handle, Qt::LeftButton, {}, at); });
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        endTurn();
    }
    QMenu *menuTitled(const QString &title) const
    {
        for (QAction *a : window()->menuBar()->actions())
            if (a->menu() && a->text().remove(QLatin1Char('&')) == title)
                return a->menu();
        return nullptr;
    }
    // The menu opened by a click on its title in the menu bar; null when it did not open.
    QMenu *openMenu(const QString &title) const
    {
        QMenuBar *bar = window()->menuBar();
        QMenu *menu = menuTitled(title);
        if (!menu)
            return nullptr;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        return waitFor([menu] { return menu->isVisible(); }, 5) ? menu : nullptr;
    }
    static void closeMenu(QMenu *menu)
    {
        QTest::keyClick(menu, Qt::Key_Escape);
        waitFor([menu] { return !menu->isVisible(); }, 5);
        endTurn();
    }
    // The menu opened and the item clicked in it, as the user does: answers whether the item
    // showed enabled.
    ::testing::AssertionResult chooseFromMenuBar(const QString &menuTitle, const QString &command) const
    {
        QMenu *menu = openMenu(menuTitle);
        if (!menu)
            return ::testing::AssertionFailure() << "the menu " << menuTitle.toStdString() << " did not open";
        QAction *item = nullptr;
        for (QAction *a : menu->actions())
            if (commandOf(a) == command)
                item = a;
        if (!item || !item->isEnabled()) {
            const QString title = item ? item->text() : command;
            closeMenu(menu);
            return ::testing::AssertionFailure() << "the item " << title.toStdString() << " is missing or disabled";
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        waitFor([menu] { return !menu->isVisible(); }, 5);
        endTurn();
        return ::testing::AssertionSuccess();
    }
};

struct TwoWindows {
    Application app;
    DocumentWindow first, second;

    TwoWindows()
    {
        first.controller = app.open(makeSampleDocument(app.dir.filePath("first.scenira")));
        second.controller = app.open(makeSampleDocument(app.dir.filePath("second.scenira")));
        if (!first.controller || !second.controller)
            return;
        first.window()->setGeometry(0, 0, 1200, 900);
        second.window()->setGeometry(600, 100, 1200, 900);
        endTurn();
    }
    void activate(const DocumentWindow &w)
    {
        w.window()->raise();
        w.window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.window()));
        endTurn();
    }
    // The picture of the first window's track A copied from that window's Edit menu.
    void copyPictureInTheFirstWindow()
    {
        activate(first);
        TQGraphic *picture = first.track(0)->graphics().front();
        first.clickTracked(first.rowPoint(first.track(0), picture->startTime() + picture->duration() / 2));
        ASSERT_TRUE(first.chooseFromMenuBar("Edit", "copy:"));
        ASSERT_TRUE(Pasteboard::generalPasteboard().types().contains(TQGraphicClipDictionaryPboardType));
    }
};

} // namespace

// The second window's Edit ▸ Paste pastes into that window, on a row of its timeline and on its
// canvas, both when that window is the active one and when the other one still is (a click
// into a window's menu bar need not make it active); the first window stays as it was.
TEST(WindowMenus, EditMenuOfTheSecondWindowPastesThere)
{
    const struct {
        const char *name;
        bool activateSecond;
        bool onCanvas;
    } cases[] = {
        {"on a row, the second window active", true, false},
        {"on the canvas, the second window active", true, true},
        {"on a row, the first window still active", false, false},
        {"on the canvas, the first window still active", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TwoWindows w;
        ASSERT_TRUE(w.first.controller && w.second.controller);
        QGuiApplication::clipboard()->clear();
        w.copyPictureInTheFirstWindow();
        const size_t firstTracks = w.first.scene()->sortedGraphicTracks().size();
        const size_t firstRowB = w.first.track(1)->graphics().size();
        if (c.activateSecond)
            w.activate(w.second);
        const size_t tracksBefore = w.second.scene()->sortedGraphicTracks().size();
        TQGraphicsTrack *rowB = w.second.track(1);
        w.second.scene()->setTime(2);
        if (c.onCanvas)
            w.second.clickTracked(w.second.canvas()->mapTo(w.second.window(), QPoint(4, 4)));
        else
            w.second.clickTracked(w.second.rowPoint(rowB, 4));
        ASSERT_EQ(w.second.window()->focusWidget(), c.onCanvas ? static_cast<QWidget *>(w.second.canvas()) : w.second.timeline());
        if (c.onCanvas)
            w.second.controller->selectionManager()->setSelectedGraphicsTracks({});
        ASSERT_TRUE(w.second.chooseFromMenuBar("Edit", "paste:"));
        if (c.onCanvas) {
            ASSERT_EQ(w.second.scene()->sortedGraphicTracks().size(), tracksBefore + 1) << "a new track in the second window";
            auto *pasted = qobject_cast<TQGraphicsTrack *>(w.second.scene()->sortedGraphicTracks().front());
            ASSERT_EQ(pasted->graphics().size(), 1u);
            EXPECT_NEAR(pasted->graphics().front()->startTime(), 2, 1e-6);
        } else {
            ASSERT_EQ(rowB->graphics().size(), 1u) << "the clip on the second window's row";
            EXPECT_NEAR(rowB->graphics().front()->startTime(), 2, 1e-6);
        }
        EXPECT_TRUE(w.second.undo()->undoActionName().startsWith("Paste ")) << w.second.undo()->undoActionName().toStdString();
        EXPECT_EQ(w.first.scene()->sortedGraphicTracks().size(), firstTracks) << "the first window stays as it was";
        EXPECT_EQ(w.first.track(1)->graphics().size(), firstRowB);
        EXPECT_FALSE(w.first.undo()->canUndo()) << "the first window has nothing to undo";

        // Undo from the second window's menu takes the paste back there.
        ASSERT_TRUE(w.second.chooseFromMenuBar("Edit", "undo:"));
        EXPECT_EQ(w.second.scene()->sortedGraphicTracks().size(), tracksBefore);
        EXPECT_TRUE(rowB->graphics().empty());
        EXPECT_TRUE(w.app.errors.empty());
        if (HasFailure()) {
            saveScreenshot(w.second.window()->grab().toImage(), "window-menus-second");
            return;
        }
    }
}

namespace {

struct OneWindow {
    Application app;
    DocumentWindow w;

    OneWindow()
    {
        w.controller = app.open(makeSampleDocument(app.dir.filePath("sample.scenira")));
        if (!w.controller)
            return;
        w.window()->setGeometry(0, 0, 1400, 1000);
        w.window()->raise();
        w.window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.window()));
        endTurn();
    }
    // The Undo item's title as the opened Edit menu shows it.
    QString undoTitle() const
    {
        QMenu *menu = w.openMenu("Edit");
        if (!menu)
            return QStringLiteral("(the Edit menu did not open)");
        QString title;
        for (QAction *a : menu->actions())
            if (commandOf(a) == "undo:")
                title = a->isEnabled() ? a->text() : QString();
        DocumentWindow::closeMenu(menu);
        return title;
    }
    // A name typed into the first column of a table's row, as a double click opens its editor.
    void rename(QTableView *table, int row, const QString &name) const
    {
        const QRect cell = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << "the name cell opened an editor";
        editor->selectAll();
        QTest::keyClicks(editor, name);
        QTest::keyClick(editor, Qt::Key_Return);
        endTurn();
    }
    QDialog *openMovieProperties() const
    {
        EXPECT_TRUE(w.chooseFromMenuBar("File", "showMoviePropertiesPanel:"));
        QDialog *panel = nullptr;
        waitFor([&] {
            for (QDialog *d : w.window()->findChildren<QDialog *>())
                if (d->objectName() == "moviePropertiesWindow" && d->isVisible())
                    panel = d;
            return panel != nullptr;
        });
        return panel;
    }
    void typeIntoMovieProperties(const char *field, double value) const
    {
        QDialog *panel = openMovieProperties();
        ASSERT_NE(panel, nullptr);
        auto *box = panel->findChild<QDoubleSpinBox *>(field);
        ASSERT_NE(box, nullptr);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
        QTest::keyClick(box, Qt::Key_Tab);
        QTest::mouseClick(panel->findChild<QPushButton *>("doneButton"), Qt::LeftButton);
        waitFor([panel] { return !panel->isVisible(); });
        endTurn();
    }
};

} // namespace

// Each edit a user makes by hand shows its name in the Edit menu's Undo item, and one that
// changed nothing leaves the name of the step before it: renames in the inspector's tables,
// the Movie Properties fields and a text typed with the text tool.
TEST(WindowMenus, EditsByHandNameTheirUndoSteps)
{
    const struct {
        const char *name;
        std::function<void(OneWindow &)> edit;
        std::function<bool(OneWindow &)> changed;
        const char *undoTitle;
    } cases[] = {
        {"a clip renamed in the clips table",
         [](OneWindow &o) {
             TQGraphic *picture = o.w.trackNamed("A")->graphics().front();
             o.w.clickTracked(o.w.rowPoint(o.w.trackNamed("A"), picture->startTime() + picture->duration() / 2));
             auto *table = o.w.window()->findChild<QTableView *>("clipsTable");
             o.rename(table, rowNamed(table, "Picture"), "Sunset");
         },
         [](OneWindow &o) { return o.w.trackNamed("A")->graphics().front()->name() == "Sunset"; }, "Undo Change clip name"},
        {"a track renamed in the tracks table",
         [](OneWindow &o) {
             o.w.window()->findChild<QTabWidget *>("clipAndTrackTabView")->setCurrentIndex(1);
             endTurn();
             auto *table = o.w.window()->findChild<QTableView *>("tracksTable");
             o.rename(table, rowNamed(table, "B"), "Music");
         },
         [](OneWindow &o) { return o.w.trackNamed("Music") != nullptr; }, "Undo Change track name"},
        {"the width typed in Movie Properties", [](OneWindow &o) { o.typeIntoMovieProperties("widthField", 400); },
         [](OneWindow &o) { return o.w.scene()->width() == 400; }, "Undo Resize Movie Canvas"},
        {"the frame rate typed in Movie Properties", [](OneWindow &o) { o.typeIntoMovieProperties("framesPerSecondField", 25); },
         [](OneWindow &o) { return o.w.scene()->framesPerSecond() == 25; }, "Undo Change Frame Rate"},
        {"a text typed with the text tool",
         [](OneWindow &o) {
             TQCanvas *canvas = o.w.canvas();
             canvas->setCurrentCanvasToolIndex(4);
             o.w.clickTracked(canvas->mapTo(o.w.window(), canvas->rect().center()));
             auto *tool = qobject_cast<TQTextCanvasTool *>(canvas->currentCanvasTool());
             ASSERT_TRUE(tool && tool->editingWindow());
             QTest::keyClicks(tool->editingWindow()->textView(), "Hello");
             tool->endEditing();
             endTurn();
         },
         [](OneWindow &o) { return o.w.scene()->sortedGraphicTracks().size() == 5; }, "Undo Typing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OneWindow o;
        ASSERT_NE(o.w.controller, nullptr);
        // A step before, whose name must survive an edit that changes nothing.
        ASSERT_TRUE(o.w.chooseFromMenuBar("Movie", "newTrack:"));
        ASSERT_EQ(o.undoTitle(), "Undo New Track");
        c.edit(o);
        ASSERT_TRUE(c.changed(o)) << "the edit reached the document";
        EXPECT_EQ(o.undoTitle(), c.undoTitle);
        ASSERT_TRUE(o.w.chooseFromMenuBar("Edit", "undo:"));
        EXPECT_FALSE(c.changed(o)) << "one undo takes the edit back";
        EXPECT_EQ(o.undoTitle(), "Undo New Track");
        EXPECT_TRUE(o.app.errors.empty());
        if (HasFailure()) {
            saveScreenshot(o.w.window()->grab().toImage(), "window-menus-undo-names");
            return;
        }
    }
}

// The same name typed again into a table, or the same width into Movie Properties, is no
// change: the Undo item keeps the name of the step before.
TEST(WindowMenus, AnEditThatChangesNothingKeepsTheNameOfTheStepBefore)
{
    OneWindow o;
    ASSERT_NE(o.w.controller, nullptr);
    ASSERT_TRUE(o.w.chooseFromMenuBar("Movie", "newTrack:"));
    o.w.window()->findChild<QTabWidget *>("clipAndTrackTabView")->setCurrentIndex(1);
    endTurn();
    auto *table = o.w.window()->findChild<QTableView *>("tracksTable");
    o.rename(table, rowNamed(table, "B"), "B");
    EXPECT_EQ(o.undoTitle(), "Undo New Track");
    o.typeIntoMovieProperties("widthField", o.w.scene()->width());
    EXPECT_EQ(o.undoTitle(), "Undo New Track");
}

// The same name typed in the turn of another edit (its step still open) renames that step no
// more than an earlier one.
TEST(WindowMenus, TheSameNameTypedWhileAnotherStepIsOpenRenamesNoStep)
{
    OneWindow o;
    ASSERT_NE(o.w.controller, nullptr);
    o.w.window()->findChild<QTabWidget *>("clipAndTrackTabView")->setCurrentIndex(1);
    endTurn();
    auto *table = o.w.window()->findChild<QTableView *>("tracksTable");
    const int row = rowNamed(table, "B");
    ASSERT_GE(row, 0);
    UndoManager *undo = o.w.controller->document()->undoManager();
    o.w.scene()->setWidth(o.w.scene()->width() + 10);
    undo->setActionName(QStringLiteral("Resize Movie Canvas"));
    ASSERT_TRUE(undo->hasOpenChanges());
    ASSERT_TRUE(table->model()->setData(table->model()->index(row, 0), QStringLiteral("B")));
    EXPECT_EQ(undo->undoActionName(), "Resize Movie Canvas");
    ASSERT_TRUE(table->model()->setData(table->model()->index(row, 0), QStringLiteral("Bass")));
    EXPECT_EQ(undo->undoActionName(), "Change track name") << "a real change is named";
}

// With a track named like one of the menu's own items selected, the Edit menu still shows each
// title once, so that the user can tell its items apart.
TEST(WindowMenus, EditMenuTitlesStayDistinctWhateverATrackIsNamed)
{
    for (const char *trackName : {"Clips", "Tracks"}) {
        SCOPED_TRACE(trackName);
        Application app;
        DocumentWindow w;
        w.controller = app.open(makeSampleDocument(app.dir.filePath("sample.scenira"), {"A", trackName, "C"}));
        ASSERT_NE(w.controller, nullptr);
        w.window()->setGeometry(0, 0, 1400, 1000);
        w.window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.window()));
        w.clickTracked(w.rowPoint(w.trackNamed(trackName), 4));
        ASSERT_EQ(w.controller->selectionManager()->selectedGraphicsTracks(), QVariantList{toVariant(w.trackNamed(trackName))});
        QMenu *menu = w.openMenu("Edit");
        ASSERT_NE(menu, nullptr);
        QStringList titles;
        for (QAction *a : menu->actions())
            if (!a->isSeparator() && a->isVisible())
                titles << a->text();
        DocumentWindow::closeMenu(menu);
        EXPECT_TRUE(titles.contains(QStringLiteral("Delete %1").arg(trackName))) << titles.join(", ").toStdString();
        EXPECT_EQ(titles.removeDuplicates(), 0) << titles.join(", ").toStdString();
    }
}

// Help ▸ Scenira Help with a desktop opener that exists but cannot open the page: the user is
// told so in an alert with the opener's reason, instead of nothing happening.
TEST(WindowMenus, HelpThatTheDesktopCannotOpenIsSaidInAnAlert)
{
    OneWindow o;
    ASSERT_NE(o.w.controller, nullptr);
    o.app.delegate.setURLOpener({});
    testsupport::FakeDesktopOpener opener(kDesktopOpenerProgram, 4);
    ASSERT_TRUE(opener.isReady());
    ASSERT_TRUE(o.w.chooseFromMenuBar("Help", "showHelp:"));
    ASSERT_TRUE(waitFor([&] { return !o.app.errors.empty(); }, 30)) << "an alert said the help did not open";
    ASSERT_EQ(opener.asked().size(), 1);
    EXPECT_TRUE(opener.asked().front().endsWith(".html")) << opener.asked().front().toStdString();
    const Error &error = o.app.errors.front();
    EXPECT_TRUE(error.localizedDescription().startsWith("No program could open the link")) << error.localizedDescription().toStdString();
    EXPECT_TRUE(error.localizedFailureReason().contains("exit status 4")) << error.localizedFailureReason().toStdString();
}

// Width and height typed into Movie Properties are one undo step when OK ends the panel; Cancel,
// Escape and the title bar's close button end it with the size as it was and no step.
TEST(WindowMenus, MoviePropertiesAreOneStepOnOKAndCancelledOtherwise)
{
    enum class Ending { OK, Cancel, Escape, CloseButton };
    const struct {
        const char *name;
        Ending ending;
    } cases[] = {{"OK", Ending::OK}, {"Cancel", Ending::Cancel}, {"Escape", Ending::Escape}, {"the title bar's close button", Ending::CloseButton}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OneWindow o;
        ASSERT_NE(o.w.controller, nullptr);
        ASSERT_TRUE(o.w.chooseFromMenuBar("Movie", "newTrack:"));
        const double width = o.w.scene()->width(), height = o.w.scene()->height();
        const int steps = o.w.undo()->undoCount();
        QDialog *panel = o.openMovieProperties();
        ASSERT_NE(panel, nullptr);
        for (const auto &[field, value] : {std::pair{"widthField", 400}, std::pair{"heightField", 300}}) {
            auto *box = panel->findChild<QDoubleSpinBox *>(field);
            ASSERT_NE(box, nullptr);
            box->setFocus();
            box->selectAll();
            QTest::keyClicks(box, QString::number(value));
            QTest::keyClick(box, Qt::Key_Tab);
        }
        ASSERT_EQ(o.w.scene()->width(), 400) << "the canvas follows the typing";
        switch (c.ending) {
        case Ending::OK: QTest::mouseClick(panel->findChild<QPushButton *>("doneButton"), Qt::LeftButton); break;
        case Ending::Cancel: {
            auto *cancel = panel->findChild<QPushButton *>("cancelButton");
            ASSERT_NE(cancel, nullptr) << "the panel has a Cancel button";
            QTest::mouseClick(cancel, Qt::LeftButton);
            break;
        }
        case Ending::Escape: QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : panel, Qt::Key_Escape); break;
        case Ending::CloseButton: panel->close(); break;
        }
        ASSERT_TRUE(waitFor([panel] { return !panel->isVisible(); }, 5)) << "the panel ended";
        endTurn();
        EXPECT_EQ(o.w.undo()->groupingLevel() > 0 && o.w.undo()->hasOpenChanges(), false) << "no group left open";
        if (c.ending == Ending::OK) {
            EXPECT_EQ(o.w.scene()->width(), 400);
            EXPECT_EQ(o.w.scene()->height(), 300);
            EXPECT_EQ(o.w.undo()->undoCount(), steps + 1) << "one step for the size";
            EXPECT_EQ(o.undoTitle(), "Undo Resize Movie Canvas");
            ASSERT_TRUE(o.w.chooseFromMenuBar("Edit", "undo:"));
            EXPECT_EQ(o.w.scene()->width(), width);
            EXPECT_EQ(o.w.scene()->height(), height);
        } else {
            EXPECT_EQ(o.w.scene()->width(), width) << "the size as it was";
            EXPECT_EQ(o.w.scene()->height(), height);
            EXPECT_EQ(o.w.undo()->undoCount(), steps);
            EXPECT_EQ(o.undoTitle(), "Undo New Track");
        }
        EXPECT_TRUE(o.app.errors.empty());
    }
}

// The prompt that asks whether to save a closing document: Escape and its own close button are
// Cancel, and the document stays open with its changes.
TEST(WindowMenus, TheClosePromptsEscapeAndCloseButtonCancel)
{
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close button");
        OneWindow o;
        ASSERT_NE(o.w.controller, nullptr);
        ASSERT_TRUE(o.w.chooseFromMenuBar("Movie", "newTrack:"));
        ASSERT_TRUE(o.w.controller->document()->isDocumentEdited());
        const size_t tracks = o.w.scene()->sortedGraphicTracks().size();
        o.w.window()->close();
        QDialog *prompt = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QDialog *>(top); d && d->isVisible() && d->findChildren<QAbstractButton *>().size() >= 3)
                    prompt = d;
            for (QDialog *d : o.w.window()->findChildren<QDialog *>())
                if (d->isVisible() && d->findChildren<QAbstractButton *>().size() >= 3)
                    prompt = d;
            return prompt != nullptr;
        }, 5)) << "the close prompt showed";
        if (escape)
            QTest::keyClick(prompt, Qt::Key_Escape);
        else
            prompt->close();
        EXPECT_TRUE(waitFor([prompt] { return !prompt->isVisible(); }, 5)) << "the prompt ended";
        endTurn();
        ASSERT_EQ(o.app.documents().documents().size(), 1u) << "the document stays open";
        EXPECT_TRUE(o.w.window()->isVisible());
        EXPECT_EQ(o.w.scene()->sortedGraphicTracks().size(), tracks) << "with its changes";
    }
}

// A track renamed in the tracks table: its box in the track effects graph shows the new name.
TEST(WindowMenus, ARenamedTracksBoxInTheGraphShowsTheNewName)
{
    OneWindow o;
    ASSERT_NE(o.w.controller, nullptr);
    o.w.window()->findChild<QTabWidget *>("clipAndTrackTabView")->setCurrentIndex(1);
    endTurn();
    auto *table = o.w.window()->findChild<QTableView *>("tracksTable");
    ASSERT_NE(table, nullptr);
    clickRow(table, rowNamed(table, "B"));
    endTurn();
    TQNodeTreeView *graph = o.w.controller->trackEffectsGraphController()->graphView();
    ASSERT_NE(graph, nullptr);
    const auto boxTitles = [graph] {
        QStringList titles;
        for (TQNodeItemView *box : graph->findChildren<TQNodeItemView *>())
            if (box->isVisible())
                titles << box->titleTextField()->text();
        return titles;
    };
    ASSERT_TRUE(waitFor([&] { return boxTitles().contains("B"); }, 5)) << boxTitles().join(", ").toStdString();
    o.rename(table, rowNamed(table, "B"), "Music");
    ASSERT_NE(o.w.trackNamed("Music"), nullptr);
    EXPECT_TRUE(waitFor([&] { return boxTitles().contains("Music") && !boxTitles().contains("B"); }, 5)) << boxTitles().join(", ").toStdString();
}
