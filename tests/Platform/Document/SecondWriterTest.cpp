// A second program saving, moving or replacing a document never costs a save that was reported
// as done, never merges two edit sets and never leaves a damaged file; a link planted where a
// save writes is never written through.
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Store/PersistentStore.h"
#include "tests/Platform/Document/NotesDocuments.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace tq;
using test::makeDocument;
using test::notesAt;

namespace {

// A program that opened the document and added a note, waiting to save it.
class Saver {
public:
    Saver(const QString &path, const QString &type, const QString &text) : myText(text)
    {
        myProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        myProcess.start(QStringLiteral(SCENIRA_BUILD_DIR "/tests/document_saver_child"), {path, type, text});
        EXPECT_TRUE(myProcess.waitForStarted());
        EXPECT_EQ(readLine(), "ready");
    }
    void startSave() { myProcess.write("save\n"); }
    // "saved" or "refused <code>".
    QByteArray result()
    {
        const QByteArray line = readLine();
        myProcess.waitForFinished(60000);
        return line;
    }
    QString text() const { return myText; }

private:
    QByteArray readLine()
    {
        while (!myProcess.canReadLine() && myProcess.state() == QProcess::Running)
            myProcess.waitForReadyRead(1000);
        return myProcess.readLine().trimmed();
    }
    QProcess myProcess;
    QString myText;
};

bool isChangedElsewhereCode(const QByteArray &result)
{
    return result == "refused " + QByteArray::number(kStoreFileChangedError) || result == "refused " + QByteArray::number(kStoreFileReplacedError);
}

} // namespace

// Two programs save one document, at the same moment and one after the other: the file holds
// one whole state, every save reported as done is in it, the other is refused as a change by
// another application, and nothing is merged.
TEST(SecondWriter, TwoProgramsSavingOneDocumentNeverLoseAReportedSaveNorMerge)
{
    enum class Timing { AtOnce, OneAfterTheOther };
    for (const test::StoreKind &kind : test::kStoreKinds) {
        for (Timing timing : {Timing::AtOnce, Timing::OneAfterTheOther}) {
            for (int trial = 0; trial < (timing == Timing::AtOnce ? 4 : 1); ++trial) {
                SCOPED_TRACE(std::string(kind.name) + (timing == Timing::AtOnce ? " at once, trial " + std::to_string(trial) : " one after the other"));
                QTemporaryDir dir;
                const QString path = dir.filePath("doc." + kind.extension);
                makeDocument(path, kind.documentType, {"original"});
                Saver first(path, kind.documentType, "first"), second(path, kind.documentType, "second");
                QByteArray firstResult, secondResult;
                if (timing == Timing::AtOnce) {
                    first.startSave();
                    second.startSave();
                    firstResult = first.result();
                    secondResult = second.result();
                } else {
                    first.startSave();
                    firstResult = first.result();
                    second.startSave();
                    secondResult = second.result();
                    EXPECT_EQ(firstResult, "saved");
                }
                QStringList expected{"original"};
                int saved = 0;
                for (auto [saver, result] : {std::pair{&first, firstResult}, std::pair{&second, secondResult}}) {
                    if (result == "saved") {
                        expected << saver->text();
                        ++saved;
                    } else {
                        EXPECT_TRUE(isChangedElsewhereCode(result)) << result.toStdString();
                    }
                }
                EXPECT_EQ(saved, 1) << "one save goes through, the other is refused";
                expected.sort();
                EXPECT_EQ(notesAt(path), expected);
                EXPECT_EQ(QDir(dir.path()).entryList({"*.new*"}, QDir::Files | QDir::Hidden), QStringList()) << "side files left";
            }
        }
    }
}

// After another program saved, the refused document's words are the document layer's own, and
// Save As writes exactly this document's state (never the other program's objects too).
TEST(SecondWriter, ARefusedSaveSaysSoAndSaveAsKeepsOnlyThisDocumentsEdits)
{
    for (const test::StoreKind &kind : test::kStoreKinds) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("doc." + kind.extension);
        makeDocument(path, kind.documentType, {"original"});
        PersistentDocument mine(test::noteModel());
        ASSERT_TRUE(mine.readFromURL(QUrl::fromLocalFile(path), kind.documentType));
        mine.managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("mine"), "text");
        Saver other(path, kind.documentType, "theirs");
        other.startSave();
        ASSERT_EQ(other.result(), "saved");

        Error error;
        EXPECT_FALSE(mine.saveToURL(QUrl::fromLocalFile(path), kind.documentType, SaveOperation::Save, &error));
        EXPECT_TRUE(PersistentDocument::isChangedElsewhereError(error));
        EXPECT_EQ(error.localizedDescription(), QString("The document \"doc.%1\" was changed by another application.").arg(kind.extension));
        EXPECT_EQ(notesAt(path), (QStringList{"original", "theirs"}));

        const QString elsewhere = dir.filePath("mine." + kind.extension);
        ASSERT_TRUE(mine.saveToURL(QUrl::fromLocalFile(elsewhere), kind.documentType, SaveOperation::SaveAs, &error))
            << error.localizedDescription().toStdString();
        EXPECT_EQ(notesAt(elsewhere), (QStringList{"mine", "original"}));
        EXPECT_EQ(notesAt(path), (QStringList{"original", "theirs"}));
        // The document goes on with its new file and saves there.
        mine.managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("more"), "text");
        EXPECT_TRUE(mine.saveToURL(QUrl::fromLocalFile(elsewhere), kind.documentType, SaveOperation::Save, &error))
            << error.localizedDescription().toStdString();
        EXPECT_EQ(notesAt(elsewhere), (QStringList{"mine", "more", "original"}));
    }
}

