// Container and project throughput: writing and reading a project holding page-like layer data and a large
// geometry blob, against plain zstd level 3 over the same bytes in 4 MiB slices (in memory, with
// reused buffers: the container also hashes every block, does file I/O and, for geometry, builds
// the blob buffer and the mesh arrays).
// TARVOX_BENCH_PAGE_MIB sets the amount of page data (default 1024 MiB).

#include "geometry/geometry.h"
#include "project/store/container.h"
#include "project/store/geometry_blob.h"
#include "project/jobs.h"

#include "bake/model/layers.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <zstd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

constexpr qsizetype pageBytes = 32768;
constexpr qsizetype sliceBytes = 4194304;
constexpr qsizetype layerBytes = 64 * 1024 * 1024; // one blob per layer
constexpr int gridSide = 1415;                      // 2 * 1414^2 ~ 4 million triangles

qsizetype pageDataBytes()
{
    const char* mib = std::getenv("TARVOX_BENCH_PAGE_MIB");
    const qsizetype value = mib ? qsizetype(std::atoll(mib)) : 1024;
    return std::max<qsizetype>(1, value) * 1024 * 1024;
}

// Paint-like pages: smooth RGBA gradients with a little noise, some flat colour, some blank and
// repeated (as untouched tiles are in real layers).
const QByteArray& pageData()
{
    static const QByteArray data = [] {
        QByteArray bytes(pageDataBytes(), Qt::Uninitialized);
        std::minstd_rand random(42);
        const qsizetype pages = bytes.size() / pageBytes;
        for (qsizetype p = 0; p < pages; ++p) {
            auto* out = reinterpret_cast<unsigned char*>(bytes.data() + p * pageBytes);
            const unsigned kind = unsigned(random() % 8);
            if (kind == 0) {
                std::memset(out, 0, pageBytes);
                continue;
            }
            if (kind == 1) {
                const unsigned char colour[4] = {200, 120, 40, 255};
                for (qsizetype i = 0; i < pageBytes; i += 4)
                    std::memcpy(out + i, colour, 4);
                continue;
            }
            const unsigned base = unsigned(random());
            for (qsizetype i = 0; i < pageBytes / 4; ++i) {
                const unsigned x = unsigned(i % 64), y = unsigned(i / 64);
                const unsigned noise = kind >= 6 ? unsigned(random() & 7) : 0;
                out[4 * i + 0] = (unsigned char)((base + x * 2 + noise) & 0xff);
                out[4 * i + 1] = (unsigned char)(((base >> 8) + y * 3 + noise) & 0xff);
                out[4 * i + 2] = (unsigned char)(((base >> 16) + x + y) & 0xff);
                out[4 * i + 3] = 255;
            }
        }
        return bytes;
    }();
    return data;
}

const Retopo::GeometryPtr& gridGeometryPtr()
{
    static const Retopo::GeometryPtr geometry = [] {
        auto g = Retopo::makeGeometry();
        g->vertices.reserve(std::size_t(gridSide) * gridSide);
        for (int y = 0; y < gridSide; ++y)
            for (int x = 0; x < gridSide; ++x) {
                const float h = 0.1f * std::sin(0.05f * float(x)) * std::cos(0.07f * float(y));
                g->vertices.push_back({QVector3D(float(x) * 0.01f, float(y) * 0.01f, h), QVector3D(0, 0, 1)});
            }
        g->indices.reserve(std::size_t(gridSide - 1) * (gridSide - 1) * 6);
        for (int y = 0; y + 1 < gridSide; ++y)
            for (int x = 0; x + 1 < gridSide; ++x) {
                const std::uint32_t a = std::uint32_t(y * gridSide + x), b = a + 1, c = a + gridSide, d = c + 1;
                g->indices.insert(g->indices.end(), {a, b, d, a, d, c});
            }
        return g;
    }();
    return geometry;
}

const Retopo::Geometry& gridGeometry()
{
    return *gridGeometryPtr();
}

// The geometry blob's bytes, for the plain zstd comparison.
QByteArray geometryBytes()
{
    const Retopo::Geometry& g = gridGeometry();
    const quint32 counts[4] = {quint32(g.vertices.size()), quint32(g.indices.size()), 0, 0};
    QByteArray bytes(reinterpret_cast<const char*>(counts), 16);
    bytes.append(reinterpret_cast<const char*>(g.vertices.data()), qsizetype(g.vertices.size() * 24));
    bytes.append(reinterpret_cast<const char*>(g.indices.data()), qsizetype(g.indices.size() * 4));
    return bytes;
}

