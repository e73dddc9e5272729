/*
 * Takes documents through their life on real files in a temporary folder: untitled, edited, saved
 * under a name, reopened, undone and reverted. Edits go in through the document's managed object
 * context, and the notes are fetched back from a context to see what a save, open or revert left
 * there. The last test needs no file and follows an error from the document to the presenter
 * shared by all documents.
 */
#include "Platform/Base/RunLoop.h"
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Store/PersistentStore.h"
#include "support/RunLoopTurn.h"
#include "tests/Platform/Document/DocumentTestModel.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

namespace {

using test::noteModel;

// Stands between an edit and the checks or undo that follow it, so that they see the edit as a
// finished turn of the run loop.
void endTurn() { test::endRunLoopTurn(); }

// The request names no sort order and the result is not sorted here, so a comparison of several
// notes also compares the order in which the context returns them.
std::vector<QString> texts(PersistentDocument &doc)
{
    std::vector<QString> result;
    for (ManagedObject *o : doc.managedObjectContext()->executeFetchRequest(FetchRequest("Note")))
        result.push_back(o->valueForKey("text").toString());
    return result;
}

} // namespace

TEST(PersistentDocument, SavesAsEitherStoreTypeAndOpensByContent)
{
    QTemporaryDir dir;
    const QUrl sqliteURL = QUrl::fromLocalFile(dir.filePath("a.scenira"));
    const QUrl xmlURL = QUrl::fromLocalFile(dir.filePath("b.sceniraxml"));
    {
        PersistentDocument doc(noteModel());
        ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
        EXPECT_FALSE(doc.isDocumentEdited());
        doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("one"), "text");
        endTurn();
        EXPECT_TRUE(doc.isDocumentEdited());
        Error error;
        // Save needs a file the document already has. The refusal must leave the note in the
        // context, because the Save As that follows writes it.
        EXPECT_FALSE(doc.saveToURL(sqliteURL, kSceniraMovieDocumentType, SaveOperation::Save, &error));   // untitled
        ASSERT_TRUE(doc.saveToURL(sqliteURL, kSceniraMovieDocumentType, SaveOperation::SaveAs, &error)) << error.localizedDescription().toStdString();
        EXPECT_FALSE(doc.isDocumentEdited());
        EXPECT_EQ(PersistentStore::storeTypeOfFile(sqliteURL.toLocalFile()), kSQLiteStoreType);
        // No turn is ended before this save, so the save itself has to pick up the fresh
        // insertion; "two" is looked for in the reopened files below.
        doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("two"), "text");
        ASSERT_TRUE(doc.saveToURL(doc.fileURL(), doc.fileType(), SaveOperation::Save, &error));
        // Save As with another type writes all notes to the new store and moves the document to
        // it. The SQLite file stays behind with both notes and is opened again below.
        ASSERT_TRUE(doc.saveToURL(xmlURL, kSceniraXMLMovieDocumentType, SaveOperation::SaveAs, &error));
        EXPECT_EQ(PersistentStore::storeTypeOfFile(xmlURL.toLocalFile()), kXMLStoreType);
        EXPECT_EQ(doc.fileURL(), xmlURL);
    }
    // The content decides the store type, not the extension.
    const QUrl renamed = QUrl::fromLocalFile(dir.filePath("c.sceniraxml"));
    ASSERT_TRUE(QFile::copy(sqliteURL.toLocalFile(), renamed.toLocalFile()));
    for (const QUrl &url : {sqliteURL, xmlURL, renamed}) {
        PersistentDocument doc(noteModel());
        Error error;
        // The SQLite type is passed for all three files, even the XML one, so neither the
        // requested type nor the extension may decide how a file is read.
        ASSERT_TRUE(doc.readFromURL(url, kSceniraMovieDocumentType, &error)) << error.localizedDescription().toStdString();
        EXPECT_EQ(texts(doc), (std::vector<QString>{"one", "two"})) << url.toString().toStdString();
    }
    // A file that is no document is a clear error.
    QFile junk(dir.filePath("junk.scenira"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a store");
    junk.close();
    PersistentDocument doc(noteModel());
    Error error;
    EXPECT_FALSE(doc.readFromURL(QUrl::fromLocalFile(junk.fileName()), kSceniraMovieDocumentType, &error));
    EXPECT_FALSE(error.isNull());
    // A failed open must not leave a store attached to the coordinator.
    EXPECT_EQ(doc.managedObjectContext()->persistentStoreCoordinator()->persistentStore(), nullptr);
}

TEST(PersistentDocument, ChangeCountFollowsUndoAndRevertDropsChanges)
{
    QTemporaryDir dir;
    const QUrl url = QUrl::fromLocalFile(dir.filePath("doc.scenira"));
    PersistentDocument doc(noteModel());
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    ManagedObject *note = doc.managedObjectContext()->insertNewObject("Note");
    note->setValueForKey(QString("kept"), "text");
    ASSERT_TRUE(doc.saveToURL(url, kSceniraMovieDocumentType, SaveOperation::SaveAs));
    // The object is still usable after the save, which keeps the same context.
    note->setValueForKey(QString("changed"), "text");
    endTurn();
    EXPECT_TRUE(doc.isDocumentEdited());
    // The saved state is the reference for the edited flag: undoing the one change returns to it
    // and clears the flag, and redoing the change sets it again.
    doc.undoManager()->undo();
    EXPECT_FALSE(doc.isDocumentEdited());
    doc.undoManager()->redo();
    EXPECT_TRUE(doc.isDocumentEdited());
    Error error;
    // Revert drops the redone change and the undo steps with it, so nothing can be undone into the
    // reloaded content.
    ASSERT_TRUE(doc.revertToContentsOfURL(url, kSceniraMovieDocumentType, &error)) << error.localizedDescription().toStdString();
    EXPECT_FALSE(doc.isDocumentEdited());
    EXPECT_FALSE(doc.undoManager()->canUndo());
    EXPECT_EQ(texts(doc), std::vector<QString>{"kept"});
    EXPECT_FALSE(doc.revertToContentsOfURL(QUrl::fromLocalFile(dir.filePath("gone.scenira")), kSceniraMovieDocumentType, &error));
    EXPECT_EQ(texts(doc), std::vector<QString>{"kept"});   // a failed revert loses nothing
}

TEST(PersistentDocument, ErrorsReachTheApplicationsPresenter)
{
    // Raising the code by one shows whether willPresentError ran before the presenter: 41 goes in
    // and 42 must arrive.
    struct Rewriting : PersistentDocument {
        using PersistentDocument::PersistentDocument;
        Error willPresentError(const Error &error) const override
        {
            return Error(error.domain(), error.code() + 1, error.userInfo());
        }
    } doc(noteModel());
    std::vector<int> shown;
    // The presenter is static while the lambda refers to locals of this test, so it has to be
    // cleared before they go out of scope.
    PersistentDocument::setErrorPresenter([&](PersistentDocument *d, const Error &e) {
        EXPECT_EQ(d, &doc);
        shown.push_back(e.code());
        return true;
    });
    EXPECT_TRUE(doc.presentError(Error("Test", 41)));
    PersistentDocument::setErrorPresenter({});
    // The false result says that nobody showed the error, and its code is not added to the list,
    // which still holds just 42.
    EXPECT_FALSE(doc.presentError(Error("Test", 1)));   // no presenter: logged
    EXPECT_EQ(shown, std::vector<int>{42});
}
