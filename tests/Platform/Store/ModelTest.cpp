/*
 * Checks how a JSON description becomes a ManagedObjectModel and how an object ID survives the
 * trip through its URI form. The first test walks the document model's entities, inherited slots,
 * inverses and defaults. The second gives fromJson descriptions it must refuse with an error, and
 * the third takes an ID to a URI and back, then spoils the URI one part at a time. The tests share
 * no state of their own; those that need the document model call test::documentModel() themselves.
 */
#include "StoreTestSupport.h"

#include "Platform/Store/ObjectID.h"

using namespace tq;

TEST(Model, DocumentModelHasItsTreesAndInverses)
{
    auto model = test::documentModel();
    ASSERT_TRUE(model);
    const EntityDescription *graphic = model->entity("Graphic");
    const EntityDescription *text = model->entity("Text");
    ASSERT_TRUE(graphic && text);
    EXPECT_TRUE(graphic->isAbstract());
    EXPECT_TRUE(text->isKindOfEntity(graphic));
    EXPECT_EQ(text->className(), "TQText");
    // Inherited properties keep the parent's slots.
    EXPECT_EQ(text->attribute("startTime"), graphic->attribute("startTime"));
    // The inverse has to be the same description that Graphic returns for "track", so the two ends
    // are linked and not merely named alike.
    EXPECT_EQ(model->entity("GraphicsTrack")->relationship("graphics")->inverse, graphic->relationship("track"));
    EXPECT_TRUE(model->entity("Scene")->attribute("backgroundColor")->isTransient);
    EXPECT_FLOAT_EQ(model->entity("TimedValue")->attribute("smoothness")->defaultValue.toFloat(), 0.5f);
    EXPECT_EQ(model->entity("MediaData")->subentities().size(), 2u);
}

TEST(Model, BadDescriptionsAreRefused)
{
    // Pastes the body into the entities array, so one body may hold several entities parted by
    // commas. The header is the one that the second and third cases below alter in one field each.
    auto entity = [](const char *body) {
        return QByteArray(R"({"format":"scenira-model","formatVersion":1,"name":"M","version":1,"entities":[)") + body + "]}";
    };
    // In the last case B and C are siblings and neither inherits the other's "x", yet Double in
    // one and String in the other is refused under their common parent A.
    const QByteArray cases[] = {
        "not json",
        R"({"format":"other","formatVersion":1,"name":"M","version":1,"entities":[{"name":"A"}]})",
        R"({"format":"scenira-model","formatVersion":2,"name":"M","version":1,"entities":[{"name":"A"}]})",
        entity(R"({"name":"A","parent":"B"})"),
        entity(R"({"name":"A","parent":"B"},{"name":"B","parent":"A"})"),
        entity(R"({"name":"A","attributes":[{"name":"x","type":"Colour"}]})"),
        entity(R"({"name":"A","attributes":[{"name":"x","type":"Undefined"}]})"),
        entity(R"({"name":"A","attributes":[{"name":"x","type":"Double","default":"ten"}]})"),
        entity(R"({"name":"A","attributes":[{"name":"x y","type":"Double"}]})"),
        entity(R"({"name":"A","attributes":[{"name":"pk","type":"Double"}]})"),
        entity(R"({"name":"A","relationships":[{"name":"b","destination":"B","inverse":"a"}]},{"name":"B"})"),
        entity(R"({"name":"A","relationships":[{"name":"b","destination":"B","inverse":"a","toMany":true}]},)"
               R"({"name":"B","relationships":[{"name":"a","destination":"A","inverse":"b","toMany":true}]})"),
        entity(R"({"name":"A","attributes":[{"name":"x","type":"Double"}]},{"name":"B","parent":"A","attributes":[{"name":"x","type":"Double"}]})"),
        entity(R"({"name":"A"},{"name":"B","parent":"A","attributes":[{"name":"x","type":"Double"}]},)"
               R"({"name":"C","parent":"A","attributes":[{"name":"x","type":"String"}]})"),
    };
    for (const QByteArray &json : cases) {
        Error error;
        EXPECT_FALSE(ManagedObjectModel::fromJson(json, &error)) << json.constData();
        EXPECT_EQ(error.code(), kStoreModelInvalidError) << json.constData();
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
}

TEST(ObjectID, URIFormRoundTripsAndRejectsOthers)
{
    auto model = test::documentModel();
    const QUuid store = QUuid::createUuid();
    const ManagedObjectID id(store, model->entity("Image"), 42);
    const QUrl uri = id.uriRepresentation();
    EXPECT_EQ(uri.scheme(), kObjectURIScheme);
    EXPECT_EQ(ManagedObjectID::fromURI(uri, *model), id);
    const QString s = uri.toString();
    // Each replace works on a copy, as it changes the string in place and s is needed again.
    // "/p042" would read as the number 42, but is refused, so a key has one spelling only.
    for (const QString &bad : {QString(s).replace("Image", "Nothing"), QString(s).replace("/p42", "/p-1"),
                               QString(s).replace("/p42", "/p4x"), QString(s).replace("/p42", "/p042"),
                               QString(s).replace(kObjectURIScheme, "http"), s + "?q=1", QStringLiteral("not a uri"),
                               QString(s).replace("/p42", "/p42/extra")})
        EXPECT_TRUE(ManagedObjectID::fromURI(QUrl(bad), *model).isNull()) << bad.toStdString();
}
