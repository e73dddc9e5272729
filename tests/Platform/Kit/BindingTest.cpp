/*
 * Binds widgets and controllers to model keys and checks what each side shows, what is written
 * back and how often. Model changes travel to the view by key-value notices, while user edits
 * travel back as one set on the model that must not echo. The tests count sets and notices to
 * catch such echoes, and simulate keys, clicks or signals to stand for the user. Further cases
 * cover refused values, transformers, placeholders, the lifetime of either side, and controllers
 * and pop-ups whose contents come from a model.
 */
#include "KitTestSupport.h"

#include "Platform/Kit/ArrayController.h"
#include "Platform/Kit/Binding.h"
#include "Platform/Kit/ValueTransformer.h"
#include "Platform/Kit/WidgetBindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

using namespace tq;
using tq::test::Item;
using tq::test::LogWatch;

namespace {

// Counts the did-change notices of one key path.
struct NoticeCount {
    // The lambda captures this, so a NoticeCount has to stay where it was built. Registration
    // itself adds nothing to the count: with options 0, the first change takes it from 0 to 1.
    NoticeCount(Object *o, const QString &keyPath) : observer([this](const QString &, Object *, const KeyValueChange &) { ++count; })
    {
        o->addObserver(&observer, keyPath, 0);
    }
    int count = 0;
    FunctionObserver observer;
};

} // namespace

TEST(Binding, SliderAndModelReachEachOtherOnce)
{
    Item item(QStringLiteral("a"), 10);
    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 100);
    ASSERT_TRUE(bind(&slider, kValueBinding, &item, QStringLiteral("opacity")));
    EXPECT_EQ(slider.value(), 10);
    EXPECT_EQ(item.sets, 0);   // showing the model's value writes nothing back

    // Counting starts after the bind, so the numbers below cover later changes and not the first
    // display of 10.
    NoticeCount notices(&item, QStringLiteral("opacity"));
    QSignalSpy moves(&slider, &QSlider::valueChanged);
    item.setValueForKey(42.0, QStringLiteral("opacity"));
    EXPECT_EQ(slider.value(), 42);
    EXPECT_EQ(moves.count(), 1);
    EXPECT_EQ(item.sets, 1);
    EXPECT_EQ(notices.count, 1);

    // The user steps the slider with the keyboard: one value reaches the model, and its
    // notice does not come back to the slider.
    slider.show();
    slider.setFocus();
    // The slider's default single step is 1, so the key takes it from 42 to 43. The sets, notices
    // and moves each rise by exactly one; a second move would mean the model's notice had come
    // back to the slider.
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(item.opacity(), 43.0);
    EXPECT_EQ(item.sets, 2);
    EXPECT_EQ(notices.count, 2);
    EXPECT_EQ(moves.count(), 2);

    const auto info = infoForBinding(&slider, kValueBinding);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->observedObject, &item);
    EXPECT_EQ(info->observedKeyPath, QStringLiteral("opacity"));
    EXPECT_EQ(boundBindings(&slider), QStringList{kValueBinding});

    unbind(&slider, kValueBinding);
    EXPECT_FALSE(infoForBinding(&slider, kValueBinding));
    item.setValueForKey(5.0, QStringLiteral("opacity"));
    // The slider keeps the last value it had while bound, 43, although the model is now 5.
    EXPECT_EQ(slider.value(), 43);
    // The slider itself still moves on the key, but the model stays at 5 because nothing links
    // them any more.
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(item.opacity(), 5.0);
}

