/*
 * Checks that managed objects survive copy and paste through a keyed archive, and that a rejected
 * archive leaves the receiving document as it was. A scene is made in one document, written to
 * bytes and read into the context of another, where it arrives as new objects. Further tests feed
 * in hand-written archives with wrong classes, entities or attributes, group a paste into one undo
 * step, and look objects up by their URI string. The log handler and the class registry are shared
 * by the whole process, so a test that replaces them has to put them back.
 */
#include "Classes/model/TQDocumentModel.h"
#include "Classes/model/TQScene.h"
#include "Platform/Base/Log.h"
#include "Platform/Base/UndoManager.h"

#include <limits>

#include <gtest/gtest.h>

using namespace tq;

namespace {

struct Document {
    Document() : coordinator(std::make_shared<PersistentStoreCoordinator>(TQDocumentModel()))
    {
        coordinator->addPersistentStore(kXMLStoreType, {});
        context = std::make_unique<ManagedObjectContext>(coordinator);
    }
    // Counts entities without a parent, relying on a fetch for such an entity to bring in the
    // objects of its subentities. Counting the subentities as well would count those objects
    // twice.
    size_t objectCount()
    {
        size_t n = 0;
        for (const EntityDescription *e : context->model().entities())
            if (!e->superentity())
                n += context->executeFetchRequest(FetchRequest(e->name())).size();
        return n;
    }
    // Declared before the context, so it is destroyed after it and outlives the context that was
    // built on it.
    std::shared_ptr<PersistentStoreCoordinator> coordinator;
    std::unique_ptr<ManagedObjectContext> context;
};

// An archive written by hand, as a damaged or hostile pasteboard might hold it.
struct HandMade : Coding {
    // Both names are written as given and need not fit together, so an archive can claim a class
    // or an entity that does not exist.
    QString className, entityName;
    QVariant attributes;
    std::shared_ptr<HandMade> child;   // a second object under "child"
    QString classNameForArchiver() const override { return className; }
    void encodeWithCoder(ArchiveEncoder &coder) const override
    {
        coder.encodeValue(entityName, "entityName");
        // An unset attribute value leaves the key out of the archive altogether, which is a
        // different input from a key holding something that is no dictionary.
        if (attributes.isValid())
            coder.encodeValue(attributes, "attributes");
        if (child)
            coder.encodeObject(child.get(), "child");
    }
    // Empty because these objects are just written. On reading, the class name in the archive
    // decides what is created.
    void initWithCoder(ArchiveDecoder &) override {}
};

// Encodes directly instead of through TQManagedObject::archivedDataWithRootObject, so that a root
// which is no managed object can be written too.
QByteArray archive(const Coding &root)
{
    ArchiveEncoder encoder(ArchiveKind::Keyed);
    encoder.encodeObject(&root, "rootObject");
    return encoder.encodedData();
}

} // namespace

TEST(ManagedObjectArchive, ArchivesPlainAttributesAndPastesNewObjects)
{
    // With two separate documents, a pasted object cannot be mistaken for the one it was copied
    // from.
    Document source, target;
    TQScene *scene = qobject_cast<TQScene *>(source.context->insertNewObject("Scene"));
    scene->setWidth(800);
    scene->setFramesPerSecond(25);
    scene->setPrimitiveValueForKey(QVariant(), "duration");   // unset: left out
    const QStringList archivable = scene->archivableAttributes();
    EXPECT_TRUE(archivable.contains("width") && archivable.contains("backgroundColorData"));
    EXPECT_FALSE(archivable.contains("backgroundColor"));   // transient

    Error error;
    const QByteArray data = TQManagedObject::archivedDataWithRootObject(scene, &error);
    ASSERT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
    // The same bytes are read twice on purpose: each paste has to create its own object rather
    // than return the earlier one.
    TQManagedObject *first = TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(data, target.context.get(), &error);
    TQManagedObject *second = TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(data, target.context.get(), &error);
    ASSERT_TRUE(first && second) << error.localizedDescription().toStdString();
    EXPECT_NE(first, second);
    for (TQManagedObject *pasted : {first, second}) {
        auto *s = qobject_cast<TQScene *>(pasted);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->managedObjectContext(), target.context.get());
        EXPECT_EQ(s->width(), 800.0f);
        EXPECT_EQ(s->framesPerSecond(), 25.0);
        // Accepts either no value or 0, since the new scene may have its own default for an
        // attribute the archive does not mention.
        EXPECT_FALSE(s->primitiveValueForKey("duration").isValid() && s->primitiveValueForKey("duration").toDouble() != 0);
        EXPECT_TRUE(s->objectForKey("audioMixer"));   // made as a new scene is
    }
    // Two pastes, each bringing a scene and its audio mixer: 2 * 2 = 4.
    EXPECT_EQ(target.objectCount(), 4u);
}

