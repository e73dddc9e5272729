#include "ModelTestSupport.h"

#include "Platform/Base/Log.h"
#include "Platform/Base/RunLoop.h"

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <numbers>
#include <thread>

using namespace tq;
using namespace tq::test;

namespace {

// Longer than a turn of the tests runs the loop.
constexpr std::chrono::milliseconds kBusyLoop{60};

struct AttributeFixture {
    ModelDocument doc;
    TQImage *graphic = nullptr;
    TQGraphicAttribute *attribute = nullptr;
    std::vector<TQTimedValue *> keys;

    // A number attribute on a graphic starting at 10 s with keyframes at 0, 1 and 2 s.
    AttributeFixture()
    {
        graphic = doc.image(doc.track(), 10.0, 5.0);
        attribute = graphic->addNewGraphicAttributeWithKey("custom", TQNumberAttributeType);
        for (double t : {0.0, 1.0, 2.0})
            attribute->setValueAtTime(t * 10, 10.0 + t, true);
        keys = attribute->timedValuesSortedByTime();
    }
    int index(TQTimedValue *k) const
    {
        auto it = std::find(keys.begin(), keys.end(), k);
        return it == keys.end() ? -1 : int(it - keys.begin());
    }
};

} // namespace

TEST(GraphicAttribute, LookupsFindTheNearestTheKeyframeInEffectAndTheNextOne)
{
    AttributeFixture f;
    ASSERT_EQ(f.keys.size(), 3u);
    struct Case {
        double sceneTime;
        int nearest, earlier, later;
    } cases[] = {
        {9.0, 0, 0, 0},       // before every keyframe
        {10.005, 0, 0, 1},    // just after one
        {10.995, 1, 1, 2},    // just before one: already in effect
        {10.4, 0, 0, 1},
        {10.5, 0, 0, 1},      // a tie goes to the earlier keyframe
        {10.6, 1, 0, 1},
        {11.995, 2, 2, -1},
        {20.0, 2, 2, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(f.index(f.attribute->closestTimedValueAtTime(c.sceneTime)), c.nearest) << c.sceneTime;
        EXPECT_EQ(f.index(f.attribute->closestEarlierTimedValueAtTime(c.sceneTime)), c.earlier) << c.sceneTime;
        EXPECT_EQ(f.index(f.attribute->closestLaterTimedValueAtTime(c.sceneTime)), c.later) << c.sceneTime;
    }
    TQGraphicAttribute *empty = f.graphic->addNewGraphicAttributeWithKey("empty", TQNumberAttributeType);
    EXPECT_EQ(empty->closestTimedValueAtTime(0), nullptr);
    EXPECT_EQ(empty->currentTimedValue(), nullptr);
    EXPECT_FALSE(empty->currentValue().isValid());
}

TEST(GraphicAttribute, SettingValuesAddsChangesAndRemovesKeyframes)
{
    AttributeFixture f;
    TQGraphicAttribute *a = f.attribute;
    a->setValueAtTime(5.0, 15.0, false);           // far away, no new keyframe: the nearest takes it
    EXPECT_EQ(a->timedValues().size(), 3u);
    EXPECT_DOUBLE_EQ(f.keys[2]->value().toDouble(), 5.0);
    a->setValueAtTime(6.0, 15.0, true);            // with the flag: a new keyframe
    EXPECT_EQ(a->timedValues().size(), 4u);
    a->setValueAtTime(QVariant(), 13.0, false);    // nothing near 3 s: no change
    EXPECT_EQ(a->timedValues().size(), 4u);
    a->setValueAtTime(QVariant(), 15.005, false);  // removes the one at 5 s
    EXPECT_EQ(a->timedValues().size(), 3u);
    // Before the graphic's start: the keyframe at time 0 takes the value, no second one there.
    a->setValueAtTime(-1.0, 8.0, true);
    EXPECT_EQ(a->timedValues().size(), 3u);
    EXPECT_DOUBLE_EQ(f.keys[0]->value().toDouble(), -1.0);
    TQGraphicAttribute *fresh = f.graphic->addNewGraphicAttributeWithKey("fresh", TQNumberAttributeType);
    fresh->setValueAtTime(1.0, 8.0, true);
    ASSERT_EQ(fresh->timedValues().size(), 1u);
    EXPECT_DOUBLE_EQ(fresh->timedValues()[0]->attributeTime(), 0.0);
    fresh->setValueAtTime(2.0, 7.0, true);
    EXPECT_EQ(fresh->timedValues().size(), 1u);
}

TEST(GraphicAttribute, ATimeTheLookupCallsOneNeverGetsASecondKeyframe)
{
    // 2 - 1.99 is a hair over a hundredth in binary: the lookup finds the keyframe at 1.99 from
    // 2.0, so setting a value there must change it rather than add one beside it.
    ModelDocument doc;
    TQImage *graphic = doc.image(doc.track(), 0.0, 5.0);
    TQGraphicAttribute *a = graphic->addNewGraphicAttributeWithKey("custom", TQNumberAttributeType);
    a->setValueAtTime(1.0, 1.99, true);
    for (double t : {2.0, 1.98}) {
        SCOPED_TRACE(t);
        a->setValueAtTime(t, t, true);
        ASSERT_EQ(a->timedValues().size(), 1u);
        EXPECT_DOUBLE_EQ(a->timedValues()[0]->value().toDouble(), t);
    }
    a->setValueAtTime(QVariant(), 2.0, false);
    EXPECT_TRUE(a->timedValues().empty());
}

TEST(GraphicAttribute, KeyframesAddedInAnyOrderKeepTheListSortedAndTheGraphicCurrent)
{
    // Keyframes join the sorted list in place and push their value only where they shape the
    // curve at the scene's time: the list must match a fresh sort, and the graphic's angle the
    // value at that time, after every addition, removal and undo.
    ModelDocument doc;
    doc.scene()->setFramesPerSecond(25);
    TQImage *graphic = doc.image(doc.track(), 0.0, 100.0);
    TQGraphicAttribute *angle = graphic->graphicAttributeForKey("angle");
    ASSERT_TRUE(angle);
    doc.scene()->setTime(40.0);
    doc.turn();
    // Edits push at once; undo marks the graphic for the next push, which rendering makes.
    auto check = [&](const char *step, bool render = false) {
        if (render)
            graphic->prepareForRendering();
        std::vector<TQTimedValue *> fresh = angle->timedValues();
        std::stable_sort(fresh.begin(), fresh.end(), [](TQTimedValue *a, TQTimedValue *b) {
            return a->attributeTime() != b->attributeTime() ? a->attributeTime() < b->attributeTime()
                                                            : a->objectID().number() < b->objectID().number();
        });
        EXPECT_EQ(angle->timedValuesSortedByTime(), fresh) << step;
        // Within what the time search allows at 25 frames a second on these slopes.
        EXPECT_NEAR(graphic->angle(), angle->valueAtTime(40.0).toDouble(), 0.02) << step;
    };
    std::vector<double> times;
    for (int i = 0; i < 60; ++i)
        times.push_back(double((i * 37) % 60) + 0.5);   // every half second of a minute, shuffled
    for (double t : times) {
        angle->setValueAtTime(t / 60.0, t, true);
        check("add");
    }
    ASSERT_EQ(angle->timedValues().size(), 61u);   // with the keyframe the image made at 0
    doc.turn();
    for (double t : {39.5, 40.5, 12.5})
        angle->setValueAtTime(QVariant(), t, false);
    check("remove");
    doc.turn();
    angle->timedValuesSortedByTime()[30]->setAttributeTime(70.25);
    check("move");
    doc.turn();
    doc.undo.undo();
    check("undo move", true);
    doc.undo.undo();
    check("undo removals", true);
    EXPECT_EQ(angle->timedValues().size(), 61u);
}

TEST(GraphicAttribute, UndoAndRedoNeverLeaveStaleKeyframeCaches)
{
    for (const QString &type : {kXMLStoreType, kSQLiteStoreType}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("doc");
        {
            AttributeFixture f;   // in memory; then saved as a file of each type
            Error error;
            ASSERT_TRUE(f.doc.coordinator->migratePersistentStore(type, path, &error)) << error.localizedDescription().toStdString();
            ASSERT_TRUE(f.doc.context->save(&error)) << error.localizedDescription().toStdString();
        }
        ModelDocument doc(type, path);
        std::vector<TQGraphicAttribute *> attributes;
        for (TQGraphicAttribute *a : doc.fetch<TQGraphicAttribute>("GraphicAttribute"))
            if (a->key() == "custom")
                attributes.push_back(a);
        ASSERT_EQ(attributes.size(), 1u);
        TQGraphicAttribute *fetched = attributes[0];
        TQGraphic *g = fetched->graphic();
        ASSERT_TRUE(g);
        EXPECT_DOUBLE_EQ(g->startTime(), 10.0);
        // One fetched attribute and one made after opening, each edited by time, by value and
        // by the keyframe set; every undo and redo shows in the next lookup.
        TQGraphicAttribute *inserted = g->addNewGraphicAttributeWithKey("later", TQNumberAttributeType);
        inserted->setValueAtTime(1.0, 10.0, true);
        inserted->setValueAtTime(2.0, 12.0, true);
        doc.turn();
        for (TQGraphicAttribute *a : {fetched, inserted}) {
            const double before = a->valueAtTime(12.0).toDouble();
            TQTimedValue *last = a->timedValuesSortedByTime().back();
            last->setAttributeTime(4.0);
            doc.turn();
            EXPECT_EQ(a->closestEarlierTimedValueAtTime(12.0) == last, false);
            doc.undo.undo();
            EXPECT_EQ(a->closestEarlierTimedValueAtTime(12.0), last) << a->key().toStdString();
            doc.undo.redo();
            EXPECT_NE(a->closestEarlierTimedValueAtTime(12.0), last);
            doc.undo.undo();
            last->setValue(before + 100);
            doc.turn();
            EXPECT_DOUBLE_EQ(a->valueAtTime(12.0).toDouble(), before + 100);
            doc.undo.undo();
            EXPECT_DOUBLE_EQ(a->valueAtTime(12.0).toDouble(), before) << a->key().toStdString();
            a->setValueAtTime(50.0, 13.0, true);
            doc.turn();
            doc.undo.undo();
            EXPECT_EQ(a->closestLaterTimedValueAtTime(12.5), nullptr);
            doc.undo.redo();
            EXPECT_NE(a->closestLaterTimedValueAtTime(12.5), nullptr);
        }
    }
}

// The end of a turn closes the edit's undo group however late the loop comes to it (a loaded
// machine): else the next edit joins the group, and one undo takes both, the keyframes that the
// first one made with them.
TEST(GraphicAttribute, AnEditsUndoGroupEndsWithItsTurnWhenTheLoopComesLate)
{
    AttributeFixture f;
    f.doc.turn();
    f.doc.undo.removeAllActions();
    RunLoop::main().performAfterDelay(nullptr, 0, [] { std::this_thread::sleep_for(kBusyLoop); }, RunLoopModes::common());
    f.attribute->setValueAtTime(50.0, 30.0, true);
    f.doc.turn();
    f.attribute->setValueAtTime(60.0, 40.0, true);
    f.doc.turn();
    f.doc.undo.undo();
    EXPECT_EQ(f.attribute->timedValues().size(), 4u) << "the second edit alone is undone";
    EXPECT_TRUE(f.doc.undo.canUndo());
}

TEST(GraphicAttribute, NamesOrderAndSubTypes)
{
    ModelDocument doc;
    TQImageFilter *filter = doc.filter("CIGaussianBlur");
    TQGraphicAttribute *radius = filter->graphicAttributeForKey("ciFilter.inputRadius");
    ASSERT_TRUE(radius);
    EXPECT_EQ(radius->numberType(), TQNumberTypeDistance);
    EXPECT_FLOAT_EQ(radius->maxValue(), 100.0f);
    EXPECT_EQ(radius->name(), "Radius");
    radius->setMaxValue(100.0f);   // what the getter answers already: nothing stored
    EXPECT_FALSE(radius->primitiveValueForKey("maxValue").isValid());
    radius->setMaxValue(50.0f);
    EXPECT_FLOAT_EQ(radius->maxValue(), 50.0f);

    TQImage *g = doc.image(doc.track(), 0, 1);
    struct NumberCase {
        const char *key;
        int numberType;
    } numbers[] = {{"angle", 3}, {"ciFilter.inputAngle", 3}, {"duration", 0}, {"time", 1}, {"fade.startTime", 1}};
    for (const NumberCase &c : numbers)
        EXPECT_EQ(g->addNewGraphicAttributeWithKey(c.key, 0)->numberType(), c.numberType) << c.key;
    TQGraphicAttribute *rect = g->addNewGraphicAttributeWithKey("frame", TQRectAttributeType);
    EXPECT_FLOAT_EQ(rect->maxSliderValue(), float(2 * std::numbers::pi));
    EXPECT_FLOAT_EQ(g->graphicAttributeForKey("angle")->maxSliderValue(), float(2 * std::numbers::pi));
    EXPECT_FLOAT_EQ(g->graphicAttributeForKey("offset")->maxSliderValue(), 1.0f);
    EXPECT_FLOAT_EQ(rect->maxValue(), 10000.0f);
    EXPECT_TRUE(rect->hasWidth() && rect->hasX() && !rect->hasZ());

    TQGraphicAttribute *target = g->addNewGraphicAttributeWithKey("ciFilter.inputTargetImage", TQImageAttributeType);
    TQGraphicAttribute *input = g->addNewGraphicAttributeWithKey("ciFilter.inputImage", TQImageAttributeType);
    TQGraphicAttribute *colour = g->addNewGraphicAttributeWithKey("z", TQColorAttributeType);
    colour->setName("Z");
    target->setName("A");
    EXPECT_EQ(input->compare(target), -1);
    EXPECT_EQ(target->compare(input), 1);
    EXPECT_EQ(colour->compare(target), -1);
    EXPECT_THROW(colour->compare(nullptr), Exception);
}

TEST(GraphicAttribute, TakesItsSettingsFromFilterInputDescriptions)
{
    QStringList log;
    const LogHandler previous = setLogHandler([&](const QString &line) { log << line; });
    struct Case {
        const char *className;
        int type;
    } cases[] = {{"NSNumber", 0}, {"NSMutableString", 1}, {"NSString", 1}, {"CIVector", 6}, {"CIImage", 5},
                 {"NSAffineTransform", 8}, {"CIColor", 7}, {"NSData", 11}, {"NSNoSuchClass", 9}, {"", 9}};
    for (const Case &c : cases)
        EXPECT_EQ(TQGraphicAttribute::typeFromCIAttributeClassName(c.className), c.type) << c.className;
    setLogHandler(previous);
    EXPECT_EQ(log.filter("Unknown CIFilter parameter class: NSNoSuchClass. Will be handled as generic object").size(), 1);

    ModelDocument doc;
    TQImage *g = doc.image(doc.track(), 0, 1);
    TQGraphicAttribute *a = g->addNewGraphicAttributeWithKey("ciFilter.inputLevel", TQNumberAttributeType);
    const QVariantMap number{{kCIAttributeClass, "NSNumber"}, {kCIAttributeDefault, 10.0}, {kCIAttributeMin, 0.0}};
    EXPECT_TRUE(a->isCompatibleWithCIFilterAttributes(number));
    EXPECT_FALSE(a->isCompatibleWithCIFilterAttributes({{kCIAttributeClass, "CIVector"}}));
    a->takeSettingsFromCIFilterAttributes(number);
    ASSERT_EQ(a->timedValues().size(), 1u);
    EXPECT_DOUBLE_EQ(a->timedValues()[0]->attributeTime(), 0.0);
    EXPECT_DOUBLE_EQ(a->timedValues()[0]->value().toDouble(), 10.0);
    EXPECT_EQ(a->name(), "inputLevel");
    QVariantMap again = number;
    again[kCIAttributeDefault] = 3.0;
    again[kCIAttributeDisplayName] = "Level";
    a->takeSettingsFromCIFilterAttributes(again);
    EXPECT_EQ(a->timedValues().size(), 1u);
    EXPECT_DOUBLE_EQ(a->timedValues()[0]->value().toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(a->defaultValue().toDouble(), 3.0);
    EXPECT_EQ(a->name(), "Level");

    // A filter graphic mirrors its inputs, each with the filter's default as first keyframe.
    TQImageFilter *f = doc.filter("CIGaussianBlur");
    TQGraphicAttribute *radius = f->graphicAttributeForKey("ciFilter.inputRadius");
    ASSERT_TRUE(radius);
    ASSERT_EQ(radius->timedValues().size(), 1u);
    EXPECT_DOUBLE_EQ(radius->timedValues()[0]->value().toDouble(), 10.0);
    EXPECT_EQ(f->graphicAttributeForKey("ciFilter.inputImage")->type(), TQImageAttributeType);
}

// The value lookups keep the attribute's type, key and keyframe flags between frames: every
// change of one, undone and redone too, shows in the next value and in the graphic's push.
TEST(GraphicAttribute, KeptLookupsFollowEveryChangeOfWhatTheyKeep)
{
    AttributeFixture f;
    f.doc.scene()->setDuration(30);
    TQGraphicAttribute *angle = f.graphic->graphicAttributeForKey("angle");
    ASSERT_TRUE(angle);
    angle->setValueAtTime(0.0, 10.0, true);
    angle->setValueAtTime(1.0, 12.0, true);
    const auto pushedAngle = [&] {
        f.doc.scene()->setTime(0);
        f.doc.scene()->setTime(11.0);
        f.graphic->prepareForRendering();
        return double(f.graphic->angle());
    };
    const double interpolated = f.attribute->valueAtTime(10.5).toDouble(), pushed = pushedAngle();
    ASSERT_GT(interpolated, 0.5);
    ASSERT_LT(interpolated, 9.5);
    ASSERT_GT(pushed, 0.05);
    ASSERT_LT(pushed, 0.95);
    f.doc.turn();

    struct Edit {
        const char *name;
        std::function<void()> change;
        std::function<QVariant()> state;
    } edits[] = {
        {"interpolation flag", [&] { f.keys[1]->setInterpolates(false); }, [&] { return f.attribute->valueAtTime(10.5); }},
        {"flag, pushed", [&] { angle->timedValuesSortedByTime().back()->setInterpolates(false); }, [&] { return QVariant(pushedAngle()); }},
        {"type", [&] { f.attribute->setType(TQStringAttributeType); }, [&] { return f.attribute->valueAtTime(10.5); }},
        {"key", [&] { f.attribute->setKey("renamed"); }, [&] { return QVariant(f.attribute->key()); }},
    };
    for (const Edit &e : edits) {
        const QVariant before = e.state();
        e.change();
        f.doc.turn();
        const QVariant after = e.state();
        EXPECT_NE(before, after) << e.name;
        f.doc.undo.undo();
        EXPECT_EQ(e.state(), before) << e.name;
        f.doc.undo.redo();
        EXPECT_EQ(e.state(), after) << e.name;
        f.doc.undo.undo();
        f.doc.turn();
    }
    EXPECT_DOUBLE_EQ(f.attribute->valueAtTime(10.5).toDouble(), interpolated);
    EXPECT_DOUBLE_EQ(pushedAngle(), pushed);
}

TEST(GraphicAttribute, ADefaultValueThatCannotBeArchivedIsLoggedAtSaveAndTheSaveGoesOn)
{
    QTemporaryDir dir;
    ModelDocument doc(kSQLiteStoreType, dir.filePath("doc"));
    TQImage *g = doc.image(doc.track(), 0, 1);
    TQGraphicAttribute *odd = g->addNewGraphicAttributeWithKey("odd", TQObjectAttributeType);
    QStringList lines;
    const LogHandler previous = setLogHandler([&](const QString &l) { lines << l; });
    odd->setDefaultValue(QVariant::fromValue(QSize(3, 4)));   // no archive holds a size of Qt's own
    EXPECT_EQ(lines.filter("default value"), QStringList()) << "the save tells of it";
    const bool saved = doc.context->save();
    setLogHandler(previous);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(lines.contains("<TQGraphicAttribute \"odd\">: Caught NSInvalidArchiveOperationException: cannot archive a value of type QSize"))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(odd->primitiveValueForKey("defaultDataValue").isValid());
}

// The store writes only the objects that changed: a default set on a fetched attribute whose
// keyframes are already there changes nothing else, and must still reach the file.
TEST(GraphicAttribute, ADefaultSetOnAFetchedAttributeIsSavedWithNothingElseChanged)
{
    for (const QString &type : {kXMLStoreType, kSQLiteStoreType}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("doc");
        const auto levelOf = [](ModelDocument &doc) -> TQGraphicAttribute * {
            for (TQGraphicAttribute *a : doc.fetch<TQGraphicAttribute>("GraphicAttribute"))
                if (a->key() == "level")
                    return a;
            return nullptr;
        };
        {
            ModelDocument doc(type, path);
            TQGraphicAttribute *level = doc.image(doc.track(), 0, 1)->addNewGraphicAttributeWithKey("level", TQNumberAttributeType);
            level->setDefaultValue(2.0);
            ASSERT_EQ(level->timedValues().size(), 1u);
            ASSERT_TRUE(doc.context->save());
        }
        {
            ModelDocument doc(type, path);
            TQGraphicAttribute *level = levelOf(doc);
            ASSERT_TRUE(level);
            ASSERT_DOUBLE_EQ(level->defaultValue().toDouble(), 2.0);
            level->setDefaultValue(7.5);
            EXPECT_EQ(level->timedValues().size(), 1u) << "its keyframe is there already";
            ASSERT_TRUE(doc.context->save());
        }
        ModelDocument doc(type, path);
        TQGraphicAttribute *level = levelOf(doc);
        ASSERT_TRUE(level);
        EXPECT_DOUBLE_EQ(level->defaultValue().toDouble(), 7.5) << type.toStdString();
    }
}

TEST(GraphicAttribute, DefaultValuesTravelThroughTheStoreAsPlainValues)
{
    for (const QString &type : {kXMLStoreType, kSQLiteStoreType}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("doc");
        {
            ModelDocument doc(type, path);
            TQImage *g = doc.image(doc.track(), 0, 1);
            g->addNewGraphicAttributeWithKey("tint", TQColorAttributeType)->setDefaultValue(QVariant::fromValue(Color(1, 0.5f, 0, 1)));
            g->addNewGraphicAttributeWithKey("corner", TQPointAttributeType)->setDefaultValue(QVariant::fromValue(Point(3, 4)));
            ASSERT_TRUE(doc.context->save());
        }
        {
            ModelDocument doc(type, path);
            QHash<QString, QVariant> defaults;
            for (TQGraphicAttribute *a : doc.fetch<TQGraphicAttribute>("GraphicAttribute"))
                defaults.insert(a->key(), a->defaultValue());
            EXPECT_EQ(defaults.value("tint").value<Color>(), Color(1, 0.5f, 0, 1));
            EXPECT_EQ(defaults.value("corner").value<Point>(), Point(3, 4));
            EXPECT_EQ(defaults.value("scale").value<Size>(), Size(1, 1));
        }
        // A default that is not of its attribute's kind, or no archive at all, is damage: the
        // store that holds one does not open, naming the attribute.
        const std::pair<const char *, QByteArray> damaged[] = {
            {"bad", TQArchivedDefaultValue(TQStringAttributeType, QString("text"))},
            {"junk", QByteArray("junk")},
        };
        for (const auto &[key, bytes] : damaged) {
            const QString damagedPath = dir.filePath(QStringLiteral("damaged-") + key);
            {
                ModelDocument doc(type, damagedPath);
                TQImage *g = doc.image(doc.track(), 0, 1);
                g->addNewGraphicAttributeWithKey(key, TQNumberAttributeType)->setPrimitiveValueForKey(bytes, "defaultDataValue");
                ASSERT_TRUE(doc.context->save());
            }
            PersistentStoreCoordinator coordinator(TQDocumentModel());
            Error error;
            EXPECT_FALSE(coordinator.addPersistentStore(type, damagedPath, &error));
            EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("the default value of the attribute \"%1\"").arg(key)))
                << error.localizedDescription().toStdString();
        }
        // The same bytes are a good default for an attribute of their own kind.
        EXPECT_EQ(TQDefaultValueFromArchive(TQStringAttributeType, TQArchivedDefaultValue(TQStringAttributeType, QString("text"))).toString(), "text");
    }
    // Archives of ours that would make objects are refused.
    struct Thing : Coding {
        QString classNameForArchiver() const override { return "TQScene"; }
        void encodeWithCoder(ArchiveEncoder &) const override {}
        void initWithCoder(ArchiveDecoder &) override {}
    } thing;
    ArchiveEncoder encoder(ArchiveKind::Classic);
    encoder.encodeObject(&thing);
    EXPECT_FALSE(TQDefaultValueFromArchive(TQObjectAttributeType, encoder.encodedData()).isValid());
    EXPECT_FALSE(TQAttributeValueFromArchive(TQObjectAttributeType, encoder.encodedData()).isValid());
}
