// The File menu as a user meets it: every document command from its menu item (the menu bar
// clicked open, the item clicked) and from its shortcut, reaching the document controller and
// the document through the responder chain; every save panel of a movie document offers the
// self-contained choice.
#include "AppTestSupport.h"
#include "Classes/app/TQMovieDocument.h"
#include "Platform/Kit/PixelCheck.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMenu>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

namespace tq::test {
namespace {

enum class Way { MenuItem, Shortcut };

struct FileMenuWindow {
    Application app;
    QUrl first = makeSampleDocument(app.dir.filePath("first.scenira"));
    QUrl second = makeSampleDocument(app.dir.filePath("second.scenira"));
    TQMainWindowController *controller = app.open(first);

    QMainWindow *window() const { return controller->window(); }
    void activate() const
    {
        window()->activateWindow();
        QApplication::setActiveWindow(window());
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == window(); }));
    }
    QMenu *menuOf(QAction *item) const
    {
        for (QMenu *menu : window()->menuBar()->findChildren<QMenu *>())
            if (menu->actions().contains(item))
                return menu;
        return nullptr;
    }
    QAction *item(const QString &command) const
    {
        for (QAction *a : window()->findChildren<QAction *>())
            if (commandOf(a) == command && !a->menu())
                return a;
        return nullptr;
    }
    // Clicks the File menu open in the menu bar; answers it shown. Other programs' windows on
    // the shared test display may take the focus and close a menu: the user clicks again.
    QMenu *openFileMenu() const
    {
        QMenuBar *bar = window()->menuBar();
        auto *file = bar->findChild<QMenu *>(QStringLiteral("fileMenu"));
        for (int attempt = 0; file && attempt < kMenuAttempts; ++attempt) {
            activate();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
            if (QTest::qWaitForWindowExposed(file) && file->isVisible())
                return file;
        }
        return nullptr;
    }
    // Opens `submenu` from its item in the shown `menu`, as the pointer resting on it does.
    static bool openSubmenu(QMenu *menu, QMenu *submenu)
    {
        for (int attempt = 0; attempt < kMenuAttempts && menu->isVisible(); ++attempt) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(submenu->menuAction()).center());
            if (waitFor([&] { return submenu->isVisible(); }, 2) && QTest::qWaitForWindowExposed(submenu))
                return true;
        }
        return false;
    }
    static constexpr int kMenuAttempts = 3;
    // Clicks `item` in its open menu; false when it shows disabled.
    static bool click(QMenu *menu, QAction *item)
    {
        if (!menu || !item || !item->isEnabled()) {
            if (menu)
                menu->close();
            return false;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        endTurn();
        return true;
    }
    bool perform(const QString &command, Way way) const
    {
        QAction *a = item(command);
        if (!a)
            return false;
        if (way == Way::Shortcut) {
            activate();
            QTest::keySequence(window(), a->shortcut());
            endTurn();
            return true;
        }
        if (!openFileMenu())
            return false;
        QMenu *menu = menuOf(a);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
        return click(menu, a);
    }
    int documentCount() { return int(app.documents().documents().size()); }
};

