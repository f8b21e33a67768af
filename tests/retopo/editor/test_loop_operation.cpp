// The loop tools command: request checks and codes, the preview, apply and cancel phases, the busy and
// staleness rules, surface snapping, and undo of an applied result.

#include "history_fixture.h"
#include "loop_fixtures.h"

#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>

#include <functional>

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Editor;
using Retopo::Topology;

namespace {

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

QJsonObject request(const char* phase, const QJsonObject& options)
{
    return QJsonObject{{"action", "loopTools"}, {"phase", phase}, {"options", options}};
}

// A tube of 8 x 2 quads with its middle ring selected, ready for loop tools without snapping.
struct LoopScene : Scene {
    explicit LoopScene(const Topology& low = LoopFixture::tube(8, 2))
        : Scene(low)
    {
        view->buffersDirty = false;
        view->snapToGeometry = false;
        editor().selectedVertices = {8, 9, 10, 11, 12, 13, 14, 15};
    }
};

// The middle ring of the tube pushed out of round, so that circle and relax have something to do.
Topology bumpyTube()
{
    Topology t = LoopFixture::tube(8, 2);
    t.positions[9] *= QVector3D(1.5f, 1.5f, 1.0f);
    t.positions[12] *= QVector3D(0.7f, 0.7f, 1.0f);
    return t;
}

} // namespace

TEST(LoopToolsOperation, RequestChecksAndTheirCodes)
{
    LoopScene scene(bumpyTube());
    Editor& editor = scene.editor();
    const QJsonObject relax{{"tool", "relax"}};
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject options = relax;
        options.insert(key, value);
        return request("preview", options);
    };
    QJsonArray tooLong;
    for (int i = 0; i < 4097; ++i)
        tooLong.append(i);
    QJsonArray longest = tooLong;
    longest.removeLast();
    struct Case {
        QJsonObject request;
        QString code;
    } cases[] = {
        {QJsonObject{{"action", "loop"}, {"phase", "cancel"}}, "INVALID_ARGUMENT"},
        {QJsonObject{{"action", "loopTools"}, {"phase", 1}}, "INVALID_ARGUMENT"},
        {QJsonObject{{"action", "loopTools"}, {"phase", "cancel"}, {"options", QJsonObject()}}, "INVALID_ARGUMENT"},
        {QJsonObject{{"action", "loopTools"}, {"phase", "cancel"}}, ""},
        {QJsonObject{{"action", "loopTools"}, {"phase", "commit"}, {"options", relax}}, "INVALID_ARGUMENT"},
        {QJsonObject{{"action", "loopTools"}, {"phase", "preview"}}, "INVALID_ARGUMENT"},
        {QJsonObject{{"action", "loopTools"}, {"phase", "preview"}, {"options", "relax"}}, "INVALID_ARGUMENT"},
        {with("colour", 1), "INVALID_ARGUMENT"},
        {with("interpolation", "spline"), "INVALID_ARGUMENT"},
        {with("reverse", 1), "INVALID_ARGUMENT"},
        {with("closed", "yes"), "INVALID_ARGUMENT"},
        {with("regular", 0), "INVALID_ARGUMENT"},
        {with("segments", 64), ""},
        {with("segments", 65), "INVALID_ARGUMENT"},
        {with("segments", 2.5), "INVALID_ARGUMENT"},
        {with("twist", -8193), "INVALID_ARGUMENT"},
        {with("twist", "3"), "INVALID_ARGUMENT"},
        {with("twist", -8192), ""},
        {with("loopOrder", QJsonArray()), ""},
        {with("loopOrder", longest), ""},
        {with("loopOrder", tooLong), "INVALID_ARGUMENT"},
        {with("loopOrder", QJsonArray{-1}), "INVALID_ARGUMENT"},
        {with("loopOrder", QJsonArray{1.5}), "INVALID_ARGUMENT"},
        {with("loopOrder", QJsonArray{"1"}), "INVALID_ARGUMENT"},
        // Beyond the 32-bit range the value is refused before it is converted.
        {with("loopOrder", QJsonArray{2147483647}), ""},
        {with("loopOrder", QJsonArray{2147483648.0}), "INVALID_ARGUMENT"},
        {with("loopOrder", QJsonArray{4294967296.0}), "INVALID_ARGUMENT"},
        {with("loopOrder", QJsonArray{1e300}), "INVALID_ARGUMENT"},
        {with("influence", 2), "INVALID_ARGUMENT"},
        {request("preview", QJsonObject{{"tool", "circle"}, {"radius", 1e39}}), "INVALID_ARGUMENT"},
        {request("preview", QJsonObject{{"tool", "flatten"}, {"plane", "view"}}), "INVALID_ARGUMENT"},
    };
    const Topology before = scene.mesh();
    for (const Case& c : cases) {
        QJsonObject result{{"stale", true}};
        EXPECT_EQ(editor.topologyOperation(c.request, &result), c.code)
            << QJsonDocument(c.request).toJson(QJsonDocument::Compact).left(200).toStdString();
        EXPECT_TRUE(result.isEmpty()) << "cleared on every call, filled only by an apply";
        editor.closeLoopTools();
    }
    EXPECT_TRUE(Editor::sameStoredTopology(before, scene.mesh()));
    EXPECT_TRUE(editor.history.empty());
}

