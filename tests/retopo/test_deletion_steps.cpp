// The pure routines under the editor's history: deletion steps (replay, revert, folding), the shape
// digest, attribute picking, folder state across a scene undo, history images, and the mirror flip.

#include "retopo/model/deletion_steps.h"
#include "retopo/model/topology_flip.h"
#include "retopo/model/topology_snapshot.h"

#include "topology_fixtures.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

using Retopo::DeletionStep;
using Retopo::Topology;

namespace {

// The step that removes the given faces (and what they leave unused) from `before`.
DeletionStep stepRemovingFaces(const Topology& before, const std::set<std::size_t>& faces, Topology& after)
{
    const TopologyFixture::Deletion d =
        TopologyFixture::deleteFaces(before, [&faces](std::size_t f) { return faces.count(f) != 0; });
    after = d.after;
    DeletionStep step;
    step.vertexCountBefore = before.positions.size();
    step.edgeCountBefore = before.edges.size();
    step.faceCountBefore = before.faces.size();
    for (std::size_t v = 0; v < before.positions.size(); ++v)
        if (d.vertexMap[v] < 0)
            step.removedVertices.push_back(
                {std::uint32_t(v), {before.positions[v].x(), before.positions[v].y(), before.positions[v].z()}});
    for (std::size_t e = 0; e < before.edges.size(); ++e)
        if (d.vertexMap[before.edges[e][0]] < 0 || d.vertexMap[before.edges[e][1]] < 0)
            step.removedEdges.push_back(
                {std::uint32_t(e), std::int32_t(before.edges[e][0]), std::int32_t(before.edges[e][1])});
    for (std::size_t f = 0; f < before.faces.size(); ++f)
        if (d.deletedFaces[f])
            step.removedFaces.push_back(
                {std::uint32_t(f), std::vector<std::int32_t>(before.faces[f].begin(), before.faces[f].end())});
    step.attributesBefore = Retopo::attributeTopology(before);
    step.attributesAfter = Retopo::attributeTopology(after);
    step.digestBefore = Retopo::topologyShapeDigest(before);
    step.digestAfter = Retopo::topologyShapeDigest(after);
    return step;
}

bool sameShape(const Topology& a, const Topology& b)
{
    return a.positions == b.positions && a.edges == b.edges && a.faces == b.faces;
}

} // namespace

TEST(DeletionSteps, ReplayAndRevertGiveBothStatesExactly)
{
    const Topology grid = TopologyFixture::quadGrid(3, 2, 0.3f, 0.7f, 0.5f);
    Topology after;
    const DeletionStep step = stepRemovingFaces(grid, {0, 4}, after);
    Topology out;
    ASSERT_TRUE(Retopo::applyDeletionStep(grid, step, true, out));
    EXPECT_TRUE(sameShape(out, after));
    ASSERT_TRUE(Retopo::applyDeletionStep(after, step, false, out));
    EXPECT_TRUE(sameShape(out, grid));

    // From the wrong side, or with other shading, the step refuses and writes nothing.
    Topology untouched = TopologyFixture::quadGrid(1, 1, 0, 0, 0);
    Topology kept = untouched;
    EXPECT_FALSE(Retopo::applyDeletionStep(grid, step, false, kept));
    EXPECT_FALSE(Retopo::applyDeletionStep(after, step, true, kept));
    Topology shaded = grid;
    shaded.faceSmooth = QJsonArray{true};
    EXPECT_FALSE(Retopo::applyDeletionStep(shaded, step, true, kept));
    EXPECT_TRUE(sameShape(kept, untouched));
}

TEST(DeletionSteps, FollowingStepsFoldIntoOneThatReplaysBoth)
{
    const Topology grid = TopologyFixture::quadGrid(4, 3, 0.2f, 0.5f, 0.9f);
    Topology middle, last;
    DeletionStep first = stepRemovingFaces(grid, {0, 5}, middle);
    DeletionStep second = stepRemovingFaces(middle, {0, 3, 8}, last);
    Retopo::DeletionHistory history;
    history.append(std::move(first));
    history.append(std::move(second));
    ASSERT_EQ(history.steps().size(), 1u);
    Topology out;
    ASSERT_TRUE(Retopo::applyDeletionStep(grid, history.steps().front(), true, out));
    EXPECT_TRUE(sameShape(out, last));
    ASSERT_TRUE(Retopo::applyDeletionStep(last, history.steps().front(), false, out));
    EXPECT_TRUE(sameShape(out, grid));

    // A step that does not start where the newest ended stays a step of its own.
    Topology other;
    history.append(stepRemovingFaces(grid, {1}, other));
    EXPECT_EQ(history.steps().size(), 2u);
}