// Types `name` into the panel's file name field and presses Return, as the user ends the panel.
// A question the panel asks instead (a file that exists) is answered No and fails the test.
void typeNameAndReturn(QFileDialog *panel, const QString &name)
{
    auto *field = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // The panel lists its folder (never empty here) in the background and then selects the
    // proposed name again: the user types once the folder shows.
    auto *files = panel->findChild<QFileSystemModel *>();
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(waitFor([&] { return files->rowCount(files->index(panel->directory().absolutePath())) > 0; }));
    endTurn();
    // A file selected in the list wins over the typed name, and typing deselects it only while the
    // field has the keyboard focus; another program's window on the shared test display may hold
    // the activation. So the user clicks into the panel's field first and types again until the
    // field shows the name and the list selects no other file (nothing runs between that check
    // and the Return).
    auto *list = panel->findChild<QListView *>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    const auto listSelectsAnother = [&] {
        for (const QModelIndex &row : list->selectionModel()->selectedRows())
            if (row.data().toString() != name)
                return true;
        return false;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        panel->activateWindow();
        QApplication::setActiveWindow(panel);
        field->setFocus(Qt::MouseFocusReason);
        waitFor([&] { return field->hasFocus(); }, 2);
        field->clear();
        QTest::keyClicks(field, name);
        endTurn();
        if (field->text() == name && !listSelectsAnother())
            break;
    }
    ASSERT_EQ(field->text(), name);
    ASSERT_FALSE(listSelectsAnother()) << "the panel would save under the selected file's name";
    QStringList questions;
    QTimer watchdog;
    watchdog.setInterval(1000);
    QObject::connect(&watchdog, &QTimer::timeout, [&questions] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                questions << box->text();
                box->reject();
            }
    });
    watchdog.start();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(questions.isEmpty()) << questions.join(' ').toStdString();
}

std::string label(const char *command, Way way) { return std::string(command) + (way == Way::MenuItem ? " from its item" : " by its shortcut"); }

TEST(FileMenu, NewOpenCloseAndSaveWorkFromTheirItemsAndShortcuts)
{
    for (Way way : {Way::MenuItem, Way::Shortcut}) {
        {
            SCOPED_TRACE(label("New", way));
            FileMenuWindow w;
            ASSERT_NE(w.controller, nullptr);
            ASSERT_TRUE(w.perform("newDocument:", way));
            EXPECT_TRUE(waitFor([&] { return w.documentCount() == 2; }));
        }
        {
            SCOPED_TRACE(label("Open…", way));
            FileMenuWindow w;
            ASSERT_NE(w.controller, nullptr);
            ASSERT_TRUE(w.perform("openDocument:", way));
            QFileDialog *panel = shownFileDialog();
            ASSERT_NE(panel, nullptr);
            panel->setDirectory(w.app.dir.path());
            typeNameAndReturn(panel, "second.scenira");
            EXPECT_TRUE(waitFor([&] { return w.app.documents().documentForURL(w.second) != nullptr; }));
        }
        {
            SCOPED_TRACE(label("Save", way));
            FileMenuWindow w;
            ASSERT_NE(w.controller, nullptr);
            w.controller->newTrack(nullptr);
            ASSERT_TRUE(waitFor([&] { return w.controller->document()->isDocumentEdited(); }));
            ASSERT_TRUE(w.perform("saveDocument:", way));
            EXPECT_TRUE(waitFor([&] { return !w.controller->document()->isDocumentEdited(); }));
            TQBasicMovieDocument reread;
            ASSERT_TRUE(reread.readFromURL(w.first, kSceniraMovieDocumentType));
            EXPECT_EQ(reread.scene()->sortedGraphicTracks().size(), 4u);
        }
        {
            SCOPED_TRACE(label("Close", way));
            FileMenuWindow w;
            ASSERT_NE(w.controller, nullptr);
            ASSERT_TRUE(w.perform("performClose:", way));
            EXPECT_TRUE(waitFor([&] { return w.documentCount() == 0; }));
        }
    }
}

