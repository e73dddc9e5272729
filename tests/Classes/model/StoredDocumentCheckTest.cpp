// A document file whose stored values cannot be what they claim (a time that is no number, a
// type code that names no type, a keyframe text that is not its type, an archive that does not
// read, a reference of the wrong kind, two attributes of one key) is refused when it is opened,
// naming what is damaged, in both store types, and the file is left as it was. Undamaged files
// open with every value they were saved with.
#include "ModelTestSupport.h"

#include "Classes/model/TQBasicMovieDocument.h"
#include "Classes/model/TQChapterMarker.h"
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQMediaData.h"
#include "Classes/model/TQStoredDocumentCheck.h"
#include "Classes/model/TQText.h"
#include "Platform/Base/AffineTransform.h"
#include "Platform/Base/Color.h"
#include "Platform/Base/Geometry.h"
#include "Platform/Base/Vector.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

using namespace tq;
using namespace tq::test;

namespace {

// The objects of the small fixture, for the damage to reach.
struct Fixture {
    // The references hold only while the damage function runs. The document and its objects belong
    // to writeFixture and are gone when it returns, so an edit has to carry plain numbers and
    // values out of here.
    ModelDocument &doc;
    TQImage *image;
    TQImageFilter *blur;
    TQText *title;
    TQChapterMarker *chapter;
    TQImageMediaData *media;
    TQGraphicAttribute *attribute(TQGraphic *g, const QString &key) { return g->graphicAttributeForKey(key); }
    // The earliest keyframe of the attribute. The graphic must have the key and at least one
    // keyframe for it, since front() of an empty list is undefined; writeFixture sets one for each
    // key the cases ask for.
    TQTimedValue *firstKeyframe(TQGraphic *g, const QString &key) { return attribute(g, key)->timedValuesSortedByTime().front(); }
};

// One stored value of a saved fixture, as a damaged file holds it: an attribute's value, or
// the object number a to-one refers to.
struct StoredEdit {
    // The object's number in the store, which stays the same between the context that saved it and
    // the store that editStored opens.
    qint64 number = 0;
    // Either an attribute or a to-one of the object's entity; editStored looks the name up among
    // both.
    QString property;
    QVariant value;
};

// Called after the save in writeFixture, so the number is the one the file holds for the object.
qint64 numberOf(const ManagedObject *o)
{
    return o->objectID().number();
}

// A scene with a background, an image with keyframes and a blur, a title, a chapter and a
// media record, saved through a store of `type` at `path`; answers what the saved objects hold
// and the edit `damage` asks for.
QStringList storedContent(ManagedObjectContext *context);

// The file is saved whole and undamaged in every case. The damage function merely describes an
// edit, which the caller applies later with editStored, and it is asked for only when both it and
// a place for its answer are given.
QStringList writeFixture(const QString &type, const QString &path, const std::function<StoredEdit(Fixture &)> &damage = {},
                         StoredEdit *edit = nullptr)
{
    ModelDocument doc(type, path);
    TQScene *scene = doc.scene();
    scene->setWidth(64);
    scene->setHeight(48);
    scene->setFramesPerSecond(25);
    scene->setBackgroundColor(QVariant::fromValue(Color(0.2f, 0.4f, 0.6f, 1)));
    TQGraphicsTrack *track = doc.track(0);
    TQImage *image = doc.image(track, 0, 4, QStringLiteral("Picture"));
    // Two keyframes, at 0 and at 3. The cases that damage "offset" reach the one at 0, with the
    // text for (10, 5), because firstKeyframe takes the earliest.
    image->setGraphicAttributeValueForKey(QVariant::fromValue(Point(10, 5)), QStringLiteral("offset"), 0, true);
    image->setGraphicAttributeValueForKey(QVariant::fromValue(Point(-20, 30)), QStringLiteral("offset"), 3, true);
    image->setGraphicAttributeValueForKey(0.5, QStringLiteral("angle"), 2, true);
    TQImageFilter *blur = doc.filter(QStringLiteral("CIGaussianBlur"));
    image->addFiltersObject(blur);
    // A filter's input is kept under a key with the "ciFilter." prefix. One case hangs this very
    // attribute on the title, which is no filter.
    blur->setGraphicAttributeValueForKey(4.0, QStringLiteral("ciFilter.inputRadius"), 1, true);
    auto *title = doc.insert<TQText>(QStringLiteral("Text"));
    title->setTrack(doc.track(1));
    // The title runs from 1 to 3, so its text keyframe at 1 and its frame keyframe at 1.5 both
    // fall inside it.
    title->setStartTime(1, 0);
    title->setDuration(2);
    title->setGraphicAttributeValueForKey(QVariant::fromValue(TQAttributedString(QStringLiteral("Title"))), QStringLiteral("attributedString"), 1,
                                          false);
    // A null rect, whose origin is infinite, is a value a keyframe writes.
    title->setGraphicAttributeValueForKey(QVariant::fromValue(Rect::null()), QStringLiteral("frame"), 1.5, true);
    auto *chapter = doc.insert<TQChapterMarker>(QStringLiteral("ChapterMarker"));
    chapter->setTime(1);
    chapter->setName(QStringLiteral("Start"));
    scene->addObjectForKey(chapter, QStringLiteral("chapterMarkers"));
    auto *media = doc.insert<TQImageMediaData>(QStringLiteral("ImageMediaData"));
    media->setUrlString(QStringLiteral("file:///nowhere/picture.png"));
    // Gives the record metadata that read, which the metadata case then replaces with two bytes
    // that do not.
    media->setMetadataDict({{QStringLiteral("width"), 64}});
    image->setMediaData(media);
    doc.context->processPendingChanges();
    Error error;
    // EXPECT and not ASSERT, because an ASSERT returns without a value and so compiles only in a
    // function returning void.
    EXPECT_TRUE(doc.context->save(&error)) << error.localizedDescription().toStdString();
    Fixture fixture{doc, image, blur, title, chapter, media};
    // Asked after the save and while the document lives: the function follows pointers into the
    // fixture and needs the saved objects' numbers.
    if (damage && edit)
        *edit = damage(fixture);
    // Read from the context that did the saving, so the caller can compare it with what another
    // document reads from the file.
    return storedContent(doc.context.get());
}

// Writes the edit straight through a store of the file, which checks nothing of it.
void editStored(const QString &type, const QString &path, const StoredEdit &edit)
{
    // The store is used without a managed object context, so no setter or model code sees the
    // value; setters such as those for times and sizes would refuse an infinity and leave the file
    // undamaged. The whole content is loaded, one object is copied and changed in one slot, and
    // that single update is saved.
    Error error;
    std::unique_ptr<PersistentStore> store = PersistentStore::open(type, path, TQDocumentModel(), &error);
    ASSERT_TRUE(store) << error.localizedDescription().toStdString();
    StoreSnapshot snapshot;
    ASSERT_TRUE(store->load(&snapshot, &error)) << error.localizedDescription().toStdString();
    // The number alone finds the object, whatever its entity is, so the edit need not name one.
    auto it = std::find_if(snapshot.objects.begin(), snapshot.objects.end(), [&](const StoredObject &o) { return o.number == edit.number; });
    // Has to stop the function here, since the lines below read through the iterator.
    ASSERT_NE(it, snapshot.objects.end());
    StoreChanges changes;
    // A copy of the stored object with one flag for each attribute and each to-one, all false at
    // first. The flags tell the store which slots have changed, so a new value without its flag
    // would not count as a change.
    StoreChanges::Update update{*it, std::vector<bool>(it->attributes.size()), std::vector<bool>(it->toOnes.size())};
    bool found = false;
    for (const AttributeDescription *a : it->entity->attributes())
        if (a->name == edit.property) {
            // The slot is the value's index in the stored object. It comes from the description,
            // not from the position in this loop.
            update.object.attributes[size_t(a->slot)] = edit.value;
            update.changedAttributes[size_t(a->slot)] = true;
            found = true;
        }
    for (const RelationshipDescription *r : it->entity->toOneRelationships())
        if (r->name == edit.property) {
            // A stored reference is the number of the object it points at, which is why the cases
            // pass numberOf for "graphicValue" and "graphic".
            update.object.toOnes[size_t(r->slot)] = edit.value.toLongLong();
            update.changedToOnes[size_t(r->slot)] = true;
            found = true;
        }
    // A misspelt property would otherwise leave the file undamaged, and the case would then fail
    // later for a reason hard to see.
    ASSERT_TRUE(found) << edit.property.toStdString();
    changes.updated.push_back(std::move(update));
    ASSERT_TRUE(store->save(changes, &error)) << error.localizedDescription().toStdString();
}

// A file that cannot be opened gives an empty array, so a caller must check for that before
// comparing: two failed reads would look like an unchanged file.
QByteArray hashOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

QString valueText(const QVariant &v)
{
    // Bytes are shown as their count and a digest, because turning arbitrary bytes into text can
    // lose the difference between two values. Three bytes read as "3 bytes " and 40 hex digits.
    if (v.metaType().id() != QMetaType::QByteArray)
        return v.toString();
    const QByteArray b = v.toByteArray();
    return QStringLiteral("%1 bytes %2").arg(b.size()).arg(QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex()));
}

