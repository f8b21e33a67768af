#include "geometry/topology.h"

#include <gtest/gtest.h>

#include <QJsonValue>

#include <utility>

using namespace Retopo;

namespace {

QStringList sortedKeys(const QJsonObject& json)
{
    QStringList keys = json.keys();
    keys.sort();
    return keys;
}

// A small mesh: two triangles sharing a side, and a loose edge to a fifth vertex.
Topology twoTriangles()
{
    Topology topology;
    topology.positions = {{0.1f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, -2.5f}, {5, 5, 5}};
    topology.edges = {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}, {4, 3}};
    topology.faces = {{0, 1, 2}, {3, 0, 2}};
    return topology;
}

} // namespace

TEST(TopologyToJson, EmptyTopologyWritesGeometryKeysAndConsistentIdentities)
{
    const auto topology = makeTopology();
    ASSERT_TRUE(topology);
    const QJsonObject json = topologyToJson(*topology);
    EXPECT_EQ(sortedKeys(json),
              (QStringList{"edges", "faceIds", "faces", "positions", "vertexIds"}));
    for (const QString& key : json.keys())
        EXPECT_EQ(json.value(key), QJsonValue(QJsonArray())) << key.toStdString();
}

TEST(TopologyToJson, WritesGeometryInStoredOrder)
{
    const QJsonObject json = topologyToJson(twoTriangles());

    const QJsonArray positions = json.value("positions").toArray();
    ASSERT_EQ(positions.size(), 5);
    // The float nearest 0.1, widened exactly rather than rounded back to 0.1.
    EXPECT_EQ(positions[0].toArray()[0].toDouble(), static_cast<double>(0.1f));
    EXPECT_NE(positions[0].toArray()[0].toDouble(), 0.1);
    EXPECT_EQ(positions[3].toArray(), (QJsonArray{0.0, 1.0, -2.5}));

    const QJsonArray edges = json.value("edges").toArray();
    ASSERT_EQ(edges.size(), 6);
    EXPECT_EQ(edges[5].toArray(), (QJsonArray{4, 3}));

    // Winding and hence corner numbering survive.
    EXPECT_EQ(json.value("faces").toArray(), (QJsonArray{QJsonArray{0, 1, 2}, QJsonArray{3, 0, 2}}));
}

TEST(TopologyToJson, AttributeKeysAppearExactlyWhenCarried)
{
    const QStringList geometryKeys{"edges", "faces", "positions"};
    const QJsonArray six{0, 0, 1, 0, 0, 1};
    struct Case {
        const char* name;
        std::function<void(Topology&)> fill;
        QStringList extraKeys;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Topology&) {}, {}},
        {"slots without names", [](Topology& t) { t.faceMaterialSlots = {0, 0}; }, {}},
        {"names without slots", [](Topology& t) { t.materialNames = {"Skin"}; },
         {"faceMaterialSlots", "materialNames"}},
        {"names and slots",
         [](Topology& t) {
             t.materialNames = {"Skin", "Metal"};
             t.faceMaterialSlots = {1, 0};
         },
         {"faceMaterialSlots", "materialNames"}},
        {"vertex ids one short", [](Topology& t) { t.vertexIds = {"a", "b", "c", "d"}; }, {}},
        {"vertex ids matching", [](Topology& t) { t.vertexIds = {"a", "b", "c", "d", "e"}; }, {"vertexIds"}},
        {"face ids one too many", [](Topology& t) { t.faceIds = {"f", "g", "h"}; }, {}},
        {"face ids matching", [](Topology& t) { t.faceIds = {"f", "g"}; }, {"faceIds"}},
        {"all per-corner and shading arrays",
         [&](Topology& t) {
             t.uvLayers = {QJsonObject{{"id", "uv0"}, {"coordinates", six}}};
             t.cornerNormals = QJsonArray{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
             t.sharpEdges = {QJsonArray{0, 2}};
             t.faceSmooth = {true, false};
             t.cornerNormalImported = QJsonArray{true, true, true, false, false, false};
         },
         {"cornerNormalImported", "cornerNormals", "faceSmooth", "sharpEdges", "uvLayers"}},
    };
    for (const Case& c : cases) {
        Topology topology = twoTriangles();
        c.fill(topology);
        const QJsonObject json = topologyToJson(topology);
        QStringList expected = geometryKeys + c.extraKeys;
        expected.sort();
        EXPECT_EQ(sortedKeys(json), expected) << c.name;
        // Whatever is written is written verbatim.
        const std::pair<const char*, QJsonArray> members[] = {
            {"vertexIds", topology.vertexIds},
            {"faceIds", topology.faceIds},
            {"cornerNormals", topology.cornerNormals.toJson()},
            {"sharpEdges", topology.sharpEdges},
            {"faceSmooth", topology.faceSmooth},
            {"cornerNormalImported", topology.cornerNormalImported.toJson()},
            {"materialNames", topology.materialNames},
            {"faceMaterialSlots", topology.faceMaterialSlots},
            {"uvLayers", topology.uvLayers}};
        for (const auto& [name, stored] : members) {
            if (json.contains(name)) {
                EXPECT_EQ(json.value(name).toArray(), stored) << c.name << " " << name;
            }
        }
    }
}

TEST(Topology, FaceTrianglesUseItsOwnPositions)
{
    Topology topology;
    topology.positions = {{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {2, 4, 0}, {9, 9, 9}};
    topology.faces = {{0, 1, 2, 3}, {0, 2, 4}};
    EXPECT_EQ(topology.faceTriangles(topology.faces[0]), (std::vector<std::uint32_t>{1, 2, 3, 1, 3, 0}));
    EXPECT_TRUE(topology.faceTriangles({0, 1, 5}).empty());
    EXPECT_EQ(topology.cornerCount(), 7u);
    EXPECT_EQ(Topology().cornerCount(), 0u);
}
