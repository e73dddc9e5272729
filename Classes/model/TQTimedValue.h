#pragma once
// One keyframe of a graphic attribute: its time relative to the graphic that anchors it on a
// track, its smoothness, whether the value is interpolated towards it, and its typed value,
// kept in the store by the attribute's type code as a text, as bytes or as a reference to
// another graphic. The text forms below are the inner encoding of every keyframe in a
// document and in a pasteboard archive; they are written and read in the C locale.
#include "Classes/model/TQAttributedString.h"

#include <optional>
#include "Classes/model/TQGraphicAttributeType.h"
#include "Classes/model/TQManagedObject.h"
#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Geometry.h"

#include <QColor>

namespace tq {

class TQGraphic;
class TQGraphicAttribute;

// Posted at once with the keyframe when its time or smoothness changes.
inline const QString kTQTimedValueChangedNotification = QStringLiteral("TQTimedValueChangedNotification");
// Queued, coalesced on name and sender; the object is the newly referenced graphic (none when
// a reference is cleared).
inline const QString kTQGraphicFiltersDidChangeNotification = QStringLiteral("TQGraphicFiltersDidChangeNotification");

// Whether a value is a number as the number and boolean keyframes take one (any integer or
// floating type, or a boolean).
bool TQIsNumberValue(const QVariant &value);
// Whether two values are the same: both none, or of one type and equal.
bool TQSameAttributeValue(const QVariant &a, const QVariant &b);

// The stored text of a value of a text-stored type (0-4, 6, 7, 8, 12, 13); a null string for
// no text. `hasText` tells whether the type writes one for this value (a number without a
// value leaves the stored text as it was).
QString TQStringFromAttributeValue(int type, const QVariant &value, bool *hasText = nullptr);
// The value read back from a stored text of a text-stored type; invalid for other types.
QVariant TQAttributeValueFromString(int type, const QString &text);
// The boolean text rule: a non-zero leading integer, "yes" in any case, or the translated "Yes".
bool TQBoolFromString(const QString &text);
// The value of the type in text a person typed, or none with the reason: unlike the readers of
// the stored forms, which take what they can find, this refuses a word for a number, a missing
// or extra component and the types that are not typed (images, objects, bytes).
std::optional<QVariant> TQAttributeValueFromTypedText(int type, const QString &text, QString *why);
bool TQAttributeTypeCanBeTyped(int type);
// Transform text: "{%.2f, %.2f, %.2f, %.2f, %.2f, %.2f}" of m11, m12, m21, m22, tX, tY, and back
// (anything that is not six pieces in braces reads as the identity).
QString TQStringFromAffineTransform(const AffineTransform &transform);
AffineTransform TQAffineTransformFromString(const QString &text);
// Bytes of the generic-object (9) and attributed-string (10) types: a classic archive of one
// value of our closed value set; a document never names a class to make. Empty bytes for a
// value outside the set; invalid when the bytes hold anything else.
QByteArray TQArchivedAttributeValue(int type, const QVariant &value);
QVariant TQAttributeValueFromArchive(int type, const QByteArray &data);

class TQTimedValue : public TQManagedObject {
    Q_OBJECT
public:
    TQTimedValue();
    ~TQTimedValue() override;

    TQGraphicAttribute *graphicAttribute() const;
    void setGraphicAttribute(TQGraphicAttribute *attribute);
    // The attribute's type code; -1 without an attribute.
    int attributeType() const;

    // Value and stored form.
    QVariant value() const;
    void setValue(const QVariant &value);
    QString stringValue() const;   // null when nothing is stored
    void setStringValue(const QString &text);
    QByteArray dataValue() const;
    void setDataValue(const QByteArray &data);
    TQGraphic *graphicValue() const;
    void setGraphicValue(TQGraphic *graphic);
    void setValueFromStringValue(const QString &text);
    // The value typed in the inspector (TQAttributeValueFromTypedText by the attribute's type);
    // refused text changes nothing. A typed text keeps the attributes of the text's first run.
    bool setValueFromTypedText(const QString &text, QString *why);
    QString localizedStringValue() const;
    void setLocalizedStringValue(const QString &text);
    void takeStoredValueFrom(const TQTimedValue *other);
    QString imageKey() const;

    // Time: attribute time relative to the anchoring graphic's start; global time is scene time.
    double attributeTime() const;
    void setAttributeTime(double seconds);
    double globalTime() const;
    void setGlobalTime(double seconds);
    TQGraphic *graphicForGlobalTime() const;
    int compareAttributeTime(const TQTimedValue *other) const;
    int compareGlobalTime(const TQTimedValue *other) const;

    // Curve.
    float smoothness() const;   // 0.5 when unset
    void setSmoothness(float smoothness);
    bool interpolates() const;  // the attribute's ability to interpolate when unset
    void setInterpolates(bool interpolates);
    bool isCurrentValue() const;

    // Typed views for the panels. The setters take only their own type (anything else fails an
    // assertion before changing a thing); no value empties the keyframe's value.
    QColor colorValue() const;                 // colour keyframes; invalid otherwise
    void setColorValue(const QVariant &color); // a QColor, made generic RGB, or nothing
    QVariant numberValue() const;              // number and boolean keyframes
    void setNumberValue(const QVariant &number);
    QVariant attributedString() const;         // attributed-string keyframes
    void setAttributedString(const QVariant &string);

    // The six components of any value (TQKeyframeCurves); setters end in setValue().
    float x() const;
    float y() const;
    float z() const;
    float w() const;
    float width() const;
    float height() const;
    void setX(float value);
    void setY(float value);
    void setZ(float value);
    void setW(float value);
    void setWidth(float value);
    void setHeight(float value);
    // Handles (TQPointLocation): where one lies for this value, and the value that puts it at
    // a dragged point.
    Point pointValueForPointLocation(int location) const;
    void setPointValueForPointLocation(Point point, int location);
    // A cleared component field leaves the component as it is.
    void setNilValueForKey(const QString &key) override;

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willTurnIntoFault() override;
    void didTurnIntoFault() override;
    void encodeWithCoder(ArchiveEncoder &coder) const override;
    void initWithCoder(ArchiveDecoder &coder) override;
    // Rebuilds the value from the stored form, one run-loop pass after unarchiving.
    void awakeFromArchiving();

    bool automaticallyNotifiesObserversForKey(const QString &key) const override;

protected:
    void ownValueWillChange(const QString &key) override;
    void ownValueDidChange(const QString &key) override;

private:
    void setComponent(int component, float value);
    void rebuildValueFromStoredForm();
    void setTransientValue(const QVariant &value);
    // Between awaking and turning into a fault the keyframe keeps its attribute's caches true
    // to its own changes.
    bool myReactsToOwnChanges = false;
};

} // namespace tq
