// The filter pass on a 4096 x 4096 normal map: the whole pass (soften, renormalisation, 8 padding rings,
// encoding), and its padding alone with both scans: rings over the whole image against the index-ordered
// frontier of the last ring. Before measuring, the two scans are checked to give identical bytes.

#include "bake/engine/filter_pass.h"
#include "bake/engine/finishing.h"

#include <benchmark/benchmark.h>

#include <QVector3D>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSize = 4096;

// Islands of one triangle each, a gutter between them, and a few texels covered without a sample.
struct NormalMap {
    std::vector<QVector4D> texels;
    std::vector<std::uint8_t> coverage;
    std::vector<int> owners;

    NormalMap() : texels(std::size_t(kSize) * kSize), coverage(std::size_t(kSize) * kSize, 0), owners(texels.size(), -1)
    {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const std::size_t i = std::size_t(y) * kSize + x;
                const int cellX = x / 96, cellY = y / 80;
                const int inX = x % 96, inY = y % 80;
                // Diagonal islands leave staircase edges for the rings to follow.
                const bool inside = inX > 6 && inY > 5 && inX + inY < 150 && inX < 90;
                if (inside) {
                    coverage[i] = (x * 7 + y * 13) % 997 == 0 ? 1 : 2;
                    owners[i] = cellY * 64 + cellX;
                }
                const QVector3D n = QVector3D(0.3f * std::sin(x * 0.01f), 0.3f * std::cos(y * 0.013f), 1.0f).normalized();
                texels[i] = QVector4D(0.5f * n + QVector3D(0.5f, 0.5f, 0.5f), 1.0f);
            }
    }
};

const NormalMap& normalMap()
{
    static const NormalMap map;
    return map;
}

struct Padded {
    std::vector<QVector4D> texels;
    std::vector<std::uint8_t> working;
    std::vector<std::int64_t> sources;
};

Padded unpadded()
{
    const NormalMap& map = normalMap();
    Padded result{map.texels, map.coverage, std::vector<std::int64_t>(map.texels.size(), -1)};
    for (std::size_t i = 0; i < result.sources.size(); ++i)
        if (map.coverage[i] == 2)
            result.sources[i] = std::int64_t(i);
    return result;
}

void pad(Padded& result, Bake::PaddingScan scan)
{
    const NormalMap& map = normalMap();
    Bake::PaddingInput input;
    input.texels = &result.texels;
    input.working = &result.working;
    input.sources = &result.sources;
    input.inputMask = &map.coverage;
    input.owners = &map.owners;
    input.width = kSize;
    input.height = kSize;
    Bake::padInRings(input, 8, scan);
}

bool scansAgree()
{
    Padded rings = unpadded();
    pad(rings, Bake::PaddingScan::Rings);
    Padded frontier = unpadded();
    pad(frontier, Bake::PaddingScan::Frontier);
    return rings.working == frontier.working && rings.sources == frontier.sources
           && std::memcmp(rings.texels.data(), frontier.texels.data(), rings.texels.size() * sizeof(QVector4D)) == 0;
}

void BM_Padding(benchmark::State& state, Bake::PaddingScan scan)
{
    for (auto _ : state) {
        state.PauseTiming();
        Padded padded = unpadded();
        state.ResumeTiming();
        pad(padded, scan);
        benchmark::DoNotOptimize(padded.texels.data());
    }
    state.counters["texels/s"] = benchmark::Counter(double(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK_CAPTURE(BM_Padding, rings, Bake::PaddingScan::Rings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Padding, frontier, Bake::PaddingScan::Frontier)->Unit(benchmark::kMillisecond);

void BM_FilterPassNormal(benchmark::State& state)
{
    const NormalMap& map = normalMap();
    for (auto _ : state) {
        state.PauseTiming();
        Bake::FilterContext context;
        context.width = kSize;
        context.height = kSize;
        context.coverage = map.coverage;
        context.owners = map.owners;
        context.maps = QJsonArray{QJsonObject{{"id", "normal_base"}, {"dither", true}}};
        context.rasters.insert(QStringLiteral("normal_base"), map.texels);
        context.bakeSettings = QJsonObject{{"padding", 8}, {"soften", 0.1}};
        state.ResumeTiming();
        benchmark::DoNotOptimize(Bake::filterMaps(context));
    }
    state.counters["texels/s"] = benchmark::Counter(double(kSize) * kSize, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FilterPassNormal)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const bool agree = scansAgree();
    std::printf("padding scans give identical bytes: %s\n", agree ? "yes" : "NO");
    if (!agree)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