TEST(Binding, EachWidgetShowsItsTypeAndRefusesOthersWithAWarning)
{
    Item item(QStringLiteral("first"), 3);
    QSlider slider;
    QSpinBox spin;
    QDoubleSpinBox doubleSpin;
    QLineEdit edit;
    QCheckBox box;
    QLabel label;
    // Each row pairs a widget with a key of the item and reads the widget's own property through
    // shown, so the checks see what a user would see and not the state of the binding.
    struct Case {
        QWidget *widget;
        QString keyPath;
        std::function<QVariant()> shown;
        QVariant expected;
        QVariant wrong;   // a value the widget cannot show
    };
    const std::vector<Case> cases = {
        {&slider, "opacity", [&] { return QVariant(slider.value()); }, 3, QStringLiteral("loud")},
        {&spin, "opacity", [&] { return QVariant(spin.value()); }, 3, QStringLiteral("loud")},
        {&doubleSpin, "opacity", [&] { return QVariant(doubleSpin.value()); }, 3.0, QVariantList{1}},
        {&edit, "name", [&] { return QVariant(edit.text()); }, QStringLiteral("first"), QVariantList{1}},
        {&box, "visible", [&] { return QVariant(box.isChecked()); }, true, QStringLiteral("yes")},
        {&label, "name", [&] { return QVariant(label.text()); }, QStringLiteral("first"), QVariantMap{{"a", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.widget->metaObject()->className());
        ASSERT_TRUE(bind(c.widget, kValueBinding, &item, c.keyPath));
        EXPECT_EQ(c.shown(), c.expected);
        // Created after the first bind, so the warning found below comes from the second one.
        LogWatch log;
        // Q_PROPERTY setters refuse values they cannot convert, so the wrong value goes
        // straight in through an accessor-free key: the tags list is a list of anything.
        Item other;
        other.setTags({c.wrong});
        // Binds the same name again without an unbind, now to an object whose single tag is the
        // wrong value, so that @max yields it. The widget must go on showing the first item's
        // value, for example 3 in the slider after "loud" was offered.
        ASSERT_TRUE(bind(c.widget, kValueBinding, &other, QStringLiteral("tags.@max")));
        EXPECT_EQ(c.shown(), c.expected);
        EXPECT_TRUE(log.contains(QStringLiteral("refused a value"))) << log.lines.join('\n').toStdString();
        // Ends the link while other still exists, as it goes out of scope with this pass.
        unbind(c.widget, kValueBinding);
    }
    EXPECT_FALSE(bind(&slider, QStringLiteral("noSuchBinding"), &item, QStringLiteral("opacity")));
    EXPECT_FALSE(bind(&slider, kValueBinding, nullptr, QStringLiteral("opacity")));
}

TEST(Binding, EnabledAndHiddenFollowTheModelThroughTransformers)
{
    Item item;
    QLineEdit edit;
    BindingOptions negate;
    negate.valueTransformerName = kNegateBooleanTransformerName;
    // One key drives two properties of the same widget. With visible true, the field is enabled
    // and, through the negation, not hidden; with false both turn round.
    ASSERT_TRUE(bindAll({{&edit, kEnabledBinding, &item, QStringLiteral("visible")},
                         {&edit, kHiddenBinding, &item, QStringLiteral("visible"), negate}}));
    EXPECT_TRUE(edit.isEnabled());
    EXPECT_FALSE(edit.isHidden());
    item.setValueForKey(false, QStringLiteral("visible"));
    EXPECT_FALSE(edit.isEnabled());
    EXPECT_TRUE(edit.isHidden());
    unbindAll(&edit);
    EXPECT_TRUE(boundBindings(&edit).isEmpty());
    item.setValueForKey(true, QStringLiteral("visible"));
    // The model is visible again, but the unbound field keeps the disabled state it had when the
    // bindings ended.
    EXPECT_FALSE(edit.isEnabled());

    // A transformer that does not convert back makes the binding read-only.
    QCheckBox box;
    BindingOptions isNil;
    isNil.valueTransformerName = kIsNilTransformerName;
    ASSERT_TRUE(bind(&box, kValueBinding, &item, QStringLiteral("tags.@max"), isNil));
    // No tags were set, so @max gives nil and the transformer turns that into true.
    EXPECT_TRUE(box.isChecked());
    // The item was already written to above, so the check compares with the count at this point
    // instead of with zero.
    const int sets = item.sets;
    box.click();
    EXPECT_EQ(item.sets, sets);
}

TEST(Binding, PlaceholdersAndTheMultipleValuesMarker)
{
    Item a(QStringLiteral("same"), 1), b(QStringLiteral("same"), 2);
    ArrayController controller;
    controller.setContent(QVariantList{toVariant(&a), toVariant(&b)});
    // With both objects selected, a key under selection has one value where they agree, such as
    // the name "same", and the multiple-values marker where they differ, such as opacity 1 and 2.
    controller.setSelectionIndexes({0, 1});

    QLineEdit name, opacity, none;
    QCheckBox visible;
    BindingOptions mixed;
    mixed.multipleValuesPlaceholder = QStringLiteral("(several)");
    ASSERT_TRUE(bind(&name, kValueBinding, &controller, QStringLiteral("selection.name")));
    ASSERT_TRUE(bind(&opacity, kValueBinding, &controller, QStringLiteral("selection.opacity"), mixed));
    ASSERT_TRUE(bind(&visible, kValueBinding, &controller, QStringLiteral("selection.visible")));
    EXPECT_EQ(name.text(), QStringLiteral("same"));
    // The marker goes into the placeholder and the text stays empty, so it cannot be mistaken for
    // something typed.
    EXPECT_TRUE(opacity.text().isEmpty());
    EXPECT_EQ(opacity.placeholderText(), QStringLiteral("(several)"));
    EXPECT_EQ(visible.checkState(), Qt::Checked);

    b.setValueForKey(QStringLiteral("other"), QStringLiteral("name"));
    b.setValueForKey(false, QStringLiteral("visible"));
    EXPECT_TRUE(name.text().isEmpty());
    // This field was bound without options, so it falls back on the default text and not on
    // "(several)".
    EXPECT_EQ(name.placeholderText(), QStringLiteral("Multiple Values"));
    // One object is visible and the other is not. A check box has no placeholder, so it shows the
    // mixed state instead.
    EXPECT_EQ(visible.checkState(), Qt::PartiallyChecked);

    // Typing into the mixed field sets every selected object, and the field shows the value.
    name.setFocus();
    QTest::keyClicks(&name, QStringLiteral("both"));
    // Return finishes the edit. Without continuous updates, the typed characters reach the model
    // at this point and not key by key.
    QTest::keyClick(&name, Qt::Key_Return);
    EXPECT_EQ(a.name(), QStringLiteral("both"));
    EXPECT_EQ(b.name(), QStringLiteral("both"));
    EXPECT_EQ(name.text(), QStringLiteral("both"));

    // Nothing selected: nil, shown as the null placeholder.
    BindingOptions nullText;
    nullText.nullPlaceholder = QStringLiteral("No Selection");
    ASSERT_TRUE(bind(&none, kValueBinding, &controller, QStringLiteral("selection.name"), nullText));
    // The field was bound while both objects were selected and showed their common name, so this
    // also checks the change from a value to the placeholder.
    controller.setSelectionIndexes({});
    EXPECT_TRUE(none.text().isEmpty());
    EXPECT_EQ(none.placeholderText(), QStringLiteral("No Selection"));

    // A placeholder never becomes a value: leaving the field unedited pushes nothing.
    Item nameless;
    QLineEdit field;
    ASSERT_TRUE(bind(&field, kValueBinding, &nameless, QStringLiteral("tags.@max"), nullText));
    // Moves the name field from the controller's selection to an item without a name, so it now
    // shows a placeholder too.
    ASSERT_TRUE(bind(&name, kValueBinding, &nameless, QStringLiteral("name"), nullText));
    field.show();
    name.show();
    field.setFocus();
    // The signals are emitted by hand to stand for leaving a field in which nothing was typed.
    emit field.editingFinished();
    emit name.editingFinished();
    EXPECT_EQ(nameless.sets, 0);
    // The name must stay null and not become an empty string, which a push of the empty text would
    // make of it.
    EXPECT_TRUE(nameless.name().isNull());
}

TEST(Binding, ContinuousUpdatesPushEachEditOtherwiseTheFinishedOne)
{
    for (const bool continuous : {false, true}) {
        SCOPED_TRACE(continuous);
        Item item;
        QLineEdit edit;
        BindingOptions options;
        options.continuouslyUpdatesValue = continuous;
        ASSERT_TRUE(bind(&edit, kValueBinding, &item, QStringLiteral("name"), options));
        edit.show();
        edit.setFocus();
        QTest::keyClicks(&edit, QStringLiteral("abc"));
        // Typing "abc" gives three edits, "a", "ab" and "abc". Continuous mode sets the model for
        // each of them; otherwise nothing is set before Return.
        EXPECT_EQ(item.sets, continuous ? 3 : 0);
        EXPECT_EQ(item.name(), continuous ? QStringLiteral("abc") : QString());
        QTest::keyClick(&edit, Qt::Key_Return);
        EXPECT_EQ(item.name(), QStringLiteral("abc"));
        EXPECT_EQ(item.sets, continuous ? 3 : 1);   // an unchanged text is not pushed again
    }
}

TEST(Binding, EndsWithEitherSide)
{
    auto item = std::make_unique<Item>(QStringLiteral("x"));
    auto edit = std::make_unique<QLineEdit>();
    ASSERT_TRUE(bind(edit.get(), kValueBinding, item.get(), QStringLiteral("name")));
    item.reset();
    // The binding's entry outlives the model object and is still found, but its observed object
    // reads as null.
    EXPECT_FALSE(infoForBinding(edit.get(), kValueBinding)->observedObject);
    edit->setText(QStringLiteral("y"));
    emit edit->editingFinished();   // nowhere to go, and no crash

    Item other(QStringLiteral("z"));
    // The same name can be bound again although the entry of the dead object was never unbound.
    ASSERT_TRUE(bind(edit.get(), kValueBinding, &other, QStringLiteral("name")));
    edit.reset();
    // The widget died first this time, so the notice of this change must not reach it.
    other.setValueForKey(QStringLiteral("w"), QStringLiteral("name"));
    EXPECT_EQ(other.name(), QStringLiteral("w"));
}

TEST(Binding, ControllerContentFollowsTheModelAndHandsEditsBack)
{
    Item owner;
    Item a(QStringLiteral("a")), b(QStringLiteral("b"));
    owner.setTags({toVariant(&a)});
    ArrayController controller;
    ASSERT_TRUE(bind(&controller, kContentArrayBinding, &owner, QStringLiteral("tags")));
    EXPECT_EQ(controller.arrangedObjects(), QVariantList{toVariant(&a)});
    // Taken after the set-up, so the checks below count just the sets that follow.
    const int setsBefore = owner.sets;
    controller.addObject(toVariant(&b));
    EXPECT_EQ(owner.tags(), (QVariantList{toVariant(&a), toVariant(&b)}));
    // Adding to the controller writes the whole new array back to the owner once; the owner's
    // notice must not set off a second write.
    EXPECT_EQ(owner.sets, setsBefore + 1);
    owner.setValueForKey(QVariantList{toVariant(&b)}, QStringLiteral("tags"));
    EXPECT_EQ(controller.arrangedObjects(), QVariantList{toVariant(&b)});
    // The second set is the test's own call above. The controller took over the new array without
    // pushing it back.
    EXPECT_EQ(owner.sets, setsBefore + 2);

    // A value type exposed for a binding refuses others.
    exposeBinding(&Item::staticMetaObject, QStringLiteral("opacity"), QMetaType::fromType<double>());
    Item source(QStringLiteral("text, not a number"));
    LogWatch log;
    Item target;
    ASSERT_TRUE(bind(&target, QStringLiteral("opacity"), &source, QStringLiteral("name")));
    // The target keeps the opacity it was created with, 1.0.
    EXPECT_DOUBLE_EQ(target.opacity(), 1.0);
    EXPECT_TRUE(log.contains(QStringLiteral("refused a value of type QString")));
}

TEST(Binding, PopUpItemsAndTheirSelection)
{
    Item formats, choice(QStringLiteral("TIFF"));
    formats.setTags({QStringLiteral("JPEG 2000"), QStringLiteral("TIFF"), QStringLiteral("PNG")});
    QComboBox popUp;
    // The selection is bound before the items exist, and finds its item once they come.
    ASSERT_TRUE(bind(&popUp, kSelectedValueBinding, &choice, QStringLiteral("name")));
    ASSERT_TRUE(bind(&popUp, kContentValuesBinding, &formats, QStringLiteral("tags")));
    EXPECT_EQ(popUp.count(), 3);
    EXPECT_EQ(popUp.currentIndex(), 1);
    // The choice name was bound while the pop-up was empty. Filling it and moving to "TIFF" at
    // index 1 must not count as a pick.
    EXPECT_EQ(choice.sets, 0);

    popUp.show();
    popUp.setFocus();
    // Down moves from index 1 to index 2, "PNG", which writes the choice once.
    QTest::keyClick(&popUp, Qt::Key_Down);
    EXPECT_EQ(choice.name(), QStringLiteral("PNG"));
    EXPECT_EQ(choice.sets, 1);

    // New items are no choice of the user's: the model's choice is shown again, nothing pushed.
    formats.setValueForKey(QVariantList{QStringLiteral("GIF"), QStringLiteral("PNG")}, QStringLiteral("tags"));
    // "PNG" has moved from index 2 to index 1, so the selection is found again by value and not by
    // position.
    EXPECT_EQ(popUp.currentText(), QStringLiteral("PNG"));
    EXPECT_EQ(choice.sets, 1);

    // Items that are objects, shown by their names; the chosen object goes to the controller.
    Item a(QStringLiteral("a")), b(QStringLiteral("b"));
    Item objects;
    objects.setTags({toVariant(&a), toVariant(&b)});
    ObjectController chosen;
    chosen.setContent(toVariant(&a));
    QComboBox objectPopUp;
    ASSERT_TRUE(bind(&objectPopUp, kContentBinding, &objects, QStringLiteral("tags")));
    // The content binding supplies the objects and this one their titles, with tags.name giving
    // one name for each object in the same order. That is how index 1 reads "b" and stands for the
    // object b.
    ASSERT_TRUE(bind(&objectPopUp, kContentValuesBinding, &objects, QStringLiteral("tags.name")));
    ASSERT_TRUE(bind(&objectPopUp, kSelectedObjectBinding, &chosen, kContentKey));
    EXPECT_EQ(objectPopUp.itemText(1), QStringLiteral("b"));
    EXPECT_EQ(objectPopUp.currentIndex(), 0);
    objectPopUp.setCurrentIndex(1);   // as the user's pick
    EXPECT_EQ(chosen.content(), toVariant(&b));
    // A pop-up does not offer the plain value binding; its selection goes through the selected
    // value or the selected object.
    EXPECT_FALSE(bind(&objectPopUp, kValueBinding, &chosen, kContentKey));
}

TEST(Binding, AValueTheModelRefusesLeavesTheViewShowingTheModel)
{
    Item item(QStringLiteral("a"), 2.5);
    QLineEdit field;
    ASSERT_TRUE(bind(&field, kValueBinding, &item, QStringLiteral("opacity")));
    EXPECT_EQ(field.text(), QStringLiteral("2.5"));
    field.show();
    field.setFocus();
    // Selects the shown "2.5" so that typing replaces it; otherwise the text would be a mix of
    // both.
    field.selectAll();
    test::LogWatch log;
    QTest::keyClicks(&field, QStringLiteral("loud"));
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(item.opacity(), 2.5);
    // After the refusal the field is filled from the model again, so "loud" does not stay on
    // screen as if it had been accepted.
    EXPECT_EQ(field.text(), QStringLiteral("2.5"));
    EXPECT_TRUE(log.contains(QStringLiteral("refused the value")));
}