TEST(LoopToolsOperation, PreviewApplyAndUndo)
{
    LoopScene scene(bumpyTube());
    Editor& editor = scene.editor();
    const Topology before = scene.mesh();
    const QJsonObject circle{{"tool", "circle"}};

    ASSERT_EQ(editor.loopToolsOperation(request("preview", circle), nullptr), "");
    EXPECT_TRUE(editor.loopPreviewActive);
    EXPECT_TRUE(editor.loopPreviewShown);
    EXPECT_EQ(editor.loopTargetId, "low");
    EXPECT_EQ(editor.loopSelection, (std::set<std::uint32_t>{8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(editor.loopOptions, circle);
    ASSERT_NE(editor.loopPreviewTopology, nullptr);
    EXPECT_NE(editor.loopPreviewTopology->positions[9], before.positions[9]);
    EXPECT_EQ(editor.loopPreviewDiff.changedVertices.size(), before.positions.size());
    EXPECT_TRUE(Editor::sameStoredTopology(before, scene.mesh())) << "a preview never edits the Low";
    EXPECT_TRUE(editor.history.empty());

    QJsonObject result;
    ASSERT_EQ(editor.loopToolsOperation(request("apply", circle), &result), "");
    EXPECT_EQ(result, (QJsonObject{{"action", "loopTools"}, {"changed", true}, {"coordinateSpace", "world"}}));
    EXPECT_FALSE(editor.loopPreviewActive);
    EXPECT_EQ(editor.loopPreviewTopology, nullptr);
    EXPECT_EQ(editor.history.size(), 1u);
    const std::vector<QVector3D>& p = scene.mesh().positions;
    const QVector3D centre = (p[8] + p[12]) / 2;
    EXPECT_NEAR((p[9] - centre).length(), (p[12] - centre).length(), 1e-4f) << "the ring is round again";
    EXPECT_EQ(editor.selectedVertices, (QSet<std::uint32_t>{8, 9, 10, 11, 12, 13, 14, 15}));

    editor.stepHistory(false);
    EXPECT_TRUE(Editor::sameStoredTopology(before, scene.mesh())) << "undo restores the exact Low";
}

TEST(LoopToolsOperation, CancelAndApplyWithoutChange)
{
    LoopScene scene(bumpyTube());
    Editor& editor = scene.editor();
    ASSERT_EQ(editor.loopToolsOperation(request("preview", parse(R"({"tool": "relax"})")), nullptr), "");
    ASSERT_EQ(editor.loopToolsOperation(QJsonObject{{"action", "loopTools"}, {"phase", "cancel"}}, nullptr), "");
    EXPECT_FALSE(editor.loopPreviewActive);
    EXPECT_EQ(editor.loopPreviewTopology, nullptr);
    EXPECT_TRUE(editor.loopTargetId.isEmpty());

    const QSet<std::uint32_t> selection = editor.selectedVertices;
    QJsonObject result;
    ASSERT_EQ(editor.loopToolsOperation(request("apply", parse(R"({"tool": "relax", "influence": 0})")), &result), "");
    EXPECT_EQ(result.value("changed"), QJsonValue(false));
    EXPECT_TRUE(editor.history.empty());
    EXPECT_EQ(editor.selectedVertices, selection);
}

TEST(LoopToolsOperation, AStalePreviewIsDiscarded)
{
    LoopScene scene(bumpyTube());
    Editor& editor = scene.editor();
    const QJsonObject relax{{"tool", "relax"}};
    ASSERT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "");
    editor.selectedVertices.insert(0);
    EXPECT_EQ(editor.loopToolsOperation(request("apply", relax), nullptr), "STALE_TARGET");
    EXPECT_FALSE(editor.loopPreviewActive);
    EXPECT_TRUE(editor.history.empty());

    // A Low edited behind the preview's back is stale too.
    editor.selectedVertices.remove(0);
    ASSERT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "");
    scene.mesh().positions[0].setZ(-3);
    EXPECT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "STALE_TARGET");
}

