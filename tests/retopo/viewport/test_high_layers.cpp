// A view that keeps the High's layers between frames draws exactly what a view drawing the High in full
// every frame draws, through a table of Low edits, camera turns and display changes.

#include "viewport_fixture.h"

#include "geometry/topology_geometry.h"
#include "topology_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace ViewportFixture;

namespace {

// An n x n quad patch of the given half width centred at (cx, cy) on the sphere's front, lifted by `above`.
Retopo::Topology patch(int n, float half, float cx, float cy, float above = 0.01f)
{
    Retopo::Topology topology = TopologyFixture::quadGrid(n, n, 0, 0, 0);
    for (QVector3D& p : topology.positions) {
        const float x = cx + (p.x() / n * 2 - 1) * half;
        const float y = cy + (p.y() / n * 2 - 1) * half;
        p = QVector3D(x, y, std::sqrt(std::max(0.0f, 1 - x * x - y * y)) + above);
    }
    return topology;
}

Retopo::Object lowOf(const Retopo::Topology& topology, bool visible = true)
{
    Retopo::Object object;
    object.id = QStringLiteral("low");
    object.name = QStringLiteral("Low");
    object.role = QStringLiteral("target");
    object.parentId = QStringLiteral("high");
    object.visible = visible;
    object.topology = std::make_shared<Retopo::Topology>(topology);
    object.geometry = Retopo::geometryFromTopology(topology, false);
    return object;
}

int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

} // namespace

TEST(RetainedHighLayers, EditsDrawWhatAFullDrawDraws)
{
    // A High of many triangle runs, so that the runs under a small Low are a few of them.
    Retopo::Object high;
    high.id = QStringLiteral("high");
    high.name = QStringLiteral("High");
    high.role = QStringLiteral("reference");
    high.geometry = sphere(1.0f, 160, 256);
    ASSERT_GT(high.geometry->triangleCount(), 80000u);

    auto kept = makeView();
    auto full = makeView();
    full->retainHighLayers = false;
    auto both = [&](const std::function<void(Retopo::Viewport&)>& change) {
        change(*kept);
        change(*full);
    };
    auto setLow = [&](const Retopo::Object& low) {
        both([&](Retopo::Viewport& view) {
            view.setObjects({high, low}, false);
            view.activeIndex = 1;
        });
    };
    setLow(lowOf(patch(2, 0.12f, 0.3f, 0.2f)));
    both([](Retopo::Viewport& view) { lookFromFront(view); });

    Retopo::Topology moved = patch(2, 0.12f, 0.3f, 0.2f);
    moved.positions[4] += QVector3D(0.03f, 0.02f, 0.0f);
    Retopo::Topology grown = moved;
    {
        // A quad of its own on the other side of the sphere's front.
        const Retopo::Topology extra = patch(1, 0.08f, -0.4f, -0.3f);
        const std::uint32_t base = std::uint32_t(grown.positions.size());
        for (const QVector3D& p : extra.positions)
            grown.positions.push_back(p);
        grown.faces.push_back({base, base + 1, base + 3, base + 2});
        for (const auto& edge : extra.edges)
            grown.edges.push_back({edge[0] + base, edge[1] + base});
    }
    Retopo::Topology movedAgain = patch(2, 0.1f, -0.2f, 0.35f);
    movedAgain.positions[0] += QVector3D(0.0f, -0.02f, 0.0f);

    struct Step {
        const char* name;
        std::function<void()> change;
        bool onlyTheLowChanged; // the kept layers must serve this frame (a Low past the High's box changes
                                // the scene's depth range, hence the camera's projection, as well)
    };
    const std::vector<Step> steps = {
        {"first frame", [] {}, false},
        {"a vertex moves", [&] { setLow(lowOf(moved)); }, true},
        {"a quad is added away from the patch", [&] { setLow(lowOf(grown)); }, true},
        {"faces are deleted", [&] { setLow(lowOf(patch(1, 0.06f, 0.3f, 0.2f))); }, true},
        {"the patch moves across the view", [&] { setLow(lowOf(patch(2, 0.1f, -0.2f, 0.35f))); }, true},
        {"a vertex moves again", [&] { setLow(lowOf(movedAgain)); }, true},
        {"the camera turns", [&] { both([](Retopo::Viewport& view) { view.yaw += 0.15f; }); }, false},
        {"a vertex moves after the turn", [&] { setLow(lowOf(moved)); }, true},
        {"the High's shading changes", [&] { both([](Retopo::Viewport& view) { view.material = 1; }); }, false},
        {"the Low is hidden", [&] { setLow(lowOf(moved, false)); }, true},
        {"the Low shows again elsewhere", [&] { setLow(lowOf(grown)); }, true},
        {"the Low covers most of the view", [&] { setLow(lowOf(patch(4, 0.6f, 0.0f, 0.0f))); }, false},
        {"back to a small Low", [&] { setLow(lowOf(moved)); }, false},
        {"and a vertex moves", [&] { setLow(lowOf(movedAgain)); }, true},
    };
    QImage previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        both([](Retopo::Viewport& view) { view.lastFrameKey.clear(); });
        const std::uint64_t shadedBefore = kept->shadedHighReuses;
        const QImage keptImage = render(*kept);
        const QImage fullImage = render(*full);
        ASSERT_TRUE(kept->error.isEmpty()) << kept->error.toStdString();
        ASSERT_FALSE(keptImage.isNull());
        EXPECT_EQ(differingPixels(keptImage, fullImage), 0);
        EXPECT_NE(keptImage, previous); // each step shows something new
        if (step.onlyTheLowChanged)
            EXPECT_GT(kept->shadedHighReuses, shadedBefore);
        previous = keptImage;
    }
    EXPECT_GT(kept->visibilityHighReuses, 4u);
    EXPECT_EQ(full->shadedHighReuses, 0u);
    EXPECT_EQ(full->visibilityHighReuses, 0u);
}
