/*
 * Runs the document stores through full file cycles: a sample object graph is built in one
 * context, saved as an SQLite or XML file, and read back through a fresh stack that shares no
 * objects with the first. The parameterised tests run once per store type, each in its own
 * temporary folder. buildDocument and checkDocument are a pair, so a value changed in one must
 * change in the other, and the damage cases also depend on the exact text and rows that
 * buildDocument produces. Tests that expect a refusal or a failed save hash the file before and
 * after, to show that it kept its bytes.
 */
#include "StoreTestSupport.h"

#include "Platform/Base/UndoManager.h"
#include "Platform/Store/SQLiteStore.h"
#include "Platform/Store/StoreFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <sqlite3.h>
#include <thread>

using namespace tq;

namespace {

// Builds a small document: a scene with a mixer, a track holding an image with its media, an
// attribute with two keyframes, one of which refers to the image.
void buildDocument(ManagedObjectContext &c)
{
    // Insertion order matters: the scene gets number 1 and the mixer number 2, and the XML damage
    // cases search for exactly those ids.
    ManagedObject *scene = c.insertNewObject("Scene");
    ManagedObject *mixer = c.insertNewObject("AudioMixer");
    scene->setValueForKey(toVariant(mixer), "audioMixer");
    scene->setValueForKey(640.0f, "width");
    // The length is given because the first byte is zero; without it the constructor would stop
    // there and yield an empty array. In base64 these three bytes are AAH/, the text that the bad
    // base64 case looks for.
    scene->setValueForKey(QByteArray("\x00\x01\xff", 3), "backgroundColorData");
    ManagedObject *track = c.insertNewObject("GraphicsTrack");
    track->setValueForKey(QStringLiteral("Track 1"), "name");
    // 2.5 has an exact binary form, so it survives storage as a Float and appears in the XML as
    // layer="2.5", which several damage cases replace.
    track->setValueForKey(2.5, "layer");
    scene->addObjectForKey(track, "graphicTracks");
    ManagedObject *image = c.insertNewObject("Image");
    // Mixes what a text format can lose: non-ASCII letters, markup characters, quotes, a tab, a CR
    // LF pair and U+0001, which XML 1.0 does not allow even as a character reference.
    image->setValueForKey(QStringLiteral("Ünïcode <&> \"x\"\ttab\r\nline \x01 control"), "name");
    // One third has no finite decimal form, so the exact comparison in checkDocument fails if a
    // store writes too few digits; a double needs up to 17.
    image->setValueForKey(1.0 / 3.0, "startTime");
    track->addObjectForKey(image, "graphics");
    ManagedObject *media = c.insertNewObject("ImageMediaData");
    media->setValueForKey(QStringLiteral("file:///tmp/a%20b.png"), "urlString");
    // Set to empty bytes rather than left unset: checkDocument expects a valid but empty value, so
    // a store has to tell empty from null.
    media->setValueForKey(QByteArray(), "data");
    image->setValueForKey(toVariant(media), "mediaData");
    ManagedObject *attribute = c.insertNewObject("GraphicAttribute");
    attribute->setValueForKey(QStringLiteral("scale"), "key");
    attribute->setValueForKey(13, "type");
    image->addObjectForKey(attribute, "graphicAttributes");
    for (int i = 0; i < 2; ++i) {
        ManagedObject *value = c.insertNewObject("TimedValue");
        value->setValueForKey(double(i), "attributeTime");
        // False for the first keyframe and true for the second, so both boolean values go through
        // the file.
        value->setValueForKey(i == 1, "interpolates");
        attribute->addObjectForKey(value, "timedValues");
        if (i == 1)
            value->setValueForKey(toVariant(image), "graphicValue");
    }
    ManagedObject *marker = c.insertNewObject("ChapterMarker");
    marker->setValueForKey(QStringLiteral("Intro"), "name");
    scene->addObjectForKey(marker, "chapterMarkers");
    // Besides the track it is the second graphic that no keyframe refers to, which the count query
    // in checkDocument needs. It also gives the model that lacks LineGraphic an object it cannot
    // hold.
    c.insertNewObject("LineGraphic");   // held by nothing
}

// Returns void because the ASSERT macros return from the function they stand in. A fatal failure
// here therefore ends only this check, and the calling test goes on.
void checkDocument(test::Stack &s)
{
    auto scenes = s.fetch("Scene");
    ASSERT_EQ(scenes.size(), 1u);
    ManagedObject *scene = scenes[0];
    EXPECT_FLOAT_EQ(scene->valueForKey("width").toFloat(), 640.0f);
    // buildDocument never sets the height, so 720 is the default from the model.
    EXPECT_FLOAT_EQ(scene->valueForKey("height").toFloat(), 720.0f);
    EXPECT_EQ(scene->valueForKey("backgroundColorData").toByteArray(), QByteArray("\x00\x01\xff", 3));
    ASSERT_TRUE(scene->objectForKey("audioMixer"));
    // Only the scene's side of this relationship was set, so this checks the inverse that the
    // context and the store have to keep in step.
    EXPECT_EQ(scene->objectForKey("audioMixer")->objectForKey("scene"), scene);
    ASSERT_EQ(scene->objectsForKey("graphicTracks").size(), 1u);
    ManagedObject *track = scene->objectsForKey("graphicTracks")[0];
    EXPECT_FLOAT_EQ(track->valueForKey("layer").toFloat(), 2.5f);
    ASSERT_EQ(track->objectsForKey("graphics").size(), 1u);
    ManagedObject *image = track->objectsForKey("graphics")[0];
    EXPECT_EQ(image->valueForKey("name").toString(), QStringLiteral("Ünïcode <&> \"x\"\ttab\r\nline \x01 control"));
    // Compared exactly and not within a tolerance: the double must come back bit for bit.
    EXPECT_EQ(image->valueForKey("startTime").toDouble(), 1.0 / 3.0);
    // Never set and without a default, so it must read as an invalid variant and not as 0.
    EXPECT_FALSE(image->valueForKey("duration").isValid());
    ManagedObject *media = image->objectForKey("mediaData");
    ASSERT_TRUE(media);
    EXPECT_EQ(media->entity()->name(), "ImageMediaData");
    EXPECT_EQ(media->objectsForKey("imagesThatReferenceMe"), std::vector<ManagedObject *>{image});
    EXPECT_TRUE(media->valueForKey("data").isValid());
    EXPECT_TRUE(media->valueForKey("data").toByteArray().isEmpty());
    ASSERT_EQ(image->objectsForKey("graphicAttributes").size(), 1u);
    ManagedObject *attribute = image->objectsForKey("graphicAttributes")[0];
    EXPECT_EQ(attribute->valueForKey("type").toLongLong(), 13);
    auto values = attribute->objectsForKey("timedValues");
    ASSERT_EQ(values.size(), 2u);
    // Relies on the keyframes coming back in the order they were added: index 1 is the one that
    // was given the image.
    EXPECT_EQ(values[1]->objectForKey("graphicValue"), image);
    EXPECT_EQ(values[1]->valueForKey("interpolates"), QVariant(true));
    EXPECT_FLOAT_EQ(values[0]->valueForKey("smoothness").toFloat(), 0.5f);
    EXPECT_EQ(image->objectsForKey("timedValuesThatHaveMeAsGraphicValue"), std::vector<ManagedObject *>{values[1]});
    // The image is left out because the second keyframe refers to it; the track and the line
    // graphic remain, which makes 2. The query counts an inverse relationship, so it also tests
    // predicates against stored rows.
    EXPECT_EQ(s.fetch("Graphic", Predicate::withFormat("timedValuesThatHaveMeAsGraphicValue.@count == 0")).size(), 2u);
    EXPECT_EQ(s.fetch("ChapterMarker").at(0)->objectForKey("scene"), scene);
}

// Gives an empty array when the file cannot be opened, which a caller cannot tell from an empty
// file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content. The bytes are flushed when the QFile goes out of scope, so a caller
// can reopen the path as soon as this returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file beside a document as a killed save may leave it: its name, its content (empty: a copy
// of the document) and whether the next open or save removes it.
struct Leftover {
    QString name;
    QByteArray content;
    // The expected outcome, not an instruction: the tests compare its negation with whether the
    // file still exists.
    bool removed;
};

// The document must already be on disk, since entries with empty content are copied from it.
void placeLeftovers(const std::vector<Leftover> &files, const QString &document)
{
    for (const Leftover &l : files) {
        // QFile::copy does not overwrite, and the tests place the same list more than once, so an
        // earlier copy has to go first.
        QFile::remove(l.name);
        if (l.content.isEmpty())
            ASSERT_TRUE(QFile::copy(document, l.name));
        else
            writeFile(l.name, l.content);
    }
}

// Changes a file through a plain SQLite connection, past the store's own code. sqlite3_exec runs
// statements separated by semicolons one after another, so one string can hold a whole script. The
// tests call it once the stack that wrote the file has gone out of scope.
void sql(const QString &path, const char *statement)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << " in " << statement;
    // SQLite allocated the message, so SQLite must free it; a null pointer, left when there was no
    // error, is accepted.
    sqlite3_free(message);
    sqlite3_close(db);
}

