// Dissolve: vertices merge their faces, edges their two faces, rows of edges between quads whole edge
// loops (carrying the kept faces' attributes), faces go while their edges stay; the codes, the
// unchanged case and undo.

#include "retopo/editor/editor.h"
#include "history_fixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Editor;
using Retopo::Topology;
using TopologyFixture::fromFaces;

namespace {

// Selects the edges (pairs of vertices) as an exact edge selection of the Select tool in edge mode.
void selectEdges(Scene& scene, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges)
{
    std::set<std::uint32_t> vertices;
    for (const auto& [a, b] : edges)
        vertices.insert({a, b});
    Editor& editor = scene.editor();
    editor.currentTool = Editor::SelectTool;
    editor.vertexModeCheck->setChecked(false);
    editor.faceModeCheck->setChecked(false);
    editor.edgeModeCheck->setChecked(true);
    editor.selectionObjectId = QStringLiteral("low");
    editor.selectedVertices = QSet<std::uint32_t>(vertices.begin(), vertices.end());
    editor.selectedEdges.clear();
    for (const auto& [a, b] : edges)
        editor.selectedEdges.insert(Editor::edgeKey(a, b));
    editor.rememberSelection();
}

void selectVertices(Scene& scene, std::initializer_list<std::uint32_t> vertices, bool faceMode)
{
    Editor& editor = scene.editor();
    editor.currentTool = Editor::SelectTool;
    editor.vertexModeCheck->setChecked(!faceMode);
    editor.edgeModeCheck->setChecked(false);
    editor.faceModeCheck->setChecked(faceMode);
    editor.selectionObjectId = QStringLiteral("low");
    editor.selectedVertices = QSet<std::uint32_t>(vertices.begin(), vertices.end());
}

std::size_t cornersOf(const Topology& t, std::size_t n)
{
    return std::size_t(std::count_if(t.faces.begin(), t.faces.end(), [n](const auto& f) { return f.size() == n; }));
}

} // namespace

TEST(Dissolve, ResultsPerKind)
{
    const Topology grid = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    // A quad 0 1 2 3 beside a triangle 1 4 2 (1 and 2 also have wires to 12 and 13, so they stay), two
    // triangles 5 6 7 / 5 7 8, and a wire path 9-10-11.
    const Topology mixed = fromFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5f, 0},
                                      {5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0},
                                      {10, 0, 0}, {11, 0, 0}, {12, 0, 0}, {1, -1, 0}, {1, 2, 0}},
                                     {{0, 1, 2, 3}, {1, 4, 2}, {5, 6, 7}, {5, 7, 8}},
                                     {{9, 10}, {10, 11}, {1, 12}, {2, 13}});
    struct Case {
        const char* name;
        Topology mesh;
        std::function<void(Scene&)> select;
        std::size_t vertices, edges, faces;
        std::size_t largestFace;
    };
    const Case cases[] = {
        {"inner vertex merges its four quads", grid, [](Scene& s) { selectVertices(s, {5}, false); }, 15, 20, 6, 8},
        {"a full row of edges removes an edge loop", grid,
         [](Scene& s) { selectEdges(s, {{4, 5}, {5, 6}, {6, 7}}); }, 12, 17, 6, 4},
        // Vertex 6 keeps three unselected edges: the first pair becomes a pentagon (vertex 4 goes, side 0-8
        // is new), the second a hexagon.
        {"a row stopping inside falls back to merging", grid, [](Scene& s) { selectEdges(s, {{4, 5}, {5, 6}}); }, 15,
         21, 7, 6},
        {"edge between a quad and a triangle", mixed, [](Scene& s) { selectEdges(s, {{1, 2}}); }, 14, 14, 3, 5},
        {"edge between two triangles", mixed, [](Scene& s) { selectEdges(s, {{5, 7}}); }, 14, 14, 3, 4},
        {"wire edge", mixed, [](Scene& s) { selectEdges(s, {{9, 10}}); }, 14, 14, 4, 4},
        {"wire vertex with two neighbours", mixed, [](Scene& s) { selectVertices(s, {10}, false); }, 13, 14, 4, 4},
        {"selected faces go, their edges stay", grid,
         [](Scene& s) {
             selectVertices(s, {5, 6, 9, 10}, true);
             s.editor().selectedFaces = {{5, 6, 9, 10}};
             s.editor().rebuildFaceEdgeSet();
         },
         16, 24, 8, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.mesh);
        c.select(scene);
        EXPECT_EQ(scene.editor().dissolveSelection(-1), QString());
        EXPECT_EQ(scene.mesh().positions.size(), c.vertices);
        EXPECT_EQ(scene.mesh().edges.size(), c.edges);
        EXPECT_EQ(scene.mesh().faces.size(), c.faces);
        std::size_t largest = 0;
        for (const auto& face : scene.mesh().faces)
            largest = std::max(largest, face.size());
        EXPECT_EQ(largest, c.largestFace);
        EXPECT_TRUE(scene.editor().selectedVertices.isEmpty());
        ASSERT_EQ(scene.editor().history.size(), 1u);
        scene.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), c.mesh, true));
    }
}

