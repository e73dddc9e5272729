// Whether another program changed a document is decided on its content, not on its times: a
// file touched, cut back or replaced by a byte-identical copy saves as usual, while a rewrite in
// place is refused even when its times say nothing. A file renamed over an SQLite document while
// it saves refuses the save instead of losing it; a read-only file or folder is never written.
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Store/PersistentStore.h"
#include "Platform/Store/StoreFiles.h"
#include "tests/Platform/Document/NotesDocuments.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tq;
using test::makeDocument;
using test::notesAt;

namespace {

bool isSQLite(const test::StoreKind &kind) { return kind.documentType == kSceniraMovieDocumentType; }

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void addNote(PersistentDocument &doc, const QString &text)
{
    doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(text, "text");
}

// What a sync tool or a careless program does to a file without changing what it holds.
enum class Disturbance { Touched, ReplacedByAnIdenticalCopy, AppendedAndCutBack };

void disturb(const QString &path, Disturbance how)
{
    switch (how) {
    case Disturbance::Touched: {
        const timespec later[2] = {{::time(nullptr) + 60, 0}, {::time(nullptr) + 60, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
        break;
    }
    case Disturbance::ReplacedByAnIdenticalCopy: {
        const QString copy = path + ".synced";
        ASSERT_TRUE(QFile::copy(path, copy));
        ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
        break;
    }
    case Disturbance::AppendedAndCutBack: {
        QFile file(path);
        const qint64 size = file.size();
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write("appended"), 8);
        file.close();
        ASSERT_TRUE(QFile::resize(path, size));
        break;
    }
    }
}

// A second program changes the document in place and keeps its size: an SQLite connection of
// its own for an SQLite file, the same bytes with one letter changed for an XML file.
void rewriteInPlace(const test::StoreKind &kind, const QString &path)
{
    if (isSQLite(kind)) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "UPDATE Note SET text = '0riginal' WHERE text = 'original'", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
        return;
    }
    QByteArray bytes = contentOf(path);
    ASSERT_TRUE(bytes.contains("\"original\""));
    bytes.replace("\"original\"", "\"0riginal\"");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));   // the same file, not a new one
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct Times {
    timespec times[2];
};
Times timesOf(const QString &path)
{
    struct stat st;
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return {{st.st_atim, st.st_mtim}};
}
void putBack(const QString &path, const Times &times)
{
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times.times, 0), 0);
}

// Makes file times as coarse as a file system with one-second times keeps them, while it lives.
struct OneSecondTimes {
    OneSecondTimes() { setFileTimeResolutionForTesting(1000000000); }
    ~OneSecondTimes() { setFileTimeResolutionForTesting(0); }
};

} // namespace

// A document touched, replaced by a byte-identical copy, or appended to and cut back is saved,
// in place and by a Save As onto its own name, and saved again after a second disturbance (the
// state a save leaves is as good as the one read).
TEST(ChangeCheck, AFileWhoseBytesAreUnchangedSavesWhateverItsTimesOrIdentitySay)
{
    for (const test::StoreKind &kind : test::kStoreKinds) {
        for (Disturbance how : {Disturbance::Touched, Disturbance::ReplacedByAnIdenticalCopy, Disturbance::AppendedAndCutBack}) {
            for (SaveOperation operation : {SaveOperation::Save, SaveOperation::SaveAs}) {
                SCOPED_TRACE(std::string(kind.name) + " disturbance " + std::to_string(int(how)) + (operation == SaveOperation::Save ? " save" : " Save As"));
                QTemporaryDir dir;
                const QString path = dir.filePath("doc." + kind.extension);
                makeDocument(path, kind.documentType, {"original"});
                PersistentDocument doc(test::noteModel());
                ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), kind.documentType));
                for (const QString &edit : {QString("first"), QString("second")}) {
                    disturb(path, how);
                    addNote(doc, edit);
                    Error error;
                    EXPECT_TRUE(doc.saveToURL(QUrl::fromLocalFile(path), kind.documentType, operation, &error))
                        << error.localizedDescription().toStdString();
                }
                EXPECT_EQ(notesAt(path), (QStringList{"first", "original", "second"}));
            }
        }
    }
}

