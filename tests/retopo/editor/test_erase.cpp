// Erasing components of the Low: what each kind removes, the attribute arrays carried over, the
// deletion steps recorded for undo, and the refusals that protect the mesh.

#include "history_fixture.h"

#include "retopo/editor/editor.h"
#include "retopo/model/deletion_steps.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Editor;

namespace {

} // namespace

TEST(EditorErase, EachKindRemovesWhatItShould)
{
    // A 3 x 3 grid: vertex (x, y) is y * 4 + x, face (x, y) is y * 3 + x; the centre face is 4 (5, 6, 10, 9).
    struct Case {
        const char* name;
        std::initializer_list<std::uint32_t> selected;
        int mode; // the Select tool's component mode
        bool faceSelection;
        std::size_t vertices, edges, faces;
    };
    const Case cases[] = {
        // One vertex: its four faces and four edges go; the other edges of those faces stay, loose.
        {"vertex mode, inner vertex", {5}, 0, false, 15, 20, 5},
        // Edge mode without an edge selection: the edge 5-6 and the two faces on it go, with the outer side
        // 1-2 that no kept face uses; no vertex is left unused.
        {"edge mode, one inner edge", {5, 6}, 1, false, 16, 22, 7},
        // Face mode: the centre face goes, its shared sides and corners stay.
        {"face mode, inner quad", {5, 6, 9, 10}, 2, true, 16, 24, 8},
        // A corner face: its two outer sides and its outer corner go too.
        {"face mode, corner quad", {0, 1, 4, 5}, 2, true, 15, 22, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.select(c.selected, c.mode);
        if (c.faceSelection) {
            scene.editor().selectedFaces = {std::set<int>(c.selected.begin(), c.selected.end())};
            scene.editor().rebuildFaceEdgeSet();
        }
        scene.editor().eraseSelection(-1);
        EXPECT_EQ(scene.mesh().positions.size(), c.vertices);
        EXPECT_EQ(scene.mesh().edges.size(), c.edges);
        EXPECT_EQ(scene.mesh().faces.size(), c.faces);
        EXPECT_TRUE(scene.editor().selectedVertices.isEmpty());
        EXPECT_EQ(scene.editor().history.size(), 1u);
        // Undo brings the grid back exactly.
        scene.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), TopologyFixture::quadGrid(3, 3, 0, 0, 0), true));
        scene.editor().stepHistory(true);
        EXPECT_EQ(scene.mesh().faces.size(), c.faces);
    }
}

TEST(EditorErase, AFaceNotInAValidFaceSelectionIsKept)
{
    Scene scene;
    // All four vertices of faces 3 and 4 are selected, but only face 4 is.
    scene.select({4, 5, 6, 8, 9, 10}, 2);
    scene.editor().selectedFaces = {{5, 6, 9, 10}};
    scene.editor().rebuildFaceEdgeSet();
    scene.editor().eraseSelection(2);
    EXPECT_EQ(scene.mesh().faces.size(), 8u);
}

TEST(EditorErase, TheCreateToolErasesByTheNumberOfSelectedVertices)
{
    struct Case {
        std::initializer_list<std::uint32_t> selected;
        std::size_t faces;
    };
    const Case cases[] = {
        {{5}, 5},        // one vertex: as vertices
        {{5, 6}, 7},     // two: as an edge
        {{5, 6, 9, 10}, 8}, // more: as faces
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.select(c.selected, 0);
        scene.editor().currentTool = Editor::CreateTool;
        scene.editor().eraseSelection(-1);
        EXPECT_EQ(scene.mesh().faces.size(), c.faces) << c.selected.size();
    }
}

TEST(EditorErase, AttributesFollowTheKeptCorners)
{
    Retopo::Topology low = TopologyFixture::quadGrid(2, 1, 0, 0, 0); // faces 0 (0 1 4 3) and 1 (1 2 5 4)
    low.faceIds = QJsonArray{"a", "b"};
    low.vertexIds = QJsonArray{0, 1, 2, 3, 4, 5};
    low.faceSmooth = QJsonArray{true, false};
    low.materialNames = QJsonArray{"m0", "m1"};
    low.faceMaterialSlots = QJsonArray{0, 1};
    low.sharpEdges = QJsonArray{QJsonArray{0, 1}, QJsonArray{1, 4}, QJsonArray{2, 5}};
    QJsonArray coordinates;
    for (int i = 0; i < 16; ++i)
        coordinates.append(i);
    low.uvLayers = QJsonArray{QJsonObject{
        {"coordinates", coordinates},
        {"constraints", QJsonArray{QJsonObject{{"cornerA", 0}, {"cornerB", 1}, {"angle", 0.5}},
                                   QJsonObject{{"cornerA", 4}, {"cornerB", 6}, {"angle", 1}}}}}};
    Scene scene(low);
    scene.select({0, 1, 3, 4}, 2);
    scene.editor().selectedFaces = {{0, 1, 3, 4}};
    scene.editor().rebuildFaceEdgeSet();
    scene.editor().eraseSelection(2);

    const Retopo::Topology& t = scene.mesh();
    ASSERT_EQ(t.faces.size(), 1u);
    EXPECT_EQ(t.faces[0], (Retopo::Polygon{0, 1, 3, 2})); // vertices 1 2 5 4 renumbered
    EXPECT_EQ(t.faceIds, QJsonArray{"b"});
    EXPECT_EQ(t.vertexIds, (QJsonArray{1, 2, 4, 5}));
    EXPECT_EQ(t.faceSmooth, QJsonArray{false});
    EXPECT_EQ(t.materialNames, (QJsonArray{"m0", "m1"})) << "material names never shrink";
    EXPECT_EQ(t.faceMaterialSlots, QJsonArray{1});
    // 0-1 lost its face and its end 0; 1-4 is still a side of the kept face; 2-5 too.
    EXPECT_EQ(t.sharpEdges, (QJsonArray{QJsonArray{0, 2}, QJsonArray{1, 3}}));
    const QJsonObject layer = t.uvLayers.at(0).toObject();
    EXPECT_EQ(layer.value("coordinates").toArray(), (QJsonArray{8, 9, 10, 11, 12, 13, 14, 15}));
    // The constraint on the erased face is gone; the other one counts in the new corners.
    const QJsonObject kept{{"cornerA", 0}, {"cornerB", 2}, {"angle", 1}};
    EXPECT_EQ(layer.value("constraints").toArray(), QJsonArray{kept});

    // Undo gives every attribute back.
    scene.editor().stepHistory(false);
    EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), low, true));
    EXPECT_EQ(scene.mesh().faceIds, low.faceIds);
}