TEST(FileMenu, SaveAsWritesANewFileAndTheDocumentGoesOnWithIt)
{
    UserDefaults::standard().setBoolForKey(true, kTQAllowMediaInDocumentFileKey);
    for (Way way : {Way::MenuItem, Way::Shortcut}) {
        SCOPED_TRACE(label("Save As…", way));
        FileMenuWindow w;
        ASSERT_NE(w.controller, nullptr);
        ASSERT_TRUE(w.perform("saveDocumentAs:", way));
        QFileDialog *panel = shownFileDialog();
        ASSERT_NE(panel, nullptr);
        // The movie document's own choice sits below the panel's controls.
        auto *selfContained = panel->findChild<QCheckBox *>(QStringLiteral("isSelfContained"));
        ASSERT_NE(selfContained, nullptr);
        EXPECT_TRUE(selfContained->isVisible());
        EXPECT_EQ(selfContained->text(), "Save media files inside the document");
        // The panel proposes the document's own name; the user types another.
        auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "first.scenira");
        const QString typed = way == Way::MenuItem ? "copy" : "copy.sceniraxml";
        const QString copy = w.app.dir.filePath(typed);
        typeNameAndReturn(panel, typed);
        const QString expected = way == Way::MenuItem ? copy + ".scenira" : copy;
        ASSERT_TRUE(waitFor([&] { return w.controller->document()->fileURL() == QUrl::fromLocalFile(expected); }));
        EXPECT_EQ(w.controller->document()->fileType(), way == Way::MenuItem ? kSceniraMovieDocumentType : kSceniraXMLMovieDocumentType);
        EXPECT_EQ(PersistentStore::storeTypeOfFile(expected), way == Way::MenuItem ? kSQLiteStoreType : kXMLStoreType);
        EXPECT_TRUE(w.window()->windowTitle().startsWith(QFileInfo(expected).fileName()));
        EXPECT_TRUE(w.app.errors.empty());
    }
    UserDefaults::standard().removeObjectForKey(kTQAllowMediaInDocumentFileKey);
}

// The document's other windows follow it to the name Save As gave it: the media window names
// the new file, not the old one.
TEST(FileMenu, TheMediaWindowFollowsTheDocumentToTheNameSaveAsGaveIt)
{
    FileMenuWindow w;
    ASSERT_NE(w.controller, nullptr);
    ASSERT_TRUE(w.perform("showMediaDataInspector:", Way::MenuItem));
    QWidget *media = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle().startsWith("Media of"))
                media = top;
        return media != nullptr;
    }));
    EXPECT_EQ(media->windowTitle().remove("[*]"), "Media of first.scenira");
    ASSERT_TRUE(w.perform("saveDocumentAs:", Way::MenuItem));
    QFileDialog *panel = shownFileDialog();
    ASSERT_NE(panel, nullptr);
    typeNameAndReturn(panel, "renamed");
    const QUrl renamed = QUrl::fromLocalFile(w.app.dir.filePath("renamed.scenira"));
    ASSERT_TRUE(waitFor([&] { return w.controller->document()->fileURL() == renamed; }));
    endTurn();
    EXPECT_EQ(media->windowTitle().remove("[*]"), "Media of renamed.scenira");
    EXPECT_TRUE(w.window()->windowTitle().startsWith("renamed.scenira"));
    EXPECT_TRUE(w.app.errors.empty());
}

