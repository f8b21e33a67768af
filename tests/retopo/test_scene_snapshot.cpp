#include "retopo/model/scene_snapshot.h"

#include "geometry/topology.h"
#include "geometry/topology_geometry.h"
#include "topology_fixtures.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

using namespace Retopo;

namespace {

// What the viewport hands to the snapshot.
struct Scene {
    std::vector<Object> objects;
    std::uint64_t generation = 0;
    std::int32_t upAxis = 2;
    std::int32_t upSign = 1;

    Scene()
    {
        Object high;
        high.id = "high";
        high.name = "Rock";
        high.geometry = geometryFromTopology(TopologyFixture::quadGrid(2, 2, 0.2f, 1.0f, 1.0f), false);
        Object low;
        low.id = "low";
        low.name = "Rock_low";
        low.role = "target";
        low.parentId = "high";
        low.topology = std::make_shared<Topology>(TopologyFixture::quadGrid(1, 1, 0.0f, 0.0f, 0.0f));
        low.topology->uvLayers = QJsonArray{QJsonObject{{"coordinates", QJsonArray{0, 0, 1, 0, 1, 1, 0, 1}}}};
        low.geometry = geometryFromTopology(*low.topology, false);
        objects = {high, low};
    }

    std::int64_t read(SceneSnapshot& snapshot) const
    {
        return snapshot.update(objects, generation, upAxis, upSign);
    }
};

} // namespace

TEST(SceneSnapshot, FirstReadCountsAsAChangeEvenForAnEmptyScene)
{
    SceneSnapshot snapshot;
    EXPECT_EQ(snapshot.update({}, 0, 2, 1), 1);
    EXPECT_EQ(snapshot.update({}, 0, 2, 1), 1);

    SceneSnapshot fresh;
    const Scene scene;
    EXPECT_EQ(scene.read(fresh), 1);
    EXPECT_EQ(scene.read(fresh), 1);
    ASSERT_EQ(fresh.entries.size(), 2u);
    // Meshes are shared with the scene, never copied.
    EXPECT_EQ(fresh.entries[0].geometry, scene.objects[0].geometry);
    EXPECT_EQ(fresh.entries[1].topology, scene.objects[1].topology);
    EXPECT_EQ(fresh.entries[1].uvLayers, scene.objects[1].topology->uvLayers);
}

