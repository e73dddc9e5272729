/*
 * Checks how keyframes hold their values: text forms in both directions, change notifications,
 * conversion between attribute and scene time, references to graphics, and survival through save,
 * reopen and paste. The fixture hangs new keyframes on a clip that starts at 12 s, so a keyframe
 * of that clip has a scene time of 12 plus its attribute time. Queued filter notifications and
 * pasted values are looked at after the document's turn() has run. The locale helper and the
 * notification observers change state shared by the whole process, so each test puts it back
 * before it ends.
 */
#include "ModelTestSupport.h"

#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/NotificationCenter.h"
#include "Platform/Base/NotificationQueue.h"
#include "Platform/Base/Vector.h"

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>
#include <iostream>

using namespace tq;
using namespace tq::test;

namespace {

// The clip lies on a track and starts at 12 s, not at 0, so that a mix-up of attribute time and
// scene time shows up in the numbers.
struct KeyframeFixture {
    ModelDocument doc;
    TQImage *graphic = nullptr;
    KeyframeFixture() { graphic = doc.image(doc.track(), 12.0, 5.0); }
    // Without a key, each call makes a new attribute named k1, k2 and so on, so the keyframes of
    // one test do not share an attribute. The type is given to the attribute alone, so the
    // keyframe has to be added to it before its values can be used.
    TQTimedValue *keyframe(int type, const QString &key = {})
    {
        TQGraphicAttribute *a = graphic->addNewGraphicAttributeWithKey(key.isEmpty() ? QStringLiteral("k%1").arg(++myCount) : key, type);
        auto *k = doc.insert<TQTimedValue>("TimedValue");
        a->addTimedValuesObject(k);
        return k;
    }
    int myCount = 0;
};

// Runs the body under a locale whose decimal separator is a comma, in the C library (made with
// localedef when the system has none installed) and in Qt.
template <typename F>
void underGermanLocale(F body)
{
    // The name is copied because the C library may overwrite the string it returned at the next
    // setlocale call, and it is needed again at the end.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    // This folder has to live as long as the body runs, since LOCPATH points into it once a locale
    // has been built there.
    QTemporaryDir locales;
    bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!german && !QStandardPaths::findExecutable("localedef").isEmpty()) {
        // The exit code is not looked at; the second setlocale call decides whether the build
        // worked. LOCPATH must be set before that call, because it tells the C library where to
        // find the new locale.
        QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", locales.filePath("de_DE.UTF-8")});
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // Proves that the comma is really in force. Without this, a locale that loads but formats 1.5
    // with a point would let the body pass without testing anything.
    if (german) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        EXPECT_STREQ(text, "1,5");
    } else {
        std::cerr << "no German locale for the C library; Qt's default locale only\n";
    }
    // A default-constructed QLocale is a copy of the current default, so it has to be made before
    // the default changes.
    const QLocale oldQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    body();
    QLocale::setDefault(oldQt);
    std::setlocale(LC_ALL, old.c_str());
    qunsetenv("LOCPATH");
}

} // namespace

