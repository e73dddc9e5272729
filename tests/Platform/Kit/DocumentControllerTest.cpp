/*
 * Runs a document controller against real files in a temporary folder: opening, closing, saving,
 * the recent list and the alerts. Most tests share a fixture that supplies the document model and
 * a window, and that records errors and close questions so that no box waits for a user. Edits go
 * into a document's object context and mark the document edited only on a later turn of the event
 * loop, so tests wait for that mark before they close or save where it matters. The alerts the
 * controller shows by itself are looked up among the application's widgets and answered by
 * clicking their buttons.
 */
#include "KitTestSupport.h"

#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UserDefaults.h"
#include "Platform/Kit/DocumentController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

using namespace tq;
using namespace tq::test;

namespace {

// The smallest window the controller can load: a main window with an empty central widget. The
// fixture writes it as Doc.ui, the name its window controllers ask the bundle for, so the two have
// to change together.
const char *const kDocumentWindow = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0"><class>Doc</class>
 <widget class="QMainWindow" name="Doc"><widget class="QWidget" name="central"/></widget>
</ui>
)";

// Runs the event loop until `done`: an edit reaches the document's change count, a closed
// document goes, an alert shows only some turns later, and a loaded machine may take long for them.
bool waitFor(const std::function<bool()> &done) { return RunLoop::main().runUntil(done, 10); }

// A document controller on the notes model, with windows from a bundle of the test's own and
// every presented error and close question recorded instead of shown.
struct Documents {
    // Declared first because the bundle is built from its path. Members are destroyed in reverse
    // order, so the folder is removed only after the controller and the bundle are gone.
    QTemporaryDir dir;
    Bundle bundle{dir.path(), QStringLiteral("org.example.documents")};
    DocumentController controller;
    std::vector<Error> presented;
    int questions = 0;
    // Read at the moment the question is asked, so a test sets it before it closes the window.
    DocumentController::CloseAnswer answer = DocumentController::CloseAnswer::Cancel;

    // Puts the window's file in place and installs the handlers before a test can open anything.
    // The handlers capture this object's address, so it has to stay where it was built.
    Documents()
    {
        // Opening a file for writing does not create its folders, so the bundle's resource folder
        // has to exist first.
        QDir().mkpath(bundle.resourcePath());
        QFile f(bundle.resourcePath() + "/Doc.ui");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(kDocumentWindow) > 0);
        // Closed here so that the buffered bytes are on disk before a window is loaded from the
        // file.
        f.close();
        controller.setDocumentFactory([] { return std::make_unique<PersistentDocument>(noteModel()); });
        controller.setWindowsMaker([this](PersistentDocument &d, DocumentController &c) {
            c.addWindowController(d, std::make_unique<WindowController>(QStringLiteral("Doc"), bundle));
        });
        controller.setErrorPresenter([this](const Error &e, QWidget *) { presented.push_back(e); });
        // The reply is given within the call, which lets a test check the result of close() at
        // once, without running the event loop.
        controller.setCloseQuestion([this](PersistentDocument &, QWidget *, std::function<void(DocumentController::CloseAnswer)> reply) {
            ++questions;
            reply(answer);
        });
    }
    // Writes a valid file holding one note with the given text. It uses a document of its own,
    // unknown to the controller, which is gone before the caller opens the file, so the
    // controller's list holds only what a test opens through it.
    QUrl savedNotes(const QString &name, const QString &text)
    {
        PersistentDocument doc(noteModel());
        EXPECT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
        doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(text, "text");
        const QUrl url = QUrl::fromLocalFile(dir.filePath(name));
        Error error;
        EXPECT_TRUE(doc.saveToURL(url, kSceniraMovieDocumentType, SaveOperation::SaveAs, &error)) << error.localizedDescription().toStdString();
        return url;
    }
    // Writes the bytes as they are, for files that are no valid store. The file is closed when the
    // function returns, before the caller can use its URL.
    QUrl file(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return QUrl::fromLocalFile(dir.filePath(name));
    }
};

} // namespace