TEST(SceneSnapshot, EveryComparedChangeRaisesTheRevisionByOne)
{
    using Edit = std::function<void(Scene&)>;
    auto low = [](Scene& s) -> Object& { return s.objects[1]; };
    // Copies the Low's Topology, edits the copy and installs it: a new Topology object.
    auto withTopology = [low](const std::function<void(Topology&)>& edit) {
        return [low, edit](Scene& s) {
            auto copy = std::make_shared<Topology>(*low(s).topology);
            edit(*copy);
            low(s).topology = copy;
        };
    };
    // Edits the Low's Topology in place (same object).
    auto inPlace = [low](const std::function<void(Topology&)>& edit) {
        return [low, edit](Scene& s) { edit(*low(s).topology); };
    };
    const std::vector<std::pair<const char*, Edit>> cases = {
        {"rename", [](Scene& s) { s.objects[0].name = "Stone"; }},
        {"change an id", [](Scene& s) { s.objects[0].id = "high2"; }},
        {"change a role", [](Scene& s) { s.objects[0].role = "target"; }},
        {"change a parent", [](Scene& s) { s.objects[1].parentId.clear(); }},
        {"hide", [](Scene& s) { s.objects[0].visible = false; }},
        {"reorder", [](Scene& s) { std::swap(s.objects[0], s.objects[1]); }},
        {"add", [](Scene& s) { s.objects.push_back(s.objects[0]); }},
        {"remove", [](Scene& s) { s.objects.pop_back(); }},
        {"local frame", [](Scene& s) { s.objects[0].localFrame.translate(0, 0, 1); }},
        {"source up axis", [](Scene& s) { s.objects[0].sourceUpAxis = 1; }},
        {"source up sign", [](Scene& s) { s.objects[0].sourceUpSign = -1; }},
        {"scene up axis", [](Scene& s) { s.upAxis = 1; }},
        {"scene up sign", [](Scene& s) { s.upSign = -1; }},
        {"geometry generation", [](Scene& s) { ++s.generation; }},
        {"new geometry object, same content",
         [](Scene& s) { s.objects[0].geometry = std::make_shared<Geometry>(*s.objects[0].geometry); }},
        {"new topology object, same content", withTopology([](Topology&) {})},
        {"UV layers in place", inPlace([](Topology& t) { t.uvLayers = QJsonArray{QJsonObject{{"coordinates", QJsonArray()}}}; })},
        {"sharp edges in place", inPlace([](Topology& t) { t.sharpEdges = QJsonArray{QJsonArray{"v0", "v1"}}; })},
        {"face smoothing in place", inPlace([](Topology& t) { t.faceSmooth = QJsonArray{false}; })},
        {"material names in place", inPlace([](Topology& t) { t.materialNames = QJsonArray{"Stone"}; })},
        {"material slots in place", inPlace([](Topology& t) { t.faceMaterialSlots = QJsonArray{0}; })},
        {"corner normals in place", inPlace([](Topology& t) {
             t.cornerNormals.resize(12);
             t.cornerNormals.set(2, 1.0);
         })},
        {"imported corner normal flags in place", inPlace([](Topology& t) { t.cornerNormalImported.resize(4, true); })},
        {"lose the topology", [](Scene& s) { s.objects[1].topology.reset(); }},
    };
    for (const auto& [what, edit] : cases) {
        Scene scene;
        SceneSnapshot snapshot;
        const std::int64_t before = scene.read(snapshot);
        edit(scene);
        EXPECT_EQ(scene.read(snapshot), before + 1) << what;
        EXPECT_EQ(scene.read(snapshot), before + 1) << what << " (read again)";
    }
}

TEST(SceneSnapshot, ManyChangesBetweenReadsCountOnce)
{
    Scene scene;
    SceneSnapshot snapshot;
    const std::int64_t before = scene.read(snapshot);
    scene.objects[0].name = "Stone";
    scene.objects[1].visible = false;
    scene.upAxis = 0;
    ++scene.generation;
    EXPECT_EQ(scene.read(snapshot), before + 1);
    // Undoing everything is a change again, not a return to the old number.
    scene = Scene();
    snapshot.update(scene.objects, scene.generation, scene.upAxis, scene.upSign);
    EXPECT_EQ(snapshot.revision, before + 2);
}

TEST(SceneSnapshot, EditsThatTheRevisionDoesNotSee)
{
    Scene scene;
    SceneSnapshot snapshot;
    const std::int64_t before = scene.read(snapshot);

    // A vertex moved in place, without a new Topology, Geometry or geometry generation.
    scene.objects[1].topology->positions[0].setX(5.0f);
    scene.objects[1].geometry->vertices[0].position.setX(5.0f);
    // Fields the snapshot does not hold.
    scene.objects[0].source = "elsewhere.obj";
    scene.objects[0].sha256 = "abc";
    scene.objects[1].topology->vertexIds = QJsonArray{"a", "b", "c", "d"};
    EXPECT_EQ(scene.read(snapshot), before);
}

TEST(SceneSnapshot, AnObjectWithoutTopologyComparesEmptyArrays)
{
    Scene scene;
    scene.objects[1].topology.reset();
    SceneSnapshot snapshot;
    const std::int64_t before = scene.read(snapshot);
    const SceneSnapshot::Entry& entry = snapshot.entries[1];
    EXPECT_TRUE(entry.uvLayers.isEmpty());
    EXPECT_TRUE(entry.cornerNormals.isEmpty());
    EXPECT_TRUE(entry.cornerNormalImported.isEmpty());
    EXPECT_EQ(scene.read(snapshot), before);

    // An empty Topology holds the same (empty) arrays, but it is another object.
    scene.objects[1].topology = std::make_shared<Topology>();
    EXPECT_EQ(scene.read(snapshot), before + 1);
}
