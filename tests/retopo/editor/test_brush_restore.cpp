// The brush restore reference and its command, and the automatic vertex merge of the commit.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/brush/brush.h"
#include "history_fixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using HistoryFixture::Scene;
using Retopo::Editor;

namespace {

// A Move stroke that pushes vertices 5 and 6 up by 0.25.
void stroke(Scene& scene)
{
    Editor& editor = scene.editor();
    editor.editBase = scene.mesh();
    editor.brushStrokeActive = true;
    editor.brushTool().strokeObjectId = QStringLiteral("low");
    scene.mesh().positions[5].setZ(0.25f);
    scene.mesh().positions[6].setZ(0.25f);
    editor.brushTool().endStroke(true);
}

QJsonObject restore(const QString& id, const QJsonArray& indices, const QJsonArray& weights)
{
    return QJsonObject{{"action", "brushRestore"}, {"referenceId", id}, {"indices", indices}, {"weights", weights}};
}

} // namespace

TEST(EditorBrushRestore, RestoresMoveVerticesBackByTheirWeights)
{
    Scene scene;
    stroke(scene);
    Editor& editor = scene.editor();
    ASSERT_TRUE(editor.brushTool().restoreReferenceValid());
    const QString id = editor.brushTool().restoreReference->referenceId;

    EXPECT_EQ(editor.brushTool().restore(restore(id, {5}, {0.5})), "");
    EXPECT_FLOAT_EQ(scene.mesh().positions[5].z(), 0.125f);
    EXPECT_EQ(editor.brushTool().restore(restore(id, {5, 6}, {1, 1})), "");
    EXPECT_EQ(scene.mesh().positions[5].z(), 0.0f);
    EXPECT_EQ(scene.mesh().positions[6].z(), 0.0f);
    EXPECT_EQ(editor.history.size(), 3u) << "the stroke and one entry per restore";
    // Nothing moves: success without an entry.
    EXPECT_EQ(editor.brushTool().restore(restore(id, {5}, {0})), "");
    EXPECT_EQ(editor.history.size(), 3u);

    // Undo drops the reference.
    editor.stepHistory(false);
    EXPECT_FALSE(editor.brushTool().restoreReferenceValid());
    EXPECT_EQ(editor.brushTool().restore(restore(id, {5}, {1})), "STALE_TARGET");
}

