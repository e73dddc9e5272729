#pragma once
// Base64 encoding of large values (the XML store's media): the same text as
// QByteArray::toBase64, made at the speed of the disk.
#include <QByteArray>

namespace tq {

// Appends the base64 text of `size` bytes to `out`; padding only when `size` is not a multiple
// of three, so that a long value can be encoded piece by piece in multiples of three.
void appendBase64(const char *data, qint64 size, QByteArray *out);

} // namespace tq