TEST(TimedValue, TextFormsReadBackInEveryLocale)
{
    // Each row is used in both directions, so the text must be exactly what the writer produces
    // and not just something the reader accepts. Fractions such as 0.5 and 0.25 are exact in
    // binary, which lets the values be compared for equality. Transforms are written with two
    // decimals, unlike the other types.
    struct Case {
        int type;
        QVariant value;
        const char *text;
    } cases[] = {
        {TQNumberAttributeType, 2.5, "2.5"},
        {TQStringAttributeType, QString("Hello, world"), "Hello, world"},
        {TQPointAttributeType, QVariant::fromValue(Point(10.5, 20)), "{10.5, 20}"},
        {TQRectAttributeType, QVariant::fromValue(Rect(1, 2.25, 3, 4)), "{{1, 2.25}, {3, 4}}"},
        {TQSizeAttributeType, QVariant::fromValue(Size(0.5, 7)), "{0.5, 7}"},
        {TQScaleAttributeType, QVariant::fromValue(Size(2, 0.5)), "{2, 0.5}"},
        {TQVectorAttributeType, QVariant::fromValue(Vector{1.5f, 2}), "[1.5 2]"},
        {TQColorAttributeType, QVariant::fromValue(Color(1, 0.5f, 0.25f, 1)), "1 0.5 0.25 1"},
        {TQAffineTransformAttributeType, QVariant::fromValue(AffineTransform(1.25, 0, 0, 2, 10.5, -3)), "{1.25, 0.00, 0.00, 2.00, 10.50, -3.00}"},
        {TQBooleanAttributeType, true, "Yes"},
        {TQBooleanAttributeType, false, "No"},
    };
    // Runs once under the locale the tests started with and once under the German one, where a
    // formatter that follows the locale would write "2,5" and a reader would stop at the point.
    auto check = [&] {
        for (const Case &c : cases) {
            EXPECT_EQ(TQStringFromAttributeValue(c.type, c.value), c.text) << c.type;
            EXPECT_EQ(TQAttributeValueFromString(c.type, c.text), c.value) << c.text;
        }
    };
    check();
    underGermanLocale(check);

    // These texts are not what the writer makes, and this reader never refuses them. Missing
    // numbers count as zero, so "7" becomes the point (7, 0), and a number may be followed by
    // other characters. A transform is all or nothing: five numbers give the identity, not a
    // matrix filled in part.
    struct ReadCase {
        int type;
        const char *text;
        QVariant value;
    } reads[] = {
        {TQPointAttributeType, "{3, 4}", QVariant::fromValue(Point(3, 4))},
        {TQPointAttributeType, "7", QVariant::fromValue(Point(7, 0))},
        {TQPointAttributeType, "no numbers", QVariant::fromValue(Point())},
        {TQNumberAttributeType, "12abc", 12.0},
        {TQNumberAttributeType, "abc", 0.0},
        {TQAffineTransformAttributeType, "1, 0, 0, 1, 0, 0", QVariant::fromValue(AffineTransform())},
        {TQAffineTransformAttributeType, "{2, 0, 0, 1, 0}", QVariant::fromValue(AffineTransform())},
        {TQAffineTransformAttributeType, "{2, 0, 0, 1, 0, 5}", QVariant::fromValue(AffineTransform(2, 0, 0, 1, 0, 5))},
    };
    for (const ReadCase &c : reads)
        EXPECT_EQ(TQAttributeValueFromString(c.type, c.text), c.value) << c.text;
    // Upper and lower case both count, and so does a number other than zero, even a negative one.
    // The word "true" is not recognised and reads as false.
    for (const char *yes : {"YES", "yes", "1", "-2"})
        EXPECT_TRUE(TQBoolFromString(yes)) << yes;
    for (const char *no : {"0", "no", "", "true"})
        EXPECT_FALSE(TQBoolFromString(no)) << no;
}

