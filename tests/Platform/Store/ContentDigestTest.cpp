#include "Platform/Store/ContentDigest.h"

#include "support/RandomBytes.h"

#include <gtest/gtest.h>

using namespace tq;

namespace {

using test::randomBytes;

QByteArray qtSha1(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1); }

} // namespace

// The digest is SHA-1 as Qt computes it at every length around the block and padding bounds.
TEST(ContentDigest, IsSha1AtEveryLengthAroundTheBlocks)
{
    std::printf("processor's SHA instructions: %s\n", ContentDigest::usesProcessorInstructions() ? "taken" : "absent");
    const QByteArray bytes = randomBytes(300, 7);
    for (qsizetype length = 0; length <= bytes.size(); ++length) {
        const QByteArray value = bytes.left(length);
        ASSERT_EQ(ContentDigest::hash(value).toHex(), qtSha1(value).toHex()) << "length " << length;
    }
    EXPECT_EQ(ContentDigest::hash(QByteArrayView("abc")).toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(ContentDigest::hash(QByteArrayView()).toHex(), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

// Pieces of any size give the digest of the whole, and asking for the result midway changes
// nothing after it.
TEST(ContentDigest, PiecesGiveTheDigestOfTheWhole)
{
    const QByteArray bytes = randomBytes((qsizetype(1) << 20) + 37, 11);
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(63), qsizetype(64), qsizetype(65), qsizetype(4099), qsizetype(1) << 19}) {
        ContentDigest digest;
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            digest.addData(QByteArrayView(bytes.constData() + at, std::min(piece, bytes.size() - at)));
            if (at == 0) {
                ASSERT_EQ(digest.result(), qtSha1(bytes.left(std::min(piece, bytes.size())))) << "piece " << piece;
            }
        }
        ASSERT_EQ(digest.result(), qtSha1(bytes)) << "piece " << piece;
    }
}
