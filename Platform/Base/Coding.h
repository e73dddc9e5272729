#pragma once
// Objects that can be written into our archives (keyed and classic). An archive names each
// object's class; reading makes an empty object by that name first and then lets it read its
// fields, so that shared references and cycles come back as the same objects.
#include <QMetaType>
#include <QString>
#include <memory>

namespace tq {

class ArchiveEncoder;
class ArchiveDecoder;

class Coding {
public:
    virtual ~Coding() = default;
    // The name the archive records; readers look their class up by it.
    virtual QString classNameForArchiver() const = 0;
    // The version of the class's own fields, recorded with each object.
    virtual int classVersionForArchiver() const { return 0; }
    virtual void encodeWithCoder(ArchiveEncoder &coder) const = 0;
    virtual void initWithCoder(ArchiveDecoder &coder) = 0;
};

using CodingRef = std::shared_ptr<Coding>;

} // namespace tq

Q_DECLARE_METATYPE(tq::CodingRef)
