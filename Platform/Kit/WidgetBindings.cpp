/*
 * Lets a binding show a value in a Qt widget and hear when the widget's value changes.
 * makeWidgetBindingEndpoint() picks an endpoint by the binding's name and the widget's class, or
 * answers null when the two do not go together. An endpoint says through accepts() which values
 * suit it, puts one into the widget with write() and takes the current one with read(). Widget
 * signals lead to tell(), which calls the changed callback without a value, so the listener has to
 * read() it. The endpoints do not own their widgets and may outlive them.
 */
#include "Platform/Kit/WidgetBindings.h"

#include "Platform/Base/StringsTable.h"
#include "Platform/Kit/ObjectController.h"
#include "Platform/Kit/ValueTransformer.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <cmath>

namespace tq {

namespace {

// Kept untranslated: it goes through localized() each time it is shown.
const QString kMultipleValuesText = QStringLiteral("Multiple Values");

// Nil is no number here, so the accepts() functions that allow nil ask for it separately.
bool isNumber(const QVariant &v) { return valueFitsType(v, QMetaType::fromType<double>()) && !isNilValue(v); }
bool isText(const QVariant &v) { return v.metaType().id() == QMetaType::QString; }

// The text that fields, labels and pop-up items show for a value. Nil gives an empty text. Fifteen
// significant digits hide the noise of binary fractions: 0.1 + 0.2 gives "0.3", not
// "0.30000000000000004".
QString textOf(const QVariant &v)
{
    if (isNilValue(v))
        return {};
    if (isText(v))
        return v.toString();
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return QString::number(v.toDouble(), 'g', 15);   // C locale, whatever the user's
}

// Common part of the endpoints: the widget, the binding's name and the signal connections. A
// subclass adds its connections to myConnections and calls tell() from them.
template <typename W>
class WidgetEndpoint : public BindingEndpoint {
public:
    WidgetEndpoint(W *widget, QString binding) : myWidget(widget), myBinding(std::move(binding)) {}
    QString describe() const override
    {
        // The three texts go into one arg() call, so that a % sign in an object name is not taken
        // for a place to fill.
        return QStringLiteral("binding %1 of %2 \"%3\"").arg(myBinding, QString::fromLatin1(myWidget ? myWidget->metaObject()->className() : "a gone widget"),
                                                            myWidget ? myWidget->objectName() : QString());
    }

