// The edit protocol: commits and the history they record, undo and redo, the scene hand-over and its
// scene steps, and the memory a long history holds.

#include "history_fixture.h"

#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/brush/brush.h"
#include "retopo/model/deletion_steps.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <set>

using HistoryFixture::Scene;
using Retopo::Editor;

namespace {

enum class Op { Move, Undo, Redo };

struct Step {
    Op op;
    std::uint32_t vertex = 0;
    float x = 0;
    // The state afterwards.
    float x0, x1;
    std::size_t undo, redo;
};

} // namespace

TEST(EditorHistory, EditsUndosAndRedosGiveTheExactStates)
{
    // Vertex 0 starts at x 0 and vertex 1 at x 1.
    const Step steps[] = {
        {Op::Undo, 0, 0, 0, 1, 0, 0},      // nothing to undo
        {Op::Move, 0, -0.5f, -0.5f, 1, 1, 0},
        {Op::Move, 1, 1.25f, -0.5f, 1.25f, 2, 0},
        {Op::Undo, 0, 0, -0.5f, 1, 1, 1},
        {Op::Undo, 0, 0, 0, 1, 0, 2},
        {Op::Undo, 0, 0, 0, 1, 0, 2},      // the stack is empty: nothing changes
        {Op::Redo, 0, 0, -0.5f, 1, 1, 1},
        {Op::Move, 0, -0.75f, -0.75f, 1, 2, 0}, // a new edit empties the redo stack
        {Op::Redo, 0, 0, -0.75f, 1, 2, 0},
        {Op::Move, 0, -0.75f, -0.75f, 1, 2, 0}, // an edit that changes nothing records nothing
        {Op::Undo, 0, 0, -0.5f, 1, 1, 1},
        {Op::Undo, 0, 0, 0, 1, 0, 2},
        {Op::Redo, 0, 0, -0.5f, 1, 1, 1},
        {Op::Redo, 0, 0, -0.75f, 1, 2, 0},
    };
    Scene scene;
    Editor& editor = scene.editor();
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        switch (step.op) {
        case Op::Move: scene.moveVertex(step.vertex, step.x); break;
        case Op::Undo: editor.stepHistory(false); break;
        case Op::Redo: editor.stepHistory(true); break;
        }
        EXPECT_EQ(scene.mesh().positions[0].x(), step.x0);
        EXPECT_EQ(scene.mesh().positions[1].x(), step.x1);
        EXPECT_EQ(editor.history.size(), step.undo);
        EXPECT_EQ(editor.redoHistory.size(), step.redo);
        // The shape outside the moved vertices never changes.
        EXPECT_EQ(scene.mesh().positions[5], QVector3D(1, 1, 0));
        EXPECT_EQ(scene.mesh().faces.size(), 9u);
    }
    EXPECT_TRUE(scene.messages.isEmpty());
}

TEST(EditorHistory, StructureChangesDropIdentityAndUndoBringsTheMeshBackExactly)
{
    Retopo::Topology low = TopologyFixture::quadGrid(2, 1, 0, 0, 0);
    low.vertexIds = QJsonArray{10, 11, 12, 13, 14, 15};
    low.faceIds = QJsonArray{20, 21};
    Scene scene(low);
    Editor& editor = scene.editor();

    scene.moveVertex(0, -0.25f);
    EXPECT_EQ(scene.mesh().vertexIds.size(), 6) << "moving vertices keeps the identities";

    const Retopo::Topology beforeFace = scene.mesh();
    scene.edit([](Retopo::Topology& t) {
        t.positions.emplace_back(3, 0, 0);
        t.positions.emplace_back(3, 1, 0);
        t.faces.push_back({2, 6, 7, 5});
        t.edges.push_back({2, 6});
        t.edges.push_back({6, 7});
        t.edges.push_back({7, 5});
    });
    EXPECT_TRUE(scene.mesh().vertexIds.isEmpty());
    EXPECT_TRUE(scene.mesh().faceIds.isEmpty());
    EXPECT_EQ(scene.low().geometry->vertexCount(), 8u);

    editor.stepHistory(false);
    EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), beforeFace, true));
    EXPECT_EQ(scene.mesh().vertexIds, beforeFace.vertexIds);
    EXPECT_EQ(scene.low().geometry->vertexCount(), 6u);
    editor.stepHistory(true);
    EXPECT_EQ(scene.mesh().faces.size(), 3u);
    EXPECT_EQ(scene.mesh().positions.size(), 8u);
}

