#pragma once
// The value transformers of the inspector panels: what their fields show of the stored values
// (points and rects as text, times as hours, minutes and seconds, radians as degrees, keys as
// their localised names, one component of a point, rect, size or vector as a number).
//
// Every transformer is registered in the kit's registry under its class name by one call,
// TQRegisterValueTransformers(), before the first window that names one loads. A value of the
// wrong kind (a number for a point, a list for a time) is refused with the failed condition in
// the log and gives nil, so a binding to the wrong key shows nothing rather than ending the
// program.
#include "Platform/Kit/ValueTransformer.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tq {

inline const QString kTQPointValueTransformerName = QStringLiteral("TQPointValueTransformer");
inline const QString kTQRectValueTransformerName = QStringLiteral("TQRectValueTransformer");
inline const QString kTQTimeStringValueTransformerName = QStringLiteral("TQTimeStringValueTransformer");
inline const QString kTQLocalizedStringValueTransformerName = QStringLiteral("TQLocalizedStringValueTransformer");
inline const QString kTQAngleValueTransformerName = QStringLiteral("TQAngleValueTransformer");

// The transformer class of the component family: nil stays nil, any other value gives what
// transformedNSValue answers, a number. The base answers nil; each component transformer (point
// to x, rect to width, ...) answers its component.
class TQValueToNumberValueTransformer : public ValueTransformer {
public:
    using Component = std::function<QVariant(const QVariant &)>;
    explicit TQValueToNumberValueTransformer(Component component = {}, Component reverse = {});
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return bool(myReverse); }
    QVariant reverseTransformedValue(const QVariant &value) const override;
    // The conversion of a value that is not nil.
    virtual QVariant transformedNSValue(const QVariant &value) const;

private:
    Component myComponent, myReverse;
};

// A new transformer of the named class, as the class operation "valueTransformer" makes one:
// for the value-to-number family, the vector transformers and the angle transformer; null for
// the other classes (they have no such operation) and for names that are none of the system's.
std::shared_ptr<ValueTransformer> TQValueTransformerOfClass(const QString &className);

// Registers all nineteen; calling it again changes nothing.
void TQRegisterValueTransformers();
// The names it registers, in the order of the table in TQValueTransformers.cpp.
QStringList TQValueTransformerNames();

// The time texts on their own: "1h 2m 3.45s", "1m 5.00s", "0.50s", "0" within the time
// tolerance; the reverse reads those, plain seconds and either decimal separator.
QString TQTimeStringFromSeconds(double seconds);
double TQSecondsFromTimeString(const QString &text);

} // namespace tq
