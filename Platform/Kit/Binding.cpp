/*
 * Carries values between an observed key path and a bound target, with one Binding per target and
 * binding name. A model change is read, tested for the marker, transformed, checked by the
 * endpoint and written to it; an endpoint change is read, transformed back and set on the model,
 * which is then read again to see what it kept. Two flags suppress the echo of each write, and
 * myLastExchanged stops values that would change nothing. The bindings live in a set that is a
 * child of the target, and each owns its endpoint.
 */
#include "Platform/Kit/Binding.h"

#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"
#include "Platform/Kit/ValueTransformer.h"
#include "Platform/Kit/WidgetBindings.h"

#include <QHash>
#include <QScopedValueRollback>
#include <QWidget>
#include <map>

namespace tq {

QVariant multipleValuesMarker() { return QVariant::fromValue(MultipleValuesMarker{}); }

// The type alone decides; the marker carries no data.
bool isMultipleValuesMarker(const QVariant &value) { return value.metaType() == QMetaType::fromType<MultipleValuesMarker>(); }

// The tests run from general to special, and the first that applies decides. For a double, the int
// 3 fits but the text "3" does not, as no parsing is attempted. An invalid type puts no limit on
// the value.
bool valueFitsType(const QVariant &value, QMetaType type)
{
    if (isNilValue(value) || !type.isValid() || value.metaType() == type)
        return true;
    auto isNumber = [](QMetaType t) {
        switch (t.id()) {
        case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
        case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float: case QMetaType::Long:
        case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char:
        case QMetaType::SChar: case QMetaType::UChar:
            return true;
        default:
            return false;
        }
    };
    if (isNumber(type))
        return isNumber(value.metaType());
    // A string list is taken where a variant list is wanted, but not the other way round.
    if (type.id() == QMetaType::QVariantList)
        return value.metaType().id() == QMetaType::QStringList;
    // A pointer variant of another static type is judged by the object's actual class, so a
    // QObject pointer fits when the object it holds is of the wanted class or derived from it. A
    // null pointer that gets this far is refused.
    if (type.flags() & QMetaType::PointerToQObject)
        return (value.metaType().flags() & QMetaType::PointerToQObject) && value.value<QObject *>()
            && value.value<QObject *>()->metaObject()->inherits(type.metaObject());
    return false;
}

// Exposed bindings ---------------------------------------------------------------------------

namespace {
// The table is created on first use, so bindings can be exposed even during static initialisation,
// whatever the order of the source files.
QHash<const QMetaObject *, QHash<QString, QMetaType>> &exposed()
{
    static QHash<const QMetaObject *, QHash<QString, QMetaType>> table;
    return table;
}
} // namespace

void exposeBinding(const QMetaObject *cls, const QString &binding, QMetaType valueType) { exposed()[cls].insert(binding, valueType); }

std::optional<QMetaType> valueTypeForBinding(const QMetaObject *cls, const QString &binding)
{
    // The search starts at the class itself and climbs, so a subclass can give an inherited
    // binding another type. No entry up to the root gives nullopt, which differs from an invalid
    // type.
    for (; cls; cls = cls->superClass()) {
        const auto it = exposed().constFind(cls);
        if (it != exposed().constEnd() && it->contains(binding))
            return it->value(binding);
    }
    return std::nullopt;
}

// The view side of a tq::Object: its own key named like the binding ---------------------------

namespace {

class KeyEndpoint : public BindingEndpoint, public KeyValueObserver {
public:
    // The exposed type is looked up once, here; exposing the binding later does not affect an
    // endpoint that already exists.
    KeyEndpoint(Object *target, QString key) : myTarget(target), myKey(std::move(key)),
        myType(valueTypeForBinding(target->metaObject(), myKey))
    {
        myTarget->addObserver(this, myKey, 0);
    }
    ~KeyEndpoint() override = default;   // the observation ends with the observer

