/*
 * Converts bound values for display and, where a transformer allows it, back again, and keeps the
 * transformers in a table by name. The table is built on first use with its standard entries in
 * place, and registering, removing, lookup and listing all take its one mutex. Lookups hand out
 * shared pointers, so a conversion runs outside the lock and its transformer outlives a
 * replacement of its name.
 */
#include "Platform/Kit/ValueTransformer.h"

#include "Platform/Base/Archive.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/Object.h"

#include <QHash>
#include <mutex>

namespace tq {

bool isNilValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    // An object pointer that points nowhere is nil too.
    return (value.metaType().flags() & QMetaType::PointerToQObject) && !value.value<QObject *>();
}

namespace {

class NegateBooleanTransformer : public ValueTransformer {
public:
    // An invalid value reads as false, so nil becomes true. The result is a bool whatever came in:
    // text "0" gives true, and reversing that gives false, not "0".
    QVariant transformedValue(const QVariant &value) const override { return !value.toBool(); }
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override { return !value.toBool(); }
};

class IsNilTransformer : public ValueTransformer {
public:
    explicit IsNilTransformer(bool negated) : myNegated(negated) {}
    // The comparison acts as an exclusive or: nil gives true when myNegated is false, and false
    // when it is true.
    QVariant transformedValue(const QVariant &value) const override { return isNilValue(value) != myNegated; }

private:
    bool myNegated;
};

class UnarchiveFromDataTransformer : public ValueTransformer {
public:
    QVariant transformedValue(const QVariant &value) const override
    {
        if (isNilValue(value))
            return {};
        // The type must match exactly; text is refused rather than converted to bytes.
        if (value.metaType().id() != QMetaType::QByteArray) {
            logWarning(QStringLiteral("%1 needs data, not a value of type %2").arg(kUnarchiveFromDataTransformerName, QString::fromLatin1(value.typeName())));
            return {};
        }
        Error error;
        const std::optional<QVariant> decoded = valueFromArchivedData(value.toByteArray(), &error);
        if (!decoded) {
            logWarning(QStringLiteral("%1: %2").arg(kUnarchiveFromDataTransformerName, error.localizedDescription()));
            return {};
        }
        return *decoded;
    }
    bool allowsReverseTransformation() const override { return true; }
    QVariant reverseTransformedValue(const QVariant &value) const override
    {
        // Nil stays an invalid value instead of becoming an archive, so the forward conversion
        // gives nil again.
        return isNilValue(value) ? QVariant() : QVariant(archivedDataWithValue(value));
    }
};

struct Registry {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<const ValueTransformer>> byName;
    Registry()
    {
        byName.insert(kNegateBooleanTransformerName, std::make_shared<NegateBooleanTransformer>());
        byName.insert(kIsNilTransformerName, std::make_shared<IsNilTransformer>(false));
        byName.insert(kIsNotNilTransformerName, std::make_shared<IsNilTransformer>(true));
        byName.insert(kUnarchiveFromDataTransformerName, std::make_shared<UnarchiveFromDataTransformer>());
    }
};

Registry &registry()
{
    // Built once, even if several threads make the first call together.
    static Registry r;
    return r;
}

} // namespace

void ValueTransformer::setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, const QString &name)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // A null transformer unregisters the name, standard names included.
    if (transformer)
        r.byName.insert(name, std::move(transformer));
    else
        r.byName.remove(name);
}

std::shared_ptr<const ValueTransformer> ValueTransformer::valueTransformerForName(const QString &name)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.byName.value(name);
}

QStringList ValueTransformer::valueTransformerNames()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    QStringList names = r.byName.keys();
    // Hash order is arbitrary; sorting keeps the list stable.
    names.sort();
    return names;
}

} // namespace tq