TEST(DocumentController, BadFilesOpenNothingAndNameTheFileWhileOtherWindowsGoOn)
{
    Documents docs;
    // Stays open through all the failures below, as the document that must not be disturbed by
    // them.
    PersistentDocument *good = docs.controller.openDocumentWithContentsOfURL(docs.savedNotes("good.scenira", "kept"), true);
    ASSERT_NE(good, nullptr);
    ASSERT_EQ(docs.controller.windowControllers(good).size(), 1u);
    QWidget *window = docs.controller.windowControllers(good).front()->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The [*] is Qt's placeholder for the mark of a modified window; windowTitle() returns it as
    // it was set, not as it is shown.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("good.scenira[*]"));

    // A document of another model, a damaged store, a file of no known kind, no file at all.
    PersistentDocument other(ManagedObjectModel::fromJson(R"({"format": "scenira-model", "formatVersion": 1, "name": "Other",
        "version": 1, "entities": [{"name": "Thing", "attributes": [{"name": "size", "type": "Double"}]}]})"));
    // Saved under the same document type and extension as the notes, so only its model, which has
    // a Thing and no Note, sets it apart.
    ASSERT_TRUE(other.initWithType(kSceniraMovieDocumentType));
    other.managedObjectContext()->insertNewObject("Thing");
    const QUrl otherURL = QUrl::fromLocalFile(docs.dir.filePath("other.scenira"));
    ASSERT_TRUE(other.saveToURL(otherURL, kSceniraMovieDocumentType, SaveOperation::SaveAs));
    QByteArray damaged;
    {
        QFile f(docs.savedNotes("damaged.scenira", "x").toLocalFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Keeps the first 600 bytes of a valid store, so the file begins as it should and then
        // breaks off.
        damaged = f.readAll().left(600);
    }
    const std::vector<std::pair<QString, QUrl>> cases{
        {"other.scenira", otherURL},
        {"cut.scenira", docs.file("cut.scenira", damaged)},
        {"words.txt", docs.file("words.txt", "just some words\n")},
        {"missing.scenira", QUrl::fromLocalFile(docs.dir.filePath("missing.scenira"))},
    };
    for (const auto &[name, url] : cases) {
        SCOPED_TRACE(name.toStdString());
        // Emptied for each file, so that the count of one below means this file gave exactly one
        // error.
        docs.presented.clear();
        EXPECT_EQ(docs.controller.openDocumentWithContentsOfURL(url, true), nullptr);
        ASSERT_EQ(docs.presented.size(), 1u);
        EXPECT_TRUE(docs.presented.front().localizedDescription().contains(name)) << docs.presented.front().localizedDescription().toStdString();
        // Compares the whole list: a document that failed to open must not stay behind, and the
        // good one must not be dropped.
        EXPECT_EQ(docs.controller.documents(), std::vector<PersistentDocument *>{good});
    }
    EXPECT_TRUE(window->isVisible());
    // The same file again is the open document.
    EXPECT_EQ(docs.controller.openDocumentWithContentsOfURL(good->fileURL(), true), good);
    // On an empty list, value(0) gives an empty URL, so a missing entry fails the comparison and
    // does not stop the program.
    EXPECT_EQ(docs.controller.recentDocumentURLs().value(0), good->fileURL());
}

TEST(DocumentController, ClosingAnEditedDocumentAsksAndCancelKeepsIt)
{
    Documents docs;
    PersistentDocument *doc = docs.controller.openDocumentWithContentsOfURL(docs.savedNotes("notes.scenira", "one"), true);
    ASSERT_NE(doc, nullptr);
    WindowController *window = docs.controller.windowControllers(doc).front();
    doc->managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("two"), "text");
    // Without this wait the close below could find the document still unedited and ask nothing.
    ASSERT_TRUE(waitFor([&] { return doc->isDocumentEdited(); }));

    docs.answer = DocumentController::CloseAnswer::Cancel;
    // The answer is Cancel, so the close is refused and the document stays in the list.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(docs.questions, 1);
    EXPECT_EQ(docs.controller.documents().size(), 1u);

    docs.answer = DocumentController::CloseAnswer::DontSave;
    // Taken while the document still exists. The pointer turns null when the document is
    // destroyed, which can be checked without touching freed memory through doc.
    QPointer<PersistentDocument> guard(doc);
    // Closes the widget itself and not its window controller, and the count going from 1 to 2
    // shows that this way asks too.
    window->window()->close(); // the window manager's button asks the same
    EXPECT_EQ(docs.questions, 2);
    // The document goes on a later turn of the event loop, not within close(), so the list is
    // checked only after that.
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
    EXPECT_TRUE(docs.controller.documents().empty());
}

