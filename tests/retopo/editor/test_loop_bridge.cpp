// Bridge and loft: strips of faces between loops, their options and refusals, the face builder that
// keeps the result manifold, and the polyline resampling, vertex normal and loop centroid they share.

#include "loop_fixtures.h"

#include "geometry/topology.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/loop_tools.h"
#include "retopo/ops/mesh_steps.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Retopo;

namespace {

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Wire rings of the given sizes, one unit apart along z, radius 1.
Topology rings(std::initializer_list<int> sizes)
{
    Topology t;
    float z = 0;
    for (int n : sizes) {
        LoopFixture::addWire(t, LoopFixture::circle(n, 1, z), true);
        z += 1;
    }
    return t;
}

std::size_t facesOfSize(const Topology& t, std::size_t corners)
{
    return std::size_t(std::count_if(t.faces.begin(), t.faces.end(), [&](const Polygon& f) { return f.size() == corners; }));
}

// How many faces of the topology have the undirected edge (a, b) as a side.
int sideUses(const Topology& t, std::uint32_t a, std::uint32_t b)
{
    return countEdgeSides(t, a, b);
}

} // namespace

TEST(BridgeLoft, StripsFollowTheLoopsSpacing)
{
    struct Case {
        const char* name;
        Topology target;
        const char* options;
        std::size_t triangles, quads, newVertices;
    };
    const Case cases[] = {
        {"two rings of eight", rings({8, 8}), R"({"tool": "bridge"})", 0, 8, 0},
        {"eight and four", rings({8, 4}), R"({"tool": "bridge"})", 4, 4, 0},
        {"two segments", rings({8, 8}), R"({"tool": "bridge", "segments": 2})", 0, 16, 8},
        {"loft of three closed rings, closed", rings({8, 8, 8}), R"({"tool": "loft", "closed": true})", 0, 24, 0},
        {"loft of three rings", rings({6, 6, 6}), R"({"tool": "loft"})", 0, 12, 0},
        {"cubic with strength", rings({8, 8}),
         R"({"tool": "bridge", "segments": 3, "interpolation": "cubic", "strength": 3})", 0, 24, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology out;
        ASSERT_EQ(loopToolsApply(c.target, LoopFixture::allVertices(c.target), parse(c.options), out), QString());
        EXPECT_EQ(facesOfSize(out, 3), c.triangles);
        EXPECT_EQ(facesOfSize(out, 4), c.quads);
        EXPECT_EQ(out.faces.size(), c.triangles + c.quads);
        EXPECT_EQ(out.positions.size(), c.target.positions.size() + c.newVertices);
        // The target's vertices and edges come first, unchanged.
        for (std::size_t v = 0; v < c.target.positions.size(); ++v)
            EXPECT_EQ(out.positions[v], c.target.positions[v]);
        ASSERT_GE(out.edges.size(), c.target.edges.size());
        EXPECT_TRUE(std::equal(c.target.edges.begin(), c.target.edges.end(), out.edges.begin()));
        // Every side of a new face is an edge, and no edge has more than two faces.
        std::set<std::uint64_t> keys;
        for (const auto& e : out.edges)
            keys.insert(edgeKey(e[0], e[1]));
        for (const Polygon& face : out.faces)
            for (std::size_t k = 0; k < face.size(); ++k) {
                const std::uint32_t a = face[k], b = face[(k + 1) % face.size()];
                EXPECT_EQ(keys.count(edgeKey(a, b)), 1u);
                EXPECT_LE(sideUses(out, a, b), 2);
            }
    }
}

TEST(BridgeLoft, OpenChainsAndAutomaticSegments)
{
    struct Case {
        const char* name;
        float spacing, gap;
        std::size_t segments;
    };
    const Case cases[] = {{"edges one unit long, ten apart", 1, 10, 10}, {"short edges clamp to 64", 0.01f, 10, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology t;
        LoopFixture::addWire(t, LoopFixture::line(5, c.spacing, 0, 0), false);
        LoopFixture::addWire(t, LoopFixture::line(5, c.spacing, 0, c.gap), false);
        Topology out;
        ASSERT_EQ(loopToolsApply(t, LoopFixture::allVertices(t), parse(R"({"tool": "loft", "segments": 0})"), out), QString());
        EXPECT_EQ(out.positions.size(), 10 + (c.segments - 1) * 5);
        EXPECT_EQ(out.faces.size(), c.segments * 4);
    }
    // Three open chains loft into two strips.
    Topology three;
    for (float z : {0.0f, 1.0f, 2.0f})
        LoopFixture::addWire(three, LoopFixture::line(4, 1, 0, z), false);
    Topology out;
    ASSERT_EQ(loopToolsApply(three, LoopFixture::allVertices(three), parse(R"({"tool": "loft"})"), out), QString());
    EXPECT_EQ(out.faces.size(), 6u);
}

TEST(BridgeLoft, RefusalsAndTheirCodes)
{
    const Topology pair = rings({8, 8});
    Topology open;
    LoopFixture::addWire(open, LoopFixture::line(4, 1, 0, 0), false);
    LoopFixture::addWire(open, LoopFixture::line(4, 1, 0, 1), false);
    Topology mixed;
    LoopFixture::addWire(mixed, LoopFixture::line(4, 1, 0, 0), false);
    LoopFixture::addWire(mixed, LoopFixture::circle(4, 1, 1), true);
    Topology collapsed;
    LoopFixture::addWire(collapsed, std::vector<QVector3D>(6, QVector3D(0, 0, 0)), true);
    LoopFixture::addWire(collapsed, LoopFixture::circle(6, 1, 1), true);
    Topology big;
    LoopFixture::addWire(big, LoopFixture::circle(2049, 1, 0), true);
    LoopFixture::addWire(big, LoopFixture::circle(2048, 1, 1), true);
    struct Case {
        const char* name;
        const Topology* target;
        const char* options;
        QString code;
    };
    const Case cases[] = {
        {"three loops bridged", nullptr, R"({"tool": "bridge"})", "SCOPE_UNSUPPORTED"},
        {"two loops lofted closed", &pair, R"({"tool": "loft", "closed": true})", "SCOPE_UNSUPPORTED"},
        {"an open and a closed loop", &mixed, R"({"tool": "bridge"})", "SCOPE_UNSUPPORTED"},
        {"a loop at one point", &collapsed, R"({"tool": "bridge"})", "SCOPE_UNSUPPORTED"},
        {"twist on open loops", &open, R"({"tool": "bridge", "twist": 1})", "INVALID_ARGUMENT"},
        {"segments 65", &pair, R"({"tool": "bridge", "segments": 65})", "INVALID_ARGUMENT"},
        {"segments 2.5", &pair, R"({"tool": "bridge", "segments": 2.5})", "INVALID_ARGUMENT"},
        {"segments as text", &pair, R"({"tool": "bridge", "segments": "2"})", "INVALID_ARGUMENT"},
        {"64 segments of 4097 vertices", &big, R"({"tool": "bridge", "segments": 64})", "RESOURCE_LIMIT"},
        {"strength 3.5", &pair, R"({"tool": "bridge", "strength": 3.5})", "INVALID_ARGUMENT"},
        {"strength 3", &pair, R"({"tool": "bridge", "strength": 3})", ""},
        {"minWidth -1", &pair, R"({"tool": "bridge", "minWidth": -1})", "INVALID_ARGUMENT"},
        {"minWidth 100", &pair, R"({"tool": "bridge", "minWidth": 100})", ""},
        {"twist 8193", &pair, R"({"tool": "bridge", "twist": 8193})", "INVALID_ARGUMENT"},
        {"matching best", &pair, R"({"tool": "bridge", "matching": "best"})", "INVALID_ARGUMENT"},
        {"matching not text", &pair, R"({"tool": "bridge", "matching": 1})", ""},
        {"reverse as number", &pair, R"({"tool": "bridge", "reverse": 1})", "INVALID_ARGUMENT"},
        {"removeFaces as text", &pair, R"({"tool": "bridge", "removeFaces": "yes"})", "INVALID_ARGUMENT"},
        {"closed as null", &pair, R"({"tool": "loft", "closed": null})", "INVALID_ARGUMENT"},
        {"loop order repeating a loop", &pair, R"({"tool": "bridge", "loopOrder": [0, 0]})", "INVALID_ARGUMENT"},
        {"loop order too short", &pair, R"({"tool": "bridge", "loopOrder": [0]})", "INVALID_ARGUMENT"},
        {"loop order not whole", &pair, R"({"tool": "bridge", "loopOrder": [0, 0.5]})", "INVALID_ARGUMENT"},
        {"loop order not an array", &pair, R"({"tool": "bridge", "loopOrder": 1})", "INVALID_ARGUMENT"},
        {"no influence skips the checks", &pair, R"({"tool": "bridge", "influence": 0, "segments": 99})", ""},
    };
    const Topology three = rings({8, 8, 8});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Topology& target = c.target ? *c.target : three;
        Topology out;
        EXPECT_EQ(loopToolsApply(target, LoopFixture::allVertices(target), parse(c.options), out), c.code);
    }
}

TEST(BridgeLoft, TwistReverseAndLoopOrderChooseWhereTheStripStarts)
{
    const Topology pair = rings({8, 8}); // A is 0..7, B is 8..15, aligned
    struct Case {
        const char* name;
        const char* options;
        Polygon firstFace;
    };
    const Case cases[] = {
        {"best match", R"({"tool": "bridge"})", {0, 1, 9, 8}},
        {"twist -1 starts B one earlier", R"({"tool": "bridge", "twist": -1})", {0, 1, 8, 15}},
        {"twist 1 starts B one later", R"({"tool": "bridge", "twist": 1})", {0, 1, 10, 9}},
        {"loop order exchanges A and B", R"({"tool": "bridge", "loopOrder": [1, 0]})", {8, 9, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology out;
        ASSERT_EQ(loopToolsApply(pair, LoopFixture::allVertices(pair), parse(c.options), out), QString());
        ASSERT_EQ(out.faces.size(), 8u);
        EXPECT_EQ(out.faces[0], c.firstFace);
    }
    // B running the other way round (8 at 0 degrees, 9 at -45, ...): reversed it runs 15, 14, ..., 8.
    Topology opposite;
    LoopFixture::addWire(opposite, LoopFixture::circle(8, 1, 0), true);
    std::vector<QVector3D> backwards = LoopFixture::circle(8, 1, 1);
    std::reverse(backwards.begin() + 1, backwards.end());
    LoopFixture::addWire(opposite, backwards, true);
    const Case reversed[] = {
        {"reversed, basic matching starts at its first vertex", R"({"tool": "bridge", "reverse": true, "matching": "basic"})",
         {0, 1, 14, 15}},
        {"reversed, shortest matching aligns it", R"({"tool": "bridge", "reverse": true})", {0, 1, 15, 8}},
    };
    for (const Case& c : reversed) {
        SCOPED_TRACE(c.name);
        Topology out;
        ASSERT_EQ(loopToolsApply(opposite, LoopFixture::allVertices(opposite), parse(c.options), out), QString());
        EXPECT_EQ(out.faces[0], c.firstFace);
    }
}

TEST(BridgeLoft, RemovingCapFacesLeavesEveryRimEdgeWithTwoFaces)
{
    Topology tube = LoopFixture::tube(8, 2); // rings 0..7, 8..15, 16..23
    Polygon bottom, top;
    for (std::uint32_t i = 0; i < 8; ++i) {
        bottom.push_back(7 - i);
        top.push_back(16 + i);
    }
    tube.faces.push_back(bottom);
    tube.faces.push_back(top);
    tube.materialNames = {"side", "cap"};
    tube.faceMaterialSlots = {};
    for (std::size_t f = 0; f < 16; ++f)
        tube.faceMaterialSlots.append(0);
    tube.faceMaterialSlots.append(1);
    tube.faceMaterialSlots.append(1);
    VertexSelection caps;
    for (std::uint32_t i = 0; i < 8; ++i) {
        caps.insert(i);
        caps.insert(16 + i);
    }
    Topology out;
    ASSERT_EQ(loopToolsApply(tube, caps, parse(R"({"tool": "bridge", "removeFaces": true})"), out), QString());
    ASSERT_EQ(out.faces.size(), 24u);
    EXPECT_TRUE(std::equal(tube.faces.begin(), tube.faces.begin() + 16, out.faces.begin()));
    EXPECT_EQ(out.edges.size(), tube.edges.size() + 8);
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(sideUses(out, i, (i + 1) % 8), 2);
        EXPECT_EQ(sideUses(out, 16 + i, 16 + (i + 1) % 8), 2);
    }
    // The side faces keep their slots; new faces take slot 0.
    QJsonArray expectedSlots;
    for (int f = 0; f < 24; ++f)
        expectedSlots.append(0);
    EXPECT_EQ(out.faceMaterialSlots, expectedSlots);
    EXPECT_EQ(out.materialNames, tube.materialNames);
    EXPECT_TRUE(out.faceIds.isEmpty());

    // Without slots the list stays empty.
    Topology plain = rings({8, 8});
    ASSERT_EQ(loopToolsApply(plain, LoopFixture::allVertices(plain), parse(R"({"tool": "bridge"})"), out), QString());
    EXPECT_TRUE(out.faceMaterialSlots.isEmpty());
}

TEST(BridgeLoft, CornerArraysFollowTheFacesThatStay)
{
    Topology tube = LoopFixture::tube(8, 2);
    Polygon bottom, top;
    for (std::uint32_t i = 0; i < 8; ++i) {
        bottom.push_back(7 - i);
        top.push_back(16 + i);
    }
    tube.faces.push_back(bottom);
    tube.faces.push_back(top);
    QJsonArray normals, coordinates;
    for (std::size_t c = 0; c < tube.cornerCount(); ++c) {
        normals.append(0);
        normals.append(0);
        normals.append(1);
        coordinates.append(double(c));
        coordinates.append(0.5);
    }
    tube.cornerNormals = CornerFloats(normals);
    tube.uvLayers = {QJsonObject{{"coordinates", coordinates}}};
    VertexSelection caps;
    for (std::uint32_t i = 0; i < 8; ++i) {
        caps.insert(i);
        caps.insert(16 + i);
    }
    const QJsonObject options = parse(R"({"tool": "bridge", "removeFaces": true})");
    Topology out;
    ASSERT_EQ(loopToolsApply(tube, caps, options, out), QString());
    EXPECT_EQ(std::size_t(out.cornerNormals.size()), 3 * out.cornerCount());
    const QJsonArray carried = out.uvLayers.at(0).toObject().value("coordinates").toArray();
    ASSERT_EQ(std::size_t(carried.size()), 2 * out.cornerCount());
    // The side faces keep their corners' coordinates, in order.
    for (int c = 0; c < 64; ++c)
        EXPECT_EQ(carried.at(2 * c).toDouble(), double(c)) << c;

    Topology spoiled = tube;
    spoiled.cornerNormals = CornerFloats(QJsonArray{0, 0, 1});
    try {
        loopToolsApply(spoiled, caps, options, out);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid corner array size");
    }
}

TEST(BridgeLoft, MinWidthNarrowsTheStripWhereLoopsConverge)
{
    Topology t;
    LoopFixture::addWire(t, LoopFixture::line(5, 1, 0, 0), false);
    LoopFixture::addWire(t, LoopFixture::line(5, 0.01f, 0, 2, 1.98f), false);
    Topology out;
    ASSERT_EQ(loopToolsApply(t, LoopFixture::allVertices(t), parse(R"({"tool": "loft", "segments": 2, "minWidth": 100})"), out), QString());
    // The middle ring keeps only the points at least one mean edge apart: 0, 2 and 4 of 5.
    EXPECT_EQ(out.positions.size(), 13u);
    EXPECT_GT(facesOfSize(out, 3), 0u);
    for (const Polygon& face : out.faces)
        EXPECT_EQ(std::set<std::uint32_t>(face.begin(), face.end()).size(), face.size());
    ASSERT_EQ(loopToolsApply(t, LoopFixture::allVertices(t), parse(R"({"tool": "loft", "segments": 2})"), out), QString());
    EXPECT_EQ(out.positions.size(), 15u);
}

TEST(LoopFaceBuilder, OrientsNewFacesAgainstTheirNeighboursAndRefusesBadOnes)
{
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1, -1, 0}, {2, 0, 0}, {5, 5, 0}, {6, 5, 0}, {7, 5, 0}};
    t.faces = {{0, 1, 2}};
    t.edges = {{0, 1}, {1, 2}, {2, 0}};
    Editor::LoopFaceBuilder builder(t);
    // Walks 0 -> 1 like the triangle: turned round.
    ASSERT_TRUE(builder.addFace({0, 1, 3}));
    EXPECT_EQ(t.faces.back(), (Polygon{3, 1, 0}));
    EXPECT_EQ(t.edges.size(), 5u);
    EXPECT_EQ(t.edges[3], (std::array<std::uint32_t, 2>{3, 1}));
    // The edge 0-1 has two faces now.
    EXPECT_FALSE(builder.addFace({1, 0, 4}));
    // A repeated corner, and a polygon that cannot be triangulated.
    EXPECT_FALSE(builder.addFace({1, 4, 1, 5}));
    EXPECT_FALSE(builder.addFace({6, 7, 8}));
    // Collapsed below three corners: skipped, nothing added.
    EXPECT_TRUE(builder.addFace({6, 6, 7, 6}));
    EXPECT_EQ(t.faces.size(), 2u);
    EXPECT_EQ(t.edges.size(), 5u);

    // Neighbours that disagree on the walking direction, and a face that already exists.
    Topology two;
    two.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, -1, 0}, {0.5f, 2, 0}};
    two.faces = {{0, 1, 4}, {3, 2, 5}};
    Editor::LoopFaceBuilder second(two);
    EXPECT_FALSE(second.addFace({0, 1, 2, 3}));
    EXPECT_FALSE(second.addFace({4, 0, 1}));
    ASSERT_TRUE(second.addFace({1, 2, 5}));
    EXPECT_EQ(two.faces.back(), (Polygon{5, 2, 1}));
}

