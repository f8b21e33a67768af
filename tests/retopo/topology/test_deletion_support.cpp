// The routines the deletion history relies on: compacting attribute rows, attribute-only topologies,
// deleting faces by index, and the reference snapshot switch read once per process.

#include "history_fixture.h"

#include "retopo/editor/editor.h"
#include "retopo/ops/topology_ops.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cstdlib>

using HistoryFixture::Scene;
using Retopo::Editor;

TEST(DeletionSupport, GatherAttributeRows)
{
    struct Case {
        const char* name;
        QJsonArray source;
        std::vector<std::uint32_t> kept;
        int width;
        QJsonArray expected;
    };
    const QJsonArray nine{0, 1, 2, 3, 4, 5, 6, 7, 8};
    const Case cases[] = {
        {"rows picked in the given order", nine, {2, 0}, 3, QJsonArray{6, 7, 8, 0, 1, 2}},
        {"one value a row", QJsonArray{"a", "b", "c"}, {1}, 1, QJsonArray{"b"}},
        {"already the kept length", nine, {0, 1, 2}, 3, nine},
        {"empty source", QJsonArray(), {0, 1}, 2, QJsonArray()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Retopo::gatherAttributeRows(c.source, c.kept, c.width), c.expected) << c.name;
}

TEST(DeletionSupport, TopologyWithAttributesHoldsOnlyTheArrays)
{
    const std::array<QJsonArray, 9> arrays{QJsonArray{"v0"}, QJsonArray{"f0"}, QJsonArray{0, 0, 1},
                                           QJsonArray{QJsonArray{0, 1}}, QJsonArray{true}, QJsonArray{false},
                                           QJsonArray{"steel"}, QJsonArray{0},
                                           QJsonArray{QJsonObject{{"id", "uv"}}}};
    const Retopo::Topology t = Retopo::topologyWithAttributes(arrays);
    EXPECT_TRUE(t.positions.empty() && t.edges.empty() && t.faces.empty());
    EXPECT_EQ(t.vertexIds, arrays[0]);
    EXPECT_EQ(t.faceIds, arrays[1]);
    EXPECT_EQ(t.cornerNormals.toJson(), arrays[2]);
    EXPECT_EQ(t.sharpEdges, arrays[3]);
    EXPECT_EQ(t.faceSmooth, arrays[4]);
    EXPECT_EQ(t.cornerNormalImported.toJson(), arrays[5]);
    EXPECT_EQ(t.materialNames, arrays[6]);
    EXPECT_EQ(t.faceMaterialSlots, arrays[7]);
    EXPECT_EQ(t.uvLayers, arrays[8]);
}

TEST(DeletionSupport, DeleteFacesByIndex)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> faces;
        bool blocking;
        bool deleted;
        std::size_t facesAfter;
    };
    const Case cases[] = {
        {"one face of two", {0}, false, true, 1},
        {"index equal to the face count", {2}, false, false, 2},
        {"no index", {}, false, false, 2},
        {"blocking work", {0}, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(TopologyFixture::quadGrid(2, 1, 0, 0, 0));
        scene.editor().blockingWork = c.blocking;
        EXPECT_EQ(scene.editor().deleteFacesByIndex(c.faces), c.deleted);
        EXPECT_EQ(scene.mesh().faces.size(), c.facesAfter);
        if (c.deleted) {
            EXPECT_EQ(scene.editor().currentTool, Editor::SelectTool);
        }
    }
}

TEST(DeletionSupportDeathTest, SnapshotReferenceSwitchReadsTheEnvironmentOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value; // null: unset
        int exitCode;      // 1 on, 2 off
    };
    for (const Case& c : {Case{nullptr, 2}, Case{"0", 2}, Case{"abc", 2}, Case{"1", 1}, Case{"7", 1}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EXIT(
            {
                if (c.value)
                    ::setenv("TARVOX_DELETE_SNAPSHOT_REFERENCE", c.value, 1);
                else
                    ::unsetenv("TARVOX_DELETE_SNAPSHOT_REFERENCE");
                const bool first = Editor::deleteSnapshotReference();
                // Later changes of the environment are not seen.
                ::setenv("TARVOX_DELETE_SNAPSHOT_REFERENCE", first ? "0" : "1", 1);
                std::exit(Editor::deleteSnapshotReference() == first ? (first ? 1 : 2) : 3);
            },
            ::testing::ExitedWithCode(c.exitCode), "");
    }
}