TEST(DocumentController, FailedSaveShowsTheErrorAndKeepsThePreviousFile)
{
    Documents docs;
    const QUrl url = docs.savedNotes("notes.scenira", "one");
    PersistentDocument *doc = docs.controller.openDocumentWithContentsOfURL(url, false);
    ASSERT_NE(doc, nullptr);
    QFile original(url.toLocalFile());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The file's bytes before the failed save, to be compared with what is on disk afterwards.
    const QByteArray before = original.readAll();
    original.close();

    doc->managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("two"), "text");
    // The folders do not exist, so the file cannot be created there. Its name is the same as the
    // original's, and the error has to contain it.
    const QUrl nowhere = QUrl::fromLocalFile(docs.dir.filePath("no/such/folder/notes.scenira"));
    // No place for the error is passed in, yet it has to reach the presenter: the check below
    // counts exactly one.
    EXPECT_FALSE(docs.controller.saveDocumentToURL(doc, nowhere, SaveOperation::SaveAs, nullptr));
    ASSERT_EQ(docs.presented.size(), 1u);
    EXPECT_TRUE(docs.presented.front().localizedDescription().contains("notes.scenira"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), before);
    // A failed Save As must not move the document to the new place, or the next plain save would
    // go there.
    EXPECT_EQ(doc->fileURL(), url);
}

// A document whose file the user made read-only is not saved over: the error names the
// document and says the file is read-only, the document stays edited on its file, and a Save As
// elsewhere saves it.
TEST(DocumentController, ASaveOfAReadOnlyFileSaysSoAndSaveAsStillSaves)
{
    Documents docs;
    const QUrl url = docs.savedNotes("notes.scenira", "one");
    PersistentDocument *doc = docs.controller.openDocumentWithContentsOfURL(url, true);
    ASSERT_NE(doc, nullptr);
    doc->managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("two"), "text");
    ASSERT_TRUE(waitFor([&] { return doc->isDocumentEdited(); }));
    // Takes away every write permission after the document was opened and edited, so that only the
    // save meets the read-only file.
    ASSERT_TRUE(QFile::setPermissions(url.toLocalFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    // Starts as true, so only the callback can make it false. It is checked without a wait, which
    // means the callback has to run before saveDocument returns.
    bool saved = true;
    docs.controller.saveDocument(doc, docs.controller.windowControllers(doc).front()->window(), [&](bool s) { saved = s; });
    EXPECT_FALSE(saved);
    ASSERT_EQ(docs.presented.size(), 1u);
    EXPECT_EQ(docs.presented.front().localizedDescription(), QStringLiteral("The document \"notes.scenira\" could not be saved."));
    EXPECT_TRUE(docs.presented.front().localizedFailureReason().contains("read-only"))
        << docs.presented.front().localizedFailureReason().toStdString();
    // The edits are still unsaved, so the mark has to stay; without it a close would drop them
    // unasked.
    EXPECT_TRUE(doc->isDocumentEdited());
    EXPECT_EQ(doc->fileURL(), url);

    const QUrl elsewhere = QUrl::fromLocalFile(docs.dir.filePath("copy.scenira"));
    EXPECT_TRUE(docs.controller.saveDocumentToURL(doc, elsewhere, SaveOperation::SaveAs, nullptr));
    EXPECT_EQ(doc->fileURL(), elsewhere);
    // A successful Save As moves the document to the new file and clears the edited mark.
    EXPECT_FALSE(doc->isDocumentEdited());
}

TEST(DocumentController, RecentDocumentsAreNewestFirstAndBounded)
{
    Documents docs;
    // Starts from an empty list, so the order and count below come from these calls alone.
    docs.controller.clearRecentDocuments();
    // Adds three more than the list may hold. With a maximum of 10 these are doc0 to doc12, of
    // which doc3 to doc12 remain. Noting doc5 again moves it to the front and leaves doc12 second,
    // so the names checked below depend on that maximum.
    for (int i = 0; i < DocumentController::kMaximumRecentDocumentCount + 3; ++i)
        docs.controller.noteNewRecentDocumentURL(QUrl::fromLocalFile(QStringLiteral("/tmp/doc%1.scenira").arg(i)));
    docs.controller.noteNewRecentDocumentURL(QUrl::fromLocalFile(QStringLiteral("/tmp/doc5.scenira")));
    const QList<QUrl> recent = docs.controller.recentDocumentURLs();
    ASSERT_EQ(recent.size(), DocumentController::kMaximumRecentDocumentCount);
    EXPECT_EQ(recent.front().toLocalFile(), QStringLiteral("/tmp/doc5.scenira"));
    EXPECT_EQ(recent.at(1).toLocalFile(), QStringLiteral("/tmp/doc12.scenira"));
    // Noting a URL that is already in the list moves it and adds no second entry.
    EXPECT_EQ(recent.count(QUrl::fromLocalFile(QStringLiteral("/tmp/doc5.scenira"))), 1);
}

TEST(DocumentController, ItsOwnAlertStaysOpenUntilAnswered)
{
    // A controller without the fixture's presenter, so the error comes up in a real message box.
    DocumentController controller;
    controller.presentError(Error::withDescription(applicationErrorDomain(), 4, "The document \"lost.scenira\" could not be opened."));
    QMessageBox *shown = nullptr;
    waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                shown = box;
        return shown != nullptr;
    });
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text().contains("lost.scenira"));
    QPointer<QMessageBox> guard(shown);
    bool turned = false;
    // Does nothing but set the flag on a later turn of the loop, which proves that a turn has
    // passed while the box was open.
    RunLoop::main().performAfterDelay(nullptr, 0, [&] { turned = true; }, RunLoopModes::common());
    ASSERT_TRUE(waitFor([&] { return turned; }));
    // The guard is tested first, so a box that was already destroyed fails the check and is not
    // dereferenced.
    ASSERT_TRUE(guard && shown->isVisible()) << "a turn later it still waits for the answer";
    shown->buttons().front()->click();
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); })) << "answered, it goes";
}

