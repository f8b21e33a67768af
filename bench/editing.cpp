// Costs of committing one small edit to a large Low: the UV, material and shading carry-over of an
// appended quad and of a split quad, the corner-normal refresh after a few moved vertices (next to a
// full recompute), and the Geometry after deleting a 2 x 2 block of quads (next to a full rebuild).
// Each runs on quad grids of about 20 and 200 thousand faces: the local paths should grow far
// slower than the mesh.

#include "geometry/corner_normals.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"
#include "geometry/carry_over.h"
#include "meshio/moved_corner_normals.h"

#include "topology_fixtures.h"

#if __has_include("geometry/deletion.h")
#include "geometry/deletion.h"
#define TARVOX_HAVE_DELETION_GEOMETRY 1
#endif

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <map>
#include <memory>

namespace {

using Retopo::Topology;

// A gently curved n x n quad grid with stored corner normals, one UV layer and two materials.
struct Grid {
    int n = 0;
    Topology topology;

    std::uint32_t at(int x, int y) const { return std::uint32_t(y * (n + 1) + x); }
};

const Grid& grid(int faces)
{
    static std::map<int, std::unique_ptr<Grid>> cache;
    auto& slot = cache[faces];
    if (slot)
        return *slot;
    slot = std::make_unique<Grid>();
    Grid& g = *slot;
    g.n = int(std::lround(std::sqrt(double(faces))));
    g.topology = TopologyFixture::quadGrid(g.n, g.n, 0.2f, 0.05f, 0.07f);
    Topology& t = g.topology;
    t.cornerNormals = Retopo::topologyCornerNormals(t);
    // Imported normals, as a Low read from a file with its shading carries them.
    const std::size_t corners = t.cornerCount();
    for (std::size_t c = 0; c < corners; ++c)
        t.cornerNormalImported.append(true);
    QJsonArray uv;
    for (const Retopo::Polygon& face : t.faces)
        for (std::uint32_t v : face) {
            uv.append(double(t.positions[v].x()) / g.n);
            uv.append(double(t.positions[v].y()) / g.n);
        }
    t.uvLayers.append(QJsonObject{{"id", "uv0"}, {"coordinates", uv}});
    t.materialNames = QJsonArray{"Body", "Trim"};
    for (std::size_t f = 0; f < t.faces.size(); ++f)
        t.faceMaterialSlots.append(int(f % 7 == 0));
    return g;
}

void faceCounts(benchmark::internal::Benchmark* b)
{
    b->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
}

// Second argument 1: the corner normals are already up to date, so the shading transfer is skipped
// and only the UV and material carry-over is timed.
void faceCountsAndShading(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"faces", "shadingDone"});
    for (int shadingDone : {0, 1})
        for (int faces : {20000, 200000})
            b->Args({faces, shadingDone});
    b->Unit(benchmark::kMillisecond);
}

// One quad appended on the grid's border, with two new vertices.
void BM_CarryOverAppendQuad(benchmark::State& state)
{
    const Grid& g = grid(int(state.range(0)));
    const Topology& before = g.topology;
    Topology edited = before;
    const auto first = std::uint32_t(edited.positions.size());
    edited.positions.emplace_back(float(g.n) + 1.0f, 0.0f, 0.0f);
    edited.positions.emplace_back(float(g.n) + 1.0f, 1.0f, 0.0f);
    edited.faces.push_back({g.at(g.n, 0), first, first + 1, g.at(g.n, 1)});
    edited.edges.push_back({g.at(g.n, 0), first});
    edited.edges.push_back({first, first + 1});
    edited.edges.push_back({first + 1, g.at(g.n, 1)});
    // The working copy is made, and the previous one freed, outside the timed region.
    Topology after;
    for (auto _ : state) {
        state.PauseTiming();
        after = edited;
        state.ResumeTiming();
        Retopo::remapUvConstraints(before, after, state.range(1) != 0, false);
        benchmark::DoNotOptimize(after.uvLayers);
    }
}

