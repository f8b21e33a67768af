// Moving scene items: regrouping in folders, and the role conversions of moving under or out from
// under a High.

#include "geometry/geometry.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"
#include "retopo/model/scene_organization.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_role_conversion.h"
#include "retopo/workspace/workspace_scene.h"
#include "topology_fixtures.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using Retopo::Object;
using Retopo::Workspace;

Object high(const QString& id, const QString& name, float amplitude = 0.3f)
{
    Object object;
    object.id = id;
    object.name = name;
    object.geometry = Retopo::geometryFromTopology(TopologyFixture::quadGrid(3, 3, amplitude, 0.7f, 0.9f), true);
    // The sheet has negative zeros, which an archived topology's JSON form does not keep; the saved
    // form of these scenes is checked below, so they are made plain zeros.
    for (Retopo::Vertex& vertex : object.geometry->vertices)
        vertex.position += QVector3D(0.0f, 0.0f, 0.0f);
    return object;
}

Object low(const QString& id, const QString& name, const QString& parentId)
{
    Object object;
    object.id = id;
    object.name = name;
    object.role = QStringLiteral("target");
    object.parentId = parentId;
    object.topology = std::make_shared<Retopo::Topology>(TopologyFixture::quadGrid(2, 1, 0.0f, 0.0f, 0.0f));
    object.geometry = Retopo::geometryFromTopology(*object.topology, true);
    return object;
}

// Folder A at the top with folder B inside; High "h3" lies in B. h1 has the Low l1.
void buildScene(Workspace& hub)
{
    hub.viewport->setObjects({high("h1", "Rock_high"), low("l1", "Rock_low", "h1"), high("h2", "Tree"), high("h3", "Stone")});
    const QJsonObject organization{
        {"version", 1},
        {"folders", QJsonArray{QJsonObject{{"id", "folder-A"}, {"name", "A"}, {"parentId", ""}, {"expanded", true}},
                               QJsonObject{{"id", "folder-B"}, {"name", "B"}, {"parentId", "folder-A"}, {"expanded", true}}}},
        {"placements", QJsonArray{QJsonObject{{"id", "folder-A"}, {"kind", "folder"}, {"parentId", ""}},
                                  QJsonObject{{"id", "folder-B"}, {"kind", "folder"}, {"parentId", "folder-A"}},
                                  QJsonObject{{"id", "h3"}, {"kind", "object"}, {"parentId", "folder-B"}}}},
        {"explicitRoles", QJsonObject()},
        {"roleArchives", QJsonObject()}};
    hub.viewport->organization = Retopo::Viewport::sceneOrganization(organization, hub.viewport->objects);
}

const Object* find(const Workspace& hub, const QString& id)
{
    for (const Object& object : hub.viewport->objects) {
        if (object.id == id)
            return &object;
    }
    return nullptr;
}

// "placement parent|parentId|role|name" of an object, "folder:parent" of a folder.
QString describe(const Workspace& hub, const QString& id)
{
    const QJsonObject& organization = hub.viewport->organization;
    if (const Object* object = find(hub, id))
        return Retopo::scenePlacementParent(organization, id) + "|" + object->parentId + "|" + object->role + "|" + object->name;
    return "folder:" + Retopo::sceneFolder(organization, id).value("parentId").toString() + "/"
        + Retopo::scenePlacementParent(organization, id);
}

QStringList order(const Workspace& hub)
{
    QStringList ids;
    for (const QJsonValue& value : hub.viewport->organization.value("placements").toArray())
        ids.append(value.toObject().value("id").toString());
    return ids;
}

QJsonObject move(const QJsonArray& ids, const QString& parentId, const QString& beforeId = {})
{
    QJsonObject request{{"action", "moveSceneItems"}, {"ids", ids}, {"parentId", parentId}};
    if (!beforeId.isEmpty())
        request.insert("beforeId", beforeId);
    return request;
}