TEST(Dissolve, EdgeLoopGivesOrientedQuadsFirst)
{
    Scene scene(TopologyFixture::quadGrid(3, 3, 0, 0, 0));
    selectEdges(scene, {{4, 5}, {5, 6}, {6, 7}});
    ASSERT_EQ(scene.editor().dissolveSelection(1), QString());
    const Topology& t = scene.mesh();
    ASSERT_EQ(t.faces.size(), 6u);
    EXPECT_EQ(cornersOf(t, 4), 6u);
    // The new quads span rows 0 to 2 (old vertices 8.. are now 4..), in column order, facing +Z.
    for (std::size_t q = 0; q < 3; ++q) {
        const auto& face = t.faces[q];
        std::set<std::uint32_t> vertices(face.begin(), face.end());
        EXPECT_EQ(vertices, (std::set<std::uint32_t>{std::uint32_t(q), std::uint32_t(q + 1), std::uint32_t(q + 4),
                                                    std::uint32_t(q + 5)}));
        const QVector3D n = QVector3D::crossProduct(t.positions[face[1]] - t.positions[face[0]],
                                                    t.positions[face[2]] - t.positions[face[0]]);
        EXPECT_GT(n.z(), 0.0f);
    }
}

TEST(Dissolve, EdgeLoopKeepsTheLowsAttributes)
{
    Topology grid = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    QJsonArray coordinates, materialSlots, smooth;
    for (std::size_t f = 0; f < grid.faces.size(); ++f) {
        materialSlots.append(int(f % 2));
        smooth.append(f != 7);
        for (std::uint32_t v : grid.faces[f]) {
            coordinates.append(grid.positions[v].x() / 3.0);
            coordinates.append(grid.positions[v].y() / 3.0);
        }
    }
    grid.materialNames = {QStringLiteral("stone"), QStringLiteral("moss")};
    grid.faceMaterialSlots = materialSlots;
    grid.faceSmooth = smooth;
    grid.sharpEdges.append(QJsonArray{9, 13}); // a side of face 7 (9 10 14 13)
    grid.uvLayers = {QJsonObject{{"id", "uv"}, {"coordinates", coordinates}}};
    Scene scene(grid);
    selectEdges(scene, {{4, 5}, {5, 6}, {6, 7}});
    ASSERT_EQ(scene.editor().dissolveSelection(1), QString());
    const Topology& t = scene.mesh();
    ASSERT_EQ(t.faces.size(), 6u);
    EXPECT_EQ(t.materialNames, grid.materialNames);
    // New quads 0..2 take their first merged face's data (faces 0, 1, 2); kept faces 6, 7, 8 keep theirs.
    EXPECT_EQ(t.faceMaterialSlots, (QJsonArray{0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(t.faceSmooth, (QJsonArray{true, true, true, true, false, true}));
    ASSERT_EQ(t.sharpEdges.size(), 1);
    EXPECT_EQ(t.sharpEdges.at(0).toArray(), (QJsonArray{5, 9})); // 9 -> 5, 13 -> 9
    const QJsonArray uv = t.uvLayers.at(0).toObject().value("coordinates").toArray();
    ASSERT_EQ(uv.size(), qsizetype(t.cornerCount() * 2));
    std::size_t corner = 0;
    for (const auto& face : t.faces)
        for (std::uint32_t v : face) {
            EXPECT_NEAR(uv.at(qsizetype(corner) * 2).toDouble(), t.positions[v].x() / 3.0, 1e-6);
            EXPECT_NEAR(uv.at(qsizetype(corner) * 2 + 1).toDouble(), t.positions[v].y() / 3.0, 1e-6);
            ++corner;
        }
}

TEST(Dissolve, RefusalsAndNothingToDo)
{
    // A boundary edge has one face: nothing changes, the selection is cleared, no history entry.
    {
        Scene scene(TopologyFixture::quadGrid(3, 3, 0, 0, 0));
        selectEdges(scene, {{0, 1}});
        EXPECT_EQ(scene.editor().dissolveSelection(-1), QString());
        EXPECT_EQ(scene.mesh().faces.size(), 9u);
        EXPECT_TRUE(scene.editor().selectedVertices.isEmpty());
        EXPECT_TRUE(scene.editor().history.empty());
    }
    // No selection.
    {
        Scene scene;
        EXPECT_EQ(scene.editor().dissolveSelection(0), QStringLiteral("SELECTION_REQUIRED"));
    }
    // A wire vertex between a face corner and a loose end goes and its neighbours join.
    {
        const Topology fan = fromFaces({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-2, 0, 0}}, {{0, 1, 2}},
                                       {{0, 3}, {3, 4}});
        Scene scene(fan);
        selectVertices(scene, {3}, false);
        EXPECT_EQ(scene.editor().dissolveSelection(0), QString());
        EXPECT_EQ(scene.mesh().positions.size(), 4u);
    }
}

TEST(Dissolve, ScriptedDissolveChecksModeAndSelection)
{
    struct Case {
        const char* name;
        QJsonObject request;
        std::function<void(Scene&)> setup;
        QString code;
        std::size_t faces;
    };
    const auto dissolve = [](const char* mode) { return QJsonObject{{"action", "dissolveSelected"}, {"mode", mode}}; };
    const Case cases[] = {
        {"unknown mode", dissolve("loop"), {}, "INVALID_ARGUMENT", 9},
        {"mode differs from the tool's", dissolve("face"), [](Scene& s) { selectVertices(s, {5}, false); },
         "INVALID_ARGUMENT", 9},
        {"selection of another object", dissolve("vertex"),
         [](Scene& s) {
             selectVertices(s, {5}, false);
             s.editor().selectionObjectId = QStringLiteral("high");
         },
         "SELECTION_REQUIRED", 9},
        {"vertex", dissolve("vertex"), [](Scene& s) { selectVertices(s, {5}, false); }, "", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.view->buffersDirty = false;
        if (c.setup)
            c.setup(scene);
        EXPECT_EQ(scene.editor().topologyOperation(c.request, nullptr), c.code);
        EXPECT_EQ(scene.mesh().faces.size(), c.faces);
    }
}
