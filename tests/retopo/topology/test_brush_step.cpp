// One Move or Relax brush step from a command: the request checks with their codes, a zero step that
// records nothing, a move that is committed as one undoable entry, and a fold that is refused.

#include "editor_fixture.h"
#include "topology_fixtures.h"

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/brush/brush.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using Retopo::Topology;

namespace {

// 3 x 3 unit quads just above the flat High, centred on the origin.
Topology low()
{
    Topology t = TopologyFixture::quadGrid(3, 3, 0, 0, 0);
    for (QVector3D& p : t.positions)
        p = QVector3D(p.x() - 1.5f, p.y() - 1.5f, 0.0f);
    return t;
}

struct Scene {
    std::unique_ptr<Retopo::Viewport> view = EditorFixture::makeView();
    Retopo::Editor& editor = *view->editor;
    explicit Scene(const Topology& topology)
    {
        view->setObjects({EditorFixture::reference(EditorFixture::square(3.0f)), EditorFixture::target(topology)}, false);
        view->activeIndex = 1;
        view->symmetry = false;
        view->buffersDirty = false; // the view has drawn its frame
        editor.selectionObjectId = QStringLiteral("low");
    }
    const Topology& mesh() const { return *view->objects[1].topology; }
};

QJsonObject move(QJsonArray indices, QJsonArray weights, QJsonArray delta)
{
    return {{QStringLiteral("action"), QStringLiteral("moveBrush")}, {QStringLiteral("indices"), indices},
            {QStringLiteral("weights"), weights}, {QStringLiteral("delta"), delta},
            {QStringLiteral("keepBorder"), false}, {QStringLiteral("snapToReference"), false}};
}

QJsonObject relax(QJsonValue iterations)
{
    return {{QStringLiteral("action"), QStringLiteral("relaxBrush")}, {QStringLiteral("indices"), QJsonArray{5}},
            {QStringLiteral("weights"), QJsonArray{1}}, {QStringLiteral("iterations"), iterations},
            {QStringLiteral("boundaryLock"), true}};
}

} // namespace

TEST(BrushStep, RequestChecks)
{
    QJsonObject extra = move({5}, {1}, {0, 0, 0});
    extra.insert(QStringLiteral("radius"), 3);
    QJsonObject missing = move({5}, {1}, {0, 0, 0});
    missing.remove(QStringLiteral("keepBorder"));
    QJsonArray many, manyWeights;
    for (int k = 0; k < 4097; ++k)
        many.append(0);
    struct Case {
        const char* name;
        QJsonObject request;
        const char* code;
    };
    const Case cases[] = {
        {"unknown action", QJsonObject{{QStringLiteral("action"), QStringLiteral("pushBrush")}}, "INVALID_ARGUMENT"},
        {"an extra key", extra, "INVALID_ARGUMENT"},
        {"a missing key", missing, "INVALID_ARGUMENT"},
        {"iterations 0", relax(0), "INVALID_ARGUMENT"},
        {"iterations 33", relax(33), "INVALID_ARGUMENT"},
        {"iterations 2.5", relax(2.5), "INVALID_ARGUMENT"},
        {"a delta of two numbers", move({5}, {1}, {0, 0}), "INVALID_ARGUMENT"},
        {"a delta beyond the range", move({5}, {1}, {0, 2e12, 0}), "INVALID_ARGUMENT"},
        {"4097 indices", move(many, manyWeights, {0, 0, 0}), "RESOURCE_LIMIT"},
        {"no index", move({}, {}, {0, 0, 0}), "INVALID_ARGUMENT"},
        {"weights of another length", move({5, 6}, {1}, {0, 0, 0}), "INVALID_ARGUMENT"},
        {"an index equal to the vertex count", move({16}, {1}, {0, 0, 0}), "INVALID_ARGUMENT"},
        {"a weight of 1.5", move({5}, {1.5}, {0, 0, 0}), "INVALID_ARGUMENT"},
        {"a repeated index", move({5, 5}, {1, 1}, {0, 0, 0}), "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        Scene scene(low());
        EXPECT_EQ(scene.editor.brushTool().stepCommand(c.request), QString::fromLatin1(c.code)) << c.name;
        EXPECT_TRUE(scene.editor.history.empty()) << c.name;
    }
    Scene mirrored(low());
    mirrored.view->symmetry = true;
    EXPECT_EQ(mirrored.editor.brushTool().stepCommand(move({5}, {1}, {0, 0, 0})), QStringLiteral("SCOPE_UNSUPPORTED"));
}

TEST(BrushStep, MovesCommitsAndRefusesAFold)
{
    Scene zero(low());
    EXPECT_EQ(zero.editor.brushTool().stepCommand(move({5}, {1}, {0, 0, 0})), QString());
    EXPECT_TRUE(zero.editor.history.empty());

    Scene scene(low());
    const Topology before = scene.mesh();
    ASSERT_EQ(scene.editor.brushTool().stepCommand(move({5, 6}, {1, 0.5}, {0.2, 0, 0})), QString());
    EXPECT_NEAR(scene.mesh().positions[5].x(), before.positions[5].x() + 0.2f, 1e-5f);
    EXPECT_NEAR(scene.mesh().positions[6].x(), before.positions[6].x() + 0.1f, 1e-5f);
    ASSERT_EQ(scene.editor.history.size(), 1u);
    scene.editor.stepHistory(false);
    EXPECT_EQ(scene.mesh().positions, before.positions);

    // Moving an inner vertex past its neighbours turns faces over.
    Scene fold(low());
    EXPECT_EQ(fold.editor.brushTool().stepCommand(move({5}, {1}, {2.5, 0, 0})), QStringLiteral("QUALITY_CHECK_FAILED"));
    EXPECT_EQ(fold.mesh().positions, low().positions);
    EXPECT_TRUE(fold.editor.history.empty());

    // A relax step pulls a displaced inner vertex back between its neighbours.
    Topology bent = low();
    bent.positions[5] += QVector3D(0.3f, 0.2f, 0);
    Scene relaxed(bent);
    ASSERT_EQ(relaxed.editor.brushTool().stepCommand(relax(4)), QString());
    EXPECT_LT(std::abs(relaxed.mesh().positions[5].x() + 0.5f), 0.3f);
    EXPECT_EQ(relaxed.editor.history.size(), 1u);
}
