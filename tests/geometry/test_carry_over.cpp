#include "geometry/carry_over.h"

#include "geometry/topology.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

using Retopo::Polygon;
using Retopo::Topology;

namespace {

using UV = std::pair<double, double>;

// The UV the strip gives old corner c.
UV stripUv(int c)
{
    return {double(c), 100.0 + c};
}

// Three quads in a row over two rows of four vertices:
//   4 5 6 7
//   0 1 2 3
// q0 = (0, 1, 5, 4), q1 = (1, 2, 6, 5), q2 = (2, 3, 7, 6); corner c has the UV (c, 100 + c).
// Materials A, B, C on faces 0, 1, 2.
Topology strip()
{
    Topology t;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            t.positions.emplace_back(float(x), float(y), 0.0f);
    t.faces = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}};
    t.edges = {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}, {6, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    QJsonArray uv;
    for (int c = 0; c < 12; ++c) {
        uv.append(c);
        uv.append(100 + c);
    }
    t.uvLayers.append(QJsonObject{{"id", "uv0"}, {"name", "Main"}, {"coordinates", uv}});
    t.materialNames = QJsonArray{"A", "B", "C"};
    t.faceMaterialSlots = QJsonArray{0, 1, 2};
    return t;
}

QJsonObject constraint(int a, int b)
{
    return QJsonObject{{"cornerA", a}, {"cornerB", b}, {"angle", 0.5}, {"tag", QString("%1-%2").arg(a).arg(b)}};
}

QJsonObject shape(std::initializer_list<int> faces)
{
    QJsonArray list;
    for (int f : faces)
        list.append(f);
    return QJsonObject{{"faces", list}, {"weight", 2}};
}

void setLayerKey(Topology& t, const char* key, const QJsonValue& value)
{
    QJsonObject layer = t.uvLayers[0].toObject();
    layer[key] = value;
    t.uvLayers[0] = layer;
}

QJsonObject layerOf(const Topology& t)
{
    return t.uvLayers.at(0).toObject();
}

UV uvAt(const Topology& t, std::size_t corner)
{
    const QJsonArray uv = layerOf(t)["coordinates"].toArray();
    return {uv.at(qsizetype(2 * corner)).toDouble(), uv.at(qsizetype(2 * corner + 1)).toDouble()};
}

// (cornerA, cornerB) of every surviving constraint, in order.
std::vector<std::pair<int, int>> constraintCorners(const Topology& t)
{
    std::vector<std::pair<int, int>> corners;
    for (const QJsonValue& value : layerOf(t)["constraints"].toArray())
        corners.emplace_back(value["cornerA"].toInt(), value["cornerB"].toInt());
    return corners;
}

std::vector<std::vector<int>> shapeFaces(const Topology& t)
{
    std::vector<std::vector<int>> result;
    for (const QJsonValue& value : layerOf(t)["shapeConstraints"].toArray()) {
        std::vector<int> faces;
        for (const QJsonValue& f : value["faces"].toArray())
            faces.push_back(f.toInt());
        result.push_back(faces);
    }
    return result;
}

std::vector<int> slotsOf(const Topology& t)
{
    std::vector<int> slotList;
    for (const QJsonValue& value : t.faceMaterialSlots)
        slotList.push_back(value.toInt());
    return slotList;
}

// The strip with the edge (1, 5) split by a new vertex 8 at `position`.
Topology withVertexOnEdge(const Topology& before, QVector3D position)
{
    Topology after = before;
    after.positions.push_back(position);
    after.edges.erase(std::find(after.edges.begin(), after.edges.end(), std::array<std::uint32_t, 2>{1, 5}));
    after.edges.push_back({1, 8});
    after.edges.push_back({8, 5});
    after.faces = {{0, 1, 8, 5, 4}, {1, 2, 6, 5, 8}, {2, 3, 7, 6}};
    return after;
}

