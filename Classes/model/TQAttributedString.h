#pragma once
// The value of an attributed-string attribute: the characters and their attribute runs (each
// run a dictionary of plain values with "location" and "length"). The text graphic reads and
// writes the runs; the model only stores and compares them.
#include <QMetaType>
#include <QString>
#include <QVariantList>

namespace tq {

struct TQAttributedString {
    QString string;
    QVariantList runs;

    TQAttributedString() = default;
    explicit TQAttributedString(QString text, QVariantList attributeRuns = {}) : string(std::move(text)), runs(std::move(attributeRuns)) {}
    friend bool operator==(const TQAttributedString &a, const TQAttributedString &b) { return a.string == b.string && a.runs == b.runs; }
};

} // namespace tq

Q_DECLARE_METATYPE(tq::TQAttributedString)
