#pragma once
// The value of an attributed-string attribute: the characters and their attribute runs (each
// run a dictionary of plain values with "location" and "length"). The text graphic reads and
// writes the runs; the model only stores and compares them.
#include <QMetaType>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tq {

struct TQAttributedString;
// A text read from a document in normal form: runs outside the string, unknown attributes and
// bad values are dropped with a warning in the log (TQTextAttributes.h).
TQAttributedString tqAttributedStringReadFromDocument(QString text, const QVariantList &runs);

struct TQAttributedString {
    QString string;
    QVariantList runs;

    TQAttributedString() = default;
    explicit TQAttributedString(QString text, QVariantList attributeRuns = {}) : string(std::move(text)), runs(std::move(attributeRuns)) {}
    friend bool operator==(const TQAttributedString &a, const TQAttributedString &b) { return a.string == b.string && a.runs == b.runs; }

    // As a plain value of the archives ({"string", "runs"}), and back; invalid for anything else.
    QVariant toPlainValue() const { return QVariantMap{{QStringLiteral("string"), string}, {QStringLiteral("runs"), runs}}; }
    static QVariant fromPlainValue(const QVariant &plain)
    {
        const QVariantMap map = plain.toMap();
        const QVariant text = map.value(QStringLiteral("string")), attributeRuns = map.value(QStringLiteral("runs"));
        if (plain.metaType().id() != QMetaType::QVariantMap || text.metaType().id() != QMetaType::QString
            || (attributeRuns.isValid() && attributeRuns.metaType().id() != QMetaType::QVariantList))
            return {};
        return QVariant::fromValue(tqAttributedStringReadFromDocument(text.toString(), attributeRuns.toList()));
    }
};

} // namespace tq

Q_DECLARE_METATYPE(tq::TQAttributedString)