// The document model with one change made to its JSON.
std::shared_ptr<const ManagedObjectModel> variantModel(const std::function<void(QJsonObject &entity)> &edit, const QString &entityName)
{
    QJsonObject root = QJsonDocument::fromJson(readFile(QStringLiteral(SCENIRA_SOURCE_DIR "/Resources/TQMovieDocument.momd"))).object();
    QJsonArray entities = root.value("entities").toArray();
    // Runs backwards so that removing an entry does not shift those still to be visited. A name
    // that matches no entity leaves the model as it was, without a failure.
    for (qsizetype i = entities.size() - 1; i >= 0; --i) {
        // This is a copy of the array element, so an edit has no effect until it is written back
        // below.
        QJsonObject e = entities[i].toObject();
        if (e.value("name").toString() == entityName) {
            edit(e);
            // The key "drop" is a signal from the edit function to this loop: the entity is
            // removed and the key never reaches the model.
            if (e.value("drop").toBool())
                entities.removeAt(i);
            else
                entities[i] = e;
        }
    }
    // The array taken from the root was a copy too, so it has to be put back before the model is
    // parsed.
    root.insert("entities", entities);
    Error error;
    auto model = ManagedObjectModel::fromJson(QJsonDocument(root).toJson(), &error);
    EXPECT_TRUE(model) << error.localizedDescription().toStdString();
    return model;
}

// The parameter is the store type. gtest builds a new fixture for each test, so each one starts
// with an empty folder, and QTemporaryDir deletes it afterwards.
struct StoreFile : ::testing::TestWithParam<QString> {
    QTemporaryDir dir;
    // The extension follows the store type, and tests that need a second file name derive it in
    // the same way.
    QString path() const { return dir.filePath(GetParam() == kSQLiteStoreType ? "doc.scenira" : "doc.sceniraxml"); }
};

} // namespace

// The first stack lives in its own block so that it is gone before the file is read again. What
// comes back can then only have come from the file, and the identifier and object ID kept outside
// the block are compared with it.
TEST_P(StoreFile, RoundTripKeepsEveryValueAndRelationship)
{
    QUuid identifier;
    ManagedObjectID imageID;
    {
        test::Stack s(GetParam(), path());
        ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
        buildDocument(*s.context);
        // One value of each kind: integer, string, bytes, double and boolean. Metadata is set on
        // the store, but it reaches the file with the context's save.
        s.store->setMetadata({{"TQIsSelfContained", 1}, {"kMDItemVersion", "1.0"}, {"posterImageData", QByteArray("jp2")},
                              {"kMDItemDurationSeconds", 12.5}, {"flag", true}});
        Error error;
        ASSERT_TRUE(s.context->save(&error)) << error.localizedDescription().toStdString();
        identifier = s.store->identifier();
        imageID = s.fetch("Image").at(0)->objectID();
    }
    EXPECT_EQ(PersistentStore::storeTypeOfFile(path()), GetParam());
    test::Stack s(GetParam(), path());
    ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
    EXPECT_EQ(s.store->identifier(), identifier);
    const QVariantMap metadata = s.store->metadata();
    EXPECT_EQ(metadata.value("TQIsSelfContained").toInt(), 1);
    EXPECT_EQ(metadata.value("kMDItemVersion").toString(), "1.0");
    EXPECT_EQ(metadata.value("posterImageData").toByteArray(), "jp2");
    EXPECT_EQ(metadata.value("kMDItemDurationSeconds").toDouble(), 12.5);
    EXPECT_EQ(metadata.value("flag"), QVariant(true));
    checkDocument(s);
    // IDs survive: the URI of an object names it in the reopened document too.
    ManagedObject *image = s.context->objectForURI(imageID.uriRepresentation());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->entity()->name(), "Image");

    // Edits and deletes reach the file; numbers are never reused.
    ManagedObject *marker = s.fetch("ChapterMarker").at(0);
    // Read before the delete, while the object is certain to be usable.
    const qint64 markerNumber = marker->objectID().number();
    s.context->deleteObject(marker);
    image->setValueForKey(QStringLiteral("renamed"), "name");
    ASSERT_TRUE(s.context->save());
    // The deleted marker's number must not come free again, or an old URI could name a different
    // object. This insert is not saved, so the stack opened next does not see it.
    EXPECT_GT(s.context->insertNewObject("Text")->objectID().number(), markerNumber);
    test::Stack again(GetParam(), path());
    EXPECT_TRUE(again.fetch("ChapterMarker").empty());
    EXPECT_EQ(again.fetch("Image").at(0)->valueForKey("name").toString(), "renamed");
    EXPECT_TRUE(again.fetch("Scene").at(0)->objectsForKey("chapterMarkers").empty());
}

// Starts from a store without a path and moves it to each type in turn, so it covers both XML to
// SQLite and XML to XML.
TEST_P(StoreFile, SaveAsToTheOtherTypeKeepsIDs)
{
    test::Stack s(kXMLStoreType, QString());   // an untitled document
    buildDocument(*s.context);
    const ManagedObjectID sceneID = s.fetch("Scene").at(0)->objectID();
    // Nothing has been saved so far: the migration gives the context's store its file, and the
    // save that follows has to bring the whole document into it.
    ASSERT_TRUE(s.coordinator->migratePersistentStore(GetParam(), path()));
    ASSERT_TRUE(s.context->save());
    // Same pointer, not just equal content: objects held by the caller stay the ones registered
    // under their IDs after the store was swapped.
    EXPECT_EQ(s.context->objectWithID(sceneID), s.fetch("Scene").at(0));
    test::Stack reopened(GetParam(), path());
    ASSERT_TRUE(reopened.store);
    checkDocument(reopened);
    EXPECT_TRUE(reopened.context->objectWithID(sceneID));
    EXPECT_FALSE(QFile::exists(path() + ".new"));
}