// Every object's stored values and references, in the order of their numbers.
QStringList storedContent(ManagedObjectContext *context)
{
    QStringList lines;
    for (const EntityDescription *entity : context->persistentStoreCoordinator()->model().entities()) {
        // An abstract entity has no objects of its own; its concrete sub-entities come up in this
        // same loop.
        if (entity->isAbstract())
            continue;
        FetchRequest request(entity->name());
        // Keeps each object under its own entity. With sub-entities included, an object would be
        // listed again under its parent entity.
        request.includesSubentities = false;
        std::vector<ManagedObject *> objects = context->executeFetchRequest(request);
        // A fetch without a sort order promises none, and the two lists compared later come from
        // different contexts.
        std::sort(objects.begin(), objects.end(), [](ManagedObject *a, ManagedObject *b) { return a->objectID().number() < b->objectID().number(); });
        for (ManagedObject *o : objects) {
            QString line = QStringLiteral("%1 %2").arg(entity->name()).arg(o->objectID().number());
            // Transient attributes are not written to the file, so they could differ after
            // reopening without anything being lost.
            for (const AttributeDescription *a : entity->attributes())
                if (!a->isTransient)
                    line += QStringLiteral(" %1=%2").arg(a->name, valueText(o->primitiveValueForKey(a->name)));
            // An empty reference adds nothing to the line, so a reference lost in the file shows
            // as a missing "name->number" part.
            for (const RelationshipDescription *r : entity->toOneRelationships())
                if (ManagedObject *t = o->objectForKey(r->name))
                    line += QStringLiteral(" %1->%2").arg(r->name).arg(t->objectID().number());
            lines << line;
        }
    }
    return lines;
}

