/*
 * Checks how a movie document loads plug-ins, finds or creates its scene, words grouped validation
 * errors and recognises file types. Plug-in loading happens once in a process, so its test only
 * counts if no document was made earlier. The error presenter and the log handler are shared hooks
 * that catch output in local lists, and each is put back before its list goes away. Stores for the
 * scene test are written through the plain base document, which adds no scene of its own.
 */
#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Archive.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/RunLoop.h"
#include "Platform/Base/UrlAdditions.h"
#include "Platform/Media/MediaSource.h"
#include "Platform/Store/PersistentStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// A document whose plug-ins come from a folder of the test's own.
struct PlugInDocument : TQBasicMovieDocument {
    // Static, so that it can be set before the first document exists and both documents read the
    // same folder.
    static QString folder;
    QString builtInPlugInsPath() const override { return folder; }
};
QString PlugInDocument::folder;

} // namespace

// The folder holds one bundle that cannot load and one text file. Two documents are made one after
// the other, and the single error shows that the second did not try again.
TEST(BasicMovieDocument, LoadsPlugInsOncePerProcess)
{
    if (TQBasicMovieDocument::pluginsHaveBeenLoaded())
        GTEST_SKIP() << "another test of this process made a document first";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("Broken.plugin"));   // a bundle without code
    QFile text(dir.filePath("notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    PlugInDocument::folder = dir.path();
    std::vector<Error> shown;
    // The presenter keeps a reference to shown, so it has to be cleared before the test returns.
    PersistentDocument::setErrorPresenter([&](PersistentDocument *, const Error &e) {
        shown.push_back(e);
        return true;
    });
    {
        // This document is gone before the second is made, so what is remembered belongs to the
        // process and not to a document.
        PlugInDocument first;
        EXPECT_TRUE(first.initWithType(kSceniraMovieDocumentType));
    }
    {
        PlugInDocument second;
        EXPECT_TRUE(second.initWithType(kSceniraMovieDocumentType));
    }
    PersistentDocument::setErrorPresenter({});
    ASSERT_EQ(shown.size(), 1u);   // the bundle, once; the text file is no bundle
    EXPECT_EQ(shown[0].code(), kProgramFailedErrorCode);
    // The error carries the bundle's name alone, not its full path.
    EXPECT_EQ(shown[0].userInfo().value(kFilePathErrorKey).toString(), "Broken.plugin");
    EXPECT_TRUE(TQBasicMovieDocument::pluginsHaveBeenLoaded());
}

// The scene is inserted while the document is set up, yet that must leave nothing to undo and no
// unsaved edit.
TEST(BasicMovieDocument, NewDocumentsHoldASceneAndNoChanges)
{
    TQBasicMovieDocument doc;
    ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
    ASSERT_TRUE(doc.scene());
    EXPECT_FALSE(doc.undoManager()->canUndo());
    EXPECT_FALSE(doc.isDocumentEdited());
    EXPECT_EQ(doc.valueForKey("scene"), toVariant(doc.scene()));
}

// Runs for both file types, on a store without a scene and on one with two.
TEST(BasicMovieDocument, FindsTheStoresSceneInsertsOneWhenMissingAndNeverASecond)
{
    QTemporaryDir dir;
    for (const QString &type : {kSceniraMovieDocumentType, kSceniraXMLMovieDocumentType}) {
        const QUrl empty = QUrl::fromLocalFile(dir.filePath("empty." + PersistentDocument::fileExtensionForType(type)));
        const QUrl two = QUrl::fromLocalFile(dir.filePath("two." + PersistentDocument::fileExtensionForType(type)));
        {
            // The same plain document is saved twice: first with no scene, then with two under
            // another name.
            PersistentDocument plain(TQDocumentModel());
            ASSERT_TRUE(plain.initWithType(type));
            ASSERT_TRUE(plain.saveToURL(empty, type, SaveOperation::SaveAs));
            auto *a = qobject_cast<TQScene *>(plain.managedObjectContext()->insertNewObject("Scene"));
            // Only the first scene gets this width, so reading 640 later proves which of the two
            // was chosen.
            a->setWidth(640);
            plain.managedObjectContext()->insertNewObject("Scene");
            ASSERT_TRUE(plain.saveToURL(two, type, SaveOperation::SaveAs));
        }
        {
            TQBasicMovieDocument doc;
            ASSERT_TRUE(doc.readFromURL(empty, type));
            ASSERT_TRUE(doc.scene());
            // The missing scene was inserted on reading or on first use, so it counts as a change
            // not yet in the file.
            EXPECT_TRUE(doc.managedObjectContext()->hasChanges());
        }
        QStringList log;
        // Lines are caught through both the reading and the first call of scene(), so the warning
        // is seen whichever of them writes it.
        const LogHandler previous = setLogHandler([&](const QString &line) { log << line; });
        TQBasicMovieDocument doc;
        ASSERT_TRUE(doc.readFromURL(two, type));
        TQScene *scene = doc.scene();
        setLogHandler(previous);
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->width(), 640.0f);   // the first, in a stable order
        EXPECT_FALSE(doc.managedObjectContext()->hasChanges());
        // The second scene is neither used nor deleted; both stay in the store.
        EXPECT_EQ(doc.managedObjectContext()->executeFetchRequest(FetchRequest("Scene")).size(), 2u);
        EXPECT_EQ(log.filter("Warning: The document holds 2 scenes; the first is used").size(), 1);
        // Reverting forgets the scene; the next call finds it in the file again.
        scene->setWidth(100);
        // The width of 100 was never saved, so 640 must come back. The scene is asked for again
        // afterwards, as the pointer from before the revert may no longer be valid.
        ASSERT_TRUE(doc.revertToContentsOfURL(two, type));
        ASSERT_TRUE(doc.scene());
        EXPECT_EQ(doc.scene()->width(), 640.0f);
    }
}