TEST(DeletionSteps, TheShapeDigestSeesEveryChangeOfShapeAndNoAttribute)
{
    const Topology grid = TopologyFixture::quadGrid(2, 2, 0, 0, 0);
    const std::uint64_t digest = Retopo::topologyShapeDigest(grid);
    EXPECT_EQ(Retopo::topologyShapeDigest(grid), digest);
    Topology changed = grid;
    changed.positions[4].setZ(-0.0f); // another bit pattern
    EXPECT_NE(Retopo::topologyShapeDigest(changed), digest);
    changed = grid;
    std::swap(changed.edges[0][0], changed.edges[0][1]);
    EXPECT_NE(Retopo::topologyShapeDigest(changed), digest);
    changed = grid;
    std::rotate(changed.faces[0].begin(), changed.faces[0].begin() + 1, changed.faces[0].end());
    EXPECT_NE(Retopo::topologyShapeDigest(changed), digest);
    changed = grid;
    changed.faceIds = QJsonArray{1, 2, 3, 4};
    EXPECT_EQ(Retopo::topologyShapeDigest(changed), digest);
    EXPECT_NE(Retopo::topologyShapeDigest(Topology()), Retopo::topologyShapeDigest(TopologyFixture::quadGrid(1, 1, 0, 0, 0)));
}

TEST(DeletionSteps, PickingKeepsFittingArraysAndPicksTheOthers)
{
    const QJsonArray array{0, 1, 2, 3, 4, 5};
    EXPECT_EQ(Retopo::pickJsonElements(QJsonArray(), {0, 1}, 1), QJsonArray());
    EXPECT_EQ(Retopo::pickJsonElements(array, {2, 0, 1}, 2), array) << "already the picked size";
    EXPECT_EQ(Retopo::pickJsonElements(array, {2, 0}, 2), (QJsonArray{4, 5, 0, 1}));
    EXPECT_EQ(Retopo::pickJsonElements(array, {5}, 1), QJsonArray{5});
}

TEST(DeletionSteps, FolderExpansionComesFromTheCurrentOrganization)
{
    const QJsonObject stored{{"version", 1},
                             {"folders", QJsonArray{QJsonObject{{"id", "a"}, {"expanded", true}},
                                                    QJsonObject{{"id", "b"}, {"expanded", true}}}}};
    const QJsonObject current{{"folders", QJsonArray{QJsonObject{{"id", "b"}, {"expanded", false}}}}};
    const QJsonArray folders = Retopo::keepFolderExpansion(stored, current).value("folders").toArray();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_TRUE(folders[0].toObject().value("expanded").toBool());
    EXPECT_FALSE(folders[1].toObject().value("expanded").toBool());
}

TEST(DeletionSteps, DeepClonesOwnTheirTopologies)
{
    Retopo::Object object;
    object.id = "low";
    object.topology = std::make_shared<Topology>(TopologyFixture::quadGrid(1, 1, 0, 0, 0));
    const std::vector<Retopo::Object> copies = Retopo::cloneObjectsDeep({object});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].topology, object.topology);
    EXPECT_TRUE(sameShape(*copies[0].topology, *object.topology));
}

TEST(TopologySnapshot, ImagesShareUnchangedChunksAndRestoreExactly)
{
    const Topology grid = TopologyFixture::quadGrid(60, 60, 0.1f, 0.3f, 0.2f);
    Topology moved = grid;
    moved.positions[3000].setZ(9);
    const Retopo::TopologySnapshot before(grid);
    const Retopo::TopologySnapshot after(moved, &before);
    std::set<const void*> seen;
    const std::uint64_t first = before.memoryBytes(seen);
    const std::uint64_t extra = after.memoryBytes(seen);
    EXPECT_LT(extra * 20, first) << "only the changed chunk is new";
    EXPECT_TRUE(after.equals(moved, true));
    EXPECT_FALSE(after.equals(grid, true));

    Topology restoring = moved;
    before.restoreInto(restoring, after);
    EXPECT_TRUE(Retopo::topologiesEqual(restoring, grid, true));
    EXPECT_TRUE(Retopo::topologiesEqual(before.topology(), grid, true));
}

