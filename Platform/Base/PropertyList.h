#pragma once
// XML property lists, the public format: dictionaries (QVariantMap), arrays (QVariantList),
// strings, integers, reals, booleans, dates (QDateTime, UTC) and data (QByteArray).
// Reading checks size, depth and every element; anything else is an error, never a crash.
// Entity declarations are refused, so a document cannot expand itself.
#include "Platform/Base/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace tq {

constexpr int kPropertyListReadCorruptError = 3840;
constexpr int kPropertyListWriteInvalidError = 3851;
constexpr qsizetype kMaxPropertyListBytes = qsizetype(64) * 1024 * 1024;
constexpr int kMaxPropertyListDepth = 256;

std::optional<QVariant> propertyListFromData(const QByteArray &data, Error *error = nullptr);
// Empty, with `error` set, when the value holds something a property list cannot carry.
QByteArray dataFromPropertyList(const QVariant &plist, Error *error = nullptr);

std::optional<QVariant> propertyListFromFile(const QString &path, Error *error = nullptr);
// Written aside and renamed into place, so a failed write leaves the old file.
[[nodiscard]] bool writePropertyListToFile(const QVariant &plist, const QString &path, Error *error = nullptr);

} // namespace tq
