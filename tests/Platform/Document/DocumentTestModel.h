#pragma once
// The small model of the document tests: notes with a text and bytes.
#include "Platform/Store/Model.h"

#include <QByteArray>
#include <memory>

namespace tq::test {

inline std::shared_ptr<const ManagedObjectModel> noteModel()
{
    static std::shared_ptr<const ManagedObjectModel> model = ManagedObjectModel::fromJson(R"({
        "format": "scenira-model", "formatVersion": 1, "name": "Notes", "version": 1,
        "entities": [{"name": "Note", "attributes": [{"name": "text", "type": "String"}, {"name": "bytes", "type": "Binary"}]}]})");
    return model;
}

// Bytes that differ at every offset within a cycle of 251, so that a shifted or cut copy shows.
inline QByteArray noteBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

} // namespace tq::test