TEST(FileMenu, TheSavePanelListsTheDocumentTypesAndTheChosenOneIsWritten)
{
    // Without "allowMediaInDocumentFile" the panel has no media-inside choice.
    UserDefaults::standard().setBoolForKey(false, kTQAllowMediaInDocumentFileKey);
    const QString sqliteFilter = QStringLiteral("Scenira Document (*.scenira)");
    const QString xmlFilter = QStringLiteral("Scenira XML Document (*.sceniraxml)");
    struct Case {
        const char *what;
        bool pickXML;          // chosen in "Files of type" before typing
        QString typed;
        QString saved;         // the file written
        QString type;
        bool exists = false;   // a file under the saved name: asked about, then replaced
    };
    const Case cases[] = {
        {"the XML type picked, a bare name typed", true, "picked", "picked.sceniraxml", kSceniraXMLMovieDocumentType},
        {"the XML type picked, then the other extension typed", true, "typed.scenira", "typed.scenira", kSceniraMovieDocumentType},
        {"the default type and a name of another kind", false, "movie.mov", "movie.mov.scenira", kSceniraMovieDocumentType},
        {"a name of another kind whose document exists", true, "clip.mov", "clip.mov.sceniraxml", kSceniraXMLMovieDocumentType, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FileMenuWindow w;
        ASSERT_NE(w.controller, nullptr);
        if (c.exists)
            makeSampleDocument(w.app.dir.filePath(c.saved), {"Old"}, {0});
        ASSERT_TRUE(w.perform("saveDocumentAs:", Way::MenuItem));
        QFileDialog *panel = shownFileDialog();
        ASSERT_NE(panel, nullptr);
        auto *types = panel->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        ASSERT_TRUE(types->isVisible());
        ASSERT_EQ(types->count(), 2);
        EXPECT_EQ(types->itemText(0), sqliteFilter);
        EXPECT_EQ(types->itemText(1), xmlFilter);
        EXPECT_EQ(types->currentText(), sqliteFilter) << "the document's own type";
        auto *selfContained = panel->findChild<QCheckBox *>(QStringLiteral("isSelfContained"));
        EXPECT_TRUE(!selfContained || !selfContained->isVisible());
        auto *name = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "first.scenira");
        if (c.pickXML) {
            // Picked with the keyboard, as from the pop-up: the proposed name's extension follows.
            types->setFocus(Qt::TabFocusReason);
            QTest::keyClick(types, Qt::Key_Down);
            ASSERT_EQ(types->currentText(), xmlFilter);
            EXPECT_EQ(name->text(), "first.sceniraxml");
        }
        typeNameAndReturn(panel, c.typed);
        const QString expected = w.app.dir.filePath(c.saved);
        if (c.exists) {
            ASSERT_TRUE(waitFor([] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->text().contains("already exists"))
                        return true;
                return false;
            })) << "the file under the name with the extension added is asked about";
            EXPECT_EQ(PersistentStore::storeTypeOfFile(expected), kSQLiteStoreType) << "untouched until the answer";
            ASSERT_TRUE(answerSheet("Replace"));
        }
        ASSERT_TRUE(waitFor([&] { return w.controller->document()->fileURL() == QUrl::fromLocalFile(expected); }))
            << w.controller->document()->fileURL().toString().toStdString();
        EXPECT_EQ(w.controller->document()->fileType(), c.type);
        EXPECT_EQ(PersistentStore::storeTypeOfFile(expected), c.type == kSceniraXMLMovieDocumentType ? kXMLStoreType : kSQLiteStoreType);
        EXPECT_TRUE(w.app.errors.empty());
    }
    UserDefaults::standard().removeObjectForKey(kTQAllowMediaInDocumentFileKey);
}

TEST(FileMenu, OpenRecentAndRevertWorkFromTheirItems)
{
    FileMenuWindow w;
    ASSERT_NE(w.controller, nullptr);
    w.app.documents().clearRecentDocuments();
    w.app.documents().noteNewRecentDocumentURL(w.second);
    w.app.documents().noteNewRecentDocumentURL(w.first);

    // File ▸ Open Recent ▸ second.scenira
    QMenu *file = w.openFileMenu();
    ASSERT_NE(file, nullptr);
    auto *recent = file->findChild<QMenu *>(QStringLiteral("openRecentMenu"));
    ASSERT_NE(recent, nullptr);
    ASSERT_TRUE(FileMenuWindow::openSubmenu(file, recent));
    QAction *secondItem = nullptr;
    for (QAction *a : recent->actions())
        if (a->text() == "second.scenira" && a->data().toUrl() == w.second)
            secondItem = a;
    ASSERT_NE(secondItem, nullptr);
    ASSERT_TRUE(FileMenuWindow::click(recent, secondItem));
    EXPECT_TRUE(waitFor([&] { return w.app.documents().documentForURL(w.second) != nullptr; }));

    // Revert to Saved: disabled while unchanged, then drops the change after the question.
    QMenu *again = w.openFileMenu();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(FileMenuWindow::click(again, w.item("revertDocumentToSaved:")));
    w.controller->newTrack(nullptr);
    ASSERT_TRUE(waitFor([&] { return w.controller->document()->isDocumentEdited(); }));
    ASSERT_EQ(w.controller->scene()->sortedGraphicTracks().size(), 4u);
    ASSERT_TRUE(w.perform("revertDocumentToSaved:", Way::MenuItem));
    ASSERT_TRUE(waitFor([] { return answerSheet("Revert"); }));
    EXPECT_TRUE(waitFor([&] { return !w.controller->document()->isDocumentEdited(); }));
    EXPECT_EQ(w.controller->scene()->sortedGraphicTracks().size(), 3u);
    EXPECT_TRUE(w.app.errors.empty());
}

