#include "geometry/geometry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Retopo;

namespace {

// A flat n x n grid of quads over [0, n]^2 at z = 0.
GeometryPtr flatGrid(int n)
{
    auto geometry = makeGeometry();
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            geometry->addVertex(x, y, 0);
    auto at = [n](int x, int y) { return std::uint32_t(y * (n + 1) + x); };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            geometry->appendTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1));
            geometry->appendTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1));
        }
    geometry->finalize({}, false);
    return geometry;
}

} // namespace

TEST(LookupSlot, EmptyUntilInstalledAndTheFirstInstallWins)
{
    auto geometry = flatGrid(2);
    ASSERT_TRUE(geometry->lookup());
    EXPECT_FALSE(geometry->hasLookup());

    SurfaceLookup first = geometry->buildLookup(nullptr, {});
    const std::size_t nodes = first.nodes.size();
    EXPECT_TRUE(geometry->installLookupIfEmpty(std::move(first)));
    const auto installed = geometry->lookup();
    EXPECT_EQ(installed->nodes.size(), nodes);
    EXPECT_FALSE(geometry->installLookupIfEmpty(geometry->buildLookup(nullptr, {})));
    EXPECT_EQ(geometry->lookup(), installed);

    // A copy shares the installed lookup; clearing the original leaves the copy's alone.
    const Geometry copy = *geometry;
    EXPECT_EQ(copy.lookup(), installed);
    geometry->setLookup({});
    EXPECT_FALSE(geometry->hasLookup());
    EXPECT_EQ(copy.lookup(), installed);
    // A snapshot taken before stays whole.
    EXPECT_EQ(installed->nodes.size(), nodes);
}

TEST(LookupSlot, QueriesOnOtherThreadsWhileTheLookupIsInstalledAndCleared)
{
    // Queries read the lookup while this thread installs and clears it, as a job's completion does
    // on the interface thread. Each query sees either no lookup or a whole one, never a torn one.
    auto geometry = flatGrid(12);
    const SurfaceLookup built = geometry->buildLookup(nullptr, {});
    std::atomic_bool done{false};
    std::atomic_int wrongHits{0};
    std::atomic_int queries{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            while (!done.load()) {
                float distance = 100.0f;
                QVector3D hit;
                const QVector3D origin(0.5f + r, 3.25f, 5.0f);
                if (geometry->raycast(origin, {0, 0, -1}, distance, hit, true)
                    && (std::abs(distance - 5.0f) > 1e-4f || std::abs(hit.x() - origin.x()) > 1e-4f))
                    ++wrongHits;
                QVector3D position;
                geometry->closestPoint({2.5f, 2.5f, 1.0f}, &position);
                // One snapshot per check: two reads may see two different installs.
                const std::shared_ptr<const SurfaceLookup> snapshot = geometry->lookup();
                if (!snapshot->nodes.empty() && snapshot->order.size() != built.order.size())
                    ++wrongHits;
                ++queries;
            }
        });
    }
    for (int round = 0; round < 400; ++round) {
        if (round % 2 == 0)
            geometry->installLookupIfEmpty(built);
        else
            geometry->setLookup({});
        std::this_thread::yield();
    }
    // Let every reader finish at least one more query against the final, installed lookup.
    geometry->setLookup(built);
    const int seen = queries.load();
    while (queries.load() < seen + 3)
        std::this_thread::yield();
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrongHits.load(), 0);
    EXPECT_TRUE(geometry->hasLookup());
}