TEST(TimedValue, SettingValuesWritesTheStoredFormAndReadsItBack)
{
    KeyframeFixture f;
    TQTimedValue *k = f.keyframe(TQNumberAttributeType);
    EXPECT_DOUBLE_EQ(k->attributeTime(), 0.0);
    EXPECT_FLOAT_EQ(k->smoothness(), 0.5f);
    EXPECT_TRUE(k->interpolates());
    k->setInterpolates(true);   // the default already: nothing stored
    EXPECT_FALSE(k->primitiveValueForKey("interpolates").isValid());
    // The default depends on the type: a number interpolates unless told otherwise, a string does
    // not.
    EXPECT_FALSE(f.keyframe(TQStringAttributeType)->interpolates());

    // The integer is stored as text and comes back as a double, because the attribute's type
    // decides the type of the value, not what the caller passed in.
    k->setValue(7);
    EXPECT_EQ(k->stringValue(), "7");
    EXPECT_EQ(k->value().metaType().id(), QMetaType::Double);
    k->setValue(QVariant());   // a number without value keeps its text
    EXPECT_EQ(k->stringValue(), "7");

    TQTimedValue *t = f.keyframe(TQAffineTransformAttributeType);
    // Only two decimals are stored, so 1.23456 is written as 1.23. The value read back matches the
    // stored text and not the argument, so that it is the same now as after reopening.
    t->setValue(QVariant::fromValue(AffineTransform(1.23456, 0, 0, 1, 0, 0)));
    EXPECT_EQ(t->stringValue(), "{1.23, 0.00, 0.00, 1.00, 0.00, 0.00}");
    EXPECT_FLOAT_EQ(float(t->value().value<AffineTransform>().m11), 1.23f);

    TQTimedValue *p = f.keyframe(TQPointAttributeType);
    p->setStringValue("{3, 4}");
    EXPECT_EQ(p->value().value<Point>(), Point(3, 4));

    TQTimedValue *b = f.keyframe(TQBooleanAttributeType);
    b->setValue(true);
    EXPECT_EQ(b->stringValue(), "Yes");
    // Setting the keyframe's own localized text must change nothing, whatever word the current
    // language uses. The next step shows that a lower-case "no" is taken too and stored as "No".
    b->setLocalizedStringValue(b->localizedStringValue());
    EXPECT_EQ(b->stringValue(), "Yes");
    b->setLocalizedStringValue("no");
    EXPECT_EQ(b->stringValue(), "No");
    EXPECT_EQ(b->value(), QVariant(false));

    // Attributed strings keep their text and their archive; other characters drop the runs.
    TQTimedValue *s = f.keyframe(TQAttributedStringAttributeType);
    const TQAttributedString styled("Title", {QVariantMap{{"location", 0}, {"length", 5}, {"bold", true}}});
    s->setValue(QVariant::fromValue(styled));
    EXPECT_EQ(s->stringValue(), "Title");
    EXPECT_FALSE(s->dataValue().isEmpty());
    // Setting the same characters again must not lose the bold run, which is kept in the archive
    // and not in the text.
    s->setStringValue("Title");
    EXPECT_EQ(s->value().value<TQAttributedString>(), styled);
    s->setStringValue("Other");
    EXPECT_EQ(s->value().value<TQAttributedString>(), TQAttributedString("Other"));

    // Copies of the stored form hold their value at once.
    for (TQTimedValue *source : {t, s}) {
        TQTimedValue *copy = f.keyframe(source->attributeType());
        copy->takeStoredValueFrom(source);
        EXPECT_EQ(copy->value(), source->value()) << source->attributeType();
    }
    TQTimedValue *object = f.keyframe(TQObjectAttributeType);
    // The list holds a Point, so the stored form has to carry typed values at any depth and not
    // only plain numbers and strings.
    object->setValue(QVariantMap{{"a", 1}, {"b", QVariantList{QVariant::fromValue(Point(1, 2))}}});
    TQTimedValue *objectCopy = f.keyframe(TQObjectAttributeType);
    objectCopy->takeStoredValueFrom(object);
    EXPECT_EQ(objectCopy->value(), object->value());
}