TEST(SceneMoves, MovesGiveTheirCodeAndResultingPlacements)
{
    QJsonArray tooMany;
    for (int i = 0; i < 4097; ++i)
        tooMany.append(QStringLiteral("h1"));
    struct Case {
        const char* what;
        QJsonObject request;
        QStringList locked;
        const char* code;
        QStringList expected; // "id=description" after a success
    } cases[] = {
        {"object into a folder", move({"h2"}, "folder-B"), {}, "", {"h2=folder-B||reference|Tree"}},
        {"a High takes its Low along", move({"h1"}, "folder-A"), {}, "", {"h1=folder-A||reference|Rock_high", "l1=folder-A|h1|target|Rock_low"}},
        {"High and Low requested together", move({"l1", "h1"}, "folder-B"), {}, "",
         {"h1=folder-B||reference|Rock_high", "l1=folder-B|h1|target|Rock_low"}},
        {"folder to the top level, its contents follow", move({"folder-B"}, ""), {}, "", {"folder-B=folder:/", "h3=folder-B||reference|Stone"}},
        {"an object inside a moved folder stays with it", move({"h3", "folder-B"}, ""), {}, "", {"folder-B=folder:/", "h3=folder-B||reference|Stone"}},
        {"under a High becomes a Low", move({"h3"}, "h1"), {}, "", {"h3=|h1|target|Stone_low"}},
        {"under a High placed before its Low", move({"h2"}, "h1", "l1"), {}, "", {"h2=|h1|target|Tree_low"}},
        {"a Low out from under its High becomes a High", move({"l1"}, "folder-A"), {}, "", {"l1=folder-A||reference|Rock"}},
        {"a Low to another High", move({"l1"}, "h3"), {}, "", {"l1=folder-B|h3|target|Rock_low"}},
        {"a Low whose High is locked may still leave", move({"l1"}, ""), {"h1"}, "", {"l1=||reference|Rock"}},
        // Refusals.
        {"locked object", move({"h2"}, "folder-A"), {"h2"}, "SCOPE_UNSUPPORTED", {}},
        {"locked Low of a moved High", move({"h1"}, "folder-A"), {"l1"}, "SCOPE_UNSUPPORTED", {}},
        {"locked object inside a moved folder", move({"folder-A"}, "", "h2"), {"h3"}, "SCOPE_UNSUPPORTED", {}},
        {"locked High as destination", move({"h2"}, "h1"), {"h1"}, "SCOPE_UNSUPPORTED", {}},
        {"a Low as destination", move({"h2"}, "l1"), {}, "SCOPE_UNSUPPORTED", {}},
        {"a High with Lows under another High", move({"h1"}, "h2"), {}, "SCOPE_UNSUPPORTED", {}},
        {"folder into itself", move({"folder-A"}, "folder-A"), {}, "INVALID_ARGUMENT", {}},
        {"folder into its subfolder", move({"folder-A"}, "folder-B"), {}, "INVALID_ARGUMENT", {}},
        {"folder under a High", move({"folder-B"}, "h1"), {}, "INVALID_ARGUMENT", {}},
        {"unknown id", move({"h2", "nothing"}, ""), {}, "INVALID_ARGUMENT", {}},
        {"unknown destination", move({"h2"}, "nowhere"), {}, "INVALID_ARGUMENT", {}},
        {"before a moved item", move({"h2", "h3"}, "", "h3"), {}, "INVALID_ARGUMENT", {}},
        {"before a Low outside its High", move({"h2"}, "", "l1"), {}, "INVALID_ARGUMENT", {}},
        {"before an item of another folder", move({"h2"}, "folder-A", "h3"), {}, "INVALID_ARGUMENT", {}},
        {"before a Low of another High", move({"h2"}, "h3", "l1"), {}, "INVALID_ARGUMENT", {}},
        {"repeated id", move({"h2", "h2"}, ""), {}, "INVALID_ARGUMENT", {}},
        {"empty id", move({""}, ""), {}, "INVALID_ARGUMENT", {}},
        {"129-character id", move({QString(129, QLatin1Char('h'))}, ""), {}, "INVALID_ARGUMENT", {}},
        {"4097 ids", move(tooMany, ""), {}, "INVALID_ARGUMENT", {}},
        {"no ids", move({}, ""), {}, "INVALID_ARGUMENT", {}},
        {"numeric id", move({1}, ""), {}, "INVALID_ARGUMENT", {}},
        {"parent missing", {{"action", "moveSceneItems"}, {"ids", QJsonArray{"h2"}}}, {}, "INVALID_ARGUMENT", {}},
        {"unknown key", {{"action", "moveSceneItems"}, {"ids", QJsonArray{"h2"}}, {"parentId", ""}, {"index", 0}}, {},
         "INVALID_ARGUMENT", {}},
        {"stale revision",
         {{"action", "moveSceneItems"}, {"ids", QJsonArray{"h2"}}, {"parentId", "folder-A"}, {"expectedRevision", QString(64, QLatin1Char('0'))}},
         {}, "STALE_REVISION", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        buildScene(hub);
        for (const QString& id : c.locked)
            hub.viewport->sceneLockedIds.insert(id);
        const QJsonObject organization = hub.viewport->organization;
        const QString revision = hub.scene->state().value("revision").toString();
        ASSERT_EQ(hub.scene->command(c.request), QString::fromUtf8(c.code));
        if (*c.code) {
            EXPECT_EQ(hub.viewport->organization, organization);
            EXPECT_EQ(hub.scene->state().value("revision").toString(), revision);
            continue;
        }
        for (const QString& expectation : c.expected) {
            const QString id = expectation.section('=', 0, 0);
            EXPECT_EQ(describe(hub, id), expectation.section('=', 1)) << qPrintable(id);
        }
        EXPECT_TRUE(Retopo::parseSceneOrganization(hub.viewport->organization, hub.viewport->objects, true).isEmpty());
    }
}

TEST(SceneMoves, MovedPlacementsKeepTheirOrderBeforeTheAnchor)
{
    Workspace hub;
    buildScene(hub);
    ASSERT_EQ(order(hub), (QStringList{"folder-A", "folder-B", "h3", "h1", "l1", "h2"}));
    ASSERT_EQ(hub.scene->command(move({"h2", "h1"}, "folder-B", "h3")), QString());
    EXPECT_EQ(order(hub), (QStringList{"folder-A", "folder-B", "h1", "l1", "h2", "h3"}));
}

TEST(SceneMoves, MovingToThePlaceAnItemHasChangesNothing)
{
    Workspace hub;
    buildScene(hub);
    const QString revision = hub.scene->state().value("revision").toString();
    EXPECT_EQ(hub.scene->command(move({"h2"}, "")), QString()); // already last at the top level
    EXPECT_EQ(hub.scene->command(move({"h1"}, "", "h2")), QString());
    EXPECT_EQ(hub.scene->command(move({"l1", "h1"}, "", "h2")), QString());
    EXPECT_EQ(hub.scene->state().value("revision").toString(), revision);
}

TEST(SceneMoves, ALowLeavingAndReturningGetsItsTopologyAndNameBack)
{
    Workspace hub;
    buildScene(hub);
    const QJsonObject topology = Retopo::topologyToJson(*find(hub, "l1")->topology);
    ASSERT_EQ(hub.scene->command(move({"l1"}, "")), QString());
    const Object* freed = find(hub, "l1");
    EXPECT_FALSE(freed->topology); // a High keeps no editable topology
    const QJsonObject archive = hub.viewport->organization.value("roleArchives").toObject().value("l1").toObject();
    EXPECT_EQ(archive.value("highName").toString(), "Rock");
    EXPECT_EQ(archive.value("lowName").toString(), "Rock_low");
    EXPECT_EQ(hub.viewport->organization.value("explicitRoles").toObject().value("l1").toString(), "reference");

    ASSERT_EQ(hub.scene->command(move({"l1"}, "h2")), QString());
    const Object* back = find(hub, "l1");
    EXPECT_EQ(describe(hub, "l1"), "|h2|target|Rock_low");
    ASSERT_TRUE(back->topology);
    EXPECT_EQ(Retopo::topologyToJson(*back->topology), topology);
}

TEST(SceneMoves, AHighWhoseSurfaceChangedSinceItsArchiveIsStale)
{
    Workspace hub;
    buildScene(hub);
    ASSERT_EQ(hub.scene->command(move({"l1"}, "")), QString());
    std::vector<Object> objects = hub.viewport->objects;
    for (Object& object : objects) {
        if (object.id == "l1")
            object.geometry = high("x", "x", 0.5f).geometry;
    }
    hub.viewport->setObjects(objects);
    const QJsonObject organization = hub.viewport->organization;
    EXPECT_EQ(hub.scene->command(move({"l1"}, "h1")), "STALE_REVISION");
    EXPECT_EQ(describe(hub, "l1"), "||reference|Rock");
    EXPECT_EQ(hub.viewport->organization, organization);
}

TEST(SceneMoves, NamesAreGivenInRequestOrderAndKeptUniqueWithinTheCommand)
{
    struct Case {
        const char* what;
        QJsonArray ids;
        QString first, second; // the names of a and b afterwards
    } cases[] = {
        {"a first", {"a", "b"}, "Rock", "rock_2"},
        {"b first", {"b", "a"}, "Rock_2", "rock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace hub;
        hub.viewport->setObjects({high("h", "Boulder"), low("a", "Rock_low", "h"), low("b", "rock.LP", "h")});
        hub.viewport->organization = Retopo::Viewport::sceneOrganization(QJsonObject(), hub.viewport->objects);
        ASSERT_EQ(hub.scene->command(move(c.ids, "")), QString());
        EXPECT_EQ(find(hub, "a")->name, c.first);
        EXPECT_EQ(find(hub, "b")->name, c.second);
    }

    // The same holds for Low names: two Highs with the same Low name moved under one High.
    Workspace hub;
    hub.viewport->setObjects({high("h", "Boulder"), high("a", "Rock_high"), high("b", "ROCK.hp")});
    hub.viewport->organization = Retopo::Viewport::sceneOrganization(QJsonObject(), hub.viewport->objects);
    ASSERT_EQ(hub.scene->command(move({"b", "a"}, "h")), QString());
    EXPECT_EQ(find(hub, "b")->name, "ROCK_low");
    EXPECT_EQ(find(hub, "a")->name, "Rock_2_low");
}

TEST(SceneMoves, LowNamesFollowTheLowRule)
{
    EXPECT_EQ(Retopo::defaultLowName("Rock_high"), "Rock_low");
    EXPECT_EQ(Retopo::defaultLowName("Rock.HP.001"), "Rock.001_low");
    EXPECT_EQ(Retopo::defaultLowName("Rock"), "Rock_low");
    const std::vector<Object> scene{low("x", "ROCK_LOW", "h"), low("y", "Rock_2_low", "h"), low("z", "Mesh", "h")};
    EXPECT_EQ(Retopo::uniqueLowName("rock_low", scene, "q"), "rock_3_low");
    EXPECT_EQ(Retopo::uniqueLowName("rock_low", scene, "x"), "rock_low"); // its own name is free
    EXPECT_EQ(Retopo::uniqueLowName("Mesh", scene, "q"), "Mesh_2");
}

} // namespace