// The tests that go through a file repeat everything for each of these, as the two stores read and
// write by different code.
const QString kTypes[] = {kXMLStoreType, kSQLiteStoreType};

QString pathFor(const QTemporaryDir &dir, const QString &type)
{
    return dir.filePath(type == kXMLStoreType ? QStringLiteral("doc.sceniraxml") : QStringLiteral("doc.scenira"));
}

// What these tests call "no number" is an infinity of either sign; NaN is not tried here.
const double kInfinity = std::numeric_limits<double>::infinity();

} // namespace

// Each case saves a sound fixture, damages one value behind the model's back and opens the file as
// a document. The open has to fail with the corruption code and name the damaged value, and the
// bytes on disk must be the same afterwards.
TEST(StoredDocumentCheck, ValuesThatCannotBeWhatTheyClaimAreRefusedAtOpenAndTheFileStaysAsItWas)
{
    using Edit = std::function<StoredEdit(Fixture &)>;
    struct Case {
        const char *damage;
        Edit edit;
        const char *named;   // in the error's text
    };
    // Where a case changes an attribute's type, its stored default stays as it was, so the default
    // is what the message names: "offset" marked as a colour still has a point for its default.
    // Renaming "scale" to "angle" makes a duplicate because the image already has an "angle".
    const Case cases[] = {
        {"a scene duration that is no number", [](Fixture &f) { return StoredEdit{numberOf(f.doc.scene()), "duration", kInfinity}; },
         "the duration of Scene"},
        {"a start time that is no number", [](Fixture &f) { return StoredEdit{numberOf(f.image), "startTime", -kInfinity}; },
         "the startTime of Image"},
        {"a chapter's time that is no number", [](Fixture &f) { return StoredEdit{numberOf(f.chapter), "time", kInfinity}; },
         "the time of ChapterMarker"},
        {"a keyframe time that is no number",
         [](Fixture &f) { return StoredEdit{numberOf(f.firstKeyframe(f.image, "offset")), "attributeTime", kInfinity}; },
         "the attributeTime of TimedValue"},
        {"a track's layer that is no number",
         [](Fixture &f) { return StoredEdit{numberOf(f.image->track()), "layer", QVariant(-std::numeric_limits<float>::infinity())}; },
         "the layer of GraphicsTrack"},
        {"a type code that names no type", [](Fixture &f) { return StoredEdit{numberOf(f.attribute(f.image, "angle")), "type", qint64(15)}; },
         "has the type 15, which is no type"},
        {"a point keyframe whose text is no point",
         [](Fixture &f) { return StoredEdit{numberOf(f.firstKeyframe(f.image, "offset")), "stringValue", QStringLiteral("{10, 5x}")}; },
         "of \"offset\" holds \"{10, 5x}\", which is not a value of its type"},
        {"a number keyframe whose digits a double cannot hold",
         [](Fixture &f) { return StoredEdit{numberOf(f.firstKeyframe(f.image, "angle")), "stringValue", QStringLiteral("1e999")}; },
         "of \"angle\" holds \"1e999\""},
        {"a type that the attribute's default is not",
         [](Fixture &f) { return StoredEdit{numberOf(f.attribute(f.image, "offset")), "type", qint64(TQColorAttributeType)}; },
         "the default value of the attribute \"offset\""},
        {"an image input with a default of its own",
         [](Fixture &f) { return StoredEdit{numberOf(f.attribute(f.image, "angle")), "type", qint64(TQImageAttributeType)}; },
         "the default value of the attribute \"angle\""},
        {"a default value that does not read",
         [](Fixture &f) { return StoredEdit{numberOf(f.attribute(f.image, "angle")), "defaultDataValue", QByteArray("\x01\x02")}; },
         "the default value of the attribute \"angle\""},
        {"a text keyframe whose archive does not read",
         [](Fixture &f) {
             // A styled text is kept as an archive in dataValue, not as text in stringValue, so
             // this is the slot to damage.
             return StoredEdit{numberOf(f.firstKeyframe(f.title, "attributedString")), "dataValue", QByteArray("not an archive")};
         },
         "of \"attributedString\" holds an archive that does not read"},
        {"a number keyframe that refers to a graphic",
         [](Fixture &f) { return StoredEdit{numberOf(f.firstKeyframe(f.image, "angle")), "graphicValue", numberOf(f.title)}; },
         "of \"angle\" refers to a graphic"},
        {"two attributes of one key on one graphic",
         [](Fixture &f) { return StoredEdit{numberOf(f.attribute(f.image, "scale")), "key", QStringLiteral("angle")}; },
         "has two attributes \"angle\""},
        {"a filter's input on a graphic that is no filter",
         [](Fixture &f) { return StoredEdit{numberOf(f.attribute(f.blur, "ciFilter.inputRadius")), "graphic", numberOf(f.title)}; },
         "is a filter's input on Text"},
        {"a background colour that does not read",
         [](Fixture &f) { return StoredEdit{numberOf(f.doc.scene()), "backgroundColorData", QByteArray("no colour")}; },
         "the background colour of scene"},
        {"media metadata that do not read", [](Fixture &f) { return StoredEdit{numberOf(f.media), "metadata", QByteArray("\xff\xfe")}; },
         "the metadata of ImageMediaData"},
    };
    for (const QString &type : kTypes) {
        for (const Case &c : cases) {
            // The cases share the assertions below, so a failure needs the store type and the
            // damage to tell which one it was.
            SCOPED_TRACE(type.toStdString() + ": " + c.damage);
            // A new folder for each case, removed at the end of the pass, so that no case opens a
            // file another one damaged.
            QTemporaryDir dir;
            const QString path = pathFor(dir, type);
            StoredEdit edit;
            writeFixture(type, path, c.edit, &edit);
            editStored(type, path, edit);
            // Taken after the damage is in, so the comparison at the end covers just what opening
            // the document does to the file.
            const QByteArray before = hashOf(path);
            // An empty hash means the file could not be read; without this check, two failed reads
            // would pass as "unchanged".
            ASSERT_FALSE(before.isEmpty());
            TQBasicMovieDocument doc;
            Error error;
            EXPECT_FALSE(doc.readFromURL(QUrl::fromLocalFile(path), type == kXMLStoreType ? kSceniraXMLMovieDocumentType : kSceniraMovieDocumentType,
                                         &error));
            // The code alone would let a case pass that was refused for other damage, so the text
            // must also contain the words given for this case.
            EXPECT_EQ(error.code(), kStoreFileCorruptError) << error.localizedDescription().toStdString();
            EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("is damaged: "))) << error.localizedDescription().toStdString();
            EXPECT_TRUE(error.localizedDescription().contains(QString::fromUtf8(c.named))) << error.localizedDescription().toStdString();
            // Nothing of the file was opened, and the file is as it was.
            EXPECT_EQ(doc.managedObjectContext()->persistentStoreCoordinator()->persistentStore(), nullptr);
            EXPECT_EQ(hashOf(path), before);
        }
    }
}