TEST(TimedValue, TimesNotifyAndConvertToSceneTime)
{
    KeyframeFixture f;
    TQTimedValue *k = f.keyframe(TQNumberAttributeType);
    int posted = 0;
    // The observer is tied to this keyframe, so changes to others do not count. Its callback holds
    // a reference to a local variable and must be removed before that goes out of scope.
    const ObserverId id = NotificationCenter::defaultCenter().addObserver(kTQTimedValueChangedNotification, k,
                                                                          [&](const Notification &) { ++posted; });
    k->setAttributeTime(1.5);
    EXPECT_EQ(posted, 1);
    // Times closer than a small tolerance count as the same: a step of 5e-8 posts nothing, while
    // 1e-6 does. Anyone changing the tolerance has to keep it between these two.
    k->setAttributeTime(1.5 + 5e-8);
    EXPECT_EQ(posted, 1);
    k->setAttributeTime(1.5 + 1e-6);
    EXPECT_EQ(posted, 2);
    // The smoothness is 0.5 by default, so this sets the value it already has and must not post.
    k->setSmoothness(0.5f);
    EXPECT_EQ(posted, 2);
    NotificationCenter::defaultCenter().removeObserver(id);
    k->setAttributeTime(1.5);
    // The clip starts at 12, so attribute time 1.5 is scene time 13.5. In the other direction,
    // scene time 20 is attribute time 8.
    EXPECT_DOUBLE_EQ(k->globalTime(), 13.5);
    k->setGlobalTime(20.0);
    EXPECT_DOUBLE_EQ(k->attributeTime(), 8.0);

    // A filter's keyframes are timed from its chain's head; an input that lies on no track from
    // the filter that uses it.
    TQImageFilter *blur = f.doc.filter("CIGaussianBlur");
    blur->setFilterParentGraphic(f.graphic);
    blur->setStartTime(14.0, 0);
    TQTimedValue *radius = blur->graphicAttributeForKey("ciFilter.inputRadius")->timedValues()[0];
    EXPECT_EQ(radius->graphicForGlobalTime(), f.graphic);
    // The filter starts at 14, but its first keyframe still lies at 12, the start of the clip that
    // heads the chain.
    EXPECT_DOUBLE_EQ(radius->globalTime(), 12.0);
    TQImage *loose = f.doc.image(nullptr, 0, 1);
    TQImageFilter *dissolve = f.doc.filter("CIDissolveTransition");
    dissolve->setTrack(f.graphic->track());
    // The variant has to hold an Object pointer, the base type, since QVariant remembers the exact
    // type it was given and does not treat a TQImage pointer as the same.
    dissolve->graphicAttributeForKey("ciFilter.inputTargetImage")->setValueAtTime(QVariant::fromValue<Object *>(loose), 0, true);
    TQTimedValue *looseKey = f.doc.insert<TQTimedValue>("TimedValue");
    loose->graphicAttributeForKey("angle")->addTimedValuesObject(looseKey);
    EXPECT_EQ(looseKey->graphicForGlobalTime(), dissolve);
}

TEST(TimedValue, SideInputsAreTimedFromTheFilterTheyFeed)
{
    // An image that lies on no track and feeds the second image input of a filter on a clip's
    // chain takes its times from that filter, which starts 2 s into the clip.
    KeyframeFixture f;
    TQImageFilter *over = f.doc.filter("CISourceOverCompositing");
    ASSERT_TRUE(over->graphicAttributeForKey("ciFilter.inputImage"));
    over->setFilterParentGraphic(f.graphic);
    over->setStartTime(14.0, 0);
    // The times below all build on this start: 14 + 1.5 = 15.5, and 20 - 14 = 6. Had the clip's
    // start at 12 been used by mistake, they would be 13.5 and 8.
    ASSERT_DOUBLE_EQ(over->startTime(), 14.0);
    TQImage *side = f.doc.image(nullptr, 0, 1);
    over->graphicAttributeForKey("ciFilter.inputImage")->setValueAtTime(QVariant::fromValue<Object *>(side), 14.0, false);
    TQTimedValue *k = side->graphicAttributeForKey("angle")->timedValues()[0];
    k->setAttributeTime(1.5);
    EXPECT_EQ(k->graphicForGlobalTime(), over);
    EXPECT_DOUBLE_EQ(k->globalTime(), 15.5);
    k->setGlobalTime(20.0);
    EXPECT_DOUBLE_EQ(k->attributeTime(), 6.0);
}

