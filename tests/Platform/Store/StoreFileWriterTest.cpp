#include "Platform/Store/StoreFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include "support/RandomBytes.h"

#include <gtest/gtest.h>

using namespace tq;

namespace {

using test::randomBytes;

} // namespace

// Whatever the sizes of the writes, a file of several of the writer's buffers holds the bytes
// in order and its digest is theirs; so does a file that never fills a buffer.
TEST(StoreFileWriter, KeepsTheBytesAndTheirDigestAtEveryWriteSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray large = randomBytes((qsizetype(10) << 20) + 13, 5);
    struct Case {
        qsizetype total;
        qsizetype piece;
    };
    const Case cases[] = {
        {1000, 1},
        {large.size(), 4099},
        {large.size(), (qsizetype(1) << 20) + 1},
        {large.size(), 5592404},   // one XML piece of 4 MiB of media as base64
        {large.size(), large.size()},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = large.left(c.total);
        const QString path = dir.filePath(QStringLiteral("store-%1").arg(c.piece));
        QFile made(path);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.close();
        StoreFileWriter writer;
        ASSERT_TRUE(writer.create(path));
        for (qsizetype at = 0; at < bytes.size(); at += c.piece) {
            const qsizetype n = std::min(c.piece, bytes.size() - at);
            ASSERT_EQ(writer.write(bytes.constData() + at, n), n) << "piece " << c.piece;
        }
        EXPECT_EQ(writer.written(), bytes.size());
        ASSERT_TRUE(writer.finish()) << qPrintable(writer.problem());
        EXPECT_EQ(writer.digest().toHex(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()) << "piece " << c.piece;
        writer.close();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == bytes) << "piece " << c.piece;
    }
}