TEST(LoopGeometry, ResamplePolyline)
{
    const std::vector<LoopPoint> bend{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}};
    const std::vector<LoopPoint> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        const char* name;
        const std::vector<LoopPoint>* input;
        bool closed, reversed, own;
        std::vector<LoopPoint> start; // the output's points before
        std::vector<LoopPoint> expected;
    };
    const Case cases[] = {
        {"open, even", &bend, false, false, false, std::vector<LoopPoint>(5),
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}}},
        {"open, reversed", &bend, false, true, false, std::vector<LoopPoint>(5),
         {{2, 2, 0}, {2, 1, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
        {"closed, even", &square, true, false, false, std::vector<LoopPoint>(4), square},
        {"closed, two points", &square, true, false, false, std::vector<LoopPoint>(2),
         {{0, 0, 0}, {1, 1, 0}}},
        {"following the output's own spacing", &bend, false, false, true, {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}},
         {{0, 0, 0}, {4.0 / 3.0, 0, 0}, {2, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LoopPoint> output = c.start;
        ASSERT_TRUE(resamplePolyline(output, *c.input, c.closed, c.reversed, c.own));
        ASSERT_EQ(output.size(), c.expected.size());
        for (std::size_t i = 0; i < output.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(output[i][k], c.expected[i][k], 1e-12) << i;
    }
    std::vector<LoopPoint> output(3);
    EXPECT_FALSE(resamplePolyline(output, {{1, 1, 1}, {1, 1, 1}}, false, false, false));
    EXPECT_FALSE(resamplePolyline(output, bend, false, false, true)); // the output has zero length
}

TEST(LoopGeometry, VertexNormalAndLoopCentroid)
{
    Topology t = LoopFixture::tube(4, 1);
    const LoopPoint normal = vertexNormal(t, 0);
    EXPECT_NEAR(normal[0], 1, 1e-6);
    EXPECT_NEAR(normal[1], 0, 1e-6);
    EXPECT_NEAR(normal[2], 0, 1e-6);
    EXPECT_EQ(vertexNormal(rings({4}), 0), (LoopPoint{0, 0, 0}));
    const QVector3D centre = loopCentroid(t, {{4, 5, 6, 7}, true});
    EXPECT_NEAR(centre.x(), 0, 1e-6);
    EXPECT_NEAR(centre.y(), 0, 1e-6);
    EXPECT_EQ(centre.z(), 1.0f);
}