TEST(TimedValue, AnImageThatIsNoGraphicStaysInMemoryOnly)
{
    // A filter input's default picture is kept as the keyframe's value but never stored; a
    // reference to a graphic, once set, is what the keyframe shows.
    KeyframeFixture f;
    TQTimedValue *k = f.keyframe(TQImageAttributeType, "ciFilter.inputImage");
    // A constant colour has no bounds of its own. Cropping gives the picture an 8 by 8 extent, by
    // which the checks below tell it from any other image.
    const Image picture = Image::constantColor({0, 1, 0, 1}).cropped(Rect(0, 0, 8, 8));
    k->setValue(QVariant::fromValue(picture));
    ASSERT_EQ(k->value().metaType(), QMetaType::fromType<Image>());
    EXPECT_EQ(k->value().value<Image>().extent(), Rect(0, 0, 8, 8));
    // Text, data and graphic reference all stay empty, so nothing of the picture would reach the
    // store.
    EXPECT_TRUE(k->stringValue().isNull());
    EXPECT_TRUE(k->dataValue().isEmpty());
    EXPECT_EQ(k->graphicValue(), nullptr);
    TQImage *other = f.doc.image(f.graphic->track(), 0, 1, "Other");
    k->setGraphicValue(other);
    EXPECT_NE(k->value().value<Image>().extent(), Rect(0, 0, 8, 8));
}

TEST(TimedValue, GraphicReferencesAnnounceFilterChangesOncePerTurn)
{
    KeyframeFixture f;
    TQTimedValue *k = f.keyframe(TQImageAttributeType, "ciFilter.inputImage");
    // Notifications still queued by earlier documents are delivered first: one queued for a
    // graphic that has gone would otherwise coalesce with one for a new graphic at its address.
    f.doc.turn();
    std::vector<QObject *> objects;
    // Without an object to filter by, the observer hears about every graphic. This is why
    // leftovers have to be delivered before it is added.
    const ObserverId id = NotificationCenter::defaultCenter().addObserver(kTQGraphicFiltersDidChangeNotification, nullptr,
                                                                          [&](const Notification &n) { objects.push_back(n.object); });
    TQImage *other = f.doc.image(f.graphic->track(), 0, 1, "Other");
    // Three keyframes take the same graphic within one turn. The queue merges their announcements,
    // so exactly one arrives when the turn ends.
    k->setGraphicValue(other);
    f.keyframe(TQImageAttributeType)->setGraphicValue(other);
    f.keyframe(TQImageAttributeType)->setGraphicValue(other);
    f.doc.turn();
    EXPECT_EQ(objects, std::vector<QObject *>{other});
    // Clearing the reference is announced as well, with no graphic as the object.
    k->setGraphicValue(nullptr);
    f.doc.turn();
    EXPECT_EQ(objects, (std::vector<QObject *>{other, nullptr}));
    // A name finds the graphic; a name that matches none changes nothing.
    k->setStringValue("Oth*");
    // The asterisk is a wildcard, so "Oth*" finds the graphic called "Other".
    EXPECT_EQ(k->graphicValue(), other);
    k->setStringValue("Nobody");
    EXPECT_EQ(k->graphicValue(), other);
    EXPECT_TRUE(k->value().isValid());   // an image, empty when the graphic makes none
    NotificationCenter::defaultCenter().removeObserver(id);
}

