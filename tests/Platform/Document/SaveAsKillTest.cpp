// A Save As killed at any moment leaves at its destination the file that was there or the
// whole new one, never a mix, whichever store type it writes.
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Store/PersistentStore.h"
#include "tests/Platform/Document/DocumentTestModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace tq;

namespace {

// At 25,165,824 bytes the note makes up nearly all of the saved file. The child gets the number as
// text and whatIsAt builds the same bytes again to compare, so both sides have to use this one
// constant.
constexpr qint64 kNoteBytes = qint64(24) << 20;

// The ASSERTs return from this helper only, so after a failure here the calling test still runs
// on.
void makeDocument(const QString &path, const QString &type, const QString &text)
{
    PersistentDocument doc(test::noteModel());
    ASSERT_TRUE(doc.initWithType(type));
    doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(text, "text");
    Error error;
    ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(path), type, SaveOperation::SaveAs, &error)) << error.localizedDescription().toStdString();
}

// Runs the child's Save As; kills it `killAfter` seconds after it starts saving (never, when
// negative). Answers the seconds from "saving" to its end.
double runChild(const QString &source, const QString &destination, const QString &type, double killAfter)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(SCENIRA_BUILD_DIR "/tests/document_save_as_child"),
                {source, destination, type, QString::number(kNoteBytes)});
    EXPECT_TRUE(child.waitForStarted());
    // Waits in slices of 100 ms for a whole line, and also stops when the child ends. A child that
    // fails before saving therefore gives an empty line and a failed expectation below, not an
    // endless wait.
    while (!child.canReadLine() && child.state() == QProcess::Running)
        child.waitForReadyRead(100);
    EXPECT_EQ(child.readLine().trimmed(), "saving");
    // Started only once "saving" has been read, so the time for launching the child and opening
    // the source is in neither the kill delay nor the measured length.
    QElapsedTimer timer;
    timer.start();
    if (killAfter >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(killAfter));
        ::kill(pid_t(child.processId()), SIGKILL);
    }
    // A killed child is waited for too: the caller opens or replaces the destination next, and no
    // process may still be writing there.
    child.waitForFinished(60000);
    if (killAfter < 0) {
        EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0);
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

enum class Found { Old, New, Mixed };

// Sorts the file into one of three states by its notes, its metadata mark and the large note's
// bytes together. A file with only some of the new parts, such as the old note with the new mark,
// counts as Mixed, and `why` is filled in for that result alone.
Found whatIsAt(const QString &path, std::string *why)
{
    PersistentDocument doc(test::noteModel());
    Error error;
    // The movie type is passed for the XML destination as well. The unkilled run of each type has
    // to come back as New through this same call, so a refusal after a kill points to the file.
    if (!doc.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, &error)) {
        *why = "does not open: " + error.localizedDescription().toStdString();
        return Found::Mixed;
    }
    QStringList texts;
    QByteArray bytes;
    for (ManagedObject *o : doc.managedObjectContext()->executeFetchRequest(FetchRequest("Note"))) {
        texts << o->valueForKey("text").toString();
        if (o->valueForKey("text").toString() == "new")
            bytes = o->valueForKey("bytes").toByteArray();
    }
    // The fetch asks for no order, so the texts are sorted before they are compared with the lists
    // below, which are written in sorted order.
    texts.sort();
    const bool complete = doc.managedObjectContext()->persistentStoreCoordinator()->metadata().value("complete").toLongLong() == 1;
    if (texts == QStringList{"old destination"} && !complete)
        return Found::Old;
    // The bytes are compared in full, since a cut or partly written note could still have the
    // right text and mark.
    if (texts == QStringList({"new", "source"}) && complete && bytes == test::noteBytes(kNoteBytes))
        return Found::New;
    *why = "notes " + texts.join(", ").toStdString() + (complete ? ", marked complete" : "") + ", " + std::to_string(bytes.size()) + " bytes";
    return Found::Mixed;
}

} // namespace

