// The change record of a loop tools preview and the refresh of a shown preview.

#include "topology_fixtures.h"

#include "retopo/editor/editor.h"
#include "retopo/ops/loop_tools.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <limits>

using namespace Retopo;

namespace {

using EdgeSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;

std::vector<std::uint8_t> flags(std::size_t count, std::initializer_list<std::size_t> set)
{
    std::vector<std::uint8_t> result(count, 0);
    for (std::size_t i : set)
        result[i] = 1;
    return result;
}

EdgeSet sides(const Topology& t, std::initializer_list<std::size_t> faces)
{
    EdgeSet edges;
    for (std::size_t f : faces) {
        const Polygon& face = t.faces[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::uint32_t a = face[k], b = face[(k + 1) % face.size()];
            edges.insert({std::min(a, b), std::max(a, b)});
        }
    }
    return edges;
}

} // namespace

TEST(LoopPreviewChanges, MarksMovedVerticesTheirFacesAndEdges)
{
    Topology target = TopologyFixture::quadGrid(2, 2, 0, 0, 0); // faces {0,1,4,3} {1,2,5,4} {3,4,7,6} {4,5,8,7}
    target.edges.push_back({0, 5});
    Topology result = target;
    result.positions[5].setZ(0.5f);
    const Editor::LoopPreviewChanges changes = loopPreviewChanges(target, result);
    EXPECT_EQ(changes.changedVertices, flags(9, {5}));
    EXPECT_EQ(changes.changedFaces, flags(4, {1, 3}));
    EdgeSet expected = sides(result, {1, 3});
    expected.insert({0, 5});
    EXPECT_EQ(changes.changedEdges, expected);

    // Nothing moved, nothing changed.
    const Editor::LoopPreviewChanges none = loopPreviewChanges(target, target);
    EXPECT_EQ(none.changedVertices, flags(9, {}));
    EXPECT_EQ(none.changedFaces, flags(4, {}));
    EXPECT_TRUE(none.changedEdges.empty());
}

TEST(LoopPreviewChanges, NewVerticesFacesAndEdges)
{
    const Topology target = TopologyFixture::quadGrid(1, 1, 0, 0, 0); // face {0,1,3,2}
    Topology result = target;
    result.positions.insert(result.positions.end(), {{3, 0, 0}, {4, 0, 0}, {3, 1, 0}});
    result.faces.push_back({4, 5, 6});
    result.edges.insert(result.edges.end(), {{4, 5}, {5, 6}, {6, 4}});
    const Editor::LoopPreviewChanges changes = loopPreviewChanges(target, result);
    EXPECT_EQ(changes.changedVertices, flags(7, {4, 5, 6}));
    EXPECT_EQ(changes.changedFaces, flags(2, {1}));
    EXPECT_EQ(changes.changedEdges, (EdgeSet{{4, 5}, {5, 6}, {4, 6}}));

    // Wire edges between unmoved vertices: new ones are changed; one along a side of the target is not.
    Topology wired = target;
    wired.edges.push_back({0, 3});
    wired.edges.push_back({2, 3}); // a side of the face, already an edge
    wired.edges.push_back({1, 1}); // degenerate: never reported
    const Editor::LoopPreviewChanges wires = loopPreviewChanges(target, wired);
    EXPECT_EQ(wires.changedEdges, (EdgeSet{{0, 3}}));
    EXPECT_EQ(wires.changedFaces, flags(1, {}));
}

TEST(LoopPreviewChanges, FacesAreComparedByCornerCycle)
{
    const Topology target = TopologyFixture::quadGrid(2, 1, 0, 0, 0); // {0,1,4,3} {1,2,5,4}
    struct Case {
        const char* name;
        std::vector<Polygon> faces;
        std::vector<std::uint8_t> changed;
    };
    const Case cases[] = {
        {"rotated, same direction", {{4, 3, 0, 1}, {1, 2, 5, 4}}, flags(2, {})},
        {"reversed", {{0, 1, 4, 3}, {4, 5, 2, 1}}, flags(2, {1})},
        {"swapped order", {{1, 2, 5, 4}, {0, 1, 4, 3}}, flags(2, {})},
        {"a face twice", {{0, 1, 4, 3}, {1, 4, 3, 0}}, flags(2, {1})},
        {"an index out of range or too few corners", {{0, 1, 9}, {1, 2}}, flags(2, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Topology result = target;
        result.faces = c.faces;
        const Editor::LoopPreviewChanges changes = loopPreviewChanges(target, result);
        EXPECT_EQ(changes.changedFaces, c.changed);
        // The edge list is the target's and nothing moved: only the changed faces' sides are reported.
        EdgeSet expected;
        for (std::size_t f = 0; f < c.changed.size(); ++f)
            if (c.changed[f])
                expected.merge(sides(result, {f}));
        EXPECT_EQ(changes.changedEdges, expected);
    }
}

TEST(LoopPreviewChanges, ACoordinateThatIsNotANumberCountsAsChanged)
{
    Topology target = TopologyFixture::quadGrid(1, 1, 0, 0, 0);
    target.positions[2].setX(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(loopPreviewChanges(target, target).changedVertices, flags(4, {2}));
}

TEST(LoopPreviewRefresh, RerunsTheShownPreviewAndDropsItWhenItFails)
{
    struct Case {
        const char* name;
        bool active, blocking;
        QString code;
        bool called, validAfter, redrawn;
    };
    const Case cases[] = {
        {"no preview shown", false, true, "", false, true, false},
        {"refreshed", true, false, "", true, true, false},
        {"refreshed while blocking", true, true, "", true, true, false},
        {"the request now fails", true, true, "SCOPE_UNSUPPORTED", true, false, true},
    };
    const QJsonObject options{{"tool", "circle"}, {"influence", 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool valid = true, running = false, redrawn = false, called = false, runningDuringCall = false;
        LoopPreviewRefresh refresh;
        refresh.active = c.active;
        refresh.valid = &valid;
        refresh.blocking = c.blocking;
        refresh.running = &running;
        refresh.options = options;
        refresh.redraw = [&] { redrawn = true; };
        refresh.operation = [&](const QJsonObject& request) {
            called = true;
            runningDuringCall = running;
            EXPECT_EQ(request, (QJsonObject{{"action", "loopTools"}, {"phase", "preview"}, {"options", options}}));
            return c.code;
        };
        EXPECT_EQ(refreshLoopPreview(refresh), c.code);
        EXPECT_EQ(called, c.called);
        EXPECT_EQ(runningDuringCall, c.called && c.blocking);
        EXPECT_FALSE(running);
        EXPECT_EQ(valid, c.validAfter);
        EXPECT_EQ(redrawn, c.redrawn);
    }
}