// A scene whose width reads as a number no archive can hold: an unsigned one past the largest
// signed one.
struct SceneWithAnUnwritableWidth : TQScene {
    // Changes what reading the width returns and nothing else. The other attributes, such as the
    // frame rate, still come from TQScene, so the width alone makes the dictionary unwritable.
    QVariant valueForKey(const QString &key) const override
    {
        if (key == QLatin1String("width"))
            return QVariant::fromValue(std::numeric_limits<quint64>::max());
        return TQScene::valueForKey(key);
    }
};

TEST(ManagedObjectArchive, AnAttributeDictionaryThatCannotBeWrittenIsLoggedAndLeftOut)
{
    // Only this test's process makes scenes of this kind.
    ManagedObject::registerClass(QStringLiteral("TQScene"), [] { return new SceneWithAnUnwritableWidth; });
    Document source, target;
    TQScene *scene = qobject_cast<TQScene *>(source.context->insertNewObject("Scene"));
    // Insertion creates the class registered at that moment, so the registration above must come
    // first. This confirms that the special scene is really in use.
    ASSERT_TRUE(dynamic_cast<SceneWithAnUnwritableWidth *>(scene));
    scene->setFramesPerSecond(25);
    QStringList lines;
    const LogHandler previous = setLogHandler([&](const QString &l) { lines << l; });
    Error error;
    const QByteArray data = TQManagedObject::archivedDataWithRootObject(scene, &error);
    // The handler captures the local list by reference, so it must be gone before the list is.
    // Handler and class are put back ahead of the checks on the result, because a failing ASSERT
    // leaves the test at once.
    setLogHandler(previous);
    ManagedObject::registerClass(QStringLiteral("TQScene"), [] { return new TQScene; });
    ASSERT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("TQScene Exception ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(" when encoding attributeDict ")) << lines[0].toStdString();
    // The archive lacks the dictionary: the pasted scene is a new scene with its defaults.
    auto *pasted = qobject_cast<TQScene *>(TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(data, target.context.get(), &error));
    ASSERT_TRUE(pasted) << error.localizedDescription().toStdString();
    // The rate of 25 could be written on its own. Its absence shows that one bad value costs the
    // whole dictionary, not just the width.
    EXPECT_NE(pasted->framesPerSecond(), 25.0);
}

TEST(ManagedObjectArchive, APasteIsOneUndoStep)
{
    Document source, target;
    UndoManager undo;
    // Groups are opened and closed by hand here, so the extent of one undo step does not depend on
    // an event loop.
    undo.setGroupsByEvent(false);
    target.context->setUndoManager(&undo);
    const QByteArray data = TQManagedObject::archivedDataWithRootObject(qobject_cast<TQManagedObject *>(source.context->insertNewObject("Scene")));
    undo.beginUndoGrouping();
    ASSERT_TRUE(TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(data, target.context.get()));
    undo.endUndoGrouping();
    // The scene and its audio mixer are two inserts, yet a single undo below must remove both and
    // a single redo must bring both back.
    EXPECT_EQ(target.objectCount(), 2u);
    undo.undo();
    EXPECT_EQ(target.objectCount(), 0u);
    EXPECT_FALSE(target.context->hasChanges());
    undo.redo();
    EXPECT_EQ(target.objectCount(), 2u);
}

TEST(ManagedObjectArchive, APasteOfAnythingTheModelDoesNotKnowChangesNothing)
{
    // Scene objects in the table pair TQScene with the entity Scene, so a row that keeps this pair
    // fails because of its attributes and not its names.
    auto object = [](QString cls, QString entity, QVariant attributes = {}) {
        auto h = std::make_shared<HandMade>();
        h->className = cls;
        h->entityName = entity;
        h->attributes = attributes;
        return h;
    };
    struct Case {
        const char *what;
        std::shared_ptr<HandMade> root;
    } cases[] = {
        {"unknown class", object("TQNothing", "Nothing")},
        {"entity not matching the class", object("TQScene", "Image")},
        {"abstract entity", object("TQGraphic", "Graphic")},
        {"class outside the archivable ones", object("TQChapterMarker", "ChapterMarker")},
        {"attributes not a dictionary", object("TQScene", "Scene", QVariantList{1})},
        {"unknown attribute", object("TQScene", "Scene", QVariantMap{{"colour", 1}})},
        {"transient attribute", object("TQScene", "Scene", QVariantMap{{"backgroundColor", 1}})},
        {"wrong-typed attribute", object("TQScene", "Scene", QVariantMap{{"width", QStringLiteral("wide")}})},
        {"relationship as attribute", object("TQScene", "Scene", QVariantMap{{"audioMixer", 1}})},
    };
    // A good object with a bad one below it fails as a whole too.
    auto nested = object("TQScene", "Scene", QVariantMap{{"width", 10.0}});
    nested->child = object("TQNothing", "Nothing");
    // One target serves all cases, so an object left behind by one of them would also show up in
    // the counts of those after it.
    Document target;
    for (const Case &c : cases) {
        Error error;
        EXPECT_FALSE(TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(archive(*c.root), target.context.get(), &error)) << c.what;
        EXPECT_EQ(error.code(), kStoreArchiveError) << c.what;
        EXPECT_EQ(target.objectCount(), 0u) << c.what;
        // The count alone would miss an object that was inserted and then deleted again; pending
        // changes in the context would show it.
        EXPECT_FALSE(target.context->hasChanges()) << c.what;
    }
    Error error;
    // These bytes are no archive at all. The test asks for some error here and does not fix its
    // code.
    EXPECT_FALSE(TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(QByteArray("\xa0garbage"), target.context.get(), &error));
    EXPECT_FALSE(error.isNull());
    // The archive itself is well formed, but without a context there is nowhere to insert the
    // object, so the result is null.
    EXPECT_FALSE(TQManagedObjectUnarchiver::unarchiveObjectWithDataInsertIntoManagedObjectContext(archive(*object("TQScene", "Scene")), nullptr, &error));
}

TEST(ManagedObjectArchive, ObjectsAreAddressedByTheirURIString)
{
    Document doc;
    auto *scene = qobject_cast<TQManagedObject *>(doc.context->insertNewObject("Scene"));
    const QString uri = scene->objectURIString();
    EXPECT_TRUE(uri.startsWith(kObjectURIScheme + "://"));
    EXPECT_EQ(tqManagedObjectForURIString(doc.context.get(), uri), scene);
    Document other;
    // Each string fails differently: null, no URI, the wrong entity for the object, and a
    // reference with an extra digit. The URI is copied first because replace changes the string it
    // is called on.
    for (const QString &s : {QString(), QStringLiteral("garbage"), QString(uri).replace("Scene", "Image"), QString(uri) + "0"})
        EXPECT_EQ(tqManagedObjectForURIString(doc.context.get(), s), nullptr) << s.toStdString();
    EXPECT_EQ(tqManagedObjectForURIString(other.context.get(), uri), nullptr);   // another document's object
    doc.context->deleteObject(scene);
    // The lookup stops finding the object as soon as it is deleted in the context; no save is
    // needed in between.
    EXPECT_EQ(tqManagedObjectForURIString(doc.context.get(), uri), nullptr);
}
