// The loop tools: reading the options, finding loops in a selection, routing a request, the curve tool,
// the connected groups of a selection, and keeping faces with their per-corner data.

#include "loop_fixtures.h"
#include "topology_fixtures.h"

#include "retopo/editor/editor.h"
#include "retopo/ops/loop_extraction.h"
#include "retopo/ops/loop_tools.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace Retopo;

namespace {

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QJsonArray pointList(int count)
{
    QJsonArray points;
    for (int i = 0; i < count; ++i)
        points.append(QJsonArray{i, 0, 0});
    return points;
}

} // namespace

TEST(LoopToolsOptions, AnEmptyObjectGivesEveryDefault)
{
    Editor::LoopToolsOptions read;
    ASSERT_TRUE(readLoopToolsOptions(QJsonObject(), read));
    EXPECT_EQ(read.tool, QString());
    EXPECT_EQ(read.plane, QStringLiteral("bestFit"));
    EXPECT_EQ(read.fit, QStringLiteral("bestFit"));
    EXPECT_EQ(read.restriction, QStringLiteral("none"));
    EXPECT_EQ(read.method, QStringLiteral("even"));
    EXPECT_EQ(read.influence, 1.0);
    EXPECT_EQ(read.radius, 0.0);
    EXPECT_EQ(read.angleDegrees, 0.0);
    EXPECT_EQ(read.iterations, 3);
    EXPECT_TRUE(read.regular);
    EXPECT_TRUE(read.flatten);
    EXPECT_FALSE(read.cubic);
    EXPECT_EQ(read.locks, (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(read.normal, (LoopPoint{0, 0, 0}));
    EXPECT_TRUE(read.guide.empty());
}

TEST(LoopToolsOptions, EachPresentValueIsCheckedStrictly)
{
    struct Case {
        const char* options;
        bool valid;
    };
    const Case cases[] = {
        {R"({"tool": 5})", true},
        {R"({"influence": 0})", true},
        {R"({"influence": 1})", true},
        {R"({"influence": 1.5})", false},
        {R"({"influence": -0.1})", false},
        {R"({"influence": null})", false},
        {R"({"influence": "1"})", false},
        {R"({"iterations": 1})", true},
        {R"({"iterations": 100})", true},
        {R"({"iterations": 0})", false},
        {R"({"iterations": 101})", false},
        {R"({"iterations": 2.5})", false},
        {R"({"radius": -1})", false},
        {R"({"radius": 1e39})", false},
        {R"({"radius": 3.4028234663852886e38})", true},
        {R"({"angleDegrees": -360})", true},
        {R"({"angleDegrees": 360})", true},
        {R"({"angleDegrees": 360.5})", false},
        {R"({"regular": 1})", false},
        {R"({"flatten": false})", true},
        {R"({"fit": "inside"})", true},
        {R"({"fit": "Inside"})", false},
        {R"({"restriction": null})", false},
        {R"({"restriction": "boundingBox"})", true},
        {R"({"method": "project"})", true},
        {R"({"method": "Even"})", false},
        {R"({"interpolation": "cubic"})", true},
        {R"({"interpolation": "Cubic"})", false},
        {R"({"interpolation": 3})", false},
        {R"({"plane": "view"})", false},
        {R"({"plane": "view", "normal": [0, 0, 1]})", true},
        {R"({"plane": "view", "normal": [0, 0, 0]})", false},
        {R"({"plane": "normal"})", true},
        {R"({"plane": "Normal"})", false},
        {R"({"plane": 1})", false},
        {R"({"normal": [0, 0]})", false},
        {R"({"normal": [0, "1", 0]})", false},
        {R"({"normal": [0, 1e39, 0]})", false},
        {R"({"locks": [true, false]})", false},
        {R"({"locks": [1, 0, 0]})", false},
        {R"({"locks": true})", false},
        {R"({"locks": [false, true, false]})", true},
        {R"({"guide": [[0, 0, 0]]})", false},
        {R"({"guide": [[0, 0, 0], [1, 0, 0]]})", true},
        {R"({"guide": [[0, 0, 0], [1, "x", 0]]})", false},
        {R"({"guide": {"a": 1}})", false},
    };
    for (const Case& c : cases) {
        Editor::LoopToolsOptions read;
        EXPECT_EQ(readLoopToolsOptions(parse(c.options), read), c.valid) << c.options;
    }
    Editor::LoopToolsOptions read;
    QJsonObject guide{{"guide", pointList(1024)}};
    EXPECT_TRUE(readLoopToolsOptions(guide, read));
    EXPECT_EQ(read.guide.size(), 1024u);
    guide["guide"] = pointList(1025);
    EXPECT_FALSE(readLoopToolsOptions(guide, read));
}

TEST(LoopToolsOptions, ValuesAreStoredAsRead)
{
    Editor::LoopToolsOptions read;
    ASSERT_TRUE(readLoopToolsOptions(parse(R"({"tool": "circle", "iterations": 7.0, "flatten": false,
        "interpolation": "cubic", "locks": [false, true, false], "plane": "normal", "normal": [1, 2, 3],
        "influence": 0.25, "fit": "inside", "restriction": "boundingBox", "method": "relative"})"),
                                     read));
    EXPECT_EQ(read.tool, QStringLiteral("circle"));
    EXPECT_EQ(read.iterations, 7);
    EXPECT_FALSE(read.flatten);
    EXPECT_TRUE(read.cubic);
    EXPECT_EQ(read.locks, (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(read.plane, QStringLiteral("normal"));
    EXPECT_EQ(read.normal, (LoopPoint{1, 2, 3}));
    EXPECT_EQ(read.influence, 0.25);
    EXPECT_EQ(read.fit, QStringLiteral("inside"));
    EXPECT_EQ(read.restriction, QStringLiteral("boundingBox"));
    EXPECT_EQ(read.method, QStringLiteral("relative"));

    QString word;
    EXPECT_TRUE(readChoiceOption(QJsonObject(), "fit", {"a", "b"}, word));
    EXPECT_EQ(word, QStringLiteral("a"));
    EXPECT_FALSE(readChoiceOption(QJsonObject{{"fit", QJsonArray()}}, "fit", {"a", "b"}, word));
}

TEST(LoopExtraction, LoopsFromEdgesWalkFromTheSmallerEnd)
{
    Topology t;
    LoopFixture::addWire(t, LoopFixture::line(4, 1, 0, 0), false);     // 0..3, open
    LoopFixture::addWire(t, LoopFixture::circle(4, 1, 5), true);        // 4..7, closed
    std::vector<VertexLoop> loops;
    ASSERT_TRUE(loopsFromEdges(t, LoopFixture::allVertices(t), t.edges, loops).isEmpty());
    EXPECT_EQ(loops, (std::vector<VertexLoop>{{{0, 1, 2, 3}, false}, {{4, 5, 6, 7}, true}}));

    struct Case {
        const char* name;
        VertexSelection selection;
        QString code;
    };
    Topology fork = t;
    fork.edges.push_back({1, 4});
    const Case cases[] = {
        {"one vertex", {0}, "SCOPE_UNSUPPORTED"},
        {"two vertices without an edge", {0, 2}, "SCOPE_UNSUPPORTED"},
        {"an index beyond the mesh", {0, 1, 8}, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<VertexLoop> none;
        EXPECT_EQ(loopsFromEdges(t, c.selection, t.edges, none), c.code);
        EXPECT_TRUE(none.empty());
    }
    std::vector<VertexLoop> none;
    EXPECT_EQ(loopsFromEdges(fork, {0, 1, 2, 4, 5}, fork.edges, none), QStringLiteral("SCOPE_UNSUPPORTED"));
    VertexSelection many;
    for (std::uint32_t v = 0; v < 8193; ++v)
        many.insert(v);
    EXPECT_EQ(loopsFromEdges(t, many, t.edges, none), QStringLiteral("RESOURCE_LIMIT"));
}

TEST(LoopExtraction, SelectionLoopsRunAroundFullySelectedFaces)
{
    // All nine vertices of 2 x 2 quads: the boundary ring of eight.
    const Topology grid = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    std::vector<VertexLoop> loops;
    ASSERT_TRUE(selectionLoops(grid, LoopFixture::allVertices(grid), loops).isEmpty());
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_TRUE(loops[0].closed);
    EXPECT_EQ(loops[0].vertices, (std::vector<std::uint32_t>{0, 1, 2, 5, 8, 7, 6, 3}));
    // Without faces fully selected, the edges between selected vertices.
    loops.clear();
    ASSERT_TRUE(selectionLoops(grid, {0, 1, 2}, loops).isEmpty());
    EXPECT_EQ(loops, (std::vector<VertexLoop>{{{0, 1, 2}, false}}));

    Topology fan;
    fan.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
    fan.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    loops.clear();
    EXPECT_EQ(selectionLoops(fan, LoopFixture::allVertices(fan), loops), QStringLiteral("SCOPE_UNSUPPORTED"));
}

TEST(LoopToolsApply, RoutesEachToolAndRefusesUnknownLoopKinds)
{
    Topology t = LoopFixture::tube(8, 2);
    const VertexSelection ring{8, 9, 10, 11, 12, 13, 14, 15};
    struct Case {
        const char* options;
        QString code;
    };
    const Case cases[] = {
        {R"({"tool": "circle", "loops": "all"})", "INVALID_ARGUMENT"},
        {R"({"tool": "bridge", "loops": "all"})", "INVALID_ARGUMENT"},
        {R"({"tool": "curve", "loops": 3})", "INVALID_ARGUMENT"},
        {R"({"tool": "circle", "loops": "parallel", "influence": 0})", ""},
        {R"({"tool": "relax", "loops": "selected", "influence": 0})", ""},
        {R"({"tool": "flatten", "influence": 0})", ""},
        {R"({"tool": "twist"})", "INVALID_ARGUMENT"},
        {R"({"tool": "flatten", "influence": 2})", "INVALID_ARGUMENT"},
        {R"({"tool": "curve", "interpolation": "spline"})", "INVALID_ARGUMENT"},
        {R"({"tool": "space", "influence": 0, "loops": "selected", "locks": [true, true, true]})", ""},
    };
    for (const Case& c : cases) {
        Topology out;
        EXPECT_EQ(loopToolsApply(t, ring, parse(c.options), out), c.code) << c.options;
        if (c.code.isEmpty()) {
            EXPECT_EQ(topologyToJson(out), topologyToJson(t)) << c.options;
        }
    }
    Topology out;
    EXPECT_EQ(loopToolsApply(t, {0, 1, 99}, parse(R"({"tool": "loft"})"), out), QStringLiteral("INVALID_ARGUMENT"));
    VertexSelection many;
    for (std::uint32_t v = 0; v < 8193; ++v)
        many.insert(v);
    for (const char* tool : {"bridge", "loft", "curve"})
        EXPECT_EQ(loopToolsApply(t, many, QJsonObject{{"tool", tool}}, out), QStringLiteral("RESOURCE_LIMIT")) << tool;
}

namespace {

// An open wire chain of ten vertices along x whose odd vertices are lifted in y, so that they lie off
// any curve through the even ones.
Topology zigzagChain()
{
    Topology t;
    std::vector<QVector3D> points = LoopFixture::line(10, 1, 0, 0);
    for (std::size_t i = 1; i < points.size(); i += 2)
        points[i].setY(1);
    LoopFixture::addWire(t, points, false);
    return t;
}

} // namespace

TEST(CurveTool, FullySelectedLoopsMoveTheirOddVerticesOntoTheCurve)
{
    const Topology chain = zigzagChain();
    struct Case {
        const char* name;
        const char* options;
        std::vector<int> moved; // positions expected to move
    };
    const Case cases[] = {
        {"cubic by default", R"({"tool": "curve"})", {1, 3, 5, 7}},
        {"linear", R"({"tool": "curve", "interpolation": "linear"})", {1, 3, 5, 7}},
        {"x and y locked", R"({"tool": "curve", "locks": [true, true, false]})", {}},
        {"no influence, boundary not a bool", R"({"tool": "curve", "influence": 0, "boundary": 3})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology out;
        ASSERT_EQ(loopToolsApply(chain, LoopFixture::allVertices(chain), parse(c.options), out), QString());
        std::vector<int> moved;
        for (int i = 0; i < 10; ++i)
            if (out.positions[i] != chain.positions[i])
                moved.push_back(i);
        EXPECT_EQ(moved, c.moved);
    }
    // Linear: the odd vertices land halfway between their even neighbours; the last one stays.
    Topology out;
    ASSERT_EQ(loopToolsApply(chain, LoopFixture::allVertices(chain), parse(R"({"tool": "curve", "interpolation": "linear"})"), out), QString());
    for (int i : {1, 3, 5, 7})
        EXPECT_EQ(out.positions[i], QVector3D(float(i), 0, 0)) << i;
    EXPECT_EQ(out.positions[9], chain.positions[9]);
    // Half influence moves halfway.
    ASSERT_EQ(loopToolsApply(chain, LoopFixture::allVertices(chain),
                             parse(R"({"tool": "curve", "interpolation": "linear", "influence": 0.5})"), out),
              QString());
    EXPECT_EQ(out.positions[3], QVector3D(3, 0.5f, 0));
    // "boundary" must be a bool when present; "curveRestriction" one of its words.
    EXPECT_EQ(loopToolsApply(chain, LoopFixture::allVertices(chain), parse(R"({"tool": "curve", "boundary": 1})"), out),
              QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(loopToolsApply(chain, LoopFixture::allVertices(chain), parse(R"({"tool": "curve", "curveRestriction": "up"})"), out),
              QStringLiteral("INVALID_ARGUMENT"));
}

TEST(CurveTool, AnchorsChooseWhichVerticesMove)
{
    // The chain 0..9 and a separate chain 10..12.
    Topology t = zigzagChain();
    LoopFixture::addWire(t, LoopFixture::line(3, 1, 5, 5), false);
    const std::vector<VertexLoop> chain{{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false}};
    const std::vector<VertexLoop> both{chain[0], {{10, 11, 12}, false}};
    struct Case {
        const char* name;
        const std::vector<VertexLoop>* loops;
        VertexSelection selection;
        const char* options;
        std::vector<int> moved;
    };
    const Case cases[] = {
        {"between two anchors", &chain, {3, 6}, R"({"tool": "curve"})", {4, 5}},
        {"without the boundary the ends anchor too", &chain, {3, 6}, R"({"tool": "curve", "boundary": false})",
         {1, 2, 4, 5, 7, 8}},
        {"one anchor alone", &chain, {3}, R"({"tool": "curve"})", {}},
        {"one anchor with a fully selected loop", &both, {3, 10, 11, 12}, R"({"tool": "curve"})", {1, 2, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor::LoopToolsOptions read;
        ASSERT_TRUE(readLoopToolsOptions(parse(c.options), read));
        Topology result = t;
        ASSERT_EQ(curveAlongLoops(t, c.selection, parse(c.options), read, *c.loops, result), QString());
        std::vector<int> moved;
        for (int i = 0; i < int(t.positions.size()); ++i)
            if (result.positions[std::size_t(i)] != t.positions[std::size_t(i)])
                moved.push_back(i);
        EXPECT_EQ(moved, c.moved);
    }

    // A closed loop needs three anchors; it is turned to start at its first selected vertex.
    Topology ring;
    LoopFixture::addWire(ring, LoopFixture::circle(8, 1, 0), true);
    for (std::size_t i = 0; i < 8; i += 2)
        ring.positions[i] *= 1.5f;
    const std::vector<VertexLoop> closed{{{0, 1, 2, 3, 4, 5, 6, 7}, true}};
    Editor::LoopToolsOptions read;
    ASSERT_TRUE(readLoopToolsOptions(parse(R"({"tool": "curve"})"), read));
    Topology result = ring;
    EXPECT_EQ(curveAlongLoops(ring, {1, 5}, parse(R"({"tool": "curve"})"), read, closed, result),
              QStringLiteral("SCOPE_UNSUPPORTED"));
    result = ring;
    ASSERT_EQ(curveAlongLoops(ring, {1, 3, 5}, parse(R"({"tool": "curve"})"), read, closed, result), QString());
    for (std::uint32_t v : {1u, 3u, 5u})
        EXPECT_EQ(result.positions[v], ring.positions[v]) << v;
    for (std::uint32_t v : {0u, 2u, 4u, 6u, 7u})
        EXPECT_NE(result.positions[v], ring.positions[v]) << v;
}

TEST(CurveTool, RefusesLoopsThatCannotCarryACurve)
{
    Topology square;
    LoopFixture::addWire(square, LoopFixture::circle(4, 1, 0), true);
    Topology pair;
    LoopFixture::addWire(pair, LoopFixture::line(2, 1, 0, 0), false);
    LoopFixture::addWire(pair, LoopFixture::line(5, 1, 3, 0), false);
    Topology out;
    EXPECT_EQ(loopToolsApply(square, LoopFixture::allVertices(square), parse(R"({"tool": "curve"})"), out), QStringLiteral("SCOPE_UNSUPPORTED"));
    // The edge loops through the two-vertex chain are too short to keep, so its own chain is used.
    EXPECT_EQ(loopToolsApply(pair, {0, 1}, parse(R"({"tool": "curve"})"), out), QStringLiteral("SCOPE_UNSUPPORTED"));

    Topology hexagon;
    LoopFixture::addWire(hexagon, LoopFixture::circle(6, 1, 0), true);
    hexagon.positions[1] *= 1.2f; // a gentle bend, so that the edge loop runs round the whole ring
    ASSERT_EQ(loopToolsApply(hexagon, LoopFixture::allVertices(hexagon), parse(R"({"tool": "curve"})"), out), QString());
    EXPECT_NE(out.positions[1], hexagon.positions[1]);
    EXPECT_EQ(out.positions[0], hexagon.positions[0]);
    EXPECT_EQ(out.positions[2], hexagon.positions[2]);
}

TEST(CurveTool, RestrictionKeepsVerticesOnTheSideTheirFacesFace)
{
    // A strip of quads along x, facing +z; its lower border is the loop, lifted in z at odd vertices.
    Topology strip = TopologyFixture::quadGrid(4, 1, 0, 0, 0);
    strip.positions[1].setZ(1);
    strip.positions[3].setZ(-1);
    const VertexSelection border{0, 1, 2, 3, 4};
    struct Case {
        const char* restriction;
        bool vertex1Moves, vertex3Moves;
    };
    // Vertex 1 lies above the faces: its curve point lies below (against the normal). Vertex 3 the other way.
    const Case cases[] = {{"none", true, true}, {"inward", true, false}, {"outward", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.restriction);
        // The lower border as the loop (the strip's edge loop through it runs round the whole boundary).
        QJsonObject options{{"tool", "curve"}, {"interpolation", "linear"}, {"curveRestriction", c.restriction}};
        Editor::LoopToolsOptions read;
        ASSERT_TRUE(readLoopToolsOptions(options, read));
        Topology out = strip;
        ASSERT_EQ(curveAlongLoops(strip, border, options, read, {{{0, 1, 2, 3, 4}, false}}, out), QString());
        EXPECT_EQ(out.positions[1] != strip.positions[1], c.vertex1Moves);
        EXPECT_EQ(out.positions[3] != strip.positions[3], c.vertex3Moves);
    }
}

TEST(SelectionGroups, OneOpenGroupPerConnectedPart)
{
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {9, 9, 9}};
    t.faces = {{3, 4, 5}, {0, 1, 2}};
    t.edges = {{3, 4}, {4, 5}, {5, 3}, {0, 1}, {1, 2}, {2, 0}};
    std::vector<VertexLoop> groups;
    ASSERT_TRUE(selectionGroups(t, {0, 1, 2, 3, 4, 5, 6}, groups).isEmpty());
    EXPECT_EQ(groups, (std::vector<VertexLoop>{{{0, 1, 2}, false}, {{3, 4, 5}, false}, {{6}, false}}));

    groups.clear();
    ASSERT_TRUE(selectionGroups(t, {0, 4, 6}, groups).isEmpty());
    EXPECT_EQ(groups, (std::vector<VertexLoop>{{{0, 4, 6}, false}}));

    Topology bad = t;
    bad.positions[6].setX(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(selectionGroups(t, {}, groups), QStringLiteral("SCOPE_UNSUPPORTED"));
    EXPECT_EQ(selectionGroups(t, {0, 7}, groups), QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(selectionGroups(bad, {0, 6}, groups), QStringLiteral("INVALID_ARGUMENT"));
}

TEST(KeepFaces, KeepsSurvivorsInOrderWithTheirCornerData)
{
    Topology t;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    t.faces = {{0, 1, 2, 3}, {1, 4, 2}, {0, 2, 3}};
    QJsonArray normals;
    QJsonArray imported, coordinates, ids;
    for (int c = 0; c < 10; ++c) {
        normals.append(c);
        normals.append(c + 0.5);
        normals.append(-c);
        imported.append(c % 2 == 0);
        coordinates.append(c);
        coordinates.append(100 + c);
        ids.append(c);
    }
    t.cornerNormals = CornerFloats(normals);
    t.cornerNormalImported = CornerFlags(imported);
    t.faceIds = {"a", "b", "c"};
    t.faceSmooth = {true, false, true};
    t.faceMaterialSlots = {0, 1, 2};
    QJsonObject layer{{"coordinates", coordinates}, {"cornerUVIds", ids},
                      {"constraints", QJsonArray{QJsonObject{{"cornerA", 4}, {"cornerB", 6}, {"angle", 1}},
                                                 QJsonObject{{"cornerA", 7}, {"cornerB", 9}, {"angle", 2}}}}};
    t.uvLayers = {layer};

    keepFaces(t, {true, false, true});
    EXPECT_EQ(t.faces, (std::vector<Polygon>{{0, 1, 2, 3}, {0, 2, 3}}));
    EXPECT_EQ(t.faceIds, (QJsonArray{"a", "c"}));
    EXPECT_EQ(t.faceSmooth, (QJsonArray{true, true}));
    EXPECT_EQ(t.faceMaterialSlots, (QJsonArray{0, 2}));
    const std::vector<int> kept{0, 1, 2, 3, 7, 8, 9};
    ASSERT_EQ(t.cornerNormals.size(), 21);
    ASSERT_EQ(t.cornerNormalImported.size(), 7);
    const QJsonObject after = t.uvLayers.at(0).toObject();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(t.cornerNormals.at(qsizetype(3 * i + 1)), kept[i] + 0.5);
        EXPECT_EQ(t.cornerNormalImported.at(qsizetype(i)), kept[i] % 2 == 0);
        EXPECT_EQ(after.value("coordinates").toArray().at(qsizetype(2 * i + 1)).toInt(), 100 + kept[i]);
        EXPECT_EQ(after.value("cornerUVIds").toArray().at(qsizetype(i)).toInt(), kept[i]);
    }
    // The constraint on a removed corner goes; the other follows its corners.
    const QJsonArray constraints = after.value("constraints").toArray();
    ASSERT_EQ(constraints.size(), 1);
    EXPECT_EQ(constraints.at(0).toObject().value("cornerA").toInt(), 4);
    EXPECT_EQ(constraints.at(0).toObject().value("cornerB").toInt(), 6);
}

TEST(KeepFaces, RefusesCornerArraysOfTheWrongSize)
{
    const Topology grid = TopologyFixture::quadGrid(2, 1, 0, 0, 0);
    struct Case {
        const char* name;
        std::function<void(Topology&)> spoil;
    };
    const Case cases[] = {
        {"corner normals", [](Topology& t) { t.cornerNormals = CornerFloats(QJsonArray{0, 0, 1}); }},
        {"imported flags", [](Topology& t) { t.cornerNormalImported = CornerFlags(QJsonArray{true}); }},
        {"UV coordinates",
         [](Topology& t) { t.uvLayers = {QJsonObject{{"coordinates", QJsonArray{0, 0, 1, 1}}}}; }},
        {"UV ids", [](Topology& t) { t.uvLayers = {QJsonObject{{"cornerUVIds", QJsonArray{0, 1, 2}}}}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology t = grid;
        c.spoil(t);
        try {
            keepFaces(t, {true, false});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid corner array size");
        }
    }
}
