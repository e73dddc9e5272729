// The type-neutral vocabulary of a keyframe: typed views for the panels, the six numeric
// components the curves and the panels read and write by key, and point handles.
#include "Classes/model/TQTimedValue.h"

#include "Classes/model/TQGraphicAttribute.h"
#include "Classes/model/TQKeyframeCurves.h"
#include "Platform/Base/Assert.h"
#include "Platform/Base/Color.h"

namespace tq {

namespace {

// Must stay above the registration below: objects at namespace scope in one file are constructed
// from top to bottom, and the registration reads this key while it runs.
const QString kValue = QStringLiteral("value");

// The cast is unchecked. It holds because these helpers serve only accessors registered for
// TQTimedValue's own meta-object.
TQTimedValue *tv(Object *o) { return static_cast<TQTimedValue *>(o); }
const TQTimedValue *tv(const Object *o) { return static_cast<const TQTimedValue *>(o); }

// Compares against the same key table the registration uses, so the keys that ignore nil are
// exactly the registered component keys.
bool isComponentKey(const QString &key)
{
    for (int c = 0; c < kTQComponentCount; ++c)
        if (key == QLatin1String(tqComponentKey(c)))
            return true;
    return false;
}

// The constant exists for its initializer, which runs once during static initialization and makes
// the typed views and components reachable by key. All of them are computed from the one value, so
// a key handler ends in the same getter or setter that direct callers use.
const bool registered = [] {
    const QMetaObject *cls = &TQTimedValue::staticMetaObject;
    using Get = float (TQTimedValue::*)() const;
    using Set = void (TQTimedValue::*)(float);
    // The order is significant: entry c is paired with the key that tqComponentKey(c) returns.
    // Swapping two entries would still compile, but would make one key read and write another
    // component.
    const struct {
        Get get;
        Set set;
    } accessors[kTQComponentCount] = {{&TQTimedValue::x, &TQTimedValue::setX},         {&TQTimedValue::y, &TQTimedValue::setY},
                                      {&TQTimedValue::z, &TQTimedValue::setZ},         {&TQTimedValue::w, &TQTimedValue::setW},
                                      {&TQTimedValue::width, &TQTimedValue::setWidth}, {&TQTimedValue::height, &TQTimedValue::setHeight}};
    for (int c = 0; c < kTQComponentCount; ++c) {
        const Get get = accessors[c].get;
        const Set set = accessors[c].set;
        const QString key = QString::fromLatin1(tqComponentKey(c));
        // The member pointers are captured by copy because the table is local and gone once
        // registration ends. A variant that can't be converted reaches the setter as 0, since
        // toFloat() returns 0 on failure.
        Object::registerAccessor(cls, key, [get](const Object *o) { return QVariant((tv(o)->*get)()); },
                                 [set](Object *o, const QVariant &v) { (tv(o)->*set)(v.toFloat()); }, true);
        // No component is stored by itself, so a change of the value has to count as a change of
        // each component key.
        Object::registerAffectingKeyPaths(cls, key, {kValue});
    }
    Object::registerAccessor(cls, QStringLiteral("numberValue"), [](const Object *o) { return tv(o)->numberValue(); },
                             [](Object *o, const QVariant &v) { tv(o)->setNumberValue(v); });
    Object::registerAccessor(cls, QStringLiteral("colorValue"), [](const Object *o) {
        const QColor c = tv(o)->colorValue();
        // A variant wrapping an invalid QColor is itself valid, so it would pass for a colour; an
        // empty variant makes "no colour" unmistakable to readers by key.
        return c.isValid() ? QVariant(c) : QVariant();
    }, [](Object *o, const QVariant &v) { tv(o)->setColorValue(v); });
    Object::registerAccessor(cls, QStringLiteral("attributedString"), [](const Object *o) { return tv(o)->attributedString(); },
                             [](Object *o, const QVariant &v) { tv(o)->setAttributedString(v); });
    Object::registerAffectingKeyPaths(cls, QStringLiteral("numberValue"), {kValue});
    Object::registerAffectingKeyPaths(cls, QStringLiteral("colorValue"), {kValue});
    return true;
}();

// Counts both a variant without a type and a typed null as nothing, so the setters accept either
// as a request to clear.
bool isEmpty(const QVariant &v) { return !v.isValid() || v.isNull(); }

void failParameter(const char *condition)
{
    assertionFailed(QStringLiteral("Invalid parameter not satisfying: %1").arg(QString::fromLatin1(condition)), __FILE__, __LINE__);
}

} // namespace

// --- Typed views ------------------------------------------------------------------------------

QColor TQTimedValue::colorValue() const
{
    if (attributeType() != TQColorAttributeType)
        return {};
    const QVariant v = value();
    // The model keeps a Color, not a QColor. A colour keyframe that has no value yet also ends
    // here and gives an invalid colour.
    if (v.metaType() != QMetaType::fromType<Color>())
        return {};
    const Color c = v.value<Color>();
    return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha);
}