TEST(TimedValue, EveryStoredFormSurvivesSaveAndReopen)
{
    const Rect rect(1.5, 2, 30, 40);
    const TQAttributedString text("Hello", {QVariantMap{{"location", 0}, {"length", 5}, {"italic", true}}});
    const QVariantMap object{{"list", QVariantList{1, "two", QVariant::fromValue(Color(0, 1, 0, 1))}}};
    for (const QString &type : {kXMLStoreType, kSQLiteStoreType}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("doc");
        {
            // This document is closed at the end of the block, before the same path is opened
            // again, so the second one can only get its values from the store.
            ModelDocument doc(type, path);
            TQImage *g = doc.image(doc.track(), 0, 5, "Holder");
            TQImage *source = doc.image(doc.track(), 5, 5, "Source");
            // The clip starts at 0, so the default time of 1 is both the scene time and the
            // attribute time checked after reopening.
            auto add = [&](const QString &key, int t, const QVariant &v, double time = 1.0) {
                g->addNewGraphicAttributeWithKey(key, t)->setValueAtTime(v, time, true);
            };
            add("r", TQRectAttributeType, QVariant::fromValue(rect));
            add("t", TQAttributedStringAttributeType, QVariant::fromValue(text));
            add("o", TQObjectAttributeType, object);
            // The length is explicit because the data starts with a zero byte, at which a C string
            // would end.
            add("d", TQDataAttributeType, QByteArray("\x00\x01\x02", 3));
            add("b", TQBooleanAttributeType, false);
            add("i", TQImageAttributeType, QVariant::fromValue<Object *>(source));
            g->graphicAttributeForKey("r")->timedValues()[0]->setSmoothness(0.25f);
            g->graphicAttributeForKey("b")->timedValues()[0]->setInterpolates(true);
            ASSERT_TRUE(doc.context->save());
        }
        ModelDocument doc(type, path);
        QHash<QString, TQTimedValue *> keys;
        for (TQGraphicAttribute *a : doc.fetch<TQGraphicAttribute>("GraphicAttribute"))
            if (!a->timedValues().empty())
                keys.insert(a->key(), a->timedValuesSortedByTime().back());
        // Checked before the lookups below, because operator[] inserts a null pointer for a
        // missing key and the test would then crash instead of failing.
        ASSERT_TRUE(keys.value("r") && keys.value("t") && keys.value("o") && keys.value("d") && keys.value("b") && keys.value("i"));
        EXPECT_EQ(keys["r"]->value().value<Rect>(), rect);
        EXPECT_FLOAT_EQ(keys["r"]->smoothness(), 0.25f);
        EXPECT_DOUBLE_EQ(keys["r"]->attributeTime(), 1.0);
        EXPECT_EQ(keys["t"]->value().value<TQAttributedString>(), text);
        EXPECT_EQ(keys["o"]->value(), QVariant(object));
        EXPECT_EQ(keys["d"]->value().toByteArray(), QByteArray("\x00\x01\x02", 3));
        EXPECT_EQ(keys["b"]->value(), QVariant(false));
        EXPECT_TRUE(keys["b"]->interpolates());
        ASSERT_TRUE(keys["i"]->graphicValue());
        EXPECT_EQ(keys["i"]->graphicValue()->name(), "Source");
        // Reading every value must leave the document unmodified; a getter that wrote its result
        // back would mark it as changed.
        EXPECT_FALSE(doc.context->hasChanges());
    }
}

TEST(TimedValue, PastedKeyframesTakeTheirValueOnTheNextPass)
{
    KeyframeFixture source;
    TQGraphicAttribute *a = source.graphic->graphicAttributeForKey("offset");
    // Scene time 14 is 2 s into the clip. The attribute already has one keyframe, so this makes
    // the two that the pasted copy must have.
    a->setValueAtTime(QVariant::fromValue(Point(5, 6)), 12.0 + 2.0, true);
    a->timedValuesSortedByTime().back()->setInterpolates(false);
    const QByteArray data = TQManagedObject::archivedDataWithRootObject(source.graphic);
    ASSERT_FALSE(data.isEmpty());
    ModelDocument target;
    Error error;
    auto *pasted = qobject_cast<TQImage *>(TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(data, target.context.get(), &error));
    ASSERT_TRUE(pasted) << error.localizedDescription().toStdString();
    EXPECT_EQ(pasted->graphicAttributes().size(), source.graphic->graphicAttributes().size());
    TQGraphicAttribute *offset = pasted->graphicAttributeForKey("offset");
    ASSERT_TRUE(offset);
    ASSERT_EQ(offset->timedValues().size(), 2u);
    TQTimedValue *last = offset->timedValuesSortedByTime().back();
    // Right after pasting, the keyframe exists but has no value yet. The value appears when the
    // target's turn() has run, so code that needs it sooner must not count on it.
    EXPECT_FALSE(last->value().isValid());
    target.turn();
    EXPECT_EQ(last->value().value<Point>(), Point(5, 6));
    EXPECT_FALSE(last->interpolates());
    EXPECT_DOUBLE_EQ(pasted->startTime(), 12.0);
}