// Up to three problems are listed in full in the cases here. With five, the text gives the total,
// says that the first 3 follow and leaves out the rest.
TEST(BasicMovieDocument, SeveralValidationErrorsBecomeOneText)
{
    TQBasicMovieDocument doc;
    auto validation = [](int n) {
        QVariantList detailed;
        for (int i = 1; i <= n; ++i)
            detailed.append(QVariant::fromValue(Error("Test", i, {{kLocalizedDescriptionKey, QStringLiteral("Problem %1").arg(i)}})));
        // The extra key shows that the rewritten error keeps the rest of its user info as well as
        // its code.
        return Error(kCocoaErrorDomain, kTQMultipleValidationErrorsCode, {{kTQDetailedErrorsKey, detailed}, {"other", 7}});
    };
    const Error five = doc.willPresentError(validation(5));
    EXPECT_EQ(five.localizedDescription(), "5 validation errors have occurred.\nThe first 3 are:\nProblem 1\nProblem 2\nProblem 3\n");
    EXPECT_EQ(five.userInfo().value("other"), 7);
    EXPECT_EQ(five.code(), kTQMultipleValidationErrorsCode);
    EXPECT_EQ(doc.willPresentError(validation(2)).localizedDescription(), "2 validation errors have occurred:\nProblem 1\nProblem 2\n");
    const Error other("Test", 3);
    // An error of another kind comes back as the very same object, not as a rebuilt copy.
    EXPECT_TRUE(doc.willPresentError(other).isSameObject(other));
}

TEST(BasicMovieDocument, TheTypeTestKnowsWhatTheLayersOpen)
{
    // Files that do not exist have no type of their own, so only the extension lists answer.
    TQBasicMovieDocument document;
    QTemporaryDir dir;
    // The folder stays empty, so each name is judged by its extension.
    auto conforms = [&](const char *name, const QString &type) { return conformsToUTI(QUrl::fromLocalFile(dir.filePath(name)), type); };
    EXPECT_TRUE(conforms("sound.amr", kMovieTypeIdentifier));    // a container the media layer opens
    EXPECT_FALSE(conforms("video.m2v", kMovieTypeIdentifier));   // a raw stream it does not
    EXPECT_TRUE(conforms("bitmap.xbm", kImageTypeIdentifier));   // one of Qt's own readers
    EXPECT_TRUE(conforms("still.jp2", kImageTypeIdentifier));
    EXPECT_FALSE(conforms("text.txt", kImageTypeIdentifier));
    // Both lists must stay equal, or the type test would accept movies the media layer does not
    // list, or refuse some that it does.
    EXPECT_EQ(movieTypeFallbackExtensions(), movieFileExtensions());
}