    bool accepts(const QVariant &value) const override { return !myType || valueFitsType(value, *myType); }
    void write(const QVariant &value) override
    {
        if (!myTarget)
            return;
        try {
            myTarget->setValueForKey(value, myKey);
        } catch (const Exception &e) {
            logWarning(QStringLiteral("%1 refused a value through its binding: %2").arg(describe(), e.reason()));
        }
    }
    QVariant read() const override
    {
        // A key that cannot be read yields an invalid value and a log line, so the exception does
        // not reach the code that announced the change.
        try {
            return myTarget ? myTarget->valueForKey(myKey) : QVariant();
        } catch (const Exception &e) {
            logWarning(QStringLiteral("%1 has no value to bind: %2").arg(describe(), e.reason()));
            return {};
        }
    }
    QString describe() const override
    {
        return QStringLiteral("binding %1 of %2").arg(myKey, myTarget ? QString::fromLatin1(myTarget->metaObject()->className()) : QStringLiteral("a gone object"));
    }
    void observeValueForKeyPath(const QString &, Object *, const KeyValueChange &change, void *) override
    {
        // The endpoint's own write raises this notification too. It is passed on regardless, and
        // the binding drops it because it knows that it is writing the view.
        if (!change.isPrior && changed)
            changed();
    }

private:
    QPointer<Object> myTarget;
    QString myKey;
    std::optional<QMetaType> myType;
};

// One binding: the observation of the model side and the traffic both ways.
class Binding : public KeyValueObserver {
public:
    Binding(std::unique_ptr<BindingEndpoint> endpoint, Object *observable, QString keyPath, BindingOptions options)
        : myEndpoint(std::move(endpoint)), myInfo{observable, std::move(keyPath), std::move(options)}
    {
        // An unknown transformer name is only logged: the binding still works and passes values
        // through unconverted.
        if (!myInfo.options.valueTransformerName.isEmpty()) {
            myTransformer = ValueTransformer::valueTransformerForName(myInfo.options.valueTransformerName);
            if (!myTransformer)
                logWarning(QStringLiteral("%1: no value transformer named %2").arg(myEndpoint->describe(), myInfo.options.valueTransformerName));
        }
        myEndpoint->changed = [this] { pushToModel(); };
    }

    // Observes and shows the model's value; `choicesReplaced` tells the target's other bindings.
    void start(std::function<void()> choicesReplaced)
    {
        // The callback is stored before the first value is shown, because that first showing may
        // already replace the choices.
        myChoicesReplaced = std::move(choicesReplaced);
        if (myInfo.observedObject)
            myInfo.observedObject->addObserver(this, myInfo.observedKeyPath, 0);
        showModelValue();
    }
    void showAgain() { showModelValue(); }
    bool replacesChoices() const { return myEndpoint->replacesChoices(); }

    const BindingInfo &info() const { return myInfo; }

    void observeValueForKeyPath(const QString &, Object *, const KeyValueChange &change, void *) override
    {
        // A prior notification comes before the value has changed, so reading then would show the
        // old one. While this binding writes the model, pushToModel does the reading afterwards.
        if (!change.isPrior && !myWritingModel)
            showModelValue();
    }

private:
    QVariant modelValue() const
    {
        if (!myInfo.observedObject)
            return {};
        // An unreadable path counts as an invalid value, so the view goes through the same steps
        // as for a model without a value.
        try {
            return myInfo.observedObject->valueForKeyPath(myInfo.observedKeyPath);
        } catch (const Exception &e) {
            logWarning(QStringLiteral("%1: cannot read %2: %3").arg(myEndpoint->describe(), myInfo.observedKeyPath, e.reason()));
            return {};
        }
    }