TEST(EditorBrushRestore, RefusesMalformedRequests)
{
    QJsonArray many, manyWeights;
    for (int i = 0; i < 4097; ++i) {
        many.append(i % 16);
        manyWeights.append(0);
    }
    struct Case {
        const char* name;
        std::function<QJsonObject(const QString&)> request;
        const char* code;
    };
    const Case cases[] = {
        {"extra key",
         [](const QString& id) {
             QJsonObject r = restore(id, {5}, {1});
             r.insert("extra", 1);
             return r;
         },
         "INVALID_ARGUMENT"},
        {"unknown reference", [](const QString&) { return restore("nope", {5}, {1}); }, "STALE_TARGET"},
        {"no indices", [](const QString& id) { return restore(id, {}, {}); }, "INVALID_ARGUMENT"},
        {"lengths differ", [](const QString& id) { return restore(id, {5, 6}, {1}); }, "INVALID_ARGUMENT"},
        {"4097 indices", [&](const QString& id) { return restore(id, many, manyWeights); }, "INVALID_ARGUMENT"},
        {"fractional index", [](const QString& id) { return restore(id, {2.5}, {1}); }, "INVALID_ARGUMENT"},
        {"repeated index", [](const QString& id) { return restore(id, {5, 5}, {1, 1}); }, "INVALID_ARGUMENT"},
        {"index out of range", [](const QString& id) { return restore(id, {16}, {1}); }, "INVALID_ARGUMENT"},
        {"weight above one", [](const QString& id) { return restore(id, {5}, {1.0000001}); }, "INVALID_ARGUMENT"},
        {"weight as text", [](const QString& id) { return restore(id, {5}, {"1"}); }, "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        stroke(scene);
        Editor& editor = scene.editor();
        EXPECT_EQ(editor.brushTool().restore(c.request(editor.brushTool().restoreReference->referenceId)), c.code);
        EXPECT_EQ(scene.mesh().positions[5].z(), 0.25f);
        EXPECT_EQ(editor.history.size(), 1u);
    }
    // A temporary tool held makes the command wait.
    Scene scene;
    stroke(scene);
    scene.editor().baseTool = 1;
    Retopo::Tools::Brush& brush = scene.editor().brushTool();
    EXPECT_EQ(brush.restore(restore(brush.restoreReference->referenceId, {5}, {1})), "BUSY");
}

TEST(EditorBrushRestore, AStrokeThatChangesTheStructureMakesNoReference)
{
    Scene scene;
    Editor& editor = scene.editor();
    editor.editBase = scene.mesh();
    editor.brushStrokeActive = true;
    editor.brushTool().strokeObjectId = QStringLiteral("low");
    scene.mesh().positions.emplace_back(9, 9, 0);
    editor.brushTool().endStroke(true);
    EXPECT_FALSE(editor.brushTool().restoreReference);
    // Replacing the object list makes a reference stale even with the Low unchanged.
    stroke(scene);
    ASSERT_TRUE(editor.brushTool().restoreReferenceValid());
    ++scene.view->sceneGeneration;
    EXPECT_FALSE(editor.brushTool().restoreReferenceValid());
}

namespace {

// The world offset along X that moves vertex `v` of the Low by `pixels` on screen.
float offsetForPixels(Scene& scene, std::uint32_t v, double pixels)
{
    const QVector3D p = scene.mesh().positions[v];
    const double perUnit =
        scene.editor().worldToScreen(p + QVector3D(0.01f, 0, 0)).x() - scene.editor().worldToScreen(p).x();
    return float(pixels / (perUnit / 0.01));
}

} // namespace

TEST(EditorAutoMerge, WeldsADraggedVertexOnlyStrictlyInsideTheRadius)
{
    struct Case {
        const char* name;
        bool enabled;
        double pixels; // from vertex 1, towards vertex 0
        std::size_t vertices;
    };
    const Case cases[] = {
        {"11 px", true, 11, 15},
        {"13 px", true, 13, 16},
        {"merge off", false, 11, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.low().parentId.clear(); // no visibility guard against the reference
        scene.view->mergeEnabled = c.enabled;
        scene.view->mergeRadius = 12;
        scene.editor().selectedVertices = {0};
        scene.editor().toolSlots.resize(2, Editor::ToolSlot{QStringLiteral("low"), {0}, 0});
        const float x = 1.0f - offsetForPixels(scene, 1, c.pixels);
        scene.moveVertex(0, x);
        EXPECT_EQ(scene.mesh().positions.size(), c.vertices);
        if (c.vertices == 15) {
            EXPECT_TRUE(scene.editor().selectedVertices.isEmpty());
            EXPECT_TRUE(scene.editor().toolSlots[0].objectId.isEmpty());
            EXPECT_EQ(scene.mesh().faces[0].size(), 3u) << "the quad with both ends became a triangle";
            scene.editor().stepHistory(false);
            EXPECT_EQ(scene.mesh().positions.size(), 16u);
        }
    }
}

TEST(EditorAutoMerge, AnEditThatChangedFacesWithoutNewVerticesIsLeftAlone)
{
    Scene scene;
    scene.view->mergeEnabled = true;
    Retopo::Topology edited = scene.mesh();
    std::rotate(edited.faces[0].begin(), edited.faces[0].begin() + 1, edited.faces[0].end());
    edited.positions[0] = edited.positions[1];
    EXPECT_FALSE(scene.editor().autoMergeVertices(scene.mesh(), edited, nullptr, nullptr));
}
