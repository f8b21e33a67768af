// Costs of the topology operations on large meshes. Decimation of a one-million-triangle sheet to 10 %:
// our quadric decimator against meshoptimizer's simplifier on the same triangles, each reporting its
// time, the triangles it reached and its Hausdorff distance to the input (relative to the input's
// bounding box diagonal), so that quality is compared at (nearly) equal triangle counts. Also the
// change test of the whole-topology commit: field comparison against comparing the JSON forms.

#include "geometry/geometry.h"
#include "geometry/quadric_simplify.h"
#include "geometry/topology.h"
#include "retopo/editor/editor.h"
#include "topology_fixtures.h"

#include <benchmark/benchmark.h>

#ifdef TARVOX_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Sheet {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::size_t vertexCount = 0;
};

// side x side quads, two triangles each, over a wavy height field with fine and coarse detail.
const Sheet& sheet()
{
    static const Sheet made = [] {
        Sheet s;
        const int side = 708; // 1,002,528 triangles
        for (int y = 0; y <= side; ++y)
            for (int x = 0; x <= side; ++x) {
                const float u = float(x) / side, v = float(y) / side;
                const float h = 0.08f * std::sin(9.0f * u) * std::cos(7.0f * v) + 0.01f * std::sin(61.0f * u + 37.0f * v);
                s.positions.insert(s.positions.end(), {u, v, h});
                ++s.vertexCount;
            }
        const auto at = [side](int x, int y) { return std::uint32_t(y * (side + 1) + x); };
        s.indices.reserve(std::size_t(side) * side * 6);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                s.indices.insert(s.indices.end(),
                                 {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        return s;
    }();
    return made;
}

std::shared_ptr<Retopo::Geometry> surface(const Sheet& s, const std::vector<std::uint32_t>& indices)
{
    auto geometry = Retopo::makeGeometry();
    for (std::size_t v = 0; v < s.vertexCount; ++v)
        geometry->addVertex(s.positions[3 * v], s.positions[3 * v + 1], s.positions[3 * v + 2]);
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
        geometry->appendTriangle(indices[t], indices[t + 1], indices[t + 2]);
    geometry->finalize(Retopo::CancelFlag(), true);
    return geometry;
}

// The symmetric Hausdorff distance between the input and the simplified surface, sampled at the
// vertices and triangle centroids of each side, over the input's bounding box diagonal.
double hausdorff(const Sheet& s, const std::vector<std::uint32_t>& simplified)
{
    const auto input = surface(s, s.indices);
    const auto output = surface(s, simplified);
    const auto farthest = [](const Retopo::Geometry& from, const Retopo::Geometry& to) {
        double worst = 0;
        const auto probe = [&](const QVector3D& p) {
            QVector3D closest;
            to.closestPoint(p, &closest);
            worst = std::max(worst, double((closest - p).length()));
        };
        std::vector<char> used(from.vertexCount(), 0);
        for (std::size_t t = 0; t < from.triangleCount(); ++t) {
            const QVector3D& a = from.vertices[from.indices[3 * t]].position;
            const QVector3D& b = from.vertices[from.indices[3 * t + 1]].position;
            const QVector3D& c = from.vertices[from.indices[3 * t + 2]].position;
            probe((a + b + c) / 3.0f);
            for (int k = 0; k < 3; ++k)
                used[from.indices[3 * t + std::size_t(k)]] = 1;
        }
        for (std::size_t v = 0; v < from.vertexCount(); ++v)
            if (used[v])
                probe(from.vertices[v].position);
        return worst;
    };
    const double diagonal = 2.0 * double(input->bounds.halfDiagonal());
    return std::max(farthest(*input, *output), farthest(*output, *input)) / diagonal;
}

void report(benchmark::State& state, const std::vector<std::uint32_t>& result, double error)
{
    state.counters["triangles"] = double(result.size() / 3);
    state.counters["relativeError"] = error;
    state.counters["hausdorff"] = hausdorff(sheet(), result);
}

void BM_DecimateQuadric(benchmark::State& state)
{
    const Sheet& s = sheet();
    const std::size_t target = s.indices.size() / 10;
    Retopo::QuadricSimplifyResult result;
    for (auto _ : state) {
        result = Retopo::simplifyQuadric(s.indices, s.positions.data(), s.vertexCount, 3, target, {});
        benchmark::DoNotOptimize(result.indices.data());
    }
    report(state, result.indices, result.relativeError);
}
BENCHMARK(BM_DecimateQuadric)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef TARVOX_HAVE_MESHOPTIMIZER
void BM_DecimateMeshopt(benchmark::State& state)
{
    const Sheet& s = sheet();
    const std::size_t target = s.indices.size() / 10;
    std::vector<std::uint32_t> buffer(s.indices.size());
    std::size_t count = 0;
    float error = 0;
    for (auto _ : state) {
        count = meshopt_simplify(buffer.data(), s.indices.data(), s.indices.size(), s.positions.data(), s.vertexCount,
                                 12, target, 1.0f, 0, &error);
        benchmark::DoNotOptimize(buffer.data());
    }
    const std::vector<std::uint32_t> result(buffer.begin(), buffer.begin() + std::ptrdiff_t(count));
    report(state, result, error);
}
BENCHMARK(BM_DecimateMeshopt)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// The change test of a whole-topology commit on a Low at the edit limit (8192 quads).
const Retopo::Topology& limitLow()
{
    static const Retopo::Topology low = TopologyFixture::quadGrid(128, 64, 0.2f, 0.3f, 0.2f);
    return low;
}

void BM_CommitChangeTestJson(benchmark::State& state)
{
    const Retopo::Topology a = limitLow(), b = limitLow();
    for (auto _ : state)
        benchmark::DoNotOptimize(Retopo::topologyToJson(a) == Retopo::topologyToJson(b));
}
BENCHMARK(BM_CommitChangeTestJson)->Unit(benchmark::kMicrosecond);

void BM_CommitChangeTestFields(benchmark::State& state)
{
    const Retopo::Topology a = limitLow(), b = limitLow();
    for (auto _ : state)
        benchmark::DoNotOptimize(Retopo::Editor::topologiesEqual(a, b, true));
}
BENCHMARK(BM_CommitChangeTestFields)->Unit(benchmark::kMicrosecond);

// The change test of the scripted mirror edits: the kernel's result against the target, as stored forms.
void BM_MirrorChangeTestJson(benchmark::State& state)
{
    const Retopo::Topology a = limitLow(), b = limitLow();
    for (auto _ : state)
        benchmark::DoNotOptimize(Retopo::topologyToJson(a) != Retopo::topologyToJson(b));
}
BENCHMARK(BM_MirrorChangeTestJson)->Unit(benchmark::kMicrosecond);

void BM_MirrorChangeTestFields(benchmark::State& state)
{
    const Retopo::Topology a = limitLow(), b = limitLow();
    for (auto _ : state)
        benchmark::DoNotOptimize(!Retopo::Editor::sameStoredTopology(a, b));
}
BENCHMARK(BM_MirrorChangeTestFields)->Unit(benchmark::kMicrosecond);

// The edge chain of a ring on a Low of 8,192 edges: a ring of 2,730 quads, two rows of vertices, whose
// border chain walks all the way round.
void BM_EdgeChain(benchmark::State& state)
{
    const int around = 2730;
    Retopo::Topology ring;
    for (int row = 0; row <= 1; ++row)
        for (int i = 0; i < around; ++i) {
            const double angle = 6.283185307179586 * i / around;
            ring.positions.emplace_back(float(std::cos(angle)), float(std::sin(angle)), float(row));
        }
    for (int i = 0; i < around; ++i) {
        const std::uint32_t a = std::uint32_t(i), b = std::uint32_t((i + 1) % around);
        ring.faces.push_back({a, b, b + around, a + around});
        ring.edges.push_back({a, b});
        ring.edges.push_back({a + around, b + around});
        ring.edges.push_back({a, a + around});
    }
    std::size_t length = 0;
    for (auto _ : state) {
        const auto chain = Retopo::Editor::edgeChain(ring, 0);
        length = chain.size();
        benchmark::DoNotOptimize(length);
    }
    state.counters["edges"] = double(ring.edges.size());
    state.counters["chain"] = double(length);
}
BENCHMARK(BM_EdgeChain)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