// Opens one file in turn with a model that has an extra attribute and with one that lacks an
// attribute. Both variants come from the shipped model, not from each other, so the last open has
// to drop smoothness as well as the opacity added in between.
TEST_P(StoreFile, MigrationAddsAndDropsAttributes)
{
    {
        test::Stack s(GetParam(), path());
        buildDocument(*s.context);
        ASSERT_TRUE(s.context->save());
    }
    auto added = variantModel([](QJsonObject &e) {
        QJsonArray a = e.value("attributes").toArray();
        a.append(QJsonObject{{"name", "opacity"}, {"type", "Double"}, {"default", 0.75}});
        e.insert("attributes", a);
    }, "TimedValue");
    auto dropped = variantModel([](QJsonObject &e) {
        QJsonArray a = e.value("attributes").toArray();
        // Backwards, so that a removal does not skip the element after it.
        for (qsizetype i = a.size() - 1; i >= 0; --i)
            if (a[i].toObject().value("name") == "smoothness")
                a.removeAt(i);
        e.insert("attributes", a);
    }, "TimedValue");
    {
        test::Stack s(GetParam(), path(), added);
        ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
        auto values = s.fetch("TimedValue");
        ASSERT_EQ(values.size(), 2u);
        // The file has no value for the new attribute, so the model's default stands in.
        EXPECT_EQ(values[0]->valueForKey("opacity").toDouble(), 0.75);
        // Only this one of the two keyframes changes, so the next open can compare a stored value
        // with a default.
        values[0]->setValueForKey(0.25, "opacity");
        ASSERT_TRUE(s.context->save());
    }
    {
        // The value set is kept, and the object the save did not touch still has the default.
        test::Stack s(GetParam(), path(), added);
        EXPECT_EQ(s.fetch("TimedValue").at(0)->valueForKey("opacity").toDouble(), 0.25);
        EXPECT_EQ(s.fetch("TimedValue").at(1)->valueForKey("opacity").toDouble(), 0.75);
    }
    test::Stack s(GetParam(), path(), dropped);
    ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
    EXPECT_EQ(s.fetch("TimedValue").size(), 2u);
    // An attribute the model does not know makes valueForKey throw rather than return an invalid
    // variant.
    EXPECT_THROW(s.fetch("TimedValue").at(0)->valueForKey("smoothness"), std::exception);
}

// Contrasts with the migration test: added or dropped attributes are accepted, while another model
// name, an entity that the file uses but the model lacks, and an attribute of another type are
// refused.
TEST_P(StoreFile, AStoreOfAnotherModelOpensNothing)
{
    {
        test::Stack s(GetParam(), path());
        buildDocument(*s.context);
        ASSERT_TRUE(s.context->save());
    }
    const QByteArray before = test::fileHash(path());
    // Edited as raw bytes because variantModel reaches only the entities. The quotes are part of
    // the search, so only a complete string value matches.
    auto renamed = ManagedObjectModel::fromJson(
        readFile(QStringLiteral(SCENIRA_SOURCE_DIR "/Resources/TQMovieDocument.momd")).replace("\"TQMovieDocument\"", "\"MovieCache\""));
    ASSERT_TRUE(renamed);
    auto retyped = variantModel([](QJsonObject &e) {
        QJsonArray a = e.value("attributes").toArray();
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].toObject().value("name") == "layer")
                a[i] = QJsonObject{{"name", "layer"}, {"type", "String"}};
        e.insert("attributes", a);
    }, "GraphicsTrack");
    // Sets the key that makes variantModel remove the entity; buildDocument has saved one object
    // of it, which this model has no place for.
    auto lacking = variantModel([](QJsonObject &e) { e.insert("drop", true); }, "LineGraphic");
    for (auto model : {renamed, lacking, retyped}) {
        test::Stack s(GetParam(), path(), model);
        EXPECT_FALSE(s.store);
        EXPECT_EQ(s.error.code(), kStoreModelMismatchError) << s.error.localizedDescription().toStdString();
    }
    // One check after all three attempts: none of the refused opens may have written to the file.
    EXPECT_EQ(test::fileHash(path()), before);
}

// Each case starts with a good file, lowers the limit on a reopened store, makes one oversized
// change and expects the save to fail as a whole. The file must keep its hash and still open as
// the complete document.
TEST_P(StoreFile, AnObjectTooLargeForTheStoreFailsTheSaveAndKeepsTheFile)
{
    // A const integer with a constant initialiser, which is why the lambdas below can use it
    // without a capture.
    const qint64 kLimit = 4096;
    struct Case {
        const char *what;
        // The changes exceed the limit in different units: the byte arrays by one byte, at 4097,
        // and the updated string by its encoding, since 4096 characters of U+263A take 12288 bytes
        // in UTF-8.
        std::function<void(test::Stack &)> change;
        const char *named;   // in the error
    } cases[] = {
        {"inserted", [](test::Stack &s) {
             s.context->insertNewObject("MovieMediaData")->setValueForKey(QByteArray(kLimit + 1, 'm'), "data");
         }, "MovieMediaData"},
        {"updated", [](test::Stack &s) { s.fetch("ImageMediaData").at(0)->setValueForKey(QString(kLimit, QChar(0x263A)), "urlString"); },
         "ImageMediaData"},
        // Within the limit value by value, over it as a row: SQLite refuses the step.
        {"exactly at the limit", [](test::Stack &s) {
             ManagedObject *media = s.fetch("ImageMediaData").at(0);
             // Clearing the URL leaves the data as the one large value. The row is then 4096 bytes
             // of data plus its other columns and record header, which passes the limit although
             // no single value does.
             media->setValueForKey(QVariant(), "urlString");
             media->setValueForKey(QByteArray(kLimit, 'i'), "data");
         }, "ImageMediaData"},
        {"metadata", [](test::Stack &s) { s.store->setMetadata({{"posterImageData", QByteArray(kLimit + 1, 'p')}}); }, "posterImageData"},
    };
    for (const Case &c : cases) {
        // Without this the stack would open the previous case's file and add a second document to
        // it, and checkDocument expects exactly one scene.
        QFile::remove(path());
        {
            test::Stack s(GetParam(), path());
            buildDocument(*s.context);
            ASSERT_TRUE(s.context->save());
        }
        const QByteArray before = test::fileHash(path());
        test::Stack s(GetParam(), path());
        // Set only after the starting file was saved, so the limit applies to the tested change
        // alone.
        s.store->setMaximumObjectSize(kLimit);
        EXPECT_EQ(s.store->maximumObjectSize(), kLimit);
        c.change(s);
        Error error;
        EXPECT_FALSE(s.context->save(&error)) << c.what;
        EXPECT_EQ(error.code(), kStoreObjectTooLargeError) << c.what << ": " << error.localizedDescription().toStdString();
        // In this case the refusal can come from SQLite for the row as a whole, so the error is
        // not required to name the entity.
        if (QByteArray(c.what) != "exactly at the limit") {
            EXPECT_TRUE(error.localizedDescription().contains(QLatin1String(c.named))) << error.localizedDescription().toStdString();
        }
        // Metadata belongs to the store and not to the context, so that case makes no claim about
        // pending changes. In the others the edits must survive the failure, so that the user can
        // still act on them.
        if (QByteArray(c.what) != "metadata") {
            EXPECT_TRUE(s.context->hasChanges()) << c.what;
        }
        EXPECT_EQ(test::fileHash(path()), before) << c.what;
        test::Stack reopened(GetParam(), path());
        ASSERT_TRUE(reopened.store) << c.what;
        checkDocument(reopened);
    }
}

// Object numbers must stay unique across unsaved inserts, a change of file and a second context on
// the same coordinator. Two objects sharing a number would end up as one row or make the file
// unreadable.
TEST_P(StoreFile, NumbersOnceGivenOutAreNeverGivenAgain)
{
    {
        test::Stack s(GetParam(), path());
        buildDocument(*s.context);
        ASSERT_TRUE(s.context->save());
    }
    // Save As with an unsaved insert, then a second context that reads the file again.
    test::Stack s(GetParam(), path());
    s.fetch("Scene");
    // Handed out but not saved, so no file records that this number is taken when the store moves
    // to its new path.
    const qint64 pending = s.context->insertNewObject("ChapterMarker")->objectID().number();
    const QString other = dir.filePath(GetParam() == kSQLiteStoreType ? "copy.scenira" : "copy.sceniraxml");
    ASSERT_TRUE(s.coordinator->migratePersistentStore(GetParam(), other, &s.error)) << s.error.localizedDescription().toStdString();
    const qint64 afterSaveAs = s.context->insertNewObject("ChapterMarker")->objectID().number();
    EXPECT_NE(afterSaveAs, pending);
    ManagedObjectContext second(s.coordinator);
    // Only the marker from the file counts; the two pending inserts belong to the other context
    // and are not visible here.
    EXPECT_EQ(second.executeFetchRequest(FetchRequest("ChapterMarker")).size(), 1u);
    const qint64 fromSecond = second.insertNewObject("ChapterMarker")->objectID().number();
    EXPECT_NE(fromSecond, pending);
    EXPECT_NE(fromSecond, afterSaveAs);
    Error error;
    ASSERT_TRUE(s.context->save(&error)) << error.localizedDescription().toStdString();
    // The second context saves after the first has changed the file, and has to add its row
    // without undoing the first one's.
    ASSERT_TRUE(second.save(&error)) << error.localizedDescription().toStdString();
    test::Stack reopened(GetParam(), other);
    ASSERT_TRUE(reopened.store) << reopened.error.localizedDescription().toStdString();
    // One marker from buildDocument, two inserted in the first context and one in the second.
    EXPECT_EQ(reopened.fetch("ChapterMarker").size(), 4u);
}