// New windows are "Untitled", "Untitled 2", "Untitled 3": each takes the lowest number no open
// untitled document has, keeps it while open, and a saved document goes by its file's name.
TEST(FileMenu, NewDocumentsAreNumberedAsDesktopProgramsNumberThem)
{
    Application app;
    const auto title = [&](PersistentDocument *document) {
        const std::vector<WindowController *> windows = app.documents().windowControllers(document);
        return windows.empty() || !windows.front()->window() ? QString() : windows.front()->window()->windowTitle().remove(QStringLiteral("[*]"));
    };
    std::vector<PersistentDocument *> untitled;
    for (int i = 0; i < 3; ++i) {
        untitled.push_back(app.documents().openUntitledDocument());
        ASSERT_NE(untitled.back(), nullptr);
    }
    EXPECT_EQ(title(untitled[0]), QStringLiteral("Untitled"));
    EXPECT_EQ(title(untitled[1]), QStringLiteral("Untitled 2"));
    EXPECT_EQ(title(untitled[2]), QStringLiteral("Untitled 3"));

    // A number freed by a closed window is the next one's; the others keep theirs.
    app.documents().closeDocument(untitled[1]);
    PersistentDocument *next = app.documents().openUntitledDocument();
    EXPECT_EQ(title(next), QStringLiteral("Untitled 2"));
    EXPECT_EQ(title(untitled[2]), QStringLiteral("Untitled 3"));

    // Saved, the first goes by its file's name, and its number is free again.
    ASSERT_TRUE(app.documents().saveDocumentToURL(untitled[0], QUrl::fromLocalFile(app.dir.filePath("named.scenira")),
                                                  SaveOperation::SaveAs, nullptr));
    EXPECT_EQ(title(untitled[0]), QStringLiteral("named.scenira"));
    EXPECT_EQ(title(app.documents().openUntitledDocument()), QStringLiteral("Untitled"));
    EXPECT_TRUE(app.errors.empty());
}

TEST(FileMenu, ExportingAnUntitledDocumentSavesItThroughThePanelFirst)
{
    UserDefaults::standard().setBoolForKey(true, kTQAllowMediaInDocumentFileKey);
    Application app;
    QStringList exported;
    TQMovieDocument::setExportLauncher([&](const QString &path) { exported << path; });
    PersistentDocument *untitled = app.documents().openUntitledDocument();
    ASSERT_NE(untitled, nullptr);
    auto *w = qobject_cast<TQMainWindowController *>(app.documents().windowControllers(untitled).front());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w->window()));

    ASSERT_TRUE(sendCommand("saveMovie:", nullptr, w->window()));
    ASSERT_TRUE(waitFor([] { return answerSheet("Save"); }));
    QFileDialog *panel = shownFileDialog();
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(panel->findChild<QCheckBox *>(QStringLiteral("isSelfContained")), nullptr);
    makeSampleDocument(app.dir.filePath("other.scenira"));
    panel->setDirectory(app.dir.path());
    typeNameAndReturn(panel, "exported");
    const QString saved = app.dir.filePath("exported.scenira");
    ASSERT_TRUE(waitFor([&] { return !exported.isEmpty(); }));
    EXPECT_EQ(exported, QStringList{QFileInfo(saved).absoluteFilePath()});
    EXPECT_EQ(untitled->fileURL(), QUrl::fromLocalFile(saved));
    TQMovieDocument::setExportLauncher({});
    UserDefaults::standard().removeObjectForKey(kTQAllowMediaInDocumentFileKey);
}

} // namespace
} // namespace tq::test