    void showModelValue()
    {
        QVariant value = modelValue();
        // The marker is handled before the transformer, which therefore never has to convert it. A
        // placeholder the endpoint cannot show falls back to its own mixed state.
        if (isMultipleValuesMarker(value)) {
            myLastExchanged = value;
            const QScopedValueRollback guard(myWritingView, true);
            if (myInfo.options.multipleValuesPlaceholder.isValid() && myEndpoint->accepts(myInfo.options.multipleValuesPlaceholder))
                myEndpoint->showPlaceholder(myInfo.options.multipleValuesPlaceholder);
            else
                myEndpoint->showMultipleValues();
            return;
        }
        const QVariant shown = myTransformer ? myTransformer->transformedValue(value) : value;
        // The test is made on the transformed value, so a transformer that answers nil also brings
        // up the placeholder.
        if (isNilValue(shown) && myInfo.options.nullPlaceholder.isValid() && myEndpoint->accepts(myInfo.options.nullPlaceholder)) {
            myLastExchanged = value;
            const QScopedValueRollback guard(myWritingView, true);
            myEndpoint->showPlaceholder(myInfo.options.nullPlaceholder);
            return;
        }
        // A refused value leaves both the view and myLastExchanged as they were, so later edits
        // are still compared with the last value really shown.
        if (!myEndpoint->accepts(shown)) {
            logWarning(QStringLiteral("%1 refused a value of type %2 from %3").arg(myEndpoint->describe(), QString::fromLatin1(shown.typeName()), myInfo.observedKeyPath));
            return;
        }
        // The model's own value is remembered, not the transformed one, because pushToModel
        // compares after transforming back. It is set before the write.
        myLastExchanged = value;
        {
            const QScopedValueRollback guard(myWritingView, true);
            myEndpoint->write(shown);
        }
        // This runs after the guard has ended and only after a real write. The callback reaches
        // the target's other bindings, each of which sets its own guard.
        if (myEndpoint->replacesChoices() && myChoicesReplaced)
            myChoicesReplaced();
    }

    void pushToModel()
    {
        if (myWritingView || !myInfo.observedObject)
            return;
        QVariant value = myEndpoint->read();
        if (myTransformer) {
            // Without a reverse conversion there is no value to give the model, so the edit stops
            // here and the view keeps it until the model's value is shown again.
            if (!myTransformer->allowsReverseTransformation())
                return;
            value = myTransformer->reverseTransformedValue(value);
        }
        // Suppose a transformer shows 0.5 as 50: an edit that ends at 50 again converts back to
        // 0.5 and stops here. After the marker the value goes through, since the user is settling
        // a disagreement. After an invalid value it goes through too, as there is nothing to
        // compare with.
        if (myLastExchanged.isValid() && !isMultipleValuesMarker(myLastExchanged) && value == myLastExchanged)
            return;
        myLastExchanged = value;
        {
            // The model's notification comes while the flag is set and is ignored. Otherwise the
            // view would be rewritten in the middle of the user's edit, even when the model took
            // the value unchanged.
            const QScopedValueRollback guard(myWritingModel, true);
            try {
                myInfo.observedObject->setValueForKeyPath(value, myInfo.observedKeyPath);
            } catch (const Exception &e) {
                // A refusal does not return early: the comparison below then finds the old model
                // value and puts it back in the view. Likewise, if the model limits 150 to 100,
                // the view is set to 100 and myLastExchanged becomes 100.
                logWarning(QStringLiteral("%1: %2 refused the value: %3").arg(myEndpoint->describe(), myInfo.observedKeyPath, e.reason()));
            }
        }
        // A model that refused or changed the value (a bound, a wrong type) is shown as it is.
        if (myInfo.observedObject && !(modelValue() == value))
            showModelValue();
    }

    std::unique_ptr<BindingEndpoint> myEndpoint;
    BindingInfo myInfo;
    // Null when no transformer was named or the name was not found.
    std::shared_ptr<const ValueTransformer> myTransformer;
    std::function<void()> myChoicesReplaced;
    // In the model's terms, before any transformation, whichever side it came from.
    QVariant myLastExchanged;
    // Set while the endpoint is written; pushToModel returns at once.
    bool myWritingView = false;
    bool myWritingModel = false;
};

// The bindings of one target, a child object of it so that they end with it.
class BindingSet : public QObject {
public:
    // The name is what finds the set again: the class declares no meta-object of its own, so
    // findChild could not tell it from another QObject child by type.
    explicit BindingSet(QObject *target) : QObject(target) { setObjectName(QStringLiteral("tq_bindings")); }
    std::map<QString, std::unique_ptr<Binding>> bindings;