// Argument 0: the page data alone; 1: the geometry blob alone; 2: both in one container.
bool withPages(const benchmark::State& state)
{
    return state.range(0) != 1;
}

bool withGeometry(const benchmark::State& state)
{
    return state.range(0) != 0;
}

qint64 contentBytes(const benchmark::State& state)
{
    const Retopo::Geometry& g = gridGeometry();
    const qint64 geometry = 16 + qint64(g.vertices.size() * 24 + g.indices.size() * 4);
    return (withPages(state) ? pageData().size() : 0) + (withGeometry(state) ? geometry : 0);
}

// The same bytes as plain buffers, for zstd.
std::vector<QByteArray> plainContent(const benchmark::State& state)
{
    std::vector<QByteArray> content;
    if (withPages(state))
        content.push_back(pageData());
    if (withGeometry(state))
        content.push_back(geometryBytes());
    return content;
}

// The machine's one-minute load average when a benchmark ends: the jobs and plain zstd are
// compared within one run, and a loaded machine shifts all of them.
void recordLoad(benchmark::State& state)
{
    double load[1] = {0.0};
    if (getloadavg(load, 1) == 1)
        state.counters["load1"] = load[0];
}

QString containerPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("bench.tarvox"));
}

void writeContainer(const benchmark::State& state)
{
    TarvoxProject::Writer writer(containerPath(), nullptr);
    QJsonObject root;
    if (withPages(state)) {
        const QByteArray& pages = pageData();
        QJsonArray layers;
        for (qsizetype offset = 0; offset < pages.size(); offset += layerBytes)
            layers.append(
                writer.writeBlob(QByteArrayView(pages).sliced(offset, std::min(layerBytes, pages.size() - offset))));
        root.insert(QStringLiteral("layers"), layers);
    }
    if (withGeometry(state))
        root.insert(QStringLiteral("geometry"), TarvoxProject::writeGeometry(writer, gridGeometry(), nullptr));
    writer.commit(root);
}

void BM_ContainerWrite(benchmark::State& state)
{
    pageData();
    gridGeometry();
    for (auto _ : state)
        writeContainer(state);
    state.SetBytesProcessed(state.iterations() * contentBytes(state));
}

void BM_ContainerRead(benchmark::State& state)
{
    writeContainer(state);
    for (auto _ : state) {
        TarvoxProject::Reader reader(containerPath(), nullptr);
        qint64 seen = 0;
        for (const QJsonValue& layer : reader.root()[QStringLiteral("layers")].toArray())
            reader.streamBlob(layer.toObject(), [&](QByteArrayView chunk) { seen += chunk.size(); });
        if (withGeometry(state)) {
            auto geometry =
                TarvoxProject::geometry(reader, reader.root()[QStringLiteral("geometry")].toObject(), nullptr);
            benchmark::DoNotOptimize(geometry->vertices.data());
        }
        benchmark::DoNotOptimize(seen);
    }
    state.SetBytesProcessed(state.iterations() * contentBytes(state));
}

// Plain zstd level 3 over the same bytes, slice by slice, in memory.
void BM_ZstdCompress(benchmark::State& state)
{
    const std::vector<QByteArray> content = plainContent(state);
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::vector<char> out(ZSTD_compressBound(sliceBytes));
    std::size_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        for (const QByteArray& data : content)
            for (qsizetype offset = 0; offset < data.size(); offset += sliceBytes)
                compressed += ZSTD_compressCCtx(context, out.data(), out.size(), data.constData() + offset,
                                                std::size_t(std::min(sliceBytes, data.size() - offset)), 3);
    }
    ZSTD_freeCCtx(context);
    state.counters["ratio"] = double(contentBytes(state)) / double(compressed);
    recordLoad(state);
    state.SetBytesProcessed(state.iterations() * contentBytes(state));
}