TEST(LoopToolsOperation, BusyRulesAndThePanel)
{
    LoopScene scene(bumpyTube());
    Editor& editor = scene.editor();
    const QJsonObject relax{{"tool", "relax"}};
    ASSERT_EQ(editor.loopToolsFromInspector(request("preview", relax)), "");
    EXPECT_TRUE(editor.loopPanelOpen);
    EXPECT_FALSE(editor.loopFromInspector) << "restored after the call";
    EXPECT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "BUSY");
    EXPECT_EQ(editor.loopToolsOperation(request("apply", relax), nullptr), "BUSY");
    EXPECT_TRUE(editor.loopPreviewActive);
    EXPECT_EQ(editor.loopToolsOperation(QJsonObject{{"action", "loopTools"}, {"phase", "cancel"}}, nullptr), "");
    EXPECT_FALSE(editor.loopPanelOpen);
    EXPECT_FALSE(editor.loopPreviewActive);

    editor.blockingWork = true;
    EXPECT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "BUSY");
    editor.blockingWork = false;
    scene.view->ownerBusy = true;
    EXPECT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "BUSY");
    scene.view->ownerBusy = false;
    scene.view->buffersDirty = true; // the view is still loading its display
    EXPECT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "BUSY");
    scene.view->buffersDirty = false;
    EXPECT_EQ(editor.loopToolsOperation(QJsonObject{{"action", "loopTools"}, {"phase", "cancel"}}, nullptr), "");
}

TEST(LoopToolsOperation, TargetScopeAndComputationCodes)
{
    LoopScene scene(bumpyTube());
    Editor& editor = scene.editor();
    const QJsonObject relax{{"tool", "relax"}};
    scene.view->activeIndex = -1;
    EXPECT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "SCOPE_UNSUPPORTED");
    scene.view->activeIndex = 1;
    // The computation's own refusals reach the caller unchanged.
    editor.selectedVertices = {8};
    EXPECT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "SCOPE_UNSUPPORTED");
    editor.selectedVertices = {8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(editor.loopToolsOperation(request("preview", QJsonObject{{"tool", "spin"}}), nullptr), "INVALID_ARGUMENT");
    EXPECT_FALSE(editor.loopPreviewActive);
}

TEST(LoopToolsOperation, ApplyThatAddsVerticesSelectsThem)
{
    Topology rings;
    LoopFixture::addWire(rings, LoopFixture::circle(6, 1, 0), true);
    LoopFixture::addWire(rings, LoopFixture::circle(6, 1, 2), true);
    LoopScene scene(rings);
    Editor& editor = scene.editor();
    editor.selectedVertices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_EQ(editor.loopToolsOperation(request("apply", parse(R"({"tool": "bridge", "segments": 2})")), nullptr), "");
    const std::size_t count = scene.mesh().positions.size();
    ASSERT_GT(count, 12u);
    EXPECT_EQ(std::size_t(editor.selectedVertices.size()), count) << "the old selection and every new vertex";
    EXPECT_FALSE(scene.mesh().faces.empty());
}