// Places files that look like remains of an interrupted save, then checks which of them an open or
// a save clears away. Both the name and, for the fixed names, the content decide, so that files of
// the user stay.
TEST_P(StoreFile, LeftoversOfAKilledSaveGoAtTheNextOpenOrSave)
{
    {
        test::Stack s(GetParam(), path());
        buildDocument(*s.context);
        ASSERT_TRUE(s.context->save());
    }
    // Eight leading bytes and 504 zeros make 512 bytes. The stranger that reads "not a journal"
    // has the same name but not this beginning, and it stays.
    const QByteArray journal = QByteArray::fromHex("d9d505f920a163d7") + QByteArray(504, '\0');
    // The names that go are .new and .new- followed by exactly six characters, each with or
    // without -journal. The suffix toolongname has eleven characters, and .newer and .new.txt
    // merely begin alike, so these stay.
    const std::vector<Leftover> leftovers = {
        {path() + ".new", {}, true},
        {path() + ".new-journal", journal, true},
        {path() + ".new-Ab12cd", {}, true},
        {path() + ".new-Ab12cd-journal", journal, true},
        {path() + ".new-x9Y8z7", {}, true},
        {path() + ".new-toolongname", {}, false},
        {path() + ".newer", {}, false},
        {path() + ".new.txt", "notes", false},
        {path() + "-backup", {}, false},
    };
    const std::vector<Leftover> strangers = {
        {path() + ".new", "notes of the user, not a store", false},
        {path() + ".new-journal", "not a journal", false},
    };
    auto place = [&](const std::vector<Leftover> &files) { placeLeftovers(files, path()); };
    auto check = [&](const std::vector<Leftover> &files, const char *when) {
        for (const Leftover &l : files)
            EXPECT_EQ(QFile::exists(l.name), !l.removed) << qPrintable(l.name) << " " << when;
    };
    place(leftovers);
    {
        test::Stack s(GetParam(), path());
        ASSERT_TRUE(s.store);
        check(leftovers, "after opening");
        // Placed again while the store is open, so that this time the save has to remove them.
        place(leftovers);
        // Gives the save a real change to write before its effect on the leftovers is checked.
        s.fetch("Image").at(0)->setValueForKey(QStringLiteral("saved"), "name");
        ASSERT_TRUE(s.context->save());
        check(leftovers, "after saving");
    }
    place(strangers);
    {
        test::Stack s(GetParam(), path());
        ASSERT_TRUE(s.store);
        check(strangers, "after opening");
    }
    // A killed Save As leaves its journal with the header still zeroed, and no side file.
    QFile::remove(path() + ".new");
    // The 512 zeros stand where a journal's leading bytes would be. It goes all the same, while a
    // file of that name that begins with text stays.
    const std::vector<Leftover> unsynced = {{path() + ".new-journal", QByteArray(512, '\0') + "a page", true}};
    place(unsynced);
    test::Stack s(GetParam(), path());
    ASSERT_TRUE(s.store);
    check(unsynced, "after opening");
}

// A first Save As killed leaves a side file of a name that holds no file: the next open or save
// of a document beside it removes it (and its journal), unless a living save holds it. Side
// files of a document that is there, and the fixed name that may be a user's file, stay.
TEST_P(StoreFile, LeftoversOfAKilledFirstSaveAsGoAtTheNextOpenOrSaveBesideThem)
{
    {
        test::Stack s(GetParam(), path());
        buildDocument(*s.context);
        ASSERT_TRUE(s.context->save());
    }
    const QString extension = QFileInfo(path()).suffix();
    // The name "out" never gets a file, while "kept" does; that difference alone decides whether
    // the six-character side files beside them are removed.
    const QString absent = dir.filePath("out." + extension), present = dir.filePath("kept." + extension);
    writeFile(present, "a document of its own");
    const QByteArray journal = QByteArray::fromHex("d9d505f920a163d7") + QByteArray(504, '\0');
    const std::vector<Leftover> leftovers = {
        {absent + ".new-Ab12cd", {}, true},
        {absent + ".new-Ab12cd-journal", journal, true},
        {absent + ".new", {}, false},
        {present + ".new-Ab12cd", {}, false},
    };
    for (const bool bySave : {false, true}) {
        SCOPED_TRACE(bySave ? "save" : "open");
        // Held for the whole pass under the same absent name as the leftovers, so the cleanup has
        // to tell it from them by its being in use and not by its name.
        SideFile living;
        ASSERT_TRUE(living.create(absent, nullptr));
        // For the open case the files must be there before the stack is created; for the save case
        // they come after it, since opening would already have removed them.
        if (!bySave)
            placeLeftovers(leftovers, path());
        test::Stack s(GetParam(), path());
        ASSERT_TRUE(s.store);
        if (bySave) {
            placeLeftovers(leftovers, path());
            s.fetch("Image").at(0)->setValueForKey(QStringLiteral("saved"), "name");
            ASSERT_TRUE(s.context->save());
        }
        for (const Leftover &l : leftovers)
            EXPECT_EQ(QFile::exists(l.name), !l.removed) << qPrintable(l.name);
        EXPECT_TRUE(QFile::exists(living.path())) << "taken for a leftover while held";
    }
}

