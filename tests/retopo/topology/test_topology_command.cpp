// The topology command's routing and shared checks, the edit gate with delete, dissolve, collapse and
// weld, the paged reads and status, and the id lists that follow their elements through commits.

#include "history_fixture.h"
#include "operation_fixtures.h"

#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/topology_ops.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The scene with its view's buffers taken as uploaded, as the running view has them between frames
// (a view still uploading refuses edits).
struct Scene : HistoryFixture::Scene {
    explicit Scene(const Retopo::Topology& low = TopologyFixture::quadGrid(3, 3, 0, 0, 0))
        : HistoryFixture::Scene(low)
    {
        view->buffersDirty = false;
    }
};

} // namespace

using Retopo::Editor;
using Retopo::Topology;

namespace {

QString run(Scene& s, const QJsonObject& request, QJsonObject* result = nullptr)
{
    return s.editor().topologyOperation(request, result);
}

} // namespace

TEST(TopologyCommand, IntegerTestAndIntegrityCheck)
{
    const struct {
        QJsonValue value;
        bool accepted;
    } integers[] = {{true, false}, {"3", false}, {3.0000001, false}, {2147483648.0, false}, {-1, false},
                    {0, true},     {2147483647, true}};
    for (const auto& c : integers)
        EXPECT_EQ(Retopo::isJsonIntegerInRange(c.value, 0, 2147483647), c.accepted) << c.value.toVariant().toString().toStdString();

    EXPECT_EQ(Retopo::checkTopologyIntegrity(Topology()), "");
    Topology big;
    for (std::uint32_t v = 0; v < 4097; ++v) {
        big.positions.emplace_back(float(v), 0.0f, 0.0f);
        big.faces.resize(1);
        big.faces[0].push_back(v);
    }
    EXPECT_EQ(Retopo::checkTopologyIntegrity(big), "RESOURCE_LIMIT");
    Topology loop = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    loop.edges.push_back({5, 5});
    EXPECT_EQ(Retopo::checkTopologyIntegrity(loop), "INVALID_ARGUMENT");
}

TEST(TopologyCommand, CurrentTargetIsOnlyAnEditableLow)
{
    const struct {
        const char* name;
        std::function<void(Scene&)> arrange;
    } cases[] = {
        {"hidden", [](Scene& s) { s.low().visible = false; }},
        {"locked", [](Scene& s) { s.view->sceneLockedIds.insert(QStringLiteral("low")); }},
        {"reference role", [](Scene& s) { s.low().role = QStringLiteral("reference"); }},
        {"nothing active", [](Scene& s) { s.view->activeIndex = -1; }},
    };
    for (const auto& c : cases) {
        Scene s;
        ASSERT_NE(s.editor().currentTarget(), nullptr) << c.name;
        c.arrange(s);
        EXPECT_EQ(s.editor().currentTarget(), nullptr) << c.name;
    }
}

TEST(TopologyCommand, RoutesAndEmptiesTheResultObject)
{
    Scene s;
    QJsonObject result{{"left", "over"}};
    // Missing keys reach the edit executor, which refuses; the result object starts empty.
    EXPECT_EQ(run(s, {{"action", "mirror"}}, &result), "INVALID_ARGUMENT");
    EXPECT_TRUE(result.isEmpty());
    result = {{"left", "over"}};
    EXPECT_EQ(run(s, {{"action", "explode"}, {"a", 1}, {"b", 2}, {"c", 3}}, &result), "INVALID_ARGUMENT");
    EXPECT_TRUE(result.isEmpty());
    result = {{"left", "over"}};
    EXPECT_EQ(run(s, {{"mode", "vertex"}}, &result), "INVALID_ARGUMENT"); // no action at all
    EXPECT_TRUE(result.isEmpty());
    // The inset manages its own result object.
    result = {{"left", "over"}};
    run(s, {{"action", "insetFaces"}}, &result);
    EXPECT_EQ(result.value("left").toString(), "over");

    const QJsonObject path{{"action", "selectionPath"}, {"mode", "vertex"}, {"operation", "replace"}, {"start", 0}, {"end", 3}};
    for (const auto& [key, value] : std::vector<std::pair<QString, QJsonValue>>{
             {"extra", 1}, {"start", 1.5}, {"start", -1}, {"mode", 0}}) {
        QJsonObject bad = path;
        bad.insert(key, value);
        EXPECT_EQ(run(s, bad), "INVALID_ARGUMENT") << key.toStdString();
    }
}