// A rewrite in place that keeps the size is refused when the modification time is put back, and
// on a file system with one-second times when it comes in the second of this document's save.
TEST(ChangeCheck, ARewriteInPlaceIsRefusedWhenItsTimesSayNothing)
{
    enum class Case { TimesPutBack, SameSecondOnOneSecondTimes };
    for (const test::StoreKind &kind : test::kStoreKinds) {
        for (Case c : {Case::TimesPutBack, Case::SameSecondOnOneSecondTimes}) {
            SCOPED_TRACE(std::string(kind.name) + (c == Case::TimesPutBack ? " times put back" : " same second"));
            QTemporaryDir dir;
            const QString path = dir.filePath("doc." + kind.extension);
            makeDocument(path, kind.documentType, {"original"});
            std::optional<OneSecondTimes> coarse;
            if (c == Case::SameSecondOnOneSecondTimes)
                coarse.emplace();
            PersistentDocument doc(test::noteModel());
            ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), kind.documentType));
            Error error;
            addNote(doc, "saved");
            ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(path), kind.documentType, SaveOperation::Save, &error))
                << error.localizedDescription().toStdString();
            const Times times = timesOf(path);
            const qint64 size = QFileInfo(path).size();
            rewriteInPlace(kind, path);
            if (c == Case::TimesPutBack)
                putBack(path, times);
            ASSERT_EQ(QFileInfo(path).size(), size);

            addNote(doc, "mine");
            EXPECT_FALSE(doc.saveToURL(QUrl::fromLocalFile(path), kind.documentType, SaveOperation::Save, &error));
            EXPECT_EQ(error.code(), kStoreFileChangedError) << error.localizedDescription().toStdString();
            EXPECT_EQ(notesAt(path), (QStringList{"0riginal", "saved"}));
        }
    }
}

// Another program renames a file over the SQLite document at a random moment of its saves: a
// save reported as done is in the file at the document's name, any other is refused as a change
// by another application, and so is the next one (never with a word of a journal).
TEST(ChangeCheck, AFileRenamedOverAnSQLiteDocumentWhileItSavesNeverTakesTheSave)
{
    constexpr int kTrials = 30;
    constexpr qint64 kEditBytes = qint64(8) << 20;   // a save long enough to be overtaken
    int refused = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        QTemporaryDir dir;
        const QString path = dir.filePath("doc.scenira");
        const QString theirs = dir.filePath("theirs.scenira");
        makeDocument(path, kSceniraMovieDocumentType, {"original"});
        makeDocument(theirs, kSceniraMovieDocumentType, {"theirs"});
        PersistentDocument doc(test::noteModel());
        ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType));
        ManagedObject *note = doc.managedObjectContext()->insertNewObject("Note");
        note->setValueForKey(QString("mine"), "text");
        note->setValueForKey(test::noteBytes(kEditBytes), "bytes");

        QProcess renamer;
        renamer.start("/bin/sh", {"-c", QString("sleep 0.%1; exec mv -f \"$0\" \"$1\"").arg(trial % 10 * 4, 3, 10, QChar('0')), theirs, path});
        ASSERT_TRUE(renamer.waitForStarted());
        // Held open, so that when the file at the name last changed can be told afterwards.
        QFile opened(path);
        ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
        Error error;
        const bool saved = doc.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::Save, &error);
        ASSERT_TRUE(renamer.waitForFinished(30000));
        ASSERT_EQ(renamer.exitCode(), 0);
        if (saved) {
            // Written while the name was still the document's: the rename (which stamps the
            // renamed file's status time) came after the save's last write to the file.
            struct stat written, renamed;
            ASSERT_EQ(::fstat(opened.handle(), &written), 0);
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &renamed), 0);
            const auto nanoseconds = [](const timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
            EXPECT_GE(nanoseconds(renamed.st_ctim), nanoseconds(written.st_mtim)) << "a save reported as done went into a file no longer at its name";
            continue;
        }
        ++refused;
        EXPECT_TRUE(PersistentDocument::isChangedElsewhereError(error)) << error.localizedDescription().toStdString();
        EXPECT_EQ(notesAt(path), QStringList{"theirs"});
        addNote(doc, "more");
        EXPECT_FALSE(doc.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::Save, &error));
        EXPECT_TRUE(PersistentDocument::isChangedElsewhereError(error)) << error.localizedDescription().toStdString();
        EXPECT_FALSE(error.localizedFailureReason().contains("journal")) << error.localizedFailureReason().toStdString();
        EXPECT_EQ(notesAt(path), QStringList{"theirs"});
    }
    RecordProperty("refused", refused);
}

