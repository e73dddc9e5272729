#pragma once
// Runs of attributed strings made and read by tests.
#include "Classes/model/TQAttributedString.h"

namespace tq::test {

inline QVariantMap textRun(qint64 location, qint64 length, QVariantMap attributes)
{
    attributes.insert("location", location);
    attributes.insert("length", length);
    return attributes;
}

// The attributes of the character at `index` (without location and length).
inline QVariantMap attributesAt(const TQAttributedString &text, qsizetype index)
{
    for (const QVariant &r : text.runs) {
        QVariantMap m = r.toMap();
        const qint64 location = m.take("location").toLongLong(), length = m.take("length").toLongLong();
        if (index >= location && index < location + length)
            return m;
    }
    return {};
}

} // namespace tq::test
