// Feeds arbitrary bytes to the archive readers: every input must end in an object, a value or
// a clear error.
#include "Platform/Base/Archive.h"
#include "Platform/Base/Exception.h"

#include <cstdint>

namespace {
// Reads whatever an object of any class might hold.
struct AnyObject : tq::Coding {
    std::vector<tq::CodingRef> held;
    QString classNameForArchiver() const override { return QStringLiteral("Any"); }
    void encodeWithCoder(tq::ArchiveEncoder &) const override {}
    void initWithCoder(tq::ArchiveDecoder &coder) override
    {
        if (coder.kind() == tq::ArchiveKind::Keyed) {
            coder.decodeValue(QStringLiteral("value"));
            coder.decodeString(QStringLiteral("name"));
            held.push_back(coder.decodeObject(QStringLiteral("child")));
        } else {
            coder.decodeValue();
            held.push_back(coder.decodeObject());
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    tq::valueFromArchivedData(bytes);
    tq::ArchiveDecoder decoder(bytes);
    // Objects may refer to each other in cycles; they are cut after reading.
    std::vector<std::shared_ptr<AnyObject>> made;
    decoder.setClassFactory(QStringLiteral("Any"), [&made] {
        made.push_back(std::make_shared<AnyObject>());
        return made.back();
    });
    if (decoder.isValid()) {
        try {
            decoder.decodeObject(QStringLiteral("root"));
        } catch (const tq::Exception &) {
        }
    }
    for (auto &object : made)
        object->held.clear();
    return 0;
}
