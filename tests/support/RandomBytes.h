#pragma once
// Bytes that no pattern in the code under test could fake, the same for the same seed.
#include <QByteArray>
#include <random>

namespace tq::test {

inline QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random());
    return bytes;
}

} // namespace tq::test