void BM_ZstdDecompress(benchmark::State& state)
{
    ZSTD_CCtx* compressor = ZSTD_createCCtx();
    std::vector<std::vector<char>> frames;
    std::vector<char> out(ZSTD_compressBound(sliceBytes));
    for (const QByteArray& data : plainContent(state))
        for (qsizetype offset = 0; offset < data.size(); offset += sliceBytes) {
            const std::size_t size = ZSTD_compressCCtx(compressor, out.data(), out.size(), data.constData() + offset,
                                                       std::size_t(std::min(sliceBytes, data.size() - offset)), 3);
            frames.emplace_back(out.begin(), out.begin() + std::ptrdiff_t(size));
        }
    ZSTD_freeCCtx(compressor);
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::vector<char> decoded(sliceBytes);
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& frame : frames)
            total += ZSTD_decompressDCtx(context, decoded.data(), decoded.size(), frame.data(), frame.size());
        benchmark::DoNotOptimize(total);
    }
    ZSTD_freeDCtx(context);
    recordLoad(state);
    state.SetBytesProcessed(state.iterations() * contentBytes(state));
}

// A whole project through the real save and load jobs: the grid as a Retopo reference object and
// the page data as the Bake layer pages (held in a page store, as the Bake lab holds them).
std::shared_ptr<TarvoxProject::Snapshot> projectSnapshot()
{
    static const std::shared_ptr<TarvoxProject::Snapshot> snapshot = [] {
        auto result = TarvoxProject::makeSnapshot();
        result->metadata.insert(QStringLiteral("active"), QStringLiteral("bake"));
        Retopo::Object object;
        object.id = QStringLiteral("grid");
        object.geometry = gridGeometryPtr();
        result->objects.push_back(object);

        auto layers = std::make_shared<Bake::Layers::Snapshot>();
        layers->store = std::make_shared<Paint::PageStore>(QString(), Paint::PageStore::Budgets());
        const QByteArray& pages = pageData();
        for (qsizetype offset = 0; offset + pageBytes <= pages.size(); offset += pageBytes)
            layers->pages.push_back(layers->store->writePage(QByteArrayView(pages).sliced(offset, pageBytes)));
        auto bake = std::make_shared<Bake::Document>();
        bake->layers = layers;
        result->bake = bake;
        return result;
    }();
    return snapshot;
}

// With TARVOX_PERF_CTL naming the control fifo of `perf record --control fifo:NAME -D -1`, the
// profiler records only while a job runs.
void perfControl(const char* command)
{
    if (const char* fifo = std::getenv("TARVOX_PERF_CTL")) {
        if (FILE* file = std::fopen(fifo, "w")) {
            std::fputs(command, file);
            std::fclose(file);
        }
    }
}

QString projectPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("project.tarvox"));
}

qint64 projectBytes()
{
    const Retopo::Geometry& g = gridGeometry();
    return pageData().size() + 16 + qint64(g.vertices.size() * 24 + g.indices.size() * 4);
}

void BM_ProjectSaveJob(benchmark::State& state)
{
    const auto snapshot = projectSnapshot();
    for (auto _ : state) {
        perfControl("enable\n");
        const Retopo::Result result = TarvoxProject::saveProjectFile(projectPath(), snapshot, true, {}, nullptr);
        perfControl("disable\n");
        if (!result.message.isEmpty())
            state.SkipWithError(result.message.toStdString().c_str());
    }
    recordLoad(state);
    state.SetBytesProcessed(state.iterations() * projectBytes());
}

void BM_ProjectLoadJob(benchmark::State& state)
{
    TarvoxProject::saveProjectFile(projectPath(), projectSnapshot(), true, {}, nullptr);
    for (auto _ : state) {
        auto loaded = TarvoxProject::makeSnapshot();
        perfControl("enable\n");
        const Retopo::Result result = TarvoxProject::loadProjectFile(projectPath(), loaded, nullptr);
        perfControl("disable\n");
        if (!result.message.isEmpty())
            state.SkipWithError(result.message.toStdString().c_str());
        benchmark::DoNotOptimize(loaded->objects.data());
    }
    recordLoad(state);
    state.SetBytesProcessed(state.iterations() * projectBytes());
}

BENCHMARK(BM_ProjectSaveJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ProjectLoadJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

#define TARVOX_CONTENT_ARGS ArgName("content")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
BENCHMARK(BM_ContainerWrite)->TARVOX_CONTENT_ARGS;
BENCHMARK(BM_ContainerRead)->TARVOX_CONTENT_ARGS;
BENCHMARK(BM_ZstdCompress)->TARVOX_CONTENT_ARGS;
BENCHMARK(BM_ZstdDecompress)->TARVOX_CONTENT_ARGS;

} // namespace

BENCHMARK_MAIN();
