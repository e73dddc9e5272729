#pragma once
// The digest by which store files' contents are compared without keeping them: SHA-1, which
// tells another program's change from ours and authenticates nothing. Computed with the
// processor's SHA instructions where it has them (checked once), else by Qt; the two give the
// same bytes. A document's media pass through it at every save and check, so its speed is a
// save's.
#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

#include <array>
#include <cstdint>

namespace tq {

class ContentDigest {
public:
    ContentDigest();
    void addData(QByteArrayView data);
    // The digest of every byte added so far (more may be added after).
    QByteArray result() const;
    static QByteArray hash(QByteArrayView data);
    // Whether the processor's SHA instructions are taken (for the tests of both ways).
    static bool usesProcessorInstructions();

private:
    static constexpr int kBlockBytes = 64;
    bool myWide;
    QCryptographicHash myPortable{QCryptographicHash::Sha1};
    std::array<std::uint32_t, 5> myState{};
    std::array<unsigned char, kBlockBytes> myPending{};
    int myPendingBytes = 0;
    std::uint64_t myTotalBytes = 0;
};

} // namespace tq
