#pragma once
// Value transformers: conversions a binding applies between the bound value and what a view
// shows, registered by name in one process-wide registry. The standard four are always there:
// "NSNegateBoolean", "NSIsNil", "NSIsNotNil" and "NSUnarchiveFromData" (plain archived values
// only: an archive can never make an object). The system's own register themselves by their
// class names before the windows that name them load.
#include <QString>
#include <QMetaType>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace tq {

inline const QString kNegateBooleanTransformerName = QStringLiteral("NSNegateBoolean");
inline const QString kIsNilTransformerName = QStringLiteral("NSIsNil");
inline const QString kIsNotNilTransformerName = QStringLiteral("NSIsNotNil");
inline const QString kUnarchiveFromDataTransformerName = QStringLiteral("NSUnarchiveFromData");

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    // The type of the values the forward conversion gives (text, a number, ...); invalid where
    // the transformer does not say.
    virtual QMetaType transformedValueClass() const { return {}; }
    virtual QVariant transformedValue(const QVariant &value) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    // Only called when allowsReverseTransformation(); the value unchanged by default.
    virtual QVariant reverseTransformedValue(const QVariant &value) const { return value; }

    // The registry. Registering a name again replaces the transformer.
    static void setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, const QString &name);
    // Null for an unknown name.
    static std::shared_ptr<const ValueTransformer> valueTransformerForName(const QString &name);
    static QStringList valueTransformerNames();
};

// A null or invalid value: what the is-nil transformers and the null placeholder test.
bool isNilValue(const QVariant &value);

} // namespace tq