// Names up to the folder's longest (255 bytes; 80 CJK characters are 240) save by Save As and
// in place: the side files get short names of their own. Where SQLite's journal beside the
// file cannot fit, the save says by how much the name must be shorter, and leaves nothing.
TEST_P(StoreFile, LongNamesSaveOrSayHowMuchShorterTheyMustBe)
{
    // The limit bites only for SQLite, whose journal adds the 8 bytes of "-journal" to the
    // document's name. A name of 247 bytes makes 255 and fits, 248 makes 256 and is 1 too long,
    // and 255 makes 263 and is 8 too long. XML files need no such companion, so the full 255 bytes
    // save.
    const bool sqlite = GetParam() == kSQLiteStoreType;
    // U+6587 takes 3 bytes in UTF-8, so 80 of them are 240 bytes. File systems that count bytes
    // see three times the length a user sees.
    const QString cjk80 = QString(80, QChar(0x6587));
    const QString extension = QLatin1Char('.') + QFileInfo(path()).suffix();
    const struct {
        QString name;
        // With .scenira at 8 bytes and .sceniraxml at 11, the first name is 240 + 8 = 248 or 240 +
        // 11 = 251. The test checks this number against the encoded name before it relies on it.
        int bytes;
        int shorter;   // 0: saves
    } cases[] = {
        {cjk80 + extension, sqlite ? 248 : 251, sqlite ? 1 : 0},
        {QString(79, QChar(0x6587)) + QStringLiteral("ab") + extension, sqlite ? 247 : 250, 0},
        {QString(255 - 240 - int(extension.size()), QLatin1Char('a')) + cjk80 + extension, 255, sqlite ? 8 : 0},
    };
    for (const auto &c : cases) {
        const QString target = dir.filePath(c.name);
        SCOPED_TRACE(QStringLiteral("%1 bytes").arg(c.bytes).toStdString());
        ASSERT_EQ(QFile::encodeName(c.name).size(), c.bytes);
        test::Stack s(kXMLStoreType, QString());
        buildDocument(*s.context);
        Error error;
        const bool saved = s.context->saveAs(GetParam(), target, &error);
        // Hidden and system entries are listed too, so that a side file with a leading dot would
        // also show up.
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (c.shorter > 0) {
            EXPECT_FALSE(saved);
            const QString shorter = c.shorter == 1 ? QStringLiteral("1 byte shorter") : QStringLiteral("%1 bytes shorter").arg(c.shorter);
            EXPECT_TRUE(error.localizedDescription().contains(shorter)) << error.localizedDescription().toStdString();
            // The message has to carry the path the user chose, not that of a temporary file.
            EXPECT_TRUE(error.localizedDescription().contains(target)) << error.localizedDescription().toStdString();
            EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
            continue;
        }
        ASSERT_TRUE(saved) << error.localizedDescription().toStdString();
        EXPECT_EQ(left, QStringList{c.name});
        // Saving in place is a separate path from Save As: the document now exists under the long
        // name, and side files are needed beside it again.
        s.fetch("Image").at(0)->setValueForKey(QStringLiteral("saved in place"), "name");
        ASSERT_TRUE(s.context->save(&error)) << error.localizedDescription().toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{c.name});
        test::Stack reopened(GetParam(), target);
        ASSERT_TRUE(reopened.store) << reopened.error.localizedDescription().toStdString();
        EXPECT_EQ(reopened.fetch("Image").at(0)->valueForKey("name").toString(), "saved in place");
        // Leaves the folder empty for the next case, whose listing is compared with exactly one
        // name or none.
        QFile::remove(target);
    }
    if (!sqlite)
        return;
    // A document renamed to such a name opens, and a save in place says so and changes nothing.
    {
        test::Stack s(GetParam(), path());
        buildDocument(*s.context);
        ASSERT_TRUE(s.context->save());
    }
    const QString renamed = dir.filePath(cjk80 + extension);
    // At 248 bytes the name itself is legal, so the rename works; only the journal, at 256, has no
    // room.
    ASSERT_TRUE(QFile::rename(path(), renamed));
    const QByteArray before = test::fileHash(renamed);
    test::Stack s(GetParam(), renamed);
    ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
    s.fetch("Image").at(0)->setValueForKey(QStringLiteral("changed"), "name");
    Error error;
    EXPECT_FALSE(s.context->save(&error));
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("1 byte shorter"))) << error.localizedDescription().toStdString();
    EXPECT_EQ(test::fileHash(renamed), before);
    // The refused save must leave no side file or journal next to the document.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{cjk80 + extension});
}

// A failed Save As names the document it was to make, never the side file it wrote.
TEST_P(StoreFile, AFailedSaveAsNamesTheDocumentNotItsSideFile)
{
    test::Stack s(GetParam(), path());
    buildDocument(*s.context);
    ASSERT_TRUE(s.context->save());
    constexpr qint64 kLimit = 4096;
    // Set on the store that is open now, yet the Save As writes to another file: the limit has to
    // carry over for the save to fail.
    s.store->setMaximumObjectSize(kLimit);
    s.context->insertNewObject("MovieMediaData")->setValueForKey(QByteArray(kLimit + 1, 'm'), "data");
    const QString out = dir.filePath("out." + QFileInfo(path()).suffix());
    Error error;
    EXPECT_FALSE(s.context->saveAs(GetParam(), out, &error));
    EXPECT_TRUE(error.localizedDescription().contains(out)) << error.localizedDescription().toStdString();
    EXPECT_FALSE(error.localizedDescription().contains(".new")) << error.localizedDescription().toStdString();
    // The pattern covers the target as well as side files named after it, so this shows that
    // neither was left.
    EXPECT_EQ(QDir(dir.path()).entryList({"out*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A side file that a living save holds is not a leftover, whoever looks; one whose name was
// replaced by a link or another file meanwhile is never moved into the document's place.
TEST_P(StoreFile, SideFilesOfLivingSavesStayAndReplacedOnesNeverMoveIntoPlace)
{
    {
        test::Stack s(GetParam(), path());
        buildDocument(*s.context);
        ASSERT_TRUE(s.context->save());
    }
    // Reference for both halves of the test: neither a held side file nor a refused move may
    // change the document.
    const QByteArray before = test::fileHash(path());
    {
        SideFile held;
        ASSERT_TRUE(held.create(path(), nullptr));
        EXPECT_TRUE(QFileInfo(held.path()).fileName().startsWith(QFileInfo(path()).fileName() + ".new-"));
        // Called directly first; the stack below then goes through the same cleanup as part of
        // opening.
        removeLeftovers(path());
        EXPECT_TRUE(QFile::exists(held.path())) << "taken for a leftover while held";
        test::Stack s(GetParam(), path());
        ASSERT_TRUE(s.store);
        EXPECT_TRUE(QFile::exists(held.path()));
    }
    enum class Swap { Link, OtherFile };
    for (Swap swap : {Swap::Link, Swap::OtherFile}) {
        SideFile side;
        ASSERT_TRUE(side.create(path(), nullptr));
        // Kept as text because the file under this name is about to be exchanged while the
        // SideFile object still holds the one it created.
        const QString name = side.path();
        ASSERT_TRUE(QFile::remove(name));
        if (swap == Swap::Link) {
            // The link points to a file that does not exist. Moving it into place would turn the
            // document into a dangling link, which the symlink check below would catch.
            ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), name));
        } else {
            writeFile(name, "planted");
        }
        Error error;
        // The move has to compare what the name refers to now with the file that was created,
        // since the name alone looks unchanged.
        EXPECT_FALSE(side.moveInto(path(), &error));
        EXPECT_TRUE(error.localizedDescription().contains("replaced")) << error.localizedDescription().toStdString();
        EXPECT_EQ(test::fileHash(path()), before);
        EXPECT_FALSE(QFileInfo(path()).isSymLink());
        QFile::remove(name);
    }
    // A name that reads as a pattern is compared literally: its own leftovers go, another
    // document's stay (one that is there: the leftovers of a name with no file go too).
    const QString patterned = dir.filePath("take[12].scenira"), other = dir.filePath("take1.scenira");
    // Read as a wildcard, take[12] would match take1, so a cleanup by pattern would also delete
    // the side file of this other document. Its own file must exist, because leftovers of a name
    // without a file are removed as well.
    writeFile(other, "a document");
    writeFile(patterned + ".new-Ab12cd", {});
    writeFile(other + ".new-Ab12cd", {});
    removeLeftovers(patterned);
    EXPECT_FALSE(QFile::exists(patterned + ".new-Ab12cd"));
    EXPECT_TRUE(QFile::exists(other + ".new-Ab12cd"));
    // Two side files of one document never share a name.
    SideFile a, b;
    // Both are held at once, so the second has to find another name while the first is in use.
    ASSERT_TRUE(a.create(path(), nullptr) && b.create(path(), nullptr));
    EXPECT_NE(a.path(), b.path());
}

// Follows one insert through undo and redo with saves in between. An insert already saved has to
// be undone by deleting its row, and a redo has to write that row again, so the file is read back
// after each save.
TEST_P(StoreFile, UndoOfAnInsertRemovesTheObjectWhetherOrNotItWasSaved)
{
    UndoManager undo;
    // No event loop runs here to close groups, so the test marks them itself and one undo covers
    // exactly the insert, the name and the relationship.
    undo.setGroupsByEvent(false);
    test::Stack s(GetParam(), path());
    buildDocument(*s.context);
    ASSERT_TRUE(s.context->save());
    // Attached only after the document was built and saved, so that building it cannot be undone.
    s.context->setUndoManager(&undo);
    ManagedObject *scene = s.fetch("Scene").at(0);
    undo.beginUndoGrouping();
    ManagedObject *marker = s.context->insertNewObject("ChapterMarker");
    marker->setValueForKey(QStringLiteral("Outro"), "name");
    scene->addObjectForKey(marker, "chapterMarkers");
    undo.endUndoGrouping();
    ASSERT_TRUE(s.context->save());
    // Opens a separate stack on each call, so the names come from the file and not from the
    // context under test.
    auto markersInFile = [&] {
        test::Stack reopened(GetParam(), path());
        QStringList names;
        for (ManagedObject *m : reopened.fetch("ChapterMarker"))
            names << m->valueForKey("name").toString();
        return names;
    };
    ASSERT_EQ(markersInFile(), (QStringList{"Intro", "Outro"}));

    undo.undo();
    EXPECT_EQ(s.fetch("ChapterMarker").size(), 1u);
    EXPECT_EQ(scene->objectsForKey("chapterMarkers").size(), 1u);
    // The undo changed a saved state, so the context must count as edited; otherwise the next save
    // could skip the delete.
    EXPECT_TRUE(s.context->hasChanges());
    ASSERT_TRUE(s.context->save());
    EXPECT_EQ(markersInFile(), QStringList{"Intro"});

    undo.redo();
    // Uses the pointer from before the undo: redo must bring back the same object, with its
    // relationship and its name.
    EXPECT_EQ(marker->objectForKey("scene"), scene);
    EXPECT_EQ(marker->valueForKey("name").toString(), "Outro");
    ASSERT_TRUE(s.context->save());
    EXPECT_EQ(markersInFile(), (QStringList{"Intro", "Outro"}));
    // Undone again before any save: the object leaves, its row with it.
    undo.undo();
    // Three steps without a save between them. Only the net effect counts, so the row must be gone
    // and must not come back from the redo in the middle.
    undo.redo();
    undo.undo();
    ASSERT_TRUE(s.context->save());
    EXPECT_EQ(markersInFile(), QStringList{"Intro"});
    s.context->setUndoManager(nullptr);
}

// The type's string goes into the test name unchanged, so it may hold only letters, digits and
// underscores, which is what gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Types, StoreFile, ::testing::Values(kSQLiteStoreType, kXMLStoreType),
                         [](const auto &info) { return info.param.toStdString(); });