TEST(EditGate, RefusesInOrder)
{
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        QJsonObject request;
        const char* code;
    };
    const QJsonObject collapse{{"action", "collapseEdge"}, {"edgeIndex", 0}};
    const Case cases[] = {
        {"fraction, even while busy", [](Scene& s) { s.editor().blockingWork = true; },
         {{"action", "collapseEdge"}, {"edgeIndex", 2.5}}, "INVALID_ARGUMENT"},
        {"extra key", [](Scene&) {}, {{"action", "collapseEdge"}, {"edgeIndex", 0}, {"x", 1}}, "INVALID_ARGUMENT"},
        {"weld onto itself", [](Scene&) {}, {{"action", "weldVertices"}, {"sourceVertex", 4}, {"targetVertex", 4}},
         "INVALID_ARGUMENT"},
        {"delete mode unknown", [](Scene&) {}, {{"action", "deleteSelected"}, {"mode", "loop"}}, "INVALID_ARGUMENT"},
        {"busy editor", [](Scene& s) { s.editor().blockingWork = true; }, collapse, "BUSY"},
        {"busy workspace", [](Scene& s) { s.view->ownerBusy = true; }, collapse, "BUSY"},
        {"hidden target", [](Scene& s) { s.low().visible = false; }, collapse, "SCOPE_UNSUPPORTED"},
        {"no geometry", [](Scene& s) { s.low().geometry.reset(); }, collapse, "WORKSPACE_NOT_READY"},
        {"symmetry", [](Scene& s) { s.view->symmetry = true; }, collapse, "SCOPE_UNSUPPORTED"},
        {"symmetry snap", [](Scene& s) { s.view->symmetrySnap = true; }, collapse, "SCOPE_UNSUPPORTED"},
        {"broken target", [](Scene& s) { s.mesh().edges.push_back({3, 3}); }, collapse, "INVALID_ARGUMENT"},
        {"edge out of range", [](Scene&) {}, {{"action", "collapseEdge"}, {"edgeIndex", 24}}, "INVALID_ARGUMENT"},
        {"weld out of range", [](Scene&) {}, {{"action", "weldVertices"}, {"sourceVertex", 16}, {"targetVertex", 4}},
         "INVALID_ARGUMENT"},
        {"delete without selection", [](Scene& s) { s.editor().selectedVertices.clear(); },
         {{"action", "deleteSelected"}, {"mode", "vertex"}}, "SELECTION_REQUIRED"},
        {"dissolve of another object's selection",
         [](Scene& s) {
             s.select({5}, 0);
             s.editor().selectionObjectId = QStringLiteral("high");
         },
         {{"action", "dissolveSelected"}, {"mode", "vertex"}}, "SELECTION_REQUIRED"},
        {"delete in another mode", [](Scene& s) { s.select({5, 6}, 1); }, {{"action", "deleteSelected"}, {"mode", "face"}},
         "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        Scene s;
        c.arrange(s);
        const Topology before = s.mesh();
        EXPECT_EQ(run(s, c.request), QString::fromLatin1(c.code)) << c.name;
        EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), before, true)) << c.name;
        EXPECT_TRUE(s.editor().history.empty()) << c.name;
    }
}