    ~WidgetEndpoint() override
    {
        // The connections have the widget as context and so end with it, but not with the
        // endpoint. Their lambdas hold `this`; left connected, they would call into a destroyed
        // endpoint.
        for (const QMetaObject::Connection &c : myConnections)
            QObject::disconnect(c);
    }

protected:
    std::vector<QMetaObject::Connection> myConnections;   // the endpoint may end before the widget
    void tell()
    {
        if (changed)
            changed();
    }
    // Turns null when the widget is destroyed. From then on write() does nothing and read() gives
    // an invalid value, or an empty list for a pop-up's contents.
    QPointer<W> myWidget;
    QString myBinding;
};

// enabled, hidden: shown only.
class FlagEndpoint : public WidgetEndpoint<QWidget> {
public:
    // Makes no connection, so changes to these flags are never told.
    FlagEndpoint(QWidget *w, const QString &binding) : WidgetEndpoint(w, binding), myHidden(binding == kHiddenBinding) {}
    bool accepts(const QVariant &v) const override { return isNilValue(v) || isNumber(v); }
    void write(const QVariant &v) override
    {
        if (!myWidget)
            return;
        // Nil counts as off: it disables the widget under "enabled" but shows it under "hidden".
        // Any number other than 0 is on, 0.5 included.
        const bool on = !isNilValue(v) && v.toDouble() != 0;
        if (myHidden)
            myWidget->setHidden(on);
        else
            myWidget->setEnabled(on);
    }
    // isHidden() is about the widget itself: a child that was not hidden reads false even while
    // its parent is hidden. isEnabled() does follow the parent, so a child of a disabled widget
    // reads false.
    QVariant read() const override { return myWidget ? QVariant(myHidden ? myWidget->isHidden() : myWidget->isEnabled()) : QVariant(); }

private:
    bool myHidden;
};

class SliderEndpoint : public WidgetEndpoint<QAbstractSlider> {
public:
    SliderEndpoint(QAbstractSlider *w, bool continuous) : WidgetEndpoint(w, kValueBinding)
    {
        // Without continuous updates the values passed during a drag are held back. Changes by
        // keys, wheel or setValue() find the slider not held down and are told at once.
        myConnections.push_back(QObject::connect(w, &QAbstractSlider::valueChanged, w, [this, continuous] {
            if (continuous || !myWidget->isSliderDown())
                tell();
        }));
        // Tells the value the drag ended on, since the handler above kept silent; it also tells
        // when the slider was let go where it was taken.
        if (!continuous)
            myConnections.push_back(QObject::connect(w, &QAbstractSlider::sliderReleased, w, [this] { tell(); }));
    }
    bool accepts(const QVariant &v) const override { return isNilValue(v) || isNumber(v); }
    void write(const QVariant &v) override
    {
        // Nil shows as the minimum. Halves round away from zero (2.5 gives 3, -2.5 gives -3), and
        // Qt holds the result within the slider's range, so read() may answer another number than
        // was written.
        if (myWidget)
            myWidget->setValue(isNilValue(v) ? myWidget->minimum() : int(std::lround(v.toDouble())));
    }
    QVariant read() const override { return myWidget ? QVariant(myWidget->value()) : QVariant(); }
};

// Serves QSpinBox and QDoubleSpinBox. The base class depends on the template parameter, so its
// members need `this->` to be found.
template <typename Spin>
class SpinEndpoint : public WidgetEndpoint<Spin> {
public:
    SpinEndpoint(Spin *w, bool continuous) : WidgetEndpoint<Spin>(w, kValueBinding)
    {
        // Without continuous updates a typed number arrives when editing ends; the arrows and
        // the wheel still step the value at once.
        w->setKeyboardTracking(continuous);
        // The type of value() selects the signal's overload: int for QSpinBox, double for
        // QDoubleSpinBox.
        this->myConnections.push_back(QObject::connect(w, qOverload<decltype(w->value())>(&Spin::valueChanged), w, [this] { this->tell(); }));
    }
    bool accepts(const QVariant &v) const override { return isNilValue(v) || isNumber(v); }
    void write(const QVariant &v) override
    {
        if (!this->myWidget)
            return;
        // As with the slider, nil shows as the minimum. Only the integer box needs rounding: 2.5
        // becomes 3 there, while the other box is given 2.5.
        if (isNilValue(v))
            this->myWidget->setValue(this->myWidget->minimum());
        else if constexpr (std::is_same_v<Spin, QSpinBox>)
            this->myWidget->setValue(int(std::lround(v.toDouble())));
        else
            this->myWidget->setValue(v.toDouble());
    }
    QVariant read() const override { return this->myWidget ? QVariant(this->myWidget->value()) : QVariant(); }
};

class LineEditEndpoint : public WidgetEndpoint<QLineEdit> {
public:
    LineEditEndpoint(QLineEdit *w, bool continuous) : WidgetEndpoint(w, kValueBinding), myPlaceholder(w->placeholderText())
    {
        // textEdited comes from the user's typing and not from setText(), so a write() is not told
        // back as an edit.
        if (continuous)
            myConnections.push_back(QObject::connect(w, &QLineEdit::textEdited, w, [this] { tell(); }));
        else
            // Leaving the field is no edit: only a text the user changed is pushed.
            myConnections.push_back(QObject::connect(w, &QLineEdit::editingFinished, w, [this] {
                if (!myWidget->isModified())
                    return;
                // Cleared by hand, because write() leaves an equal text alone and so would not
                // reset the flag. Otherwise a later editingFinished, as when focus leaves after
                // Return, would push the same text again.
                myWidget->setModified(false);
                tell();
            }));
    }
    bool accepts(const QVariant &v) const override { return isNilValue(v) || isText(v) || isNumber(v); }
    void write(const QVariant &v) override
    {
        if (!myWidget)
            return;
        // Puts back the field's own placeholder, which showPlaceholder() may have replaced.
        myWidget->setPlaceholderText(myPlaceholder);
        // An equal text is not set again: setText() would move the cursor to the end and drop the
        // selection and undo history, which would disturb someone typing while the model writes
        // back.
        if (myWidget->text() != textOf(v))
            myWidget->setText(textOf(v));
    }
    QVariant read() const override { return myWidget ? QVariant(myWidget->text()) : QVariant(); }
    void showMultipleValues() override { showPlaceholder(localized(kMultipleValuesText)); }
    void showPlaceholder(const QVariant &placeholder) override
    {
        if (!myWidget)
            return;
        // Qt shows a placeholder only in an empty field, so the old text has to go first. read()
        // then gives an empty text, not the placeholder.
        myWidget->clear();
        myWidget->setPlaceholderText(textOf(placeholder));
    }

private:
    // The placeholder the field had when the endpoint was made.
    QString myPlaceholder;
};

class LabelEndpoint : public WidgetEndpoint<QLabel> {
public:
    // A label is only written to: nothing is connected, so tell() never runs.
    explicit LabelEndpoint(QLabel *w) : WidgetEndpoint(w, kValueBinding) {}
    bool accepts(const QVariant &v) const override { return isNilValue(v) || isText(v) || isNumber(v); }
    void write(const QVariant &v) override
    {
        if (myWidget)
            myWidget->setText(textOf(v));
    }
    QVariant read() const override { return myWidget ? QVariant(myWidget->text()) : QVariant(); }
    // A label has no placeholder, so the words become its text and read() returns them.
    void showMultipleValues() override { write(localized(kMultipleValuesText)); }
};

class ButtonEndpoint : public WidgetEndpoint<QAbstractButton> {
public:
    explicit ButtonEndpoint(QAbstractButton *w) : WidgetEndpoint(w, kValueBinding)
    {
        myConnections.push_back(QObject::connect(w, &QAbstractButton::toggled, w, [this] {
            if (auto *box = qobject_cast<QCheckBox *>(myWidget.data()); box && box->checkState() != Qt::PartiallyChecked)
                box->setTristate(false);   // the mixed state is shown, never chosen
            tell();
        }));
    }
    bool accepts(const QVariant &v) const override { return isNilValue(v) || isNumber(v); }
    void write(const QVariant &v) override
    {
        if (!myWidget)
            return;
        // Ends a mixed display first. Qt counts a mixed box as checked, so setChecked(true) alone
        // would change nothing and leave it mixed.
        if (auto *box = qobject_cast<QCheckBox *>(myWidget.data()))
            box->setTristate(false);
        myWidget->setChecked(!isNilValue(v) && v.toDouble() != 0);
    }
    QVariant read() const override { return myWidget ? QVariant(myWidget->isChecked()) : QVariant(); }
    void showMultipleValues() override
    {
        // Only a check box can look mixed; other checkable buttons keep the state they show.
        if (auto *box = qobject_cast<QCheckBox *>(myWidget.data())) {
            box->setTristate(true);
            box->setCheckState(Qt::PartiallyChecked);
        }
    }
};

// A pop-up's items: their values ("content") or their texts ("contentValues"). Replacing them
// does not count as the user's choice; the selection bindings show the model's choice again.
class ComboContentEndpoint : public WidgetEndpoint<QComboBox> {
public:
    ComboContentEndpoint(QComboBox *w, const QString &binding) : WidgetEndpoint(w, binding), myValues(binding == kContentBinding) {}
    bool accepts(const QVariant &v) const override
    {
        return isNilValue(v) || v.metaType().id() == QMetaType::QVariantList || v.metaType().id() == QMetaType::QStringList;
    }
    void write(const QVariant &v) override
    {
        if (!myWidget)
            return;
        // Nil converts to an empty list, which removes every item.
        const QVariantList list = v.toList();
        {
            // Adding the first item or removing the current one changes the current index.
            // Unblocked, that signal would reach ComboSelectionEndpoint and be told like a choice.
            const QSignalBlocker blocker(myWidget.data());
            // Rows are reused instead of cleared, so that what the other content binding put in
            // them stays. Going from 5 items to 3 removes rows 4 and 3, and rows 0 to 2 keep their
            // places.
            while (myWidget->count() > list.size())
                myWidget->removeItem(myWidget->count() - 1);
            while (myWidget->count() < list.size())
                myWidget->addItem(QString());
            // Both content bindings share the rows: "content" sets the UserRole data,
            // "contentValues" the text, and each fills the other half only while it is empty. So
            // either may be written first: content 7 gives data 7 and text "7", then contentValues
            // "seven" changes the text and leaves the data at 7.
            for (int i = 0; i < list.size(); ++i) {
                if (myValues) {
                    myWidget->setItemData(i, list.at(i), Qt::UserRole);
                    if (myWidget->itemText(i).isEmpty())
                        myWidget->setItemText(i, textOf(list.at(i)));
                } else {
                    myWidget->setItemText(i, textOf(list.at(i)));
                    if (!myWidget->itemData(i, Qt::UserRole).isValid())
                        myWidget->setItemData(i, textOf(list.at(i)), Qt::UserRole);
                }
            }
        }
    }
    bool replacesChoices() const override { return true; }
    QVariant read() const override
    {
        QVariantList list;
        for (int i = 0; myWidget && i < myWidget->count(); ++i)
            list << (myValues ? myWidget->itemData(i, Qt::UserRole) : QVariant(myWidget->itemText(i)));
        return list;
    }

private:
    // True for "content", which works on the items' data; false for "contentValues", which works
    // on their texts.
    bool myValues;
};

// Three views of one state, the pop-up's current index: as the number itself, as the item's text
// or as the item's UserRole data. The last two depend on the items, so a choice can be found only
// once the contents are there.
class ComboSelectionEndpoint : public WidgetEndpoint<QComboBox> {
public:
    ComboSelectionEndpoint(QComboBox *w, const QString &binding) : WidgetEndpoint(w, binding)
    {
        myConnections.push_back(QObject::connect(w, &QComboBox::currentIndexChanged, w, [this] { tell(); }));
    }
    bool accepts(const QVariant &v) const override
    {
        if (myBinding == kSelectedIndexBinding)
            return isNilValue(v) || isNumber(v);
        if (myBinding == kSelectedValueBinding)
            return isNilValue(v) || isText(v) || isNumber(v);
        // An object may be of any type, since write() only compares it with the items' data.
        return true;
    }
    void write(const QVariant &v) override
    {
        if (!myWidget)
            return;
        // Stays at -1, Qt's "no choice", when nothing matches. With equal items the first one
        // wins, as the loop ends once index is set.
        int index = -1;
        if (isNilValue(v))
            index = -1;
        else if (myBinding == kSelectedIndexBinding)
            index = int(std::lround(v.toDouble()));
        else if (myBinding == kSelectedValueBinding)
            index = myWidget->findText(textOf(v));
        else
            for (int i = 0; i < myWidget->count() && index < 0; ++i)
                if (isSameItem(myWidget->itemData(i, Qt::UserRole), v))
                    index = i;
        // An index outside the list clears the choice: with 3 items, 5 becomes -1 and is not held
        // to 2.
        myWidget->setCurrentIndex(index >= 0 && index < myWidget->count() ? index : -1);
    }
    QVariant read() const override
    {
        if (!myWidget)
            return {};
        // No choice reads as -1 here but as an invalid value for the other two bindings, so a nil
        // written to the selected index comes back as -1.
        if (myBinding == kSelectedIndexBinding)
            return myWidget->currentIndex();
        if (myWidget->currentIndex() < 0)
            return {};
        return myBinding == kSelectedValueBinding ? QVariant(myWidget->currentText()) : myWidget->currentData(Qt::UserRole);
    }
};

} // namespace

// The caller owns the endpoint and has to expect null. `continuous` matters only for sliders, spin
// boxes and line edits.
std::unique_ptr<BindingEndpoint> makeWidgetBindingEndpoint(QWidget *widget, const QString &binding, bool continuous)
{
    if (!widget)
        return nullptr;
    // Tested before the widget's class, since these two bindings work for any widget.
    if (binding == kEnabledBinding || binding == kHiddenBinding)
        return std::make_unique<FlagEndpoint>(widget, binding);
    if (auto *w = qobject_cast<QComboBox *>(widget)) {
        if (binding == kContentBinding || binding == kContentValuesBinding)
            return std::make_unique<ComboContentEndpoint>(w, binding);
        if (binding == kSelectedIndexBinding || binding == kSelectedValueBinding || binding == kSelectedObjectBinding)
            return std::make_unique<ComboSelectionEndpoint>(w, binding);
        // A pop-up has no plain value binding; its choice goes through the selection bindings
        // above.
        return nullptr;
    }
    if (binding != kValueBinding)
        return nullptr;
    if (auto *w = qobject_cast<QAbstractSlider *>(widget))
        return std::make_unique<SliderEndpoint>(w, continuous);
    if (auto *w = qobject_cast<QSpinBox *>(widget))
        return std::make_unique<SpinEndpoint<QSpinBox>>(w, continuous);
    if (auto *w = qobject_cast<QDoubleSpinBox *>(widget))
        return std::make_unique<SpinEndpoint<QDoubleSpinBox>>(w, continuous);
    if (auto *w = qobject_cast<QLineEdit *>(widget))
        return std::make_unique<LineEditEndpoint>(w, continuous);
    if (auto *w = qobject_cast<QLabel *>(widget))
        return std::make_unique<LabelEndpoint>(w);
    // Checkability is asked only now: a button that becomes checkable later needs a new call to
    // get an endpoint.
    if (auto *w = qobject_cast<QAbstractButton *>(widget); w && w->isCheckable())
        return std::make_unique<ButtonEndpoint>(w);
    return nullptr;
}

} // namespace tq