TEST(EditorHistory, TheSixtyFifthEntryDropsTheOldest)
{
    Scene scene;
    for (int i = 1; i <= 65; ++i)
        scene.moveVertex(0, -0.01f * float(i));
    Editor& editor = scene.editor();
    EXPECT_EQ(editor.history.size(), 64u);
    while (!editor.history.empty())
        editor.stepHistory(false);
    // The first edit was dropped, so the oldest state reachable is after it.
    EXPECT_FLOAT_EQ(scene.mesh().positions[0].x(), -0.01f);
    EXPECT_EQ(editor.redoHistory.size(), 64u);
}

TEST(EditorHistory, AnEditOutsideTheEditorClearsTheStackAndSaysSo)
{
    Scene scene;
    scene.moveVertex(0, -0.5f);
    scene.moveVertex(1, 1.5f);
    // Another lab changed the mesh without an entry here.
    scene.mesh().positions[2].setZ(3);
    Editor& editor = scene.editor();
    editor.stepHistory(false);
    EXPECT_TRUE(editor.history.empty());
    EXPECT_TRUE(editor.redoHistory.empty());
    EXPECT_EQ(scene.mesh().positions[2].z(), 3.0f) << "the mesh is left as it is";
    EXPECT_EQ(scene.messages, QStringList{"Undo history no longer matches the mesh and was cleared"});
}

TEST(EditorHistory, UndoDuringAStrokeCancelsTheStrokeOnly)
{
    Scene scene;
    scene.moveVertex(0, -0.5f);
    Editor& editor = scene.editor();
    // A stroke moves vertex 1 live.
    editor.editBase = scene.mesh();
    editor.brushStrokeActive = true;
    editor.brushTool().strokeObjectId = QStringLiteral("low");
    scene.mesh().positions[1].setX(2);

    editor.stepHistory(false);
    EXPECT_FALSE(editor.brushStrokeActive);
    EXPECT_EQ(scene.mesh().positions[1].x(), 1.0f);
    EXPECT_EQ(editor.history.size(), 1u);
    editor.stepHistory(false);
    EXPECT_EQ(scene.mesh().positions[0].x(), 0.0f);
}

TEST(EditorHistory, SixtyFourSmallEditsOfALargeLowShareTheirStorage)
{
    Scene scene(TopologyFixture::quadGrid(160, 80, 0.1f, 0.3f, 0.2f));
    for (int i = 0; i < 64; ++i)
        scene.moveVertex(std::uint32_t(i * 97), 500.0f + float(i));
    Editor& editor = scene.editor();
    ASSERT_EQ(editor.history.size(), 64u);
    std::set<const void*> seen;
    std::uint64_t held = 0;
    for (const Editor::HistoryEntry& entry : editor.history) {
        held += entry.before.memoryBytes(seen);
        held += entry.after.memoryBytes(seen);
    }
    std::set<const void*> alone;
    const std::uint64_t oneCopy = Retopo::TopologySnapshot(scene.mesh()).memoryBytes(alone);
    EXPECT_LT(held, 3 * oneCopy);
    // Undo still gives the exact meshes back.
    for (int i = 0; i < 64; ++i)
        editor.stepHistory(false);
    EXPECT_TRUE(Editor::topologiesEqual(scene.mesh(), TopologyFixture::quadGrid(160, 80, 0.1f, 0.3f, 0.2f), false));
}