// Typed text is read by the type or refused: never a value made of what a lenient reader found.
TEST(TimedValue, TypedTextIsAValueOfItsTypeOrRefused)
{
    // This reader is strict where the one above is lenient: "wide" is refused instead of read as
    // 0, and a point needs both numbers. "1e999" is refused because it is too large for a double.
    // Braces may be left out, as in "3 4", but the count must fit. A colour of three numbers gets
    // alpha 1.
    const struct {
        int type;
        const char *text;
        QVariant expected; // invalid: refused
    } cases[] = {
        {TQNumberAttributeType, " 2.5 ", QVariant(2.5)},
        {TQNumberAttributeType, "-1e-2", QVariant(-0.01)},
        {TQNumberAttributeType, "wide", QVariant()},
        {TQNumberAttributeType, "2,5", QVariant()},
        {TQNumberAttributeType, "1e999", QVariant()},
        {TQPointAttributeType, "{1, -2}", QVariant::fromValue(Point(1, -2))},
        {TQPointAttributeType, "1", QVariant()},
        {TQSizeAttributeType, "3 4", QVariant::fromValue(Size(3, 4))},
        {TQRectAttributeType, "{{1, 2}, {3, 4}}", QVariant::fromValue(Rect(1, 2, 3, 4))},
        {TQRectAttributeType, "{1, 2, 3, 4, 5}", QVariant()},
        {TQColorAttributeType, "0.5 0.25 1", QVariant::fromValue(Color(0.5f, 0.25f, 1, 1))},
        {TQColorAttributeType, "0 0 0 0.5", QVariant::fromValue(Color(0, 0, 0, 0.5f))},
        {TQColorAttributeType, "#ff0000", QVariant()},
        {TQAffineTransformAttributeType, "{1, 0, 0, 1, 5, 6}", QVariant::fromValue(AffineTransform(1, 0, 0, 1, 5, 6))},
        {TQBooleanAttributeType, "yes", QVariant(true)},
        {TQBooleanAttributeType, "0", QVariant(false)},
        {TQBooleanAttributeType, "maybe", QVariant()},
        {TQStringAttributeType, "any words", QVariant(QStringLiteral("any words"))},
        {TQImageAttributeType, "Picture", QVariant()},
        {TQDataAttributeType, "00ff", QVariant()},
    };
    for (const auto &c : cases) {
        // Names the type and text in every failure message of this round, as the expectations
        // below do not say which row they belong to.
        SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
        QString why;
        const std::optional<QVariant> value = TQAttributeValueFromTypedText(c.type, c.text, &why);
        if (!c.expected.isValid()) {
            EXPECT_FALSE(value.has_value());
            EXPECT_FALSE(why.isEmpty()) << "the refusal says why";
            continue;
        }
        ASSERT_TRUE(value.has_value()) << why.toStdString();
        EXPECT_EQ(*value, c.expected);
    }
    // The reason is optional, so a null pointer must be accepted both here and for the refusal
    // below. A vector has no fixed length: three numbers are taken, five are too many.
    const std::optional<QVariant> vector = TQAttributeValueFromTypedText(TQVectorAttributeType, "[1 2 3]", nullptr);
    ASSERT_TRUE(vector.has_value());
    EXPECT_EQ(vector->value<Vector>().count(), 3);
    EXPECT_FALSE(TQAttributeValueFromTypedText(TQVectorAttributeType, "[1 2 3 4 5]", nullptr).has_value());
    // The loop takes the type numbers as running from 0 without gaps; one above
    // TQScaleAttributeType would not be checked. Images, objects and data have no typed form, so
    // no editor opens for them.
    for (int type = 0; type <= TQScaleAttributeType; ++type) // the cells that open an editor
        EXPECT_EQ(TQAttributeTypeCanBeTyped(type), type != TQImageAttributeType && type != TQObjectAttributeType && type != TQDataAttributeType) << type;
}