// Shows that a save writes only what changed. Triggers added to the file log the writes to the
// Graphic and TimedValue tables, so a store that rewrote its rows would leave extra entries in the
// log.
TEST(SQLiteStore, AOneObjectSaveWritesOneRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.scenira");
    {
        test::Stack s(kSQLiteStoreType, path);
        buildDocument(*s.context);
        ASSERT_TRUE(s.context->save());
    }
    // A log of every row written, kept by the file itself.
    sql(path, "CREATE TABLE writes (what TEXT, pk INTEGER);"
              "CREATE TRIGGER u AFTER UPDATE ON Graphic BEGIN INSERT INTO writes VALUES ('update', new.pk); END;"
              "CREATE TRIGGER i AFTER INSERT ON Graphic BEGIN INSERT INTO writes VALUES ('insert', new.pk); END;"
              "CREATE TRIGGER d AFTER DELETE ON Graphic BEGIN INSERT INTO writes VALUES ('delete', old.pk); END;"
              "CREATE TRIGGER t AFTER UPDATE ON TimedValue BEGIN INSERT INTO writes VALUES ('update', new.pk); END;");
    qint64 number = 0;
    {
        test::Stack s(kSQLiteStoreType, path);
        // The file now holds a table and triggers that the store did not create, and it still has
        // to open.
        ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
        ManagedObject *image = s.fetch("Image").at(0);
        number = image->objectID().number();
        image->setValueForKey(9.0, "duration");
        ASSERT_TRUE(s.context->save());
        ASSERT_TRUE(s.context->save());   // nothing left to write
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT what, pk FROM writes", -1, &st, nullptr), SQLITE_OK);
    std::vector<std::pair<std::string, qint64>> writes;
    // SQLite owns the text it returns and may discard it at the next step, so each value is copied
    // into a std::string at once.
    while (sqlite3_step(st) == SQLITE_ROW)
        writes.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), sqlite3_column_int64(st, 1));
    // The statement has to go before the connection: sqlite3_close refuses to close while one is
    // still open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Exactly one entry: an insert or delete, a touched keyframe or a second write from the
    // repeated save would each add another.
    EXPECT_EQ(writes, (std::vector<std::pair<std::string, qint64>>{{"update", number}}));
}

// Each context belongs to the thread that created it, while the coordinator and its store are
// shared between them.
TEST(SQLiteStore, ContextsOnSeveralThreadsShareOneStore)
{
    QTemporaryDir dir;
    auto coordinator = std::make_shared<PersistentStoreCoordinator>(test::documentModel());
    ASSERT_TRUE(coordinator->addPersistentStore(kSQLiteStoreType, dir.filePath("cache.msql")));
    ManagedObjectContext main(coordinator);
    EXPECT_TRUE(main.executeFetchRequest(FetchRequest("MediaData")).empty());
    ManagedObject *mine = main.insertNewObject("MovieMediaData");
    mine->setValueForKey(QStringLiteral("file:///main.mov"), "urlString");
    // Saved before the worker starts, because the other context can see only what has reached the
    // store.
    ASSERT_TRUE(main.save());

    // Written by the worker and read after the join, which orders the two, so plain bools are
    // enough.
    bool workerSaw = false, wrongThreadRefused = false;
    std::thread worker([&] {
        ManagedObjectContext own(coordinator);
        workerSaw = own.executeFetchRequest(FetchRequest("MovieMediaData", Predicate::withFormat("urlString LIKE %@", QStringLiteral("*main*")))).size() == 1;
        // Uses the main context from the wrong thread on purpose; it must decline with a null
        // pointer and insert nothing, or the count of 4 below would be off.
        wrongThreadRefused = main.insertNewObject("MovieMediaData") == nullptr;
        for (int i = 0; i < 3; ++i)
            own.insertNewObject("MovieMediaData")->setValueForKey(QStringLiteral("file:///worker%1.mov").arg(i), "urlString");
        EXPECT_TRUE(own.save());
    });
    worker.join();
    EXPECT_TRUE(workerSaw);
    EXPECT_TRUE(wrongThreadRefused);
    // The main context sees the worker's objects on its next fetch, and its own object is the same.
    auto all = main.executeFetchRequest(FetchRequest("MediaData"));
    ASSERT_EQ(all.size(), 4u);
    // Same pointer as before: the new fetch brings in the worker's three rows without replacing
    // the object this context already had.
    EXPECT_EQ(all[0], mine);
}

// SQLite plays a journal it finds beside a database back into that database at the next open. One
// left from the old file would write old pages into the new document, so a Save As over the path
// has to get rid of it.
TEST(SQLiteStore, SaveAsOverAStaleJournalLeavesAWholeCopy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.scenira");
    {
        test::Stack old(kSQLiteStoreType, path);
        // Enough rows to fill many pages. They also set the two documents apart, as the new one
        // has a single marker.
        for (int i = 0; i < 300; ++i)
            old.context->insertNewObject("ChapterMarker")->setValueForKey(QStringLiteral("old marker %1").arg(i), "name");
        ASSERT_TRUE(old.context->save());
    }
    // A crash in the middle of a write to the old file leaves its journal behind: taken from a
    // transaction large enough to spill, so that the journal holds its pages.
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // Each of the 300 names becomes 400 characters, about 120,000 bytes in all, while the
        // cache holds 2 pages. SQLite must therefore write changed pages out early, and before
        // that the original pages to the journal.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; UPDATE ChapterMarker SET name = hex(randomblob(200));", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Read while the transaction is still open, because the rollback deletes the journal;
        // afterwards the saved bytes are put back under the same name.
        const QByteArray journal = readFile(path + "-journal");
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // More than 4096 bytes shows that page content was captured and not just a header.
        ASSERT_GT(journal.size(), 4096);
        writeFile(path + "-journal", journal);
    }
    test::Stack s(kXMLStoreType, QString());
    buildDocument(*s.context);
    ASSERT_TRUE(s.coordinator->migratePersistentStore(kSQLiteStoreType, path, &s.error)) << s.error.localizedDescription().toStdString();
    ASSERT_TRUE(s.context->save());
    EXPECT_FALSE(QFile::exists(path + "-journal"));
    test::Stack reopened(kSQLiteStoreType, path);
    ASSERT_TRUE(reopened.store) << reopened.error.localizedDescription().toStdString();
    checkDocument(reopened);
    EXPECT_EQ(reopened.fetch("ChapterMarker").size(), 1u);
}