// A drag leaves the position preview cache warm; undo and redo then patch the geometry where vertices
// moved. The patched geometry must be what a full rebuild gives: positions, normals, triangles and a
// surface lookup that follows the moved vertex.
TEST(EditorHistory, UndoAndRedoOfADraggedVertexGiveTheGeometryOfAFullRebuild)
{
    Scene scene(TopologyFixture::quadGrid(12, 10, 0.3f, 0.4f, 0.5f));
    Editor& editor = scene.editor();
    auto cache = std::make_shared<Retopo::TopologyPreviewCache>();
    scene.low().geometry = Retopo::rebuildTopologyPreviewCache(*cache, scene.mesh());
    editor.positionPreviewCache = cache;
    scene.edit([](Retopo::Topology& t) { t.positions[40].setZ(3.0f); });

    const auto expectRebuilt = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::shared_ptr<Retopo::Geometry> rebuilt = Retopo::geometryFromTopology(scene.mesh(), false);
        const Retopo::Geometry& shown = *scene.low().geometry;
        ASSERT_EQ(shown.vertices.size(), rebuilt->vertices.size());
        for (std::size_t v = 0; v < shown.vertices.size(); ++v) {
            EXPECT_EQ(shown.vertices[v].position, rebuilt->vertices[v].position) << v;
            EXPECT_LT((shown.vertices[v].normal - rebuilt->vertices[v].normal).length(), 1e-5f) << v;
        }
        EXPECT_EQ(shown.indices, rebuilt->indices);
        // The lookup follows the moved vertex: a ray straight down onto it hits at its height.
        const QVector3D top = scene.mesh().positions[40];
        float distance = 100.0f;
        QVector3D hit;
        ASSERT_TRUE(shown.raycast(top + QVector3D(0, 0, 10), QVector3D(0, 0, -1), distance, hit, true));
        EXPECT_NEAR(hit.z(), top.z(), 1e-4f);
    };
    expectRebuilt("after the drag");
    editor.stepHistory(false);
    EXPECT_EQ(scene.mesh().positions[40].z(), TopologyFixture::quadGrid(12, 10, 0.3f, 0.4f, 0.5f).positions[40].z());
    expectRebuilt("after undo");
    editor.stepHistory(true);
    EXPECT_EQ(scene.mesh().positions[40].z(), 3.0f);
    expectRebuilt("after redo");
}

// ---- Scene hand-over ----

namespace {

Retopo::Object namedLow(const QString& id, const QString& name)
{
    Retopo::Object object = EditorFixture::target(TopologyFixture::quadGrid(1, 1, 0, 0, 0));
    object.id = id;
    object.name = name;
    return object;
}

} // namespace

TEST(EditorSceneHandOver, ASceneHandedOverDuringBlockingWorkIsRefusedAndKeepsTheScene)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.placementActive = true; // a Create placement is under way
    const std::vector<Retopo::Object> before = scene.view->objects;
    EXPECT_EQ(editor.setScene({namedLow("other", "Other")}, 0, {}, false), "BUSY");
    EXPECT_EQ(editor.applySceneChange({namedLow("other", "Other")}, {}, true), "BUSY");
    ASSERT_EQ(scene.view->objects.size(), before.size());
    EXPECT_EQ(scene.view->objects[1].id, "low");
    EXPECT_TRUE(editor.history.empty());
    editor.placementActive = false;
    EXPECT_EQ(editor.setScene({namedLow("other", "Other")}, 0, {}, false), "");
    EXPECT_EQ(scene.view->objects.size(), 1u);
}

TEST(EditorSceneHandOver, UndoRestoresTheChangedObjectsAndKeepsLaterEditsOfTheOthers)
{
    Scene scene;
    Editor& editor = scene.editor();
    std::vector<Retopo::Object> objects = scene.view->objects;
    objects.push_back(namedLow("extra", "Extra"));
    ASSERT_EQ(editor.setScene(objects, 1, {}, false), "");
    ASSERT_EQ(editor.history.size(), 1u);
    const Editor::HistoryEntry& added = editor.history.back();
    EXPECT_TRUE(added.isScene);
    EXPECT_EQ(added.changedObjectIds, QSet<QString>{"extra"});
    EXPECT_EQ(added.selectedObjectsAfter, QSet<QString>{"low"});

    // A rename of the Low handed over without verification still records which object changed, so that
    // undoing it gives the old name back.
    objects = scene.view->objects;
    objects[1].name = QStringLiteral("Renamed");
    ASSERT_EQ(editor.setScene(objects, 1, {}, false), "");
    EXPECT_EQ(editor.history.back().changedObjectIds, QSet<QString>{"low"});
    editor.stepHistory(false);
    EXPECT_EQ(scene.view->objects[1].name, QString());

    // Undoing the addition removes the extra object while the Low keeps an edit made since.
    scene.view->activeIndex = 1;
    scene.view->objects[1].topology->positions[0].setX(-2);
    editor.stepHistory(false);
    ASSERT_EQ(scene.view->objects.size(), 2u);
    EXPECT_EQ(scene.view->objects[1].topology->positions[0].x(), -2.0f);
    editor.stepHistory(true);
    ASSERT_EQ(scene.view->objects.size(), 3u);
    EXPECT_EQ(scene.view->objects[2].id, "extra");
}

