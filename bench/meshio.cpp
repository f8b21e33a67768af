// Mesh file loading: a 1-million and a 10-million triangle OBJ through the dense reference reader,
// and binary PLY and STL files of the same meshes through their readers with the finishing steps the
// loader runs (normals and surface lookup). With tinyobjloader available the same OBJ files are also
// loaded through it in the same process, and the ratios of our times over its are printed at the end,
// both for the whole load and for the parse alone (our `parseMs`, which includes hashing the file).

#include "geometry/geometry.h"
#include "meshio/obj_reader.h"
#include "meshio/off_stl_reader.h"
#include "meshio/ply_reader.h"

#include <benchmark/benchmark.h>

#if TARVOX_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

#include <QFile>
#include <QTemporaryDir>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<long> meshSizes = {1000000, 10000000};

std::string sizeLabel(long triangles)
{
    return std::to_string(triangles / 1000000) + "M";
}

// A gently waved grid: `triangles` triangles, none degenerate, every vertex shared.
struct Grid {
    int columns = 1000;
    int rows = 0;
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
};

Grid makeGrid(long triangles)
{
    Grid grid;
    grid.rows = int(triangles / (2 * grid.columns));
    const int stride = grid.columns + 1;
    grid.positions.reserve(std::size_t(stride) * (grid.rows + 1) * 3);
    for (int r = 0; r <= grid.rows; ++r)
        for (int c = 0; c <= grid.columns; ++c) {
            const float x = float(c) * 0.01f;
            const float y = float(r) * 0.01f;
            grid.positions.insert(grid.positions.end(), {x, y, 0.05f * std::sin(x * 3.0f) * std::cos(y * 2.0f)});
        }
    grid.indices.reserve(std::size_t(triangles) * 3);
    for (int r = 0; r < grid.rows; ++r)
        for (int c = 0; c < grid.columns; ++c) {
            const std::uint32_t a = std::uint32_t(r * stride + c);
            const std::uint32_t b = a + 1;
            const std::uint32_t d = a + std::uint32_t(stride);
            grid.indices.insert(grid.indices.end(), {a, b, d + 1, a, d + 1, d});
        }
    return grid;
}

class Writer {
public:
    explicit Writer(const QString& path)
        : file_(std::fopen(path.toLocal8Bit().constData(), "wb"))
    {
    }
    ~Writer()
    {
        flush();
        std::fclose(file_);
    }
    void text(const char* s) { bytes(s, std::strlen(s)); }
    void number(float value)
    {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6).ptr;
        bytes(digits, std::size_t(end - digits));
    }
    void number(std::uint32_t value)
    {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        bytes(digits, std::size_t(end - digits));
    }
    template <typename T>
    void raw(const T& value)
    {
        bytes(reinterpret_cast<const char*>(&value), sizeof(T));
    }
    void bytes(const char* data, std::size_t size)
    {
        if (buffer_.size() + size > (1u << 22))
            flush();
        buffer_.append(data, size);
    }

private:
    void flush()
    {
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
        buffer_.clear();
    }
    std::FILE* file_;
    std::string buffer_;
};

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Each file is written once, on first use, and kept for the rest of the run.
QString meshFile(const std::string& format, long triangles)
{
    static std::map<std::string, QString> written;
    const std::string key = format + sizeLabel(triangles);
    if (auto found = written.find(key); found != written.end())
        return found->second;
    const Grid grid = makeGrid(triangles);
    const std::size_t vertexCount = grid.positions.size() / 3;
    const std::size_t triangleCount = grid.indices.size() / 3;
    const QString path = folder().filePath(QString::fromStdString(key + "." + format));
    Writer out(path);
    if (format == "obj") {
        out.text("# generated grid\n");
        for (std::size_t v = 0; v < vertexCount; ++v) {
            out.text("v ");
            out.number(grid.positions[3 * v]);
            out.text(" ");
            out.number(grid.positions[3 * v + 1]);
            out.text(" ");
            out.number(grid.positions[3 * v + 2]);
            out.text("\n");
        }
        for (std::size_t t = 0; t < triangleCount; ++t) {
            out.text("f ");
            out.number(grid.indices[3 * t] + 1);
            out.text(" ");
            out.number(grid.indices[3 * t + 1] + 1);
            out.text(" ");
            out.number(grid.indices[3 * t + 2] + 1);
            out.text("\n");
        }
    } else if (format == "ply") {
        const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                                   std::to_string(vertexCount) +
                                   "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                                   std::to_string(triangleCount) + "\nproperty list uchar uint vertex_indices\n"
                                                                   "end_header\n";
        out.text(header.c_str());
        out.bytes(reinterpret_cast<const char*>(grid.positions.data()), grid.positions.size() * sizeof(float));
        for (std::size_t t = 0; t < triangleCount; ++t) {
            out.raw(std::uint8_t(3));
            out.bytes(reinterpret_cast<const char*>(&grid.indices[3 * t]), 12);
        }
    } else {
        char header[80] = "binary grid";
        out.bytes(header, sizeof header);
        out.raw(std::uint32_t(triangleCount));
        const float normal[3] = {0, 0, 1};
        for (std::size_t t = 0; t < triangleCount; ++t) {
            out.bytes(reinterpret_cast<const char*>(normal), sizeof normal);
            for (int k = 0; k < 3; ++k)
                out.bytes(reinterpret_cast<const char*>(&grid.positions[3 * grid.indices[3 * t + k]]), 12);
            out.raw(std::uint16_t(0));
        }
    }
    written[key] = path;
    return path;
}