TEST(RemapUvConstraints, VertexOnEdgeInterpolatesAlongTheEdge)
{
    struct Case {
        QVector3D position;
        double t;
    };
    for (const Case& c : {Case{{1, 0.5f, 0}, 0.5}, Case{{1, 0.25f, 0}, 0.25}, Case{{1, 1.5f, 0}, 1.0},
                          Case{{1, -3.0f, 0}, 0.0}}) {
        Topology before = strip();
        setLayerKey(before, "constraints", QJsonArray{constraint(1, 7), constraint(9, 11)});
        setLayerKey(before, "shapeConstraints", QJsonArray{shape({2}), shape({0, 2})});
        Topology after = withVertexOnEdge(before, c.position);
        after.uvLayers = QJsonArray();
        Retopo::remapUvConstraints(before, after, false, false);

        ASSERT_EQ(layerOf(after)["coordinates"].toArray().size(), 28) << c.t;
        // Face 0 gains its corner between vertex 1 (old corner 1) and vertex 5 (old corner 2).
        EXPECT_DOUBLE_EQ(uvAt(after, 2).first, 1 * (1 - c.t) + 2 * c.t);
        EXPECT_DOUBLE_EQ(uvAt(after, 2).second, 101 * (1 - c.t) + 102 * c.t);
        // Face 1 gains it after vertex 5 (old corner 7), closing back to vertex 1 (old corner 4).
        EXPECT_DOUBLE_EQ(uvAt(after, 9).first, 7 * c.t + 4 * (1 - c.t));
        // Untouched corners keep their pairs.
        for (auto [oldCorner, newCorner] : {std::pair{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {7, 8}, {8, 10}, {11, 13}})
            EXPECT_EQ(uvAt(after, std::size_t(newCorner)), stripUv(oldCorner)) << oldCorner;
        EXPECT_EQ(constraintCorners(after), (std::vector<std::pair<int, int>>{{1, 8}, {11, 13}}));
        EXPECT_EQ(layerOf(after)["constraints"].toArray().at(0).toObject()["tag"].toString(), "1-7");
        // Only the untouched face's shape constraint survives.
        EXPECT_EQ(shapeFaces(after), (std::vector<std::vector<int>>{{2}}));
        EXPECT_EQ(layerOf(after)["name"].toString(), "Main");
        EXPECT_EQ(slotsOf(after), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(after.materialNames, before.materialNames);
    }
}

// Many faces along the split edge take the rebuilding path instead of inserting in place; both
// must give the same coordinates.
TEST(RemapUvConstraints, VertexOnEdgeSharedByManyFaces)
{
    for (std::uint32_t fanSize : {3u, 65u}) {
        Topology before;
        before.positions = {{0, 0, 0}, {2, 0, 0}};
        before.edges = {{0, 1}};
        for (std::uint32_t k = 0; k < fanSize; ++k) {
            const float angle = 0.05f * float(k);
            before.positions.emplace_back(1.0f, std::cos(angle), std::sin(angle));
            before.faces.push_back({0, 1, k + 2});
            before.edges.push_back({1, k + 2});
            before.edges.push_back({k + 2, 0});
        }
        QJsonArray uv;
        for (std::uint32_t c = 0; c < 3 * fanSize; ++c) {
            uv.append(int(c));
            uv.append(0.5 * c);
        }
        const QJsonArray original = uv;
        before.uvLayers.append(QJsonObject{{"id", "uv"}, {"coordinates", uv}});

        Topology after = before;
        const std::uint32_t mid = fanSize + 2;
        after.positions.emplace_back(1.0f, 0.0f, 0.0f);
        after.edges.erase(after.edges.begin());
        after.edges.push_back({0, mid});
        after.edges.push_back({mid, 1});
        for (Polygon& face : after.faces)
            face = {0, mid, 1, face[2]};
        Retopo::remapUvConstraints(before, after, false, false);

        const QJsonArray result = layerOf(after)["coordinates"].toArray();
        ASSERT_EQ(result.size(), qsizetype(8 * fanSize)) << fanSize;
        for (std::uint32_t f = 0; f < fanSize; ++f) {
            const std::uint32_t o = 3 * f, n = 4 * f;
            EXPECT_EQ(result.at(2 * n), original.at(2 * o)) << fanSize << " face " << f;
            EXPECT_DOUBLE_EQ(result[2 * (n + 1)].toDouble(), o + 0.5);
            EXPECT_DOUBLE_EQ(result[2 * (n + 1) + 1].toDouble(), 0.5 * (o + 0.5));
            EXPECT_EQ(result.at(2 * (n + 2)), original.at(2 * (o + 1)));
            EXPECT_EQ(result.at(2 * (n + 3) + 1), original.at(2 * (o + 2) + 1));
        }
    }
}

TEST(RemapUvConstraints, AppendedFacesKeepMaterialsAndTakeANeighboursSlot)
{
    struct Case {
        const char* what;
        std::vector<QVector3D> newVertices; // numbered from 8
        std::vector<Polygon> newFaces;
        std::vector<int> slotList;
    };
    const std::vector<Case> cases = {
        {"triangle on the side of face 2", {{4, 0.5f, 0}}, {{3, 8, 7}}, {0, 1, 2, 2}},
        {"loose triangle", {{9, 9, 9}, {10, 9, 9}, {9, 10, 9}}, {{8, 9, 10}}, {0, 1, 2, 0}},
        {"only touching another new face",
         {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
         {{8, 9, 10}, {3, 8, 10, 7}},
         {0, 1, 2, 2, 2}},
        {"corner contact only", {{5, -1, 0}, {4, -1, 0}}, {{3, 8, 9}}, {0, 1, 2, 2}},
        {"a side beats a corner", {{1.5f, -1, 0}}, {{2, 1, 8}}, {0, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        Topology before = strip();
        setLayerKey(before, "constraints", QJsonArray{constraint(0, 11)});
        Topology after = before;
        after.positions.insert(after.positions.end(), c.newVertices.begin(), c.newVertices.end());
        after.faces.insert(after.faces.end(), c.newFaces.begin(), c.newFaces.end());
        after.materialNames = QJsonArray();
        after.faceMaterialSlots = QJsonArray();
        Retopo::remapUvConstraints(before, after, false, false);

        EXPECT_EQ(after.materialNames, before.materialNames) << c.what;
        EXPECT_EQ(slotsOf(after), c.slotList) << c.what;
        std::size_t newCorners = 0;
        for (const Polygon& face : c.newFaces)
            newCorners += face.size();
        ASSERT_EQ(layerOf(after)["coordinates"].toArray().size(), qsizetype(2 * (12 + newCorners))) << c.what;
        for (std::size_t corner = 0; corner < 12; ++corner)
            EXPECT_EQ(uvAt(after, corner), stripUv(int(corner)));
        for (std::size_t corner = 12; corner < 12 + newCorners; ++corner)
            EXPECT_EQ(uvAt(after, corner), UV(0, 0));
        EXPECT_EQ(constraintCorners(after), (std::vector<std::pair<int, int>>{{0, 11}}));
    }
}

TEST(RemapUvConstraints, SplitQuadKeepsSlotsAndUvsByVertex)
{
    Topology before = strip();
    setLayerKey(before, "constraints", QJsonArray{constraint(4, 9), constraint(5, 10)});
    setLayerKey(before, "shapeConstraints", QJsonArray{shape({1}), shape({2}), shape({0, 2})});
    Topology after = before;
    after.faces[1] = {1, 2, 6};
    after.faces.push_back({6, 5, 1});
    after.edges.push_back({1, 6});
    Retopo::remapUvConstraints(before, after, false, false);

    EXPECT_EQ(slotsOf(after), (std::vector<int>{0, 1, 2, 1}));
    // New corners 4..6 are vertices 1, 2, 6 (old corners 4, 5, 6); 7..10 are face 2; 11..13 are vertices 6, 5, 1.
    const std::vector<std::pair<int, int>> newToOld = {{0, 0}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 8},
                                                       {10, 11}, {11, 6}, {12, 7}, {13, 4}};
    for (auto [n, o] : newToOld)
        EXPECT_EQ(uvAt(after, std::size_t(n)), stripUv(o)) << n;
    // Old corner 4 lives on in two new corners; the later one carries the constraint.
    EXPECT_EQ(constraintCorners(after), (std::vector<std::pair<int, int>>{{13, 8}, {5, 9}}));
    EXPECT_EQ(shapeFaces(after), (std::vector<std::vector<int>>{{2}, {0, 2}}));
}

struct Renumbering {
    const char* what;
    std::function<void(Topology&)> edit;
    std::vector<int> slotList;
    std::vector<std::pair<int, int>> cornersKept; // (new corner, old corner)
    std::vector<int> zeroCorners;
    std::vector<std::pair<int, int>> constraints;
    std::vector<std::vector<int>> shapes;
};

TEST(RemapUvConstraints, DeletionsMergesAndRewindsFollowFacesByVertices)
{
    const std::vector<Renumbering> cases = {
        {"delete the middle quad",
         [](Topology& t) { t.faces.erase(t.faces.begin() + 1); },
         {0, 2},
         {{0, 0}, {3, 3}, {4, 8}, {7, 11}},
         {},
         {{5, 1}, {4, 7}},
         {{0, 1}, {0}, {1}}},
        {"delete the last quad and compact its vertices",
         [](Topology& t) {
             t.positions = {t.positions[0], t.positions[1], t.positions[2], t.positions[4], t.positions[5],
                            t.positions[6]};
             t.faces = {{0, 1, 4, 3}, {1, 2, 5, 4}};
             t.edges = {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {0, 3}, {1, 4}, {2, 5}};
         },
         {0, 1},
         {{0, 0}, {5, 5}, {7, 7}},
         {},
         {{4, 0}, {5, 6}},
         {{0}}},
        {"merge the first two quads",
         [](Topology& t) { t.faces = {{0, 1, 2, 6, 5, 4}, {2, 3, 7, 6}}; },
         {2, 2},
         {{6, 8}, {9, 11}},
         {0, 1, 2, 3, 4, 5},
         {{6, 9}},
         {{1}}},
        {"reverse the winding of the middle quad",
         [](Topology& t) { t.faces[1] = {5, 6, 2, 1}; },
         {0, 1, 2},
         {{4, 7}, {5, 6}, {6, 5}, {7, 4}, {8, 8}},
         {},
         {{9, 1}, {7, 0}, {8, 11}, {6, 5}},
         {{0, 2}, {1, 2}, {0}, {2}}},
    };
    for (const Renumbering& c : cases) {
        Topology before = strip();
        setLayerKey(before, "constraints", QJsonArray{constraint(9, 1), constraint(4, 0), constraint(8, 11),
                                                      constraint(5, 6)});
        setLayerKey(before, "shapeConstraints", QJsonArray{shape({0, 2}), shape({1, 2}), shape({0}), shape({2})});
        Topology after = before;
        c.edit(after);
        Retopo::remapUvConstraints(before, after, false, false);

        EXPECT_EQ(after.materialNames, before.materialNames) << c.what;
        EXPECT_EQ(slotsOf(after), c.slotList) << c.what;
        ASSERT_EQ(layerOf(after)["coordinates"].toArray().size(), qsizetype(2 * after.cornerCount())) << c.what;
        for (auto [n, o] : c.cornersKept)
            EXPECT_EQ(uvAt(after, std::size_t(n)), stripUv(o)) << c.what << " corner " << n;
        for (int n : c.zeroCorners)
            EXPECT_EQ(uvAt(after, std::size_t(n)), UV(0, 0)) << c.what << " corner " << n;
        // Constraints keep their order; those with a lost end are gone.
        EXPECT_EQ(constraintCorners(after), c.constraints) << c.what;
        EXPECT_EQ(shapeFaces(after), c.shapes) << c.what;
    }
}

TEST(RemapUvConstraints, MovesOnlyCopyLayersAndSlots)
{
    Topology before = strip();
    setLayerKey(before, "constraints", QJsonArray{constraint(0, 1)});
    Topology after = before;
    after.positions[5] = QVector3D(1.2f, 1.4f, 0.3f);
    after.uvLayers = QJsonArray();
    after.faceMaterialSlots = QJsonArray();
    Retopo::remapUvConstraints(before, after, false, false);
    EXPECT_EQ(after.uvLayers, before.uvLayers);
    EXPECT_EQ(after.faceMaterialSlots, before.faceMaterialSlots);
}

TEST(RemapUvConstraints, RebuiltMeshMatchesByPosition)
{
    Topology before = strip();
    // The strip rebuilt with its vertices in reverse order and a mirrored quad added below face 0.
    Topology after;
    for (int i = 7; i >= 0; --i)
        after.positions.push_back(before.positions[std::size_t(i)]);
    const auto renumber = [](std::uint32_t v) { return 7 - v; };
    for (const Polygon& face : before.faces) {
        Polygon rebuilt;
        for (std::uint32_t v : face)
            rebuilt.push_back(renumber(v));
        after.faces.push_back(rebuilt);
    }
    after.positions.emplace_back(2.0f, -1.0f, 0.0f);
    after.positions.emplace_back(3.0f, -1.0f, 0.0f);
    after.faces.push_back({8, 9, renumber(3), renumber(2)});
    Retopo::remapUvConstraints(before, after, false, true);

    for (int corner = 0; corner < 12; ++corner)
        EXPECT_EQ(uvAt(after, std::size_t(corner)), stripUv(corner));
    for (int corner = 12; corner < 16; ++corner)
        EXPECT_EQ(uvAt(after, std::size_t(corner)), UV(0, 0));
    EXPECT_EQ(slotsOf(after), (std::vector<int>{0, 1, 2, 2}));
    EXPECT_EQ(after.materialNames, before.materialNames);
}

TEST(RemapShapeConstraints, DropsConstraintsThatLoseAFace)
{
    QJsonObject layer{{"id", "uv"},
                      {"shapeConstraints", QJsonArray{shape({1, 2}), shape({1}), shape({3, 0}), shape({}),
                                                      QJsonObject{{"faces", QJsonArray{1.5}}},
                                                      QJsonObject{{"faces", QJsonArray{"1"}}}, shape({9}), 7}}};
    Retopo::remapShapeConstraints(layer, {5, 0, -1, 2});
    const QJsonArray kept = layer["shapeConstraints"].toArray();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0]["faces"].toArray(), (QJsonArray{0}));
    EXPECT_EQ(kept[0]["weight"].toInt(), 2);
    EXPECT_EQ(kept[1]["faces"].toArray(), (QJsonArray{2, 5}));

    QJsonObject without{{"id", "uv"}};
    Retopo::remapShapeConstraints(without, {0});
    EXPECT_FALSE(without.contains("shapeConstraints"));
}

std::string conversionFailure(const QJsonArray& constraints, std::uint64_t oldCorners,
                              const std::vector<std::uint32_t>& map)
{
    try {
        Retopo::convertUvConstraints(constraints, oldCorners, map);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no failure)";
}

TEST(ConvertUvConstraints, RenumbersToFirstNewCornerOrFailsLoudly)
{
    // New corners 0..4 continue old corners 2, 0, 1, 0, 2; old corner 3 has no successor.
    const std::vector<std::uint32_t> map = {2, 0, 1, 0, 2};
    const QJsonArray converted = Retopo::convertUvConstraints(QJsonArray{constraint(0, 2), constraint(1, 2)}, 4, map);
    ASSERT_EQ(converted.size(), 2);
    EXPECT_EQ(converted[0]["cornerA"].toInt(), 1);
    EXPECT_EQ(converted[0]["cornerB"].toInt(), 0);
    EXPECT_EQ(converted[1]["cornerA"].toInt(), 2);
    EXPECT_EQ(converted[0]["tag"].toString(), "0-2");
    EXPECT_TRUE(Retopo::convertUvConstraints(QJsonArray{}, 0, {7}).isEmpty());

    QJsonObject noAngle = constraint(0, 1);
    noAngle.remove("angle");
    QJsonObject fractional = constraint(0, 1);
    fractional["cornerB"] = 0.5;
    QJsonObject stringCorner = constraint(0, 1);
    stringCorner["cornerA"] = "0";
    const std::vector<std::tuple<QJsonArray, std::vector<std::uint32_t>, std::string>> cases = {
        {QJsonArray{constraint(0, 1)}, {0, 4}, "Invalid UV corner mapping"},
        {QJsonArray{constraint(0, 4)}, map, "Invalid UV constraint corner"},
        {QJsonArray{constraint(-1, 1)}, map, "Invalid UV constraint corner"},
        {QJsonArray{fractional}, map, "Invalid UV constraint corner"},
        {QJsonArray{stringCorner}, map, "Invalid UV constraint corner"},
        {QJsonArray{constraint(1, 1)}, map, "Invalid UV constraint"},
        {QJsonArray{noAngle}, map, "Invalid UV constraint"},
        {QJsonArray{constraint(0, 3)}, map, "UV constraint endpoint lost during conversion"},
        {QJsonArray{constraint(0, 1), constraint(3, 3)}, map, "Invalid UV constraint"},
    };
    for (const auto& [constraints, correspondence, message] : cases)
        EXPECT_EQ(conversionFailure(constraints, 4, correspondence), message);
}

} // namespace
