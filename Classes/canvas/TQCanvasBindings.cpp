// The canvas's bindings: the table of the four, what a change of a bound value does on the
// canvas, and how the canvas hands its own value back.
#include "Classes/canvas/TQCanvas.h"

#include "Platform/Base/Assert.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"

#include <QMetaType>

namespace tq {

namespace {

enum class ValueClass { Number, Array };

struct BindingRow {
    QString name;
    ValueClass valueClass;
    // What a new bound value does on the canvas (already checked against the value class).
    void (*boundValueChanged)(TQCanvas &canvas, const QVariant &value);
};

const std::vector<BindingRow> &bindingTable()
{
    static const std::vector<BindingRow> table = {
        {kTQCanvasScaleBinding, ValueClass::Number, [](TQCanvas &c, const QVariant &) { c.setNeedsDisplay(); }},
        {kTQCanvasToolsBinding, ValueClass::Array, [](TQCanvas &c, const QVariant &) { c.setNeedsDisplay(); }},
        {kTQCanvasCurrentToolIndexBinding, ValueClass::Number,
         [](TQCanvas &c, const QVariant &v) { c.setCurrentCanvasToolIndex(v.toUInt()); }},
        {kTQCanvasAttributeModeBinding, ValueClass::Number,
         [](TQCanvas &c, const QVariant &v) { c.setAttributeMode(v.toInt()); }},
    };
    return table;
}

const BindingRow *rowFor(const QString &name)
{
    for (const BindingRow &row : bindingTable())
        if (row.name == name)
            return &row;
    return nullptr;
}

bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float: case QMetaType::Long:
    case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
        return std::isfinite(value.toDouble());
    default:
        return false;
    }
}

bool fits(const QVariant &value, ValueClass valueClass)
{
    return valueClass == ValueClass::Number ? isNumber(value) : value.metaType().id() == QMetaType::QVariantList;
}

} // namespace

QStringList TQCanvas::exposedBindings()
{
    QStringList names;
    for (const BindingRow &row : bindingTable())
        names.append(row.name);
    return names;
}

void TQCanvas::bind(const QString &bindingName, Object *observableController, const QString &keyPath)
{
    TQ_ASSERT_MSG(!bindingName.isEmpty(), QStringLiteral("Invalid parameter not satisfying: bindingName != nil"));
    TQ_ASSERT_MSG(observableController, QStringLiteral("Invalid parameter not satisfying: observableController != nil"));
    TQ_ASSERT_MSG(!keyPath.isEmpty(), QStringLiteral("Invalid parameter not satisfying: keyPath != nil"));
    if (myBindingInfo.count(bindingName))
        unbind(bindingName);
    auto binding = std::make_unique<Binding>();
    binding->object = observableController;
    binding->keyPath = keyPath;
    if (rowFor(bindingName)) {
        binding->observer = std::make_unique<FunctionObserver>([this, bindingName](const QString &, Object *, const KeyValueChange &) {
            boundValueDidChange(bindingName);
        });
        try {
            observableController->addObserver(binding->observer.get(), keyPath, 0, nullptr);
        } catch (const Exception &e) {
            logMessage(QStringLiteral("Exception while binding TQCanvas: %1").arg(QString::fromUtf8(e.what())));
            binding->observer.reset();
        }
    } else {
        logMessage(QStringLiteral("TQCanvas Unknown binding %1").arg(bindingName));
    }
    myBindingInfo[bindingName] = std::move(binding);
    if (!myBindings.contains(bindingName))
        myBindings.append(bindingName);
}

void TQCanvas::unbind(const QString &bindingName)
{
    const auto it = myBindingInfo.find(bindingName);
    if (it != myBindingInfo.end()) {
        Binding &binding = *it->second;
        if (binding.object && binding.observer)
            binding.object->removeObserver(binding.observer.get(), binding.keyPath);
        myBindingInfo.erase(it);
    }
    myBindings.removeAll(bindingName);
}

void TQCanvas::boundValueDidChange(const QString &bindingName)
{
    const BindingRow *row = rowFor(bindingName);
    const auto it = myBindingInfo.find(bindingName);
    if (!row || it == myBindingInfo.end() || !it->second->object || isUpdatingBindingsTargetForBinding(bindingName))
        return;
    const QVariant value = it->second->object->valueForKeyPath(it->second->keyPath);
    if (!fits(value, row->valueClass)) {
        logWarning(QStringLiteral("TQCanvas refuses a value of type %1 for the binding %2")
                       .arg(QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "nil"), bindingName));
        return;
    }
    row->boundValueChanged(*this, value);
}

void TQCanvas::updateBindingsTargetForBinding(const QString &bindingName)
{
    const BindingRow *row = rowFor(bindingName);
    const auto it = myBindingInfo.find(bindingName);
    if (!row || it == myBindingInfo.end() || !it->second->object || it->second->keyPath.isEmpty())
        return;
    Binding &binding = *it->second;
    ++myIsUpdatingBindingsTarget[bindingName];
    const QVariant own = valueForKey(bindingName);
    try {
        if (row->valueClass == ValueClass::Array) {
            if (binding.object->valueForKeyPath(binding.keyPath) != own)
                binding.object->setValueForKeyPath(own, binding.keyPath);
        } else {
            binding.object->setValueForKeyPath(own, binding.keyPath);
        }
    } catch (const Exception &e) {
        logWarning(QStringLiteral("TQCanvas could not hand %1 back: %2").arg(bindingName, QString::fromUtf8(e.what())));
    }
    --myIsUpdatingBindingsTarget[bindingName];
}

bool TQCanvas::isUpdatingBindingsTargetForBinding(const QString &bindingName) const
{
    const auto it = myIsUpdatingBindingsTarget.find(bindingName);
    return it != myIsUpdatingBindingsTarget.end() && it->second > 0;
}

} // namespace tq