TEST(LoopToolsOperation, SnappingMovesOnlyMovedVertices)
{
    // An open wire chain bent above the flat High: relax moves its inner vertices, which then land on the
    // reference surface; its ends do not move and keep their exact positions.
    Topology chain;
    LoopFixture::addWire(chain, {{-2, 0, 0.5f}, {-1, 1, 0.5f}, {0, 0, 0.5f}, {1, 1, 0.5f}, {2, 0, 0.5f}}, false);
    LoopScene scene(chain);
    Editor& editor = scene.editor();
    editor.selectedVertices = {0, 1, 2, 3, 4};
    scene.view->snapToGeometry = true;
    scene.view->snapTarget = QStringLiteral("face");
    ASSERT_EQ(editor.loopToolsOperation(request("apply", parse(R"({"tool": "relax"})")), nullptr), "");
    const Topology& low = scene.mesh();
    EXPECT_EQ(low.positions[0], QVector3D(-2, 0, 0.5f));
    EXPECT_EQ(low.positions[4], QVector3D(2, 0, 0.5f));
    for (int v = 1; v <= 3; ++v)
        EXPECT_FLOAT_EQ(low.positions[std::size_t(v)].z(), 0.0f) << v;

    // A High whose surface lookup is not built yet cannot take snapped points.
    auto flat = Retopo::makeGeometry();
    flat->addVertex(-8, -8, 0);
    flat->addVertex(8, -8, 0);
    flat->addVertex(8, 8, 0);
    flat->appendTriangle(0, 1, 2);
    flat->finalize(Retopo::CancelFlag(), false);
    scene.view->objects[0].geometry = flat;
    scene.view->buffersDirty = false; // the view has drawn the applied edit
    EXPECT_EQ(editor.loopToolsOperation(request("preview", parse(R"({"tool": "relax"})")), nullptr), "WORKSPACE_NOT_READY");
    scene.view->snapTarget = QStringLiteral("grid");
    EXPECT_EQ(editor.loopToolsOperation(request("preview", parse(R"({"tool": "relax"})")), nullptr), "");
}

TEST(AutomationCommit, EqualTopologyCommitsNothingAndTheStackKeeps64)
{
    LoopScene scene;
    Editor& editor = scene.editor();
    Retopo::Object& low = scene.low();
    EXPECT_FALSE(editor.commitAutomationEdit(low, scene.mesh()));
    EXPECT_TRUE(editor.history.empty());
    for (int i = 0; i < 65; ++i) {
        Topology next = scene.mesh();
        next.positions[0].setZ(float(i + 1));
        editor.selectedVertices = {1};
        ASSERT_TRUE(editor.commitAutomationEdit(low, next));
        EXPECT_TRUE(editor.selectedVertices.isEmpty());
    }
    EXPECT_EQ(editor.history.size(), 64u);
    editor.stepHistory(false);
    EXPECT_FALSE(editor.redoHistory.empty());
    Topology next = scene.mesh();
    next.positions[1].setZ(9);
    ASSERT_TRUE(editor.commitAutomationEdit(low, next));
    EXPECT_TRUE(editor.redoHistory.empty());
}

