#include "Platform/Store/Base64.h"

#include <gtest/gtest.h>

#include <random>

using namespace tq;

// The text is Qt's base64 for every length (the wide steps, the table's groups and the padded
// end each take a share) and at every alignment of the bytes, whole or in pieces of three.
TEST(Base64, EncodesAsQtDoesAtEveryLengthAndAlignment)
{
    std::mt19937 random(5);
    QByteArray bytes(4096 + 64, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random());
    for (int offset = 0; offset < 4; ++offset) {
        for (int length = 0; length <= 200; ++length) {
            const QByteArray value = bytes.mid(offset, length);
            QByteArray text("prefix");
            appendBase64(bytes.constData() + offset, length, &text);
            ASSERT_EQ(text, "prefix" + value.toBase64()) << "offset " << offset << ", length " << length;
        }
    }
    QByteArray pieces;
    for (qsizetype at = 0; at < 4096; at += 819)
        appendBase64(bytes.constData() + at, std::min<qsizetype>(819, 4096 - at), &pieces);
    EXPECT_EQ(pieces, bytes.left(4096).toBase64());
}