TEST(EditGate, EditSizeLimits)
{
    // One quad and loose vertices: 8192 vertices pass, 8193 do not.
    for (const auto& [vertices, code] : std::vector<std::pair<std::size_t, QString>>{{8192, ""}, {8193, "RESOURCE_LIMIT"}}) {
        Topology t = TopologyFixture::quadGrid(1, 1, 0, 0, 0);
        while (t.positions.size() < vertices)
            t.positions.emplace_back(float(t.positions.size()), 5.0f, 0.0f);
        Scene s(t);
        EXPECT_EQ(run(s, {{"action", "weldVertices"}, {"sourceVertex", 0}, {"targetVertex", 1}}), code) << vertices;
    }
}

TEST(EditGate, WeldSelectsTheKeptVertexAndUndoes)
{
    // A 4 x 1 strip: vertex 2 (2, 0) and vertex 7 (2, 1) share an edge.
    for (const auto& [source, kept, selected] : std::vector<std::array<int, 3>>{{2, 7, 6}, {7, 2, 2}}) {
        Scene s(TopologyFixture::quadGrid(4, 1, 0, 0, 0));
        s.editor().currentTool = Editor::CreateTool;
        const Topology before = s.mesh();
        ASSERT_EQ(run(s, {{"action", "weldVertices"}, {"sourceVertex", source}, {"targetVertex", kept}}), "");
        EXPECT_EQ(s.mesh().positions.size(), 9u);
        EXPECT_EQ(s.editor().currentTool, Editor::SelectTool);
        EXPECT_TRUE(s.editor().vertexModeCheck->isChecked());
        EXPECT_EQ(s.editor().selectedVertices, QSet<std::uint32_t>{std::uint32_t(selected)});
        ASSERT_EQ(s.editor().history.size(), 1u);
        s.editor().stepHistory(false);
        EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), before, true));
    }
}

TEST(EditGate, WeldCarriesSeamsAndWires)
{
    Scene s(OperationFixture::seamsAndWires());
    const Topology before = s.mesh();
    ASSERT_EQ(run(s, {{"action", "weldVertices"}, {"sourceVertex", 1}, {"targetVertex", 0}}), "");
    EXPECT_EQ(s.mesh().faces[0], (Retopo::Polygon{0, 4, 3}));
    // The seam away from the weld follows its renumbered ends.
    EXPECT_TRUE(s.mesh().sharpEdges.contains(QJsonArray{1, 5}));
    EXPECT_EQ(s.mesh().positions.size(), 8u);
    EXPECT_NE(std::find(s.mesh().edges.begin(), s.mesh().edges.end(), std::array<std::uint32_t, 2>{2, 7}),
              s.mesh().edges.end()); // the wire, renumbered
    s.editor().stepHistory(false);
    EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), before, true));
}

TEST(EditGate, WeldKeepsTheHardEdgesAtTheMergedVertex)
{
    // Vertex 5 (1, 1) folds into 6 (2, 1): its hard edge to 9 (1, 2) now runs from the kept vertex (5
    // after renumbering) to 8; the hard edge 6-10 beside it follows its renumbered ends.
    Topology grid = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    grid.sharpEdges = QJsonArray{QJsonArray{5, 9}, QJsonArray{6, 10}};
    Scene s(grid);
    ASSERT_EQ(run(s, {{"action", "weldVertices"}, {"sourceVertex", 5}, {"targetVertex", 6}}), "");
    ASSERT_EQ(s.mesh().positions.size(), 15u);
    const auto hard = [&](std::uint32_t a, std::uint32_t b) {
        return s.mesh().sharpEdges.contains(QJsonArray{qint64(a), qint64(b)})
            || s.mesh().sharpEdges.contains(QJsonArray{qint64(b), qint64(a)});
    };
    EXPECT_TRUE(hard(5, 8));
    EXPECT_TRUE(hard(5, 9));
    EXPECT_EQ(s.mesh().sharpEdges.size(), 2);
    s.editor().stepHistory(false);
    EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), grid, true));
}