namespace {

// A saved document whose file a test then damages.
struct DamagedStore : ::testing::Test {
    QTemporaryDir dir;
    QString path;
    void make(const QString &type)
    {
        path = dir.filePath(type == kSQLiteStoreType ? "doc.scenira" : "doc.sceniraxml");
        // Tests call this once per case, and opening an existing file would add a second document
        // to it or fail on the damage of the case before.
        QFile::remove(path);
        test::Stack s(type, path);
        buildDocument(*s.context);
        s.store->setMetadata({{"TQIsSelfContained", 0}});
        ASSERT_TRUE(s.context->save());
    }
    // Opening fails with a clear error and leaves the file as it was.
    void expectRefused(const QString &type, const char *what)
    {
        const QByteArray before = test::fileHash(path);
        test::Stack s(type, path);
        EXPECT_FALSE(s.store) << what;
        EXPECT_FALSE(s.error.isNull()) << what;
        EXPECT_FALSE(s.error.localizedDescription().isEmpty()) << what;
        // Without a store the context has nowhere to put an object, so an insert gives null.
        EXPECT_EQ(s.context->insertNewObject("Scene"), nullptr) << what;
        EXPECT_EQ(test::fileHash(path), before) << what;
    }
};

} // namespace

TEST_F(DamagedStore, XMLFilesThatAreNotWholeOrRightAreRefused)
{
    // The replacements match text exactly as the XML store writes buildDocument's values, down to
    // the order of attributes. A change to the document or to the writer can therefore mean
    // changing these strings too.
    struct Case {
        const char *what;
        // Takes the file's bytes and returns the damaged ones. The cut inside a value keeps the 7
        // characters of layer=" and one more, so the file ends after the digit 2.
        std::function<QByteArray(QByteArray)> damage;
    } cases[] = {
        {"empty", [](QByteArray) { return QByteArray(); }},
        {"truncated", [](QByteArray b) { return b.left(b.size() / 2); }},
        {"cut before the end tag", [](QByteArray b) { return b.left(b.lastIndexOf("</scenira-store>")); }},
        {"cut inside a value", [](QByteArray b) { return b.left(b.indexOf("layer=\"") + 8); }},
        {"garbage", [](QByteArray) { return QByteArray("\x89PNG\r\n\x1a\n garbage", 17); }},
        {"dangling reference", [](QByteArray b) { return b.replace(QRegularExpression(" track=\"\\d+\"").match(QString::fromUtf8(b)).captured().toUtf8(), " track=\"9999\""); }},
        {"reference to the wrong kind", [](QByteArray b) { return b.replace(" mediaData=", " track="); }},
        {"reference that is no number", [](QByteArray b) { return b.replace(QRegularExpression(" track=\"\\d+\"").match(QString::fromUtf8(b)).captured().toUtf8(), " track=\"x\""); }},
        {"wrong-typed value", [](QByteArray b) { return b.replace("name=\"layer\" type=\"Float\"", "name=\"layer\" type=\"String\""); }},
        {"unreadable number", [](QByteArray b) { return b.replace("layer=\"2.5\"", "layer=\"two and a half\""); }},
        {"number with trailing text", [](QByteArray b) { return b.replace("layer=\"2.5\"", "layer=\"2.5x\""); }},
        {"boolean out of range", [](QByteArray b) { return b.replace("interpolates=\"1\"", "interpolates=\"7\""); }},
        {"bad base64", [](QByteArray b) { return b.replace("AAH/", "A*H/"); }},
        {"malformed UTF-8", [](QByteArray b) { return b.replace("Intro", "Int\xff\xfeo"); }},
        {"unknown reference", [](QByteArray b) { return b.replace("Intro", "In&bogus;tro"); }},
        {"value not in the schema", [](QByteArray b) { return b.replace(" layer=\"2.5\"", " layer=\"2.5\" opacity=\"1\""); }},
        {"value given twice", [](QByteArray b) { return b.replace("name=\"Intro\"", "name=\"Intro\" name.base64=\"SW50cm8=\""); }},
        {"repeated attribute", [](QByteArray b) { return b.replace(" layer=\"2.5\"", " layer=\"2.5\" layer=\"3\""); }},
        {"object without its schema", [](QByteArray b) {
             // The lazy match stops at the first closing tag, so only the mixer's schema goes. Its
             // object stays and now has none.
             return QString::fromUtf8(b).remove(QRegularExpression("<entity name=\"AudioMixer\">.*?</entity>", QRegularExpression::DotMatchesEverythingOption)).toUtf8();
         }},
        {"schema after the objects", [](QByteArray b) { return b.replace("</scenira-store>", "<entity name=\"Text\"/></scenira-store>"); }},
        {"schema given twice", [](QByteArray b) { return b.replace("<entity name=\"AudioMixer\">", "<entity name=\"Scene\">"); }},
        {"unknown entity", [](QByteArray b) { return b.replace("_entity=\"AudioMixer\"", "_entity=\"Mixer\""); }},
        {"abstract entity", [](QByteArray b) { return b.replace("_entity=\"AudioMixer\"", "_entity=\"Graphic\""); }},
        {"repeated id", [](QByteArray b) { return b.replace("_entity=\"AudioMixer\" _id=\"2\"", "_entity=\"AudioMixer\" _id=\"1\""); }},
        {"object without id", [](QByteArray b) { return b.replace("_entity=\"AudioMixer\" _id=\"2\"", "_entity=\"AudioMixer\""); }},
        {"other model", [](QByteArray b) { return b.replace("model=\"TQMovieDocument\"", "model=\"MovieCache\""); }},
        {"other format", [](QByteArray b) { return b.replace("format=\"2\"", "format=\"1\""); }},
        {"entity declaration", [](QByteArray b) {
             return b.replace("<scenira-store", "<!DOCTYPE scenira-store [<!ENTITY x \"xxxxxxxx\">]><scenira-store");
         }},
        {"processing instruction", [](QByteArray b) { return b.replace("<metadata>", "<?php x?><metadata>"); }},
        {"CDATA", [](QByteArray b) { return b.replace("<metadata>", "<![CDATA[x]]><metadata>"); }},
        {"unterminated comment", [](QByteArray b) { return b.replace("<metadata>", "<!-- <metadata>"); }},
        {"element inside an object", [](QByteArray b) { return b.replace("_id=\"2\" scene=\"1\"/>", "_id=\"2\" scene=\"1\"><object/></object>"); }},
        {"mismatched end tag", [](QByteArray b) { return b.replace("</metadata>", "</metadatum>"); }},
        {"one-to-one disagreeing", [](QByteArray b) { return b.replace("_id=\"2\" scene=\"1\"", "_id=\"2\""); }},
        {"text where objects belong", [](QByteArray b) { return b.replace("<metadata>", "stray<metadata>"); }},
        {"content after the store", [](QByteArray b) { return b + "<scenira-store/>"; }},
    };
    for (const Case &c : cases) {
        make(kXMLStoreType);
        const QByteArray original = readFile(path);
        const QByteArray damaged = c.damage(original);
        // A search text that is not found returns the bytes unchanged; this reports that as such
        // and does not go on to judge an undamaged file.
        ASSERT_NE(damaged, original) << c.what;
        writeFile(path, damaged);
        expectRefused(kXMLStoreType, c.what);
    }
}