    static BindingSet *of(const QObject *target)
    {
        // Only direct children are searched, or a container widget would find the set of a widget
        // inside it.
        return target->findChild<BindingSet *>(QStringLiteral("tq_bindings"), Qt::FindDirectChildrenOnly);
    }
};

} // namespace

bool bind(QObject *target, const QString &binding, std::unique_ptr<BindingEndpoint> endpoint, Object *observable, const QString &keyPath, const BindingOptions &options)
{
    if (!target || !endpoint || !observable || binding.isEmpty() || keyPath.isEmpty()) {
        logWarning(QStringLiteral("bind: needs a target, a binding, an observed object and a key path (binding %1, key path %2)").arg(binding, keyPath));
        return false;
    }
    // The former binding of this name is destroyed first, so two never drive the same property at
    // once.
    unbind(target, binding);
    BindingSet *set = BindingSet::of(target);
    if (!set)
        set = new BindingSet(target);
    auto created = std::make_unique<Binding>(std::move(endpoint), observable, keyPath, options);
    Binding *b = created.get();
    // The set owns the binding before it starts, so the binding is already in place when its first
    // value is shown. The callback's raw pointers hold because it is stored in the binding, which
    // the set owns.
    set->bindings[binding] = std::move(created);
    b->start([set, b] {
        for (const auto &[name, other] : set->bindings)
            if (other.get() != b && !other->replacesChoices())
                other->showAgain();
    });
    return true;
}

bool bind(QObject *target, const QString &binding, Object *observable, const QString &keyPath, const BindingOptions &options)
{
    std::unique_ptr<BindingEndpoint> endpoint;
    // Object is tried first, so a target that is one is bound by key even for names such as
    // "enabled" that widgets also know.
    if (auto *object = qobject_cast<Object *>(target))
        endpoint = std::make_unique<KeyEndpoint>(object, binding);
    else if (auto *widget = qobject_cast<QWidget *>(target))
        endpoint = makeWidgetBindingEndpoint(widget, binding, options.continuouslyUpdatesValue);
    // A null target passes this test on purpose: the overload called below reports it along with
    // the other missing arguments.
    if (!endpoint && target) {
        logWarning(QStringLiteral("%1 has no binding %2").arg(QString::fromLatin1(target->metaObject()->className()), binding));
        return false;
    }
    return bind(target, binding, std::move(endpoint), observable, keyPath, options);
}

void unbind(QObject *target, const QString &binding)
{
    // Erasing destroys the binding with its endpoint and ends its observation. No last value is
    // written to either side, and a name that is not bound is ignored.
    if (BindingSet *set = target ? BindingSet::of(target) : nullptr)
        set->bindings.erase(binding);
}

void unbindAll(QObject *target)
{
    // The emptied set stays with the target and is used again by the next bind.
    if (BindingSet *set = target ? BindingSet::of(target) : nullptr)
        set->bindings.clear();
}

bool bindAll(std::initializer_list<BindingSpec> table)
{
    bool all = true;
    // The call stands before the && so that it runs even after an earlier failure; the other way
    // round, the first false would skip the rest of the table.
    for (const BindingSpec &b : table)
        all = bind(b.target, b.binding, b.observable, b.keyPath, b.options) && all;
    return all;
}

// The answer is a copy, and its observedObject is null once the observed object is gone, because
// the binding stays in the set until it is unbound.
std::optional<BindingInfo> infoForBinding(const QObject *target, const QString &binding)
{
    const BindingSet *set = target ? BindingSet::of(target) : nullptr;
    if (!set)
        return std::nullopt;
    const auto it = set->bindings.find(binding);
    if (it == set->bindings.end())
        return std::nullopt;
    return it->second->info();
}

QStringList boundBindings(const QObject *target)
{
    QStringList names;
    if (const BindingSet *set = target ? BindingSet::of(target) : nullptr)
        for (const auto &[name, b] : set->bindings)
            names << name;
    return names;
}

} // namespace tq
