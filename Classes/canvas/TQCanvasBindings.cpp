// The canvas's bindings, on the kit's binding machinery: the table of the four, what a new
// bound value does on the canvas, and how the canvas hands its own value back.
#include "Classes/canvas/TQCanvas.h"

#include "Platform/Base/Assert.h"
#include "Platform/Base/Exception.h"
#include "Platform/Base/Log.h"

#include <QMetaType>
#include <cmath>

namespace tq {

namespace {

struct BindingRow {
    QString name;
    QMetaType valueType; // double stands for every number
    // What a new bound value does on the canvas (already checked against the value type).
    void (*boundValueChanged)(TQCanvas &canvas, const QVariant &value);
};

const std::vector<BindingRow> &bindingTable()
{
    static const std::vector<BindingRow> table = {
        {kTQCanvasScaleBinding, QMetaType::fromType<double>(), [](TQCanvas &c, const QVariant &) { c.setNeedsDisplay(); }},
        {kTQCanvasToolsBinding, QMetaType::fromType<QVariantList>(), [](TQCanvas &c, const QVariant &) { c.setNeedsDisplay(); }},
        {kTQCanvasCurrentToolIndexBinding, QMetaType::fromType<double>(),
         [](TQCanvas &c, const QVariant &v) { c.setCurrentCanvasToolIndex(v.toUInt()); }},
        {kTQCanvasAttributeModeBinding, QMetaType::fromType<double>(),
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

} // namespace

// The canvas's side of one of its four bindings.
class TQCanvas::Endpoint : public BindingEndpoint {
public:
    Endpoint(TQCanvas &canvas, const BindingRow &row) : myCanvas(canvas), myRow(row) { canvas.myEndpoints[row.name] = this; }
    ~Endpoint() override
    {
        const auto it = myCanvas.myEndpoints.find(myRow.name);
        if (it != myCanvas.myEndpoints.end() && it->second == this)
            myCanvas.myEndpoints.erase(it);
    }

    bool accepts(const QVariant &value) const override
    {
        // Nil, another type, or a number that is none (NaN, infinite) is refused.
        if (value.isNull() || !valueFitsType(value, myRow.valueType))
            return false;
        return myRow.valueType != QMetaType::fromType<double>() || std::isfinite(value.toDouble());
    }
    void write(const QVariant &value) override
    {
        if (!myCanvas.isUpdatingBindingsTargetForBinding(myRow.name))
            myRow.boundValueChanged(myCanvas, value);
    }
    QVariant read() const override { return myCanvas.valueForKey(myRow.name); }
    QString describe() const override { return QStringLiteral("TQCanvas binding %1").arg(myRow.name); }

private:
    TQCanvas &myCanvas;
    const BindingRow &myRow;
};

QStringList TQCanvas::exposedBindings()
{
    QStringList names;
    for (const BindingRow &row : bindingTable())
        names.append(row.name);
    return names;
}

void TQCanvas::bind(const QString &bindingName, Object *observableController, const QString &keyPath,
                    const BindingOptions &options)
{
    TQ_ASSERT_MSG(!bindingName.isEmpty(), QStringLiteral("Invalid parameter not satisfying: bindingName != nil"));
    TQ_ASSERT_MSG(observableController, QStringLiteral("Invalid parameter not satisfying: observableController != nil"));
    TQ_ASSERT_MSG(!keyPath.isEmpty(), QStringLiteral("Invalid parameter not satisfying: keyPath != nil"));
    try {
        if (const BindingRow *row = rowFor(bindingName)) {
            tq::bind(this, bindingName, std::make_unique<Endpoint>(*this, *row), observableController, keyPath, options);
        } else {
            logMessage(QStringLiteral("TQCanvas Unknown binding %1").arg(bindingName));
            // The kit's own bindings of a view ("hidden", "enabled") still work.
            tq::bind(this, bindingName, observableController, keyPath, options);
        }
    } catch (const Exception &e) {
        logMessage(QStringLiteral("Exception while binding TQCanvas: %1").arg(e.reason()));
    }
    if (!myBindings.contains(bindingName))
        myBindings.append(bindingName);
}

void TQCanvas::unbind(const QString &bindingName)
{
    tq::unbind(this, bindingName);
    myBindings.removeAll(bindingName);
}

void TQCanvas::updateBindingsTargetForBinding(const QString &bindingName)
{
    const auto it = myEndpoints.find(bindingName);
    if (it == myEndpoints.end() || !it->second->changed)
        return;
    ++myIsUpdatingBindingsTarget[bindingName];
    it->second->changed(); // the kit hands read() to the bound key path, once per new value
    --myIsUpdatingBindingsTarget[bindingName];
}

bool TQCanvas::isUpdatingBindingsTargetForBinding(const QString &bindingName) const
{
    const auto it = myIsUpdatingBindingsTarget.find(bindingName);
    return it != myIsUpdatingBindingsTarget.end() && it->second > 0;
}

} // namespace tq