TEST(EditGate, DeleteAndDissolveAnswerTheirCodes)
{
    {
        Scene s;
        s.select({5, 6, 9, 10}, 2);
        ASSERT_EQ(run(s, {{"action", "deleteSelected"}, {"mode", "face"}}), "");
        EXPECT_EQ(s.mesh().faces.size(), 8u);
        EXPECT_FALSE(s.editor().history.empty());
    }
    {
        // Two vertices that make no edge: nothing can go, so the deletion is refused, not reported done.
        Scene s;
        s.select({0, 10}, 1);
        const Topology before = s.mesh();
        EXPECT_EQ(run(s, {{"action", "deleteSelected"}, {"mode", "edge"}}), "SCOPE_UNSUPPORTED");
        EXPECT_TRUE(Editor::topologiesEqual(s.mesh(), before, true));
    }
    {
        Scene s;
        s.select({5}, 0);
        EXPECT_EQ(run(s, {{"action", "dissolveSelected"}, {"mode", "vertex"}}), "");
        EXPECT_EQ(s.mesh().positions.size(), 15u);
    }
}

TEST(ElementIds, FollowTheirElementsThroughCommits)
{
    // A weld carries the ids of the surviving vertices and faces.
    {
        Scene s(OperationFixture::uvStrip());
        ASSERT_EQ(run(s, {{"action", "weldVertices"}, {"sourceVertex", 1}, {"targetVertex", 4}}), "");
        EXPECT_EQ(s.mesh().vertexIds, (QJsonArray{100, 102, 103, 104, 105}));
        EXPECT_EQ(s.mesh().faceIds, (QJsonArray{7, 8}));
    }
    // A whole-mesh commit whose vertex list changed while its ids were left behind empties them.
    {
        Scene s(OperationFixture::uvStrip());
        Topology grown = s.mesh();
        grown.positions.emplace_back(9.0f, 9.0f, 0.0f);
        ASSERT_TRUE(s.editor().commitAutomationEdit(s.low(), grown));
        EXPECT_TRUE(s.mesh().vertexIds.isEmpty());
        EXPECT_EQ(s.mesh().faceIds, (QJsonArray{7, 8}));
    }
    // An interactive edit that moved vertices only keeps both lists; one that added a face drops the face ids.
    {
        Scene s(OperationFixture::uvStrip());
        s.moveVertex(0, -0.5f);
        EXPECT_EQ(s.mesh().vertexIds.size(), 6);
        EXPECT_EQ(s.mesh().faceIds.size(), 2);
        s.edit([](Topology& t) { t.faces.push_back({2, 5, 4}); });
        EXPECT_EQ(s.mesh().vertexIds.size(), 6);
        EXPECT_TRUE(s.mesh().faceIds.isEmpty());
    }
    // A merge of a mesh whose id list no longer fits its vertices carries nothing (the list would
    // otherwise pass for the survivors' and name every vertex by its neighbour's id).
    {
        Topology stale = OperationFixture::uvStrip();
        stale.positions.emplace_back(9.0f, 9.0f, 0.0f);
        Topology merged;
        ASSERT_TRUE(Retopo::mergeVertexInto(stale, 0, 1, merged));
        EXPECT_TRUE(merged.vertexIds.isEmpty());
        EXPECT_EQ(merged.faceIds, (QJsonArray{7, 8}));
    }
}