TEST(EditorSceneHandOver, AProjectSendUndoRefusesAnObjectChangedSince)
{
    Scene scene;
    Editor& editor = scene.editor();
    std::vector<Retopo::Object> objects = Retopo::cloneObjectsDeep(scene.view->objects);
    objects[1].topology->positions[3].setZ(1);
    ASSERT_EQ(editor.setScene(objects, 1, {}, true), "");
    EXPECT_EQ(editor.history.back().changedObjectIds, QSet<QString>{"low"});
    // Another lab changes the sent object without an entry here.
    scene.view->objects[1].topology->uvLayers = QJsonArray{QJsonObject{{"coordinates", QJsonArray()}}};
    editor.stepHistory(false);
    EXPECT_EQ(scene.messages, QStringList{"Mesh changed after Project Send; Undo was not applied"});
    EXPECT_EQ(editor.history.size(), 1u);
    EXPECT_EQ(editor.redoHistory.size(), 0u);
}

TEST(EditorSceneHandOver, OrganizationOnlyChangesUndoWithTheFolderStateOfNow)
{
    Scene scene;
    Editor& editor = scene.editor();
    const QJsonObject folder{{"id", "f1"}, {"name", "Folder"}, {"parentId", ""}, {"expanded", true}};
    QJsonObject organization = scene.view->organization;
    organization.insert("folders", QJsonArray{folder});
    ASSERT_EQ(editor.applySceneChange(scene.view->objects, organization, false), "");
    EXPECT_TRUE(editor.history.back().organizationOnly);
    EXPECT_EQ(scene.view->organization.value("folders").toArray().size(), 1);
    editor.stepHistory(false);
    EXPECT_TRUE(scene.view->organization.value("folders").toArray().isEmpty());
    editor.stepHistory(true);
    EXPECT_EQ(scene.view->organization.value("folders").toArray().size(), 1);
}

TEST(EditorSceneHandOver, EditAvailabilityNamesTheFirstReason)
{
    struct Case {
        const char* name;
        std::function<void(Scene&)> setup;
        const char* reason;
    };
    const Case cases[] = {
        {"editable", [](Scene&) {}, ""},
        {"busy", [](Scene& s) { s.editor().baseTool = 3; }, "Finish the current operation"},
        {"input blocked", [](Scene& s) { s.view->inputBlocked = true; }, "Finish the current operation"},
        {"a reference", [](Scene& s) { s.view->activeIndex = 0; }, "Select an editable Low mesh"},
        {"no active object", [](Scene& s) { s.view->activeIndex = -1; }, "Select an editable Low mesh"},
        {"hidden", [](Scene& s) { s.low().visible = false; }, "Show and unlock the selected Low mesh"},
        {"locked", [](Scene& s) { s.view->sceneLockedIds.insert("low"); }, "Show and unlock the selected Low mesh"},
        {"isolated",
         [](Scene& s) { s.view->isolationRegions.push_back(std::make_shared<Retopo::IsolationRegion>()); },
         "Reset surface isolation before changing the whole mesh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.view->buffersDirty = false; // the view is not preparing a frame
        c.setup(scene);
        const QJsonObject availability = scene.editor().editAvailability();
        EXPECT_EQ(availability.value("disabledReason").toString(), QString::fromUtf8(c.reason));
        EXPECT_EQ(availability.value("available").toBool(), QByteArray(c.reason).isEmpty());
        EXPECT_EQ(availability.value("flipAxis").toString(), "x");
    }
}

TEST(EditorSceneHandOver, TheLabsUndoShortcutsStepTheHistory)
{
    Scene scene;
    scene.moveVertex(0, -0.5f);
    const auto press = [&scene](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        scene.view->buffersDirty = false; // keys wait while the view prepares its buffers
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(scene.view.get(), &event);
    };
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(scene.mesh().positions[0].x(), 0.0f);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(scene.mesh().positions[0].x(), -0.5f);
    press(Qt::Key_Z, Qt::ControlModifier);
    press(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(scene.mesh().positions[0].x(), -0.5f);
    press(Qt::Key_Z, Qt::NoModifier); // a plain Z is not undo
    EXPECT_EQ(scene.mesh().positions[0].x(), -0.5f);
}