TEST(TopologyFlip, ReflectsPositionsReversesFacesAndMovesCornerData)
{
    Topology t;
    t.positions = {{1, 2, 3}, {2, 2, 3}, {2, 3, 3}, {1, 3, 3}};
    t.faces = {{0, 1, 2, 3}};
    t.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    for (int c = 0; c < 4; ++c) {
        t.cornerNormals.append(0.5 + c);
        t.cornerNormals.append(0.0);
        t.cornerNormals.append(2.0);
        t.cornerNormalImported.append(c == 1);
    }
    t.uvLayers = QJsonArray{QJsonObject{
        {"coordinates", QJsonArray{0, 0, 1, 0, 1, 1, 0, 1}},
        {"cornerUVIds", QJsonArray{10, 11, 12, 13}},
        {"constraints", QJsonArray{QJsonObject{{"cornerA", 0}, {"cornerB", 1}, {"angle", 0.25}}}}}};
    Topology flipped;
    ASSERT_EQ(Retopo::flipTopology(t, 0, QMatrix4x4(), flipped), "");
    EXPECT_EQ(flipped.positions[0], QVector3D(-1, 2, 3));
    EXPECT_EQ(flipped.faces[0], (Retopo::Polygon{3, 2, 1, 0}));
    // Corner j of the result is corner 3 - j of the source, its normal's X negated, not renormalized.
    EXPECT_EQ(flipped.cornerNormals.at(0), -3.5);
    EXPECT_EQ(flipped.cornerNormals.at(2), 2.0);
    EXPECT_TRUE(flipped.cornerNormalImported.at(2));
    const QJsonObject layer = flipped.uvLayers[0].toObject();
    EXPECT_EQ(layer.value("coordinates").toArray(), (QJsonArray{0, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(layer.value("cornerUVIds").toArray(), (QJsonArray{13, 12, 11, 10}));
    const QJsonObject constraint = layer.value("constraints").toArray()[0].toObject();
    EXPECT_EQ(constraint.value("cornerA").toInt(), 3);
    EXPECT_EQ(constraint.value("cornerB").toInt(), 2);
    EXPECT_EQ(constraint.value("angle").toDouble(), 0.25);

    Topology twice;
    ASSERT_EQ(Retopo::flipTopology(flipped, 0, QMatrix4x4(), twice), "");
    EXPECT_TRUE(Retopo::topologiesEqual(twice, t, true));
}

TEST(TopologyFlip, RefusalsLeaveTheOutputAlone)
{
    const Topology grid = TopologyFixture::quadGrid(1, 1, 0, 0, 0);
    QMatrix4x4 singular;
    singular.scale(0, 1, 1);
    QMatrix4x4 projective;
    projective(3, 0) = 1;
    Topology badEdge = grid;
    badEdge.edges.push_back({2, 2});
    struct Case {
        const char* name;
        Topology source;
        unsigned axis;
        QMatrix4x4 frame;
        const char* code;
    };
    const Case cases[] = {
        {"axis 3", grid, 3, QMatrix4x4(), "INVALID_ARGUMENT"},
        {"singular frame", grid, 0, singular, "INVALID_ARGUMENT"},
        {"projective frame", grid, 0, projective, "INVALID_ARGUMENT"},
        {"degenerate edge", badEdge, 1, QMatrix4x4(), "INVALID_ARGUMENT"},
    };
    for (const Case& c : cases) {
        Topology output = grid;
        output.faceIds = QJsonArray{"kept"};
        EXPECT_EQ(Retopo::flipTopology(c.source, c.axis, c.frame, output), c.code) << c.name;
        EXPECT_EQ(output.faceIds, QJsonArray{"kept"}) << c.name;
    }
    Topology shortUv = grid;
    shortUv.uvLayers = QJsonArray{QJsonObject{{"coordinates", QJsonArray{0, 0, 1, 0, 1, 1, 0}}}};
    Topology output;
    EXPECT_THROW(Retopo::flipTopology(shortUv, 0, QMatrix4x4(), output), std::runtime_error);
    EXPECT_TRUE(output.faces.empty());
}