TEST(TopologyRead, PagesAndStatus)
{
    Scene s(TopologyFixture::quadGrid(3, 1, 0, 0, 0)); // 8 vertices, 10 edges, 3 faces
    Editor& e = s.editor();
    const auto page = [&e](const char* section, int offset, int limit, QString* code) {
        return e.readTopology({{"section", section}, {"offset", offset}, {"limit", limit}}, code);
    };
    QString code;
    EXPECT_TRUE(page("vertices", 0, 129, &code).isEmpty());
    EXPECT_EQ(code, "INVALID_ARGUMENT");
    EXPECT_TRUE(page("corners", 0, 4, &code).isEmpty());
    EXPECT_EQ(code, "INVALID_ARGUMENT");

    QJsonObject edges = page("edges", 0, 4, &code);
    EXPECT_EQ(code, "");
    EXPECT_EQ(edges.value("items").toArray().size(), 4);
    EXPECT_EQ(edges.value("nextOffset").toInt(), 4);
    EXPECT_EQ(edges.value("totalCount").toInt(), 10);
    EXPECT_EQ(edges.value("edgeDefinition").toString(), "topology.edges");
    const QJsonObject end = page("vertices", 8, 4, &code);
    EXPECT_EQ(code, "");
    EXPECT_TRUE(end.value("items").toArray().isEmpty());
    EXPECT_TRUE(end.value("nextOffset").isNull());
    EXPECT_TRUE(page("vertices", 9, 4, &code).isEmpty());
    EXPECT_EQ(code, "INVALID_ARGUMENT");
    const QJsonObject faces = page("faces", 1, 1, &code);
    EXPECT_EQ(faces.value("items").toArray().at(0).toObject().value("vertices").toArray(), (QJsonArray{1, 2, 6, 5}));

    // The selection page counts the selected components of the mode and pages through them.
    s.select({1, 2, 5, 6}, 2);
    const QJsonObject selected = page("selection", 0, 8, &code);
    EXPECT_EQ(selected.value("selectionMode").toString(), "face");
    EXPECT_EQ(selected.value("totalCount").toInt(), 1);
    EXPECT_EQ(selected.value("items").toArray().at(0).toObject().value("index").toInt(), 1);
    EXPECT_TRUE(page("faces", 1, 1, &code).value("items").toArray().at(0).toObject().value("selected").toBool());
    e.selectionObjectId = QStringLiteral("high");
    EXPECT_EQ(page("selection", 0, 8, &code).value("totalCount").toInt(), 0);

    e.selectLoopCheck->setChecked(true);
    EXPECT_EQ(page("vertices", 0, 1, &code).value("selectionMode").toString(), "edge");
    EXPECT_EQ(e.statusJson().value("componentMode").toString(), "edge");

    // Busy, no target, broken target.
    e.objectClickPending = true;
    EXPECT_TRUE(page("vertices", 0, 1, &code).isEmpty());
    EXPECT_EQ(code, "BUSY");
    e.objectClickPending = false;
    s.low().visible = false;
    page("vertices", 0, 1, &code);
    EXPECT_EQ(code, "SCOPE_UNSUPPORTED");
    s.low().visible = true;

    // A page of faces over 32768 corners.
    Scene wide(TopologyFixture::quadGrid(1, 1, 0, 0, 0));
    Topology& t = wide.mesh();
    t.faces.clear();
    t.positions.clear();
    for (int f = 0; f < 128; ++f) {
        Retopo::Polygon face;
        for (int k = 0; k < 300; ++k) {
            const double angle = 6.283185307 * k / 300;
            face.push_back(std::uint32_t(t.positions.size()));
            t.positions.emplace_back(float(std::cos(angle)), float(std::sin(angle)), float(f));
        }
        t.faces.push_back(face);
    }
    t.edges.clear();
    wide.editor().readTopology({{"section", "faces"}, {"offset", 0}, {"limit", 128}}, &code);
    EXPECT_EQ(code, "RESOURCE_LIMIT");

    // Status: undo after the first commit, redo after an undo.
    Scene fresh;
    EXPECT_FALSE(fresh.editor().statusJson().value("canUndo").toBool());
    fresh.moveVertex(0, -1);
    EXPECT_TRUE(fresh.editor().statusJson().value("canUndo").toBool());
    fresh.editor().stepHistory(false);
    EXPECT_TRUE(fresh.editor().statusJson().value("canRedo").toBool());
    fresh.editor().blockingWork = true;
    EXPECT_TRUE(fresh.editor().statusJson().value("gestureActive").toBool());
}