// A document file replaced by another file or by a link is refused as moved or replaced, and so
// is a moved SQLite file (its connection still holds the moved one): nothing is written to the
// moved file, the replacement or the link's target, and the name keeps what was put there. An
// XML document, written anew whole, is saved again at its name when nothing is there any more.
TEST(SecondWriter, AFileMovedOrReplacedSinceItWasOpenedIsNeverWritten)
{
    enum class Change { Moved, ReplacedByAFile, ReplacedByALink, ReplacedByALinkToNothing };
    for (const test::StoreKind &kind : test::kStoreKinds) {
        for (Change change : {Change::Moved, Change::ReplacedByAFile, Change::ReplacedByALink, Change::ReplacedByALinkToNothing}) {
            SCOPED_TRACE(std::string(kind.name) + " change " + std::to_string(int(change)));
            QTemporaryDir dir;
            const QString path = dir.filePath("doc." + kind.extension);
            const QString moved = dir.filePath("moved." + kind.extension);
            const QString victim = dir.filePath("victim." + kind.extension);
            makeDocument(path, kind.documentType, {"original"});
            makeDocument(victim, kind.documentType, {"victim"});
            PersistentDocument doc(test::noteModel());
            ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), kind.documentType));
            doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("edit"), "text");
            ASSERT_TRUE(QFile::rename(path, moved));
            if (change == Change::ReplacedByAFile) {
                ASSERT_TRUE(QFile::copy(victim, path));
            } else if (change == Change::ReplacedByALink) {
                ASSERT_TRUE(QFile::link(victim, path));
            } else if (change == Change::ReplacedByALinkToNothing) {
                ASSERT_TRUE(QFile::link(dir.filePath("nothing." + kind.extension), path));
            }

            Error error;
            if (change == Change::Moved && kind.documentType == kSceniraXMLMovieDocumentType) {
                EXPECT_TRUE(doc.saveToURL(QUrl::fromLocalFile(path), kind.documentType, SaveOperation::Save, &error))
                    << error.localizedDescription().toStdString();
                EXPECT_EQ(notesAt(path), (QStringList{"edit", "original"}));
                EXPECT_EQ(notesAt(moved), QStringList{"original"});
                continue;
            }
            EXPECT_FALSE(doc.saveToURL(QUrl::fromLocalFile(path), kind.documentType, SaveOperation::Save, &error));
            EXPECT_EQ(error.code(), kStoreFileReplacedError) << error.localizedDescription().toStdString();
            EXPECT_TRUE(error.localizedFailureReason().contains("moved or replaced")) << error.localizedFailureReason().toStdString();
            EXPECT_FALSE(error.userInfo().value(kLocalizedFailureReasonErrorKey).toString().contains("journal"));
            EXPECT_EQ(notesAt(moved), QStringList{"original"});
            EXPECT_EQ(notesAt(victim), QStringList{"victim"});
            EXPECT_EQ(QFileInfo(path).isSymLink(), change == Change::ReplacedByALink || change == Change::ReplacedByALinkToNothing);
            EXPECT_FALSE(QFileInfo::exists(dir.filePath("nothing." + kind.extension))) << "written through a link to nothing";
            if (change == Change::ReplacedByAFile || change == Change::ReplacedByALink) {
                EXPECT_EQ(notesAt(path), QStringList{"victim"});
            }
        }
    }
}

// Links planted at the names side files had (and at any name beside the document) are never
// written through, in saves in place and Save As, and never become the document.
TEST(SecondWriter, ALinkPlantedBesideADocumentIsNeverWrittenThrough)
{
    for (const test::StoreKind &kind : test::kStoreKinds) {
        for (const bool saveAs : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (saveAs ? " Save As" : " save in place"));
            QTemporaryDir dir;
            const QString path = dir.filePath("doc." + kind.extension);
            const QString destination = saveAs ? dir.filePath("copy." + kind.extension) : path;
            const QString victim = dir.filePath("victim.txt");
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("precious");
            file.close();
            makeDocument(path, kind.documentType, {"original"});
            PersistentDocument doc(test::noteModel());
            ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), kind.documentType));
            doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(QString("edit"), "text");
            for (const char *suffix : {".new", ".new-journal"})
                ASSERT_TRUE(QFile::link(victim, destination + suffix));

            Error error;
            ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(destination), kind.documentType, saveAs ? SaveOperation::SaveAs : SaveOperation::Save,
                                      &error))
                << error.localizedDescription().toStdString();
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "precious");
            file.close();
            EXPECT_FALSE(QFileInfo(destination).isSymLink());
            EXPECT_EQ(notesAt(destination), (QStringList{"edit", "original"}));
            EXPECT_TRUE(QFileInfo(destination + ".new").isSymLink()) << "a link that is not ours stays";
        }
    }
}
