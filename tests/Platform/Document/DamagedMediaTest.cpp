// A document whose media value claims more bytes than its file holds, or than the file keeps
// for it, is refused as damaged when it is opened, naming the value, rather than opened with
// media that read as no bytes.
#include "Platform/Document/PersistentDocument.h"
#include "Platform/Store/PersistentStore.h"
#include "Platform/Store/SQLiteStore.h"
#include "tests/Platform/Document/DocumentTestModel.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tq;

namespace {

// SQLite's variable-length integer in exactly four bytes (the values here need four).
QByteArray varint4(qint64 v)
{
    const char bytes[4] = {char(0x80 | ((v >> 21) & 0x7f)), char(0x80 | ((v >> 14) & 0x7f)), char(0x80 | ((v >> 7) & 0x7f)), char(v & 0x7f)};
    return QByteArray(bytes, 4);
}

} // namespace

TEST(DamagedMedia, AMediaValueThatClaimsMoreThanTheFileHoldsIsRefusedWhenOpened)
{
    // Larger than the size up to which the open runs SQLite's own check, which would see it.
    const qint64 bytes = kQuickCheckFileSizeLimit + (qint64(1) << 20);
    // Small values beside it take room in the file that no large value claims.
    constexpr int kSmallNotes = 4;
    constexpr qint64 kSmallBytes = qint64(512) << 10;
    const struct {
        const char *what;
        qint64 claimed;
        bool withinFile;
    } cases[] = {
        {"more than the whole file", qint64(100) << 20, false},   // in a file of about 67 MiB
        {"more than its pages, less than the file", bytes + (qint64(1) << 20), true},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("doc.scenira");
        {
            PersistentDocument doc(test::noteModel());
            ASSERT_TRUE(doc.initWithType(kSceniraMovieDocumentType));
            doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(test::noteBytes(bytes), "bytes");
            for (int i = 0; i < kSmallNotes; ++i)
                doc.managedObjectContext()->insertNewObject("Note")->setValueForKey(test::noteBytes(kSmallBytes), "bytes");
            Error error;
            ASSERT_TRUE(doc.saveToURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, SaveOperation::SaveAs, &error))
                << error.localizedDescription().toStdString();
        }
        {
            PersistentDocument whole(test::noteModel());
            ASSERT_TRUE(whole.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType)) << c.what;
        }
        // The row's header says the value's length twice: in the cell's payload size and in the
        // value's type. Both are raised alike, so that the row still reads as well-formed.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray content = file.readAll();
        ASSERT_EQ(c.claimed < file.size(), c.withinFile) << c.what;
        const qsizetype serialAt = content.indexOf(varint4(2 * bytes + 12));
        ASSERT_GE(serialAt, 0);
        qsizetype payloadAt = -1;
        qint64 overhead = 0;
        for (qint64 k = 0; k < 24 && payloadAt < 0; ++k) {
            const qsizetype at = content.lastIndexOf(varint4(bytes + k), serialAt);
            if (at >= 0 && serialAt - at < 16) {
                payloadAt = at;
                overhead = k;
            }
        }
        ASSERT_GE(payloadAt, 0) << "the row's cell was not found";
        content.replace(serialAt, 4, varint4(2 * c.claimed + 12));
        content.replace(payloadAt, 4, varint4(c.claimed + overhead));
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(content), content.size());
        file.close();

        PersistentDocument doc(test::noteModel());
        Error error;
        EXPECT_FALSE(doc.readFromURL(QUrl::fromLocalFile(path), kSceniraMovieDocumentType, &error)) << c.what;
        EXPECT_EQ(error.code(), kStoreFileCorruptError) << c.what << ": " << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.localizedDescription().contains("bytes of Note")) << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.localizedDescription().contains(QString::number(c.claimed))) << error.localizedDescription().toStdString();
    }
}