TEST(EditorErase, ASweepIsOneStepAndUndoRevertsItNewestFirst)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.gestureEditing = true; // the Delete tool's sweep
    for (int erase = 0; erase < 3; ++erase) {
        scene.select({0}, 0); // always the current first vertex
        editor.eraseSelection(0);
    }
    editor.closeDeletionGesture();
    editor.gestureEditing = editor.gestureHasEntry = false;
    ASSERT_EQ(editor.history.size(), 1u);
    ASSERT_TRUE(editor.history.back().deletionHistory);
    EXPECT_EQ(editor.history.back().deletionHistory->steps().size(), 1u) << "consecutive erases fold into one step";
    EXPECT_EQ(scene.mesh().positions.size(), 13u);
    const Retopo::Topology erased = scene.mesh();

    editor.stepHistory(false);
    EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), TopologyFixture::quadGrid(3, 3, 0, 0, 0), true));
    editor.stepHistory(true);
    EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), erased, true));
}

TEST(EditorErase, ASelectionThatDoesNotFitTheTargetErasesNothing)
{
    struct Case {
        const char* name;
        std::function<void(Editor&)> spoil;
    };
    const Case cases[] = {
        {"selection of another object", [](Editor& e) { e.selectionObjectId = QStringLiteral("high"); }},
        {"vertex out of range", [](Editor& e) { e.selectedVertices.insert(16); }},
        {"edge out of range", [](Editor& e) { e.selectedEdges.insert(Retopo::edgeKey(5, 99)); }},
        {"face out of range", [](Editor& e) { e.selectedFaces.insert({5, 6, 99}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.select({5}, 0);
        c.spoil(scene.editor());
        scene.editor().eraseSelection(-1);
        EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), TopologyFixture::quadGrid(3, 3, 0, 0, 0), true));
        EXPECT_TRUE(scene.editor().history.empty());
    }
}

TEST(EditorErase, TheParallelPickingGivesTheSameMesh)
{
    // 130 x 130 quads have 67600 corners; one erase keeps more than 16384 of them.
    Retopo::Topology low = TopologyFixture::quadGrid(130, 130, 0.2f, 0.4f, 0.3f);
    low.cornerNormals = Retopo::CornerFloats(QJsonArray());
    for (std::size_t c = 0; c < low.cornerCount(); ++c) {
        low.cornerNormals.append(double(c % 7));
        low.cornerNormals.append(0.5);
        low.cornerNormals.append(double(c));
        low.cornerNormalImported.append(c % 3 == 0);
    }
    Scene scene(low);
    scene.select({200, 201, 331, 332}, 2);
    scene.editor().selectedFaces = {{200, 201, 331, 332}};
    scene.editor().rebuildFaceEdgeSet();
    scene.editor().eraseSelection(2);
    ASSERT_EQ(scene.mesh().faces.size(), low.faces.size() - 1);
    // The corners of the erased face (face 199, corners 796..799) are gone, the others keep their data
    // (away from the hole, whose corners are shaded anew).
    const Retopo::Topology& t = scene.mesh();
    ASSERT_EQ(t.cornerNormals.size(), qsizetype(t.cornerCount() * 3));
    ASSERT_EQ(t.cornerNormalImported.size(), qsizetype(t.cornerCount()));
    for (qsizetype c : {qsizetype(0), qsizetype(700), qsizetype(20000), qsizetype(60000)}) {
        const qsizetype old = c < 796 ? c : c + 4;
        EXPECT_EQ(t.cornerNormals.at(c * 3 + 2), double(old)) << c;
        EXPECT_EQ(t.cornerNormalImported.at(c), old % 3 == 0) << c;
    }
}