// One quad in the middle cut along its diagonal.
void BM_CarryOverSplitQuad(benchmark::State& state)
{
    const Grid& g = grid(int(state.range(0)));
    const Topology& before = g.topology;
    Topology edited = before;
    const std::size_t middle = std::size_t(g.n / 2) * g.n + g.n / 2;
    const Retopo::Polygon quad = edited.faces[middle];
    edited.faces[middle] = {quad[0], quad[1], quad[2]};
    edited.faces.push_back({quad[2], quad[3], quad[0]});
    edited.edges.push_back({quad[0], quad[2]});
    // The working copy is made, and the previous one freed, outside the timed region.
    Topology after;
    for (auto _ : state) {
        state.PauseTiming();
        after = edited;
        state.ResumeTiming();
        Retopo::remapUvConstraints(before, after, state.range(1) != 0, false);
        benchmark::DoNotOptimize(after.uvLayers);
    }
}

// Four vertices dragged in the middle of the grid.
Topology movedCopy(const Grid& g)
{
    Topology after = g.topology;
    for (int k = 0; k < 4; ++k)
        after.positions[g.at(g.n / 2 + k, g.n / 2)] += QVector3D(0.1f, 0.2f, 0.3f);
    return after;
}

void BM_MovedCornerNormalsRefresh(benchmark::State& state)
{
    const Grid& g = grid(int(state.range(0)));
    Retopo::TopologyPreviewCache cache;
    Retopo::rebuildTopologyPreviewCache(cache, g.topology);
    Retopo::indexPreviewCorners(cache);
    const Topology moved = movedCopy(g);
    Topology after;
    for (auto _ : state) {
        state.PauseTiming();
        after = moved;
        state.ResumeTiming();
        if (!Retopo::refreshMovedCornerNormals(g.topology, after, cache))
            state.SkipWithError("refresh declined");
        benchmark::DoNotOptimize(after.cornerNormals);
    }
}

void BM_MovedCornerNormalsFullRecompute(benchmark::State& state)
{
    const Grid& g = grid(int(state.range(0)));
    Topology after = movedCopy(g);
    after.cornerNormals.clear();
    for (auto _ : state)
        benchmark::DoNotOptimize(Retopo::topologyCornerNormals(after));
}

// A 2 x 2 block of quads deleted from the middle; its centre vertex goes with it.
TopologyFixture::Deletion deleteBlock(const Grid& g)
{
    const std::size_t cx = std::size_t(g.n / 2), cy = std::size_t(g.n / 2);
    return TopologyFixture::deleteFaces(g.topology, [&](std::size_t f) {
        const std::size_t x = f % std::size_t(g.n), y = f / std::size_t(g.n);
        return x + 1 >= cx && x <= cx && y + 1 >= cy && y <= cy;
    });
}

#if TARVOX_HAVE_DELETION_GEOMETRY
void BM_DeletionGeometry(benchmark::State& state)
{
    const Grid& g = grid(int(state.range(0)));
    const auto beforeGeometry = Retopo::geometryFromTopology(g.topology, false);
    const TopologyFixture::Deletion d = deleteBlock(g);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Retopo::deletionGeometry(g.topology, *beforeGeometry, d.after, d.vertexMap, d.deletedFaces));
}
BENCHMARK(BM_DeletionGeometry)->Apply(faceCounts);
#endif

void BM_DeletionFullRebuild(benchmark::State& state)
{
    const Grid& g = grid(int(state.range(0)));
    const TopologyFixture::Deletion d = deleteBlock(g);
    for (auto _ : state) {
        auto geometry = Retopo::geometryFromTopology(d.after, true);
        geometry->ensureLookup(nullptr);
        benchmark::DoNotOptimize(geometry);
    }
}

BENCHMARK(BM_CarryOverAppendQuad)->Apply(faceCountsAndShading);
BENCHMARK(BM_CarryOverSplitQuad)->Apply(faceCountsAndShading);
BENCHMARK(BM_MovedCornerNormalsRefresh)->Apply(faceCounts);
BENCHMARK(BM_MovedCornerNormalsFullRecompute)->Apply(faceCounts);
BENCHMARK(BM_DeletionFullRebuild)->Apply(faceCounts);

} // namespace

BENCHMARK_MAIN();