void setRate(benchmark::State& state, long triangles)
{
    state.counters["triangles/s"] = benchmark::Counter(double(triangles), benchmark::Counter::kIsIterationInvariantRate);
}

void objOurs(benchmark::State& state, long triangles)
{
    const QString path = meshFile("obj", triangles);
    // The reader's own step timings, averaged: they show which step a change moved.
    std::map<std::string, double> steps;
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the OBJ file");
            return;
        }
        const Retopo::Result result = Retopo::readObjFile(file, nullptr);
        for (const char* key : {"parseMs", "hashMs", "normalsMs", "lookupMs"})
            steps[key] += result.details.value(QLatin1String(key)).toDouble();
        if (result.objects.at(0).geometry->triangleCount() != std::size_t(triangles))
            state.SkipWithError("wrong triangle count");
    }
    for (const auto& [key, total] : steps)
        state.counters[key] = total / double(state.iterations());
    setRate(state, triangles);
}

// The loader's path for the formats that yield a bare Geometry: read, normals, surface lookup.
template <typename Read>
void finishedRead(benchmark::State& state, const char* format, long triangles, Read read)
{
    const QString path = meshFile(format, triangles);
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the mesh file");
            return;
        }
        Retopo::SourceDigest digest;
        auto geometry = read(file, digest);
        geometry->finalize(nullptr, false);
        geometry->ensureLookup(nullptr);
        if (geometry->triangleCount() != std::size_t(triangles))
            state.SkipWithError("wrong triangle count");
    }
    setRate(state, triangles);
}

void plyOurs(benchmark::State& state, long triangles)
{
    finishedRead(state, "ply", triangles, [](QFile& file, Retopo::SourceDigest& digest) {
        return Retopo::readPlyFile(file, nullptr, digest, Retopo::FaceMode::Tolerant);
    });
}

void stlOurs(benchmark::State& state, long triangles)
{
    finishedRead(state, "stl", triangles, [](QFile& file, Retopo::SourceDigest& digest) {
        return Retopo::readStlFile(file, nullptr, digest, Retopo::FaceMode::Tolerant);
    });
}

#if TARVOX_HAVE_TINYOBJLOADER
void objTinyobj(benchmark::State& state, long triangles)
{
    const std::string path = meshFile("obj", triangles).toStdString();
    for (auto _ : state) {
        tinyobj::attrib_t attrib;
        std::vector<tinyobj::shape_t> shapes;
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(), nullptr, true)) {
            state.SkipWithError("tinyobjloader failed");
            return;
        }
        std::size_t loaded = 0;
        for (const auto& shape : shapes)
            loaded += shape.mesh.num_face_vertices.size();
        if (loaded != std::size_t(triangles))
            state.SkipWithError("wrong triangle count");
    }
    setRate(state, triangles);
}
#endif

// Prints as usual and keeps each run's time per iteration and counters for the ratio table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                // The registered name, without the run's options appended to it.
                const std::string& name = run.run_name.function_name;
                milliseconds[name] = run.GetAdjustedRealTime();
                if (auto parse = run.counters.find("parseMs"); parse != run.counters.end())
                    parseMs[name] = parse->second.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> milliseconds;
    std::map<std::string, double> parseMs;
};

} // namespace

int main(int argc, char** argv)
{
    for (long size : meshSizes) {
        const std::string label = sizeLabel(size);
        auto add = [&](const std::string& name, void (*run)(benchmark::State&, long)) {
            benchmark::RegisterBenchmark(name.c_str(), run, size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
        };
        add("obj/" + label + "/tarvox", objOurs);
#if TARVOX_HAVE_TINYOBJLOADER
        add("obj/" + label + "/tinyobjloader", objTinyobj);
#endif
        add("ply/" + label + "/tarvox", plyOurs);
        add("stl/" + label + "/tarvox", stlOurs);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

#if TARVOX_HAVE_TINYOBJLOADER
    std::printf("\nOBJ: time of our dense reader over tinyobjloader's (whole load includes hashing, normals and "
                "surface lookup; parse is our parseMs, hashing included)\n");
    std::printf("%6s %12s %12s %14s %12s %12s\n", "size", "ours ms", "parse ms", "tinyobj ms", "whole ratio",
                "parse ratio");
    for (long size : meshSizes) {
        const std::string base = "obj/" + sizeLabel(size);
        const auto ours = reporter.milliseconds.find(base + "/tarvox");
        const auto theirs = reporter.milliseconds.find(base + "/tinyobjloader");
        if (ours == reporter.milliseconds.end() || theirs == reporter.milliseconds.end())
            continue;
        const double parse = reporter.parseMs[base + "/tarvox"];
        std::printf("%6s %12.1f %12.1f %14.1f %12.3f %12.3f\n", sizeLabel(size).c_str(), ours->second, parse,
                    theirs->second, ours->second / theirs->second, parse / theirs->second);
    }
#endif
    benchmark::Shutdown();
    return 0;
}