TEST(AutomationCommit, StoredFormComparisonMatchesTheJsonForm)
{
    const Topology base = LoopFixture::tube(4, 1);
    std::vector<std::function<void(Topology&)>> changes = {
        [](Topology&) {},
        [](Topology& t) { t.positions[2].setX(t.positions[2].x() + 1e-3f); },
        [](Topology& t) { std::swap(t.edges[0], t.edges[1]); },
        [](Topology& t) { std::reverse(t.faces[0].begin(), t.faces[0].end()); },
        [](Topology& t) { t.faceMaterialSlots = QJsonArray{1, 1, 1, 1}; }, // slots without names are not stored
        [](Topology& t) { t.materialNames = QJsonArray{"m"}; },
        [](Topology& t) { t.vertexIds = QJsonArray{1, 2}; },                // ids not matching the mesh are not stored
        [](Topology& t) { t.faceIds = QJsonArray{1, 2, 3, 4}; },
        [](Topology& t) { t.sharpEdges = QJsonArray{QJsonArray{0, 1}}; },
        [](Topology& t) { t.uvLayers = QJsonArray{QJsonObject{{"name", "uv"}}}; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Topology changed = base;
        changes[i](changed);
        EXPECT_EQ(Editor::sameStoredTopology(base, changed), topologyToJson(base) == topologyToJson(changed)) << i;
    }
}

TEST(LoopToolsOperation, EscapeToolChangesAndSnappingChangesReachThePreview)
{
    LoopScene scene(bumpyTube());
    Editor& editor = scene.editor();
    const QJsonObject relax{{"tool", "relax"}};
    ASSERT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &escape));
    EXPECT_FALSE(editor.loopPreviewActive);

    ASSERT_EQ(editor.loopToolsOperation(request("preview", relax), nullptr), "");
    editor.setTool(Editor::SelectTool, false, false);
    EXPECT_FALSE(editor.loopPreviewActive);

    // While the panel is open, left-button gestures over the view belong to it.
    editor.selectedVertices = {8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(editor.loopToolsFromInspector(request("preview", relax)), "");
    const QPointF at(100, 100);
    QMouseEvent press(QEvent::MouseButtonPress, at, scene.view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    EXPECT_TRUE(editor.eventFilter(scene.view.get(), &press));

    // A snapping change computes the shown preview again; when that fails the preview is no longer drawn.
    auto flat = Retopo::makeGeometry();
    flat->addVertex(-8, -8, 0);
    flat->addVertex(8, -8, 0);
    flat->addVertex(8, 8, 0);
    flat->appendTriangle(0, 1, 2);
    flat->finalize(Retopo::CancelFlag(), false);
    scene.view->objects[0].geometry = flat;
    scene.view->snapToGeometry = true;
    ASSERT_TRUE(editor.loopPreviewShown);
    editor.snappingChanged();
    EXPECT_FALSE(editor.loopPreviewShown);
    EXPECT_TRUE(editor.loopPanelOpen);
    EXPECT_FALSE(editor.loopFromInspector);
}

TEST(LoopToolsOperation, UndoRestoresIdsUvsAndMaterialsExactly)
{
    // A tube whose vertices and faces carry ids, with one UV layer and a material per face.
    Topology low = bumpyTube();
    for (std::size_t v = 0; v < low.positions.size(); ++v)
        low.vertexIds.append(double(100 + v));
    QJsonArray coordinates;
    for (std::size_t f = 0; f < low.faces.size(); ++f) {
        low.faceIds.append(double(500 + f));
        low.faceMaterialSlots.append(double(f % 2));
        for (std::size_t k = 0; k < 4; ++k) {
            coordinates.append(double(f) / 16 + double(k) / 100);
            coordinates.append(double(k % 2));
        }
    }
    low.materialNames = QJsonArray{"a", "b"};
    low.uvLayers = QJsonArray{QJsonObject{{"name", "UVMap"}, {"coordinates", coordinates}}};
    LoopScene scene(low);
    Editor& editor = scene.editor();
    const Topology before = scene.mesh();
    ASSERT_EQ(editor.loopToolsOperation(request("apply", QJsonObject{{"tool", "relax"}}), nullptr), "");
    EXPECT_FALSE(Editor::sameStoredTopology(before, scene.mesh()));
    EXPECT_EQ(scene.mesh().vertexIds, before.vertexIds) << "moving vertices keeps their ids";
    EXPECT_EQ(scene.mesh().uvLayers, before.uvLayers);
    editor.stepHistory(false);
    EXPECT_TRUE(Editor::sameStoredTopology(before, scene.mesh()));
    editor.stepHistory(true);
    EXPECT_FALSE(Editor::sameStoredTopology(before, scene.mesh()));
}
