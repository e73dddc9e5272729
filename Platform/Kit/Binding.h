#pragma once
// Bindings: a property of a view or controller (the binding, "value", "enabled",
// "contentArray") kept equal to a key path of an observed object, both ways, on the base
// layer's key-value observing. A change on either side reaches the other once: the side that
// is being written is not told back, and a value equal to what was last exchanged goes nowhere.
//
//   bind(slider, "value", controller, "selection.opacity", {.continuouslyUpdatesValue = true});
//
// Values pass through the options on their way to the view: the multiple-values marker (a
// selection whose objects disagree) becomes the multiple-values placeholder, a transformer
// converts, and a nil value becomes the null placeholder; on the way back only a transformer
// that converts back is applied (one that does not makes the binding read-only). A value the
// view side cannot show (text for a slider, a list for a check box) is refused with a warning
// in the log and changes nothing.
//
// The bound side is chosen by the target: a tq::Object takes the value for the key named like
// the binding; the common widgets take "value" (sliders, spin boxes, line edits, check boxes,
// labels), and every widget takes "enabled" and "hidden". A binding lasts until unbind, the
// target's end or the observed object's end.
#include "Platform/Base/Object.h"

#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace tq {

inline const QString kValueBinding = QStringLiteral("value");
inline const QString kEnabledBinding = QStringLiteral("enabled");
inline const QString kHiddenBinding = QStringLiteral("hidden");
inline const QString kContentArrayBinding = QStringLiteral("contentArray");
inline const QString kContentObjectBinding = QStringLiteral("contentObject");

// What a selection answers for a key on which its objects disagree.
struct MultipleValuesMarker {
    friend bool operator==(MultipleValuesMarker, MultipleValuesMarker) { return true; }
};
QVariant multipleValuesMarker();
bool isMultipleValuesMarker(const QVariant &value);

struct BindingOptions {
    QString valueTransformerName;          // empty: none
    QVariant nullPlaceholder;              // shown for nil; invalid: none
    QVariant multipleValuesPlaceholder;    // shown for the marker; invalid: the view's own mixed state
    bool continuouslyUpdatesValue = false; // push while editing (each keystroke, each slider step)
};

struct BindingInfo {
    QPointer<Object> observedObject;
    QString observedKeyPath;
    BindingOptions options;
};

// The view side of one binding. Subclasses show values and tell `changed` when the user
// changed the value; a side that only shows (enabled, hidden) never calls it.
class BindingEndpoint {
public:
    virtual ~BindingEndpoint() = default;
    // Whether the value (already transformed, never the marker) can be shown.
    virtual bool accepts(const QVariant &value) const = 0;
    virtual void write(const QVariant &value) = 0;
    virtual QVariant read() const = 0;
    // The objects disagree and no placeholder was given: a mixed state, or nothing.
    virtual void showMultipleValues() {}
    // A placeholder stands in for the value (nil, or the objects disagree); a text field shows
    // it as its placeholder text, so that it never becomes a value.
    virtual void showPlaceholder(const QVariant &placeholder) { write(placeholder); }
    virtual QString describe() const = 0;

    // Showing a value replaces the choices the target's other bindings choose among (a
    // pop-up's items): they show their values again after it.
    virtual bool replacesChoices() const { return false; }

    // Set by the binding: the user changed the value.
    std::function<void()> changed;
};

// False, with a warning, for a target that has no such binding or a missing argument.
bool bind(QObject *target, const QString &binding, Object *observable, const QString &keyPath, const BindingOptions &options = {});
// The same with a view side of the caller's own (a control the kit does not know).
bool bind(QObject *target, const QString &binding, std::unique_ptr<BindingEndpoint> endpoint, Object *observable, const QString &keyPath, const BindingOptions &options = {});
void unbind(QObject *target, const QString &binding);
void unbindAll(QObject *target);

// One row of a controller's binding table.
struct BindingSpec {
    QObject *target;
    QString binding;
    Object *observable;
    QString keyPath;
    BindingOptions options = {};
};
// Makes every binding of the table, so that one read shows how a window is wired; answers
// whether all were made (each failure is logged and the others are made all the same).
bool bindAll(std::initializer_list<BindingSpec> table);
std::optional<BindingInfo> infoForBinding(const QObject *target, const QString &binding);
QStringList boundBindings(const QObject *target);

// The value type a tq::Object class gives a binding ("scale" → double); values of another
// type are refused. Bindings that are not exposed take what the key's setter takes.
void exposeBinding(const QMetaObject *cls, const QString &binding, QMetaType valueType);
std::optional<QMetaType> valueTypeForBinding(const QMetaObject *cls, const QString &binding);

// Whether a value can stand for the type: numbers for numbers (any numeric type or a
// boolean), texts for texts, and the exact type otherwise. Nil fits every type.
bool valueFitsType(const QVariant &value, QMetaType type);

} // namespace tq

Q_DECLARE_METATYPE(tq::MultipleValuesMarker)