// The lines compared hold object numbers and references as well as values, so an object that came
// back under another number would fail here too.
TEST(StoredDocumentCheck, UndamagedDocumentsOpenWithEveryValueTheyWereSavedWith)
{
    for (const QString &type : kTypes) {
        SCOPED_TRACE(type.toStdString());
        QTemporaryDir dir;
        const QString path = pathFor(dir, type);
        const QStringList saved = writeFixture(type, path);
        // There is one line for each object. The bound makes sure the fixture was really listed,
        // as two empty lists would compare equal below.
        ASSERT_GT(saved.size(), 20);
        TQBasicMovieDocument doc;
        Error error;
        ASSERT_TRUE(doc.readFromURL(QUrl::fromLocalFile(path), type == kXMLStoreType ? kSceniraXMLMovieDocumentType : kSceniraMovieDocumentType,
                                    &error))
            << error.localizedDescription().toStdString();
        // Compared as one text with a line for each object, so that a failure shows which objects
        // differ.
        EXPECT_EQ(storedContent(doc.managedObjectContext()).join(u'\n').toStdString(), saved.join(u'\n').toStdString());
    }
}

// Tries the check in both directions: fixed texts with a known verdict, then texts made by the
// writer itself, which must all be accepted.
TEST(StoredDocumentCheck, KeyframeTextsAreTheFormsTheirTypesWrite)
{
    struct Case {
        int type;
        const char *text;
        bool isOfType;
    };
    // "inf" is a number's written form and passes, while "1e999" overflows a double and does not.
    // The count of parts matters as well: a colour needs four numbers and a transform six. An
    // empty vector "[]" is a value, but an empty text is no number.
    const Case cases[] = {
        {TQNumberAttributeType, "0.5", true},          {TQNumberAttributeType, "-1e-07", true},
        {TQNumberAttributeType, "inf", true},          {TQNumberAttributeType, "1e999", false},
        {TQNumberAttributeType, "0.5x", false},        {TQNumberAttributeType, "", false},
        {TQPointAttributeType, "{10, -5}", true},      {TQPointAttributeType, "{10, 5", false},
        {TQPointAttributeType, "{10 5}", false},       {TQScaleAttributeType, "{1, 1}", true},
        {TQRectAttributeType, "{{inf, inf}, {0, 0}}", true}, {TQRectAttributeType, "{{1, 2}, {3}}", false},
        {TQAffineTransformAttributeType, "{1.00, 0.00, 0.00, 1.00, 0.00, 0.00}", true},
        {TQAffineTransformAttributeType, "{1.00, 0.00, 0.00, 1.00, 0.00}", false},
        {TQVectorAttributeType, "[1 2 3]", true},      {TQVectorAttributeType, "[]", true},
        {TQVectorAttributeType, "[1 2 x]", false},     {TQColorAttributeType, "1 0.5 0 1", true},
        {TQColorAttributeType, "1 0.5 0", false},      {TQBooleanAttributeType, "Yes", true},
        {TQBooleanAttributeType, "Maybe", false},      {TQStringAttributeType, "anything {at all", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TQIsStoredTextOfType(c.type, QString::fromLatin1(c.text)), c.isOfType) << c.type << " \"" << c.text << "\"";
    // The forms every value writes are of their type, whatever the value.
    const QVariant written[][2] = {
        {TQPointAttributeType, QVariant::fromValue(Point(1e-300, -3.25))},
        {TQRectAttributeType, QVariant::fromValue(Rect::null())},
        {TQColorAttributeType, QVariant::fromValue(Color(0.1f, 0.2f, 0.3f, 0.4f))},
        {TQVectorAttributeType, QVariant::fromValue(Vector({1.5f, -2.0f, 3e20f}))},
        {TQAffineTransformAttributeType, QVariant::fromValue(AffineTransform(1e20, 0, 0, 1, -3.5, 2))},
        {TQNumberAttributeType, QVariant(-123456789.125)},
        {TQBooleanAttributeType, QVariant(true)},
    };
    // The values have extreme exponents, negative numbers and a null rect, where a writer and a
    // checker are likeliest to disagree. If they did, a document saved with such a value would be
    // refused when opened again.
    for (const auto &[type, value] : written) {
        const QString text = TQStringFromAttributeValue(type.toInt(), value);
        EXPECT_TRUE(TQIsStoredTextOfType(type.toInt(), text)) << type.toInt() << " \"" << text.toStdString() << "\"";
    }
}

TEST(StoredDocumentCheck, AKeyframeTextNotOfItsTypeIsStoredAsTheValueItReadsAs)
{
    ModelDocument doc;
    TQImage *image = doc.image(doc.track(), 0, 4);
    // Both keyframes start at zero because the bad parts of the texts set below read as zero,
    // which leaves the value itself unchanged.
    image->setGraphicAttributeValueForKey(QVariant::fromValue(Point(0, 0)), QStringLiteral("offset"), 0, false);
    image->setGraphicAttributeValueForKey(0.0, QStringLiteral("angle"), 0, false);
    TQTimedValue *offset = image->graphicAttributeForKey(QStringLiteral("offset"))->timedValuesSortedByTime().front();
    TQTimedValue *angle = image->graphicAttributeForKey(QStringLiteral("angle"))->timedValuesSortedByTime().front();
    // As a script or a paste would set them: the value read is the same as before, so only the
    // text would have changed.
    offset->setValueForKey(QStringLiteral("{0, zero}"), QStringLiteral("stringValue"));
    angle->setValueForKey(QStringLiteral("none"), QStringLiteral("stringValue"));
    // The text kept is the one written for the value that was read: "{0, zero}" reads as (0, 0)
    // and is stored as "{0, 0}". Text left as given would make the saved file one that is refused
    // at the next opening.
    EXPECT_EQ(offset->stringValue(), QStringLiteral("{0, 0}"));
    EXPECT_EQ(angle->stringValue(), QStringLiteral("0"));
    // A text in the right form still goes through and changes the value.
    offset->setStringValue(QStringLiteral("{3, 4}"));
    EXPECT_EQ(offset->value().value<Point>(), Point(3, 4));
}

// The setters' side of the same rule: an infinity is dropped and the earlier value stays, so that
// the model cannot save a file the check would refuse.
TEST(StoredDocumentCheck, TimesSizesAndRatesThatAreNoNumbersAreNotTaken)
{
    ModelDocument doc;
    TQScene *scene = doc.scene();
    scene->setWidth(64);
    scene->setFramesPerSecond(25);
    TQGraphicsTrack *track = doc.track(3);
    TQImage *image = doc.image(track, 1, 4);
    image->setGraphicAttributeValueForKey(1.0, QStringLiteral("angle"), 2, true);
    TQTimedValue *keyframe = image->graphicAttributeForKey(QStringLiteral("angle"))->timedValuesSortedByTime().front();
    const float inf = std::numeric_limits<float>::infinity();
    // Read back and not written out as a number, because the test never sets the scene's duration
    // itself.
    const double duration = scene->duration();
    scene->setWidth(inf);
    scene->setFramesPerSecond(kInfinity);
    scene->setDuration(-kInfinity);
    image->setStartTime(kInfinity, 0);
    image->setDuration(kInfinity);
    keyframe->setAttributeTime(kInfinity);
    keyframe->setSmoothness(inf);
    track->setLayer(-inf);
    EXPECT_EQ(scene->width(), 64);
    EXPECT_EQ(scene->framesPerSecond(), 25);
    EXPECT_EQ(scene->duration(), duration);
    EXPECT_EQ(image->startTime(), 1);
    EXPECT_EQ(image->duration(), 4);
    // For the keyframe the test asks just that its time and smoothness stay finite, not which
    // values they have.
    EXPECT_TRUE(std::isfinite(keyframe->attributeTime()));
    EXPECT_TRUE(std::isfinite(keyframe->smoothness()));
    EXPECT_EQ(track->layer(), 3);
}