void TQTimedValue::setColorValue(const QVariant &color)
{
    // Both checks come before any write. An empty value passes this one but still has to meet the
    // attribute type check that follows.
    if (!isEmpty(color) && color.metaType() != QMetaType::fromType<QColor>())
        failParameter("value == nil || [value isKindOfClass:[NSColor class]]");
    if (attributeType() != TQColorAttributeType)
        TQ_ASSERT_MSG(false, QStringLiteral("setColorValue was called to TQTimedValue of type %1").arg(attributeType()));
    // Clearing needs its own branch: an empty variant converts to an invalid QColor, whose
    // components read as opaque black, so black would be stored instead of nothing.
    if (isEmpty(color)) {
        setValue(QVariant());
        return;
    }
    // Generic RGB is the working RGB of the model: sRGB components.
    const QColor rgb = color.value<QColor>().toRgb();
    // Components are fractions from 0 to 1, with alpha kept: QColor(255, 0, 0) is stored as
    // Color(1, 0, 0, 1), and colorValue() turns it back into the same red.
    setValue(QVariant::fromValue(Color(float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), float(rgb.alphaF()))));
}

QVariant TQTimedValue::numberValue() const
{
    const int type = attributeType();
    // On a keyframe of another type the getter quietly gives nothing, while the setter asserts, so
    // a panel may read this key from any keyframe but must check the type before writing.
    return type == TQNumberAttributeType || type == TQBooleanAttributeType ? value() : QVariant();
}

void TQTimedValue::setNumberValue(const QVariant &number)
{
    if (!isEmpty(number) && !TQIsNumberValue(number))
        failParameter("value == nil || [value isKindOfClass:[NSNumber class]]");
    const int type = attributeType();
    if (type != TQNumberAttributeType && type != TQBooleanAttributeType)
        TQ_ASSERT_MSG(false, QStringLiteral("setNumberValue was called to TQTimedValue of type %1").arg(type));
    // The number is passed on in the numeric type it came in; no conversion to float or boolean
    // happens here.
    setValue(number);
}

QVariant TQTimedValue::attributedString() const
{
    return attributeType() == TQAttributedStringAttributeType ? value() : QVariant();
}

void TQTimedValue::setAttributedString(const QVariant &string)
{
    if (!isEmpty(string) && string.metaType() != QMetaType::fromType<TQAttributedString>())
        failParameter("value == nil || [value isKindOfClass:[NSAttributedString class]]");
    if (attributeType() != TQAttributedStringAttributeType)
        TQ_ASSERT_MSG(false, QStringLiteral("setAttributedString was called to TQTimedValue of type %1").arg(attributeType()));
    setValue(string);
}

// --- Components -------------------------------------------------------------------------------

float TQTimedValue::x() const { return tqComponentOfValue(attributeType(), value(), kTQComponentX); }
// Worked out from the current value at each call, with the type code deciding what the component
// means, so there is no cached number to refresh after setValue().
float TQTimedValue::y() const { return tqComponentOfValue(attributeType(), value(), kTQComponentY); }
float TQTimedValue::z() const { return tqComponentOfValue(attributeType(), value(), kTQComponentZ); }
float TQTimedValue::w() const { return tqComponentOfValue(attributeType(), value(), kTQComponentW); }
float TQTimedValue::width() const { return tqComponentOfValue(attributeType(), value(), kTQComponentWidth); }
float TQTimedValue::height() const { return tqComponentOfValue(attributeType(), value(), kTQComponentHeight); }

// Reads the whole value, replaces one component and writes the whole value back, so component
// edits go through setValue() like other changes.
void TQTimedValue::setComponent(int component, float f)
{
    // An empty optional means there is nothing to write, and setValue() is then not called at all.
    // That differs from an optional holding an empty variant, which would clear the value.
    if (const std::optional<QVariant> v = tqValueBySettingComponent(attributeType(), value(), component, f))
        setValue(*v);
}

// Each setter is a complete read and write: setX() followed by setY() can change the value twice,
// the second starting from the first one's result.
void TQTimedValue::setX(float f) { setComponent(kTQComponentX, f); }
void TQTimedValue::setY(float f) { setComponent(kTQComponentY, f); }
void TQTimedValue::setZ(float f) { setComponent(kTQComponentZ, f); }
void TQTimedValue::setW(float f) { setComponent(kTQComponentW, f); }
void TQTimedValue::setWidth(float f) { setComponent(kTQComponentWidth, f); }
void TQTimedValue::setHeight(float f) { setComponent(kTQComponentHeight, f); }

void TQTimedValue::setNilValueForKey(const QString &key)
{
    // Swallowed here because a float can't express "nothing"; passing an empty variant to the
    // registered setter would write 0 into the component.
    if (isComponentKey(key))
        return;
    TQManagedObject::setNilValueForKey(key);
}

// --- Handles ----------------------------------------------------------------------------------

Point TQTimedValue::pointValueForPointLocation(int location) const
{
    const TQGraphicAttribute *a = graphicAttribute();
    // The attribute does the conversion, as a handle's place can depend on more than the value.
    // Without an attribute the result is a default Point, which callers can't tell from a real
    // handle at that position.
    return a ? a->pointValueForValue(value(), location) : Point();
}

void TQTimedValue::setPointValueForPointLocation(Point point, int location)
{
    // Without an attribute there is neither a type nor a vector type to interpret the point by, so
    // the drag is ignored.
    const TQGraphicAttribute *a = graphicAttribute();
    if (!a)
        return;
    const int type = a->type();
    // Only a scale attribute is asked for its output extent; other types pass none, and a scale
    // may also come back without one.
    const std::optional<Rect> extent = type == TQScaleAttributeType ? a->graphicOutputExtent() : std::nullopt;
    if (const std::optional<QVariant> v = tqValueBySettingPoint(type, a->vectorType(), value(), point, location, extent))
        setValue(*v);
}

} // namespace tq