// A document file the user made read-only, or one in a read-only folder, is not saved in place
// (however the process could open it): the error names the document and says what is
// read-only, the file keeps its bytes and mode, and Save As elsewhere still saves the edits.
TEST(ChangeCheck, AReadOnlyFileOrFolderIsNeverSavedInPlaceAndSaveAsStillWorks)
{
    enum class ReadOnly { File, Folder };
    for (const test::StoreKind &kind : test::kStoreKinds) {
        for (ReadOnly what : {ReadOnly::File, ReadOnly::Folder}) {
            SCOPED_TRACE(std::string(kind.name) + (what == ReadOnly::File ? " file" : " folder"));
            QTemporaryDir dir, elsewhere;
            const QString folder = dir.filePath("locked");
            ASSERT_TRUE(QDir().mkdir(folder));
            const QString path = folder + "/doc." + kind.extension;
            makeDocument(path, kind.documentType, {"original"});
            PersistentDocument doc(test::noteModel());
            ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), kind.documentType));
            addNote(doc, "edit");
            const QString locked = what == ReadOnly::File ? path : folder;
            const mode_t mode = what == ReadOnly::File ? 0444 : 0555;
            ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), mode), 0);
            const QByteArray before = contentOf(path);

            for (SaveOperation operation : {SaveOperation::Save, SaveOperation::SaveAs}) {
                Error error;
                EXPECT_FALSE(doc.saveToURL(QUrl::fromLocalFile(path), kind.documentType, operation, &error));
                EXPECT_EQ(error.code(), kStoreFileReadOnlyError) << error.localizedDescription().toStdString();
                const QString said = error.localizedDescription();
                EXPECT_TRUE(said.contains("read-only") && said.contains(what == ReadOnly::File ? path : folder)) << said.toStdString();
                EXPECT_FALSE(said.contains("readonly database")) << said.toStdString();
            }
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(locked).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(contentOf(path), before);
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"doc." + kind.extension});

            const QString copy = elsewhere.filePath("copy." + kind.extension);
            Error error;
            EXPECT_TRUE(doc.saveToURL(QUrl::fromLocalFile(copy), kind.documentType, SaveOperation::SaveAs, &error))
                << error.localizedDescription().toStdString();
            EXPECT_EQ(notesAt(copy), (QStringList{"edit", "original"}));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        }
    }
}

// A document reached through a link to it, or in a linked folder, saves where the link leads,
// also once touched, and the link stays a link.
TEST(ChangeCheck, ADocumentReachedThroughALinkSavesWhereItLeads)
{
    enum class Link { ToTheFile, ToTheFolder };
    for (const test::StoreKind &kind : test::kStoreKinds) {
        for (Link link : {Link::ToTheFile, Link::ToTheFolder}) {
            SCOPED_TRACE(std::string(kind.name) + (link == Link::ToTheFile ? " link to the file" : " linked folder"));
            QTemporaryDir dir;
            ASSERT_TRUE(QDir().mkdir(dir.filePath("real")));
            const QString real = dir.filePath("real/doc." + kind.extension);
            makeDocument(real, kind.documentType, {"original"});
            const QString linked = link == Link::ToTheFile ? dir.filePath("doc." + kind.extension) : dir.filePath("linked/doc." + kind.extension);
            ASSERT_TRUE(link == Link::ToTheFile ? QFile::link(real, linked) : QFile::link(dir.filePath("real"), dir.filePath("linked")));
            PersistentDocument doc(test::noteModel());
            ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(linked), kind.documentType));
            for (const QString &edit : {QString("first"), QString("second")}) {
                addNote(doc, edit);
                Error error;
                EXPECT_TRUE(doc.saveToURL(QUrl::fromLocalFile(linked), kind.documentType, SaveOperation::Save, &error))
                    << error.localizedDescription().toStdString();
                disturb(real, Disturbance::Touched);
            }
            EXPECT_EQ(notesAt(real), (QStringList{"first", "original", "second"}));
            EXPECT_TRUE(QFileInfo(link == Link::ToTheFile ? linked : dir.filePath("linked")).isSymLink());
        }
    }
}