TEST_F(DamagedStore, SQLiteFilesThatAreNotWholeOrRightAreRefused)
{
    // The statements leave a valid database whose content breaks the store's own rules. The
    // repeated number, for example, gives the mixer the scene's number 1 in another table, which
    // no primary key forbids, so numbers have to be unique across tables.
    struct Case {
        const char *what;
        const char *statement;   // run on the file, or null to cut it
        qint64 cutBytes = 0;     // cut this many from its end; 0: two thirds of it
    } cases[] = {
        {"truncated", nullptr},
        {"cut short by one byte", nullptr, 1},
        {"cut short by two bytes", nullptr, 2},
        {"dangling reference", "UPDATE Graphic SET track = 9999 WHERE track IS NOT NULL"},
        {"reference to the wrong kind", "UPDATE Graphic SET mediaData = (SELECT pk FROM AudioMixer) WHERE mediaData IS NOT NULL"},
        {"text in a number column", "UPDATE Graphic SET layer = 'high' WHERE layer IS NOT NULL"},
        {"boolean out of range", "UPDATE TimedValue SET interpolates = 7 WHERE interpolates IS NOT NULL"},
        {"unknown entity", "INSERT INTO Z_ENTITY (name) VALUES ('Mixer')"},
        {"row of another tree", "UPDATE AudioMixer SET ent = (SELECT id FROM Z_ENTITY WHERE name = 'Scene')"},
        {"abstract entity", "UPDATE Graphic SET ent = (SELECT id FROM Z_ENTITY WHERE name = 'Graphic')"},
        {"other model", "UPDATE Z_META SET value = 'MovieCache' WHERE key = 'model'"},
        {"no identity", "DROP TABLE Z_META"},
        {"repeated number", "UPDATE AudioMixer SET pk = 1"},
        {"metadata of the wrong type", "UPDATE Z_METADATA SET type = 'data'"},
    };
    for (const Case &c : cases) {
        make(kSQLiteStoreType);
        if (c.statement) {
            sql(path, c.statement);
        } else {
            const QByteArray bytes = readFile(path);
            // With no byte count given a third of the file remains. The cuts of one and two bytes
            // leave a size that is no multiple of the page size, which a reader notices only if it
            // compares the two.
            writeFile(path, bytes.left(c.cutBytes > 0 ? bytes.size() - c.cutBytes : bytes.size() / 3));
        }
        expectRefused(kSQLiteStoreType, c.what);
    }
    // Bytes that are no database at all.
    writeFile(path, QByteArray(8192, 'x'));
    expectRefused(kSQLiteStoreType, "garbage");
}

TEST_F(DamagedStore, SQLiteFilesThatFailSQLitesOwnCheckAreRefused)
{
    // One page more than the file uses: every row still reads, but the quick check fails.
    make(kSQLiteStoreType);
    QByteArray bytes = readFile(path);
    // The page size is a big-endian 16-bit number at offset 16: bytes 0x10 0x00 give 4096. 65536
    // does not fit in 16 bits, hence the special case. The uchar casts keep bytes from 0x80 up
    // from turning negative.
    const int pageSize = bytes[16] == 0 && bytes[17] == 1 ? 65536 : (uchar(bytes[16]) << 8) | uchar(bytes[17]);   // 1 stands for 65536
    // The number of pages is a big-endian 32-bit number at offset 28.
    const quint32 pages = (quint32(uchar(bytes[28])) << 24) | (uchar(bytes[29]) << 16) | (uchar(bytes[30]) << 8) | uchar(bytes[31]);
    const quint32 more = pages + 1;
    // Writes the new count back with the highest byte first, using shifts of 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i)
        bytes[28 + i] = char(more >> (24 - 8 * i));
    // The file must grow by the same one page as the count in its header; otherwise it would be
    // refused for its size and not for the unused page.
    bytes += QByteArray(pageSize, '\0');
    writeFile(path, bytes);
    expectRefused(kSQLiteStoreType, "a page that nothing uses");
    // expectRefused keeps its stack to itself, so the file is opened once more to look at the
    // error code and text.
    test::Stack s(kSQLiteStoreType, path);
    EXPECT_EQ(s.error.code(), kStoreFileCorruptError);
    EXPECT_TRUE(s.error.localizedDescription().contains("never used")) << s.error.localizedDescription().toStdString();
    // Holds the constant at 67,108,864 bytes or more, far above the size of this test's file.
    EXPECT_GE(kQuickCheckFileSizeLimit, qint64(64) * 1024 * 1024);
}

// A save that simply put a new file under the given name would reset its permissions and replace
// the link by a regular file, so both have to be carried over on purpose.
TEST(XMLStore, ASaveKeepsTheFilesPermissionsAndTheLinkToIt)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("doc.sceniraxml"), link = dir.filePath("link.sceniraxml");
    {
        test::Stack s(kXMLStoreType, file);
        buildDocument(*s.context);
        ASSERT_TRUE(s.context->save());
    }
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    ASSERT_TRUE(QFile::setPermissions(file, ownerOnly));
    ASSERT_TRUE(QFile::link(file, link));
    {
        test::Stack s(kXMLStoreType, link);
        s.fetch("Image").at(0)->setValueForKey(QStringLiteral("through the link"), "name");
        ASSERT_TRUE(s.context->save());
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // On Unix, Qt also reports what the current user may do, in separate User flags. They are
    // masked out so that only the owner, group and other bits are compared.
    EXPECT_EQ(QFileInfo(file).permissions() & ~(QFile::ReadUser | QFile::WriteUser), ownerOnly);
    // Opened by its real name, to show that the edit reached the link's target.
    test::Stack s(kXMLStoreType, file);
    EXPECT_EQ(s.fetch("Image").at(0)->valueForKey("name").toString(), "through the link");
}

TEST(XMLStore, ReadsWhatXMLAllowsInItsForm)
{
    // Written by hand: a byte-order mark, comments, single quotes, references, white space in
    // and around tags, an object element with an end tag, and an entity whose schema lacks an
    // attribute of the model (added later: it reads as its default).
    const QByteArray text = "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\n<!-- saved by hand -->\n"
                            "<scenira-store format='2' model='TQMovieDocument' uuid='9d1e8a2c-0b5e-4c57-9a3e-1f2d3c4b5a69' next='10'>"
                            "<metadata><entry key='note' type='string' value='a &lt;b&gt; &amp; &#x263A; &#65;'/></metadata>"
                            "<entity name='ChapterMarker'><attribute name='name' type='String'/><relationship name='scene'/></entity>"
                            "<entity name = \"TimedValue\" >\r\n <attribute name='attributeTime' type='Double'/>\n</entity>"
                            "<!-- objects -->"
                            "<object _entity='ChapterMarker' _id='3' name='Tab&#9;and line&#10;break'></object>"
                            "<object _entity='ChapterMarker' _id='4' name='folded\r\nline\tand tab'/>"
                            "<object _entity=\"TimedValue\" _id=\"5\" attributeTime=\"-1.5e-3\"/>"
                            "</scenira-store>\n<!-- end -->\n";
    QTemporaryDir dir;
    const QString path = dir.filePath("hand.sceniraxml");
    writeFile(path, text);
    test::Stack s(kXMLStoreType, path);
    ASSERT_TRUE(s.store) << s.error.localizedDescription().toStdString();
    EXPECT_EQ(s.store->metadata().value("note").toString(), QString::fromUtf8("a <b> & \u263A A"));
    auto markers = s.fetch("ChapterMarker");
    ASSERT_EQ(markers.size(), 2u);
    // A tab and a line break given as character references are kept as they are, unlike the raw
    // ones in the next marker.
    EXPECT_EQ(markers[0]->valueForKey("name").toString(), "Tab\tand line\nbreak");
    // XML turns raw white space in an attribute value into spaces, and CR LF counts as one line
    // break, so it becomes one space and not two.
    EXPECT_EQ(markers[1]->valueForKey("name").toString(), "folded line and tab");
    EXPECT_TRUE(markers[0]->valueForKey("time").isValid());   // not in the file's schema: the default
    EXPECT_EQ(markers[0]->valueForKey("time").toDouble(), 0.0);
    auto values = s.fetch("TimedValue");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0]->valueForKey("attributeTime").toDouble(), -1.5e-3);
    EXPECT_FLOAT_EQ(values[0]->valueForKey("smoothness").toFloat(), 0.5f);
    // The highest id in the file is 5, but its header says next='10'. The header wins, because
    // numbers 6 to 9 may have belonged to objects since deleted.
    EXPECT_EQ(s.context->insertNewObject("Scene")->objectID().number(), 10);
}