// A save refused because another program saved the file since it was opened is not a failed
// save: the alert says the document was changed by another application and offers Save As,
// Revert and Cancel. Revert shows the other program's version at once; Cancel keeps the edits.
TEST(DocumentController, ASaveRefusedForAnotherProgramsChangeOffersSaveAsOrRevert)
{
    // Each choice gets a new fixture with its own folder and file, since the first pass leaves a
    // changed file behind.
    for (const char *choice : {"Cancel", "Revert"}) {
        SCOPED_TRACE(choice);
        Documents docs;
        const QUrl url = docs.savedNotes("notes.scenira", "one");
        PersistentDocument *doc = docs.controller.openDocumentWithContentsOfURL(url, true);
        ASSERT_NE(doc, nullptr);
        doc->managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("mine"), "text");
        ASSERT_TRUE(waitFor([&] { return doc->isDocumentEdited(); }));
        {
            // Plays the other program: a second document reads the same file and saves a note into
            // it after the first one was opened and edited, and before that one is saved.
            PersistentDocument other(noteModel());
            ASSERT_TRUE(other.readFromURL(url, kSceniraMovieDocumentType));
            other.managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("theirs"), "text");
            ASSERT_TRUE(other.saveToURL(url, kSceniraMovieDocumentType, SaveOperation::Save));
        }
        bool saved = true;
        docs.controller.saveDocument(doc, docs.controller.windowControllers(doc).front()->window(), [&](bool s) { saved = s; });
        // The callback has already reported that nothing was saved, before the alert is answered.
        EXPECT_FALSE(saved);
        EXPECT_TRUE(docs.presented.empty()) << "shown as a failure";
        QMessageBox *shown = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget *w : QApplication::allWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    shown = box;
            return shown != nullptr;
        }));
        EXPECT_EQ(shown->text(), QStringLiteral("The document \"notes.scenira\" was changed by another application."));
        QStringList buttons;
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : shown->buttons()) {
            buttons << b->text();
            if (b->text() == QLatin1String(choice))
                chosen = b;
        }
        // Sorted, so that the order in which the box lists its buttons does not matter.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Cancel", "Revert", "Save As…"}));
        ASSERT_NE(chosen, nullptr);
        QPointer<QMessageBox> guard(shown);
        chosen->click();
        // Once answered, the box may be hidden or already destroyed; the null test comes first so
        // that a destroyed one is not touched.
        ASSERT_TRUE(waitFor([&] { return guard.isNull() || !guard->isVisible(); }));
        // The notes the document now holds, sorted below because the fetch asks for no order.
        QStringList texts;
        for (ManagedObject *o : doc->managedObjectContext()->executeFetchRequest(FetchRequest("Note")))
            texts << o->valueForKey("text").toString();
        texts.sort();
        // The file holds "one" and "theirs", the open document "one" and "mine". Revert takes the
        // file's notes and drops "mine"; Cancel leaves the document as it was, still edited. The
        // choice is made a std::string because comparing two char pointers would compare
        // addresses.
        if (std::string(choice) == "Revert") {
            EXPECT_EQ(texts, (QStringList{"one", "theirs"}));
            EXPECT_FALSE(doc->isDocumentEdited());
        } else {
            EXPECT_EQ(texts, (QStringList{"mine", "one"}));
            EXPECT_TRUE(doc->isDocumentEdited());
        }
        EXPECT_TRUE(docs.presented.empty());
    }
}