TEST(SaveAs, AKilledSaveAsLeavesTheOldOrTheNewFileNeverAMix)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source.scenira");
    makeDocument(source, kSceniraMovieDocumentType, "source");
    for (const QString &type : {kSceniraMovieDocumentType, kSceniraXMLMovieDocumentType}) {
        const QString destination = dir.filePath("destination." + PersistentDocument::fileExtensionForType(type));
        const QString original = dir.filePath("original." + PersistentDocument::fileExtensionForType(type));
        // The old file is made once and kept aside, so that each round starts from the same copy
        // of it.
        makeDocument(original, type, "old destination");
        ASSERT_TRUE(QFile::copy(original, destination));
        // The save's length, unkilled; the kills fall all over it.
        const double length = runChild(source, destination, type, -1);
        std::string why;
        ASSERT_EQ(whatIsAt(destination, &why), Found::New) << why;
        constexpr int kRounds = 10;
        int olds = 0;
        for (int round = 0; round < kRounds; ++round) {
            // QFile::copy does not overwrite, so what the last round left has to go first.
            QFile::remove(destination);
            ASSERT_TRUE(QFile::copy(original, destination));
            // Kills fall in the middle of ten equal parts of the measured length: for a save of 2
            // seconds at 0.1, 0.3 and so on up to 1.9 seconds.
            runChild(source, destination, type, length * (round + 0.5) / kRounds);
            const Found found = whatIsAt(destination, &why);
            EXPECT_NE(found, Found::Mixed) << qPrintable(type) << ", killed in round " << round << ": " << why;
            olds += found == Found::Old;
        }
        // If each kill came after the new file was in place, the rounds would pass without testing
        // anything. One old file found shows that a kill came before the replacement. New needs no
        // such count, as the unkilled run has shown it.
        EXPECT_GT(olds, 0) << "no kill fell inside the save";
        // What the killed saves left beside the destination went with the last open.
        const QStringList left = QDir(dir.path()).entryList({"destination.*.new*"}, QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(", "));
    }
}

TEST(SaveAs, AFailedSaveAsChangesNothingAtTheDestinationAndKeepsTheDocumentOnItsFile)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source.scenira");
    makeDocument(source, kSceniraMovieDocumentType, "source");
    for (const QString &type : {kSceniraMovieDocumentType, kSceniraXMLMovieDocumentType}) {
        const QString destination = dir.filePath("destination." + PersistentDocument::fileExtensionForType(type));
        makeDocument(destination, type, "old destination");
        // Read through a QFile local to the lambda, which is closed again before the save tries to
        // replace the file.
        const QByteArray before = [&] { QFile f(destination); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        PersistentDocument doc(test::noteModel());
        ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(source), kSceniraMovieDocumentType));
        // The copy takes the store's lowered limit, which the new note is over.
        doc.managedObjectContext()->persistentStoreCoordinator()->persistentStore()->setMaximumObjectSize(1000);
        ManagedObject *note = doc.managedObjectContext()->insertNewObject("Note");
        note->setValueForKey(QString("new"), "text");
        note->setValueForKey(test::noteBytes(2000), "bytes");
        Error error;
        EXPECT_FALSE(doc.saveToURL(QUrl::fromLocalFile(destination), type, SaveOperation::SaveAs, &error));
        // The code shows that the save failed on the size limit, with 2000 bytes against 1000, and
        // not earlier for some unrelated reason.
        EXPECT_EQ(error.code(), kStoreObjectTooLargeError) << error.localizedDescription().toStdString();
        QFile after(destination);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), before) << qPrintable(type);
        // The URL, the store's path and the pending changes are checked apart: a document half
        // moved to the destination would send its next save to the wrong file, and one without
        // changes would have dropped the unsaved note.
        EXPECT_EQ(doc.fileURL(), QUrl::fromLocalFile(source));
        EXPECT_EQ(doc.managedObjectContext()->persistentStoreCoordinator()->persistentStore()->path(), source);
        EXPECT_TRUE(doc.managedObjectContext()->hasChanges());
    }
}
