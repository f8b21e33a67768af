// Mesh file loading. A 1-million and a 10-million triangle OBJ through the dense reference reader, and
// binary PLY and STL files of the same meshes through their readers with the finishing steps the loader
// runs (normals and surface lookup). Then one surface of 1000 x 1000 cells written as 1 million quads
// and as 2 million triangles, in OBJ, binary PLY, binary FBX and a JSON mesh document, each imported as
// a High the way the window does (loadMeshSource); the quads' time over the triangles' is printed at
// the end. Last, quad grids of 62.5 thousand to 1 million faces in every one of those formats, whose
// times and fitted complexity show how the import grows. With tinyobjloader available the same OBJ
// files (the quad one too) are also loaded through it in the same process, and the ratios of our times
// over its are printed at the end, both for the whole load and for the parse alone (our `parseMs`,
// which includes hashing the file).

#include "geometry/geometry.h"
#include "meshio/mesh_source.h"
#include "meshio/obj_reader.h"
#include "meshio/off_stl_reader.h"
#include "meshio/ply_reader.h"

#include "fbx_writer.h"

#include <benchmark/benchmark.h>

#if TARVOX_HAVE_TINYOBJLOADER
#include <tiny_obj_loader.h>
#endif

#include <QFile>
#include <QJsonObject>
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

// A grid of columns x rows cells, each cell one quad or two triangles.
struct Mesh {
    int columns = 1000;
    int rows = 0;
    int sides = 3;

    long faces() const { return long(columns) * rows * (sides == 4 ? 1 : 2); }
    long triangles() const { return long(columns) * rows * 2; }
    // "1M" for a million triangles, "1Mq" for a million quads, "62.5kq" for 62,500 quads.
    std::string label() const
    {
        const long count = faces();
        char text[32];
        if (count % 1000000 == 0)
            std::snprintf(text, sizeof text, "%ldM", count / 1000000);
        else
            std::snprintf(text, sizeof text, "%gk", double(count) / 1000.0);
        return std::string(text) + (sides == 4 ? "q" : "");
    }
};

Mesh triangleMesh(long triangles)
{
    return Mesh{1000, int(triangles / 2000), 3};
}

// The triangle rows of the dense reader.
const std::vector<long> meshSizes = {1000000, 10000000};
// The quad surface and the same surface as triangles.
const Mesh quadSurface{1000, 1000, 4};
const Mesh triangleSurface{1000, 1000, 3};
// The growth table's quad counts, on grids 250 cells wide.
const std::vector<long> growthQuads = {62500, 125000, 250000, 500000, 1000000};
const std::vector<std::string> surfaceFormats = {"obj", "ply", "fbx", "json"};

// A gently waved grid, none of its faces degenerate, every vertex shared.
struct Grid {
    std::vector<float> positions;
    std::vector<std::uint32_t> corners; // `sides` per face
};

Grid makeGrid(const Mesh& mesh)
{
    Grid grid;
    const int stride = mesh.columns + 1;
    grid.positions.reserve(std::size_t(stride) * (mesh.rows + 1) * 3);
    for (int r = 0; r <= mesh.rows; ++r)
        for (int c = 0; c <= mesh.columns; ++c) {
            const float x = float(c) * 0.01f;
            const float y = float(r) * 0.01f;
            grid.positions.insert(grid.positions.end(), {x, y, 0.05f * std::sin(x * 3.0f) * std::cos(y * 2.0f)});
        }
    grid.corners.reserve(std::size_t(mesh.faces()) * mesh.sides);
    for (int r = 0; r < mesh.rows; ++r)
        for (int c = 0; c < mesh.columns; ++c) {
            const std::uint32_t a = std::uint32_t(r * stride + c);
            const std::uint32_t b = a + 1;
            const std::uint32_t d = a + std::uint32_t(stride);
            if (mesh.sides == 4)
                grid.corners.insert(grid.corners.end(), {a, b, d + 1, d});
            else
                grid.corners.insert(grid.corners.end(), {a, b, d + 1, a, d + 1, d});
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

// Numbers separated by commas, for the JSON document's arrays.
template <typename T>
void jsonArray(Writer& out, const T* values, std::size_t count)
{
    out.text("[");
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out.text(",");
        out.number(values[i]);
    }
    out.text("]");
}

std::string binaryFbx(const Grid& grid, const Mesh& mesh)
{
    Bench::FbxWriter w;
    w.begin("GlobalSettings", {});
    w.begin("Properties70", {});
    w.leaf("P", {Bench::FbxWriter::text("UpAxis"), Bench::FbxWriter::text("int"), Bench::FbxWriter::text("Integer"),
                 Bench::FbxWriter::text(""), Bench::FbxWriter::i32(2)});
    w.end();
    w.end();
    w.begin("Objects", {});
    // A face's last corner is written as -(index + 1).
    std::vector<std::int32_t> polygons(grid.corners.begin(), grid.corners.end());
    for (std::size_t k = std::size_t(mesh.sides) - 1; k < polygons.size(); k += std::size_t(mesh.sides))
        polygons[k] = -polygons[k] - 1;
    const std::vector<double> positions(grid.positions.begin(), grid.positions.end());
    w.begin("Geometry", {Bench::FbxWriter::i64(1000), Bench::FbxWriter::text(std::string("G\0\1Geometry", 11)),
                         Bench::FbxWriter::text("Mesh")});
    w.leaf("Vertices", {Bench::FbxWriter::array('d', positions)});
    w.leaf("PolygonVertexIndex", {Bench::FbxWriter::array('i', polygons)});
    w.end();
    w.begin("Model", {Bench::FbxWriter::i64(2000), Bench::FbxWriter::text(std::string("Grid\0\1Model", 11)),
                      Bench::FbxWriter::text("Mesh")});
    w.end();
    w.end();
    w.begin("Connections", {});
    w.leaf("C", {Bench::FbxWriter::text("OO"), Bench::FbxWriter::i64(1000), Bench::FbxWriter::i64(2000)});
    w.leaf("C", {Bench::FbxWriter::text("OO"), Bench::FbxWriter::i64(2000), Bench::FbxWriter::i64(0)});
    w.end();
    return w.finish();
}

// Each file is written once, on first use, and kept for the rest of the run.
QString meshFile(const std::string& format, const Mesh& mesh)
{
    static std::map<std::string, QString> written;
    const std::string key = format + "-" + std::to_string(mesh.columns) + "x" + std::to_string(mesh.rows) + "-" +
                            std::to_string(mesh.sides);
    if (auto found = written.find(key); found != written.end())
        return found->second;
    const Grid grid = makeGrid(mesh);
    const std::size_t vertexCount = grid.positions.size() / 3;
    const std::size_t sides = std::size_t(mesh.sides);
    const std::size_t faceCount = grid.corners.size() / sides;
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
        for (std::size_t f = 0; f < faceCount; ++f) {
            out.text("f");
            for (std::size_t k = 0; k < sides; ++k) {
                out.text(" ");
                out.number(grid.corners[sides * f + k] + 1);
            }
            out.text("\n");
        }
    } else if (format == "ply") {
        const std::string header = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                                   std::to_string(vertexCount) +
                                   "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                                   std::to_string(faceCount) + "\nproperty list uchar uint vertex_indices\n"
                                                               "end_header\n";
        out.text(header.c_str());
        out.bytes(reinterpret_cast<const char*>(grid.positions.data()), grid.positions.size() * sizeof(float));
        for (std::size_t f = 0; f < faceCount; ++f) {
            out.raw(std::uint8_t(sides));
            out.bytes(reinterpret_cast<const char*>(&grid.corners[sides * f]), 4 * sides);
        }
    } else if (format == "fbx") {
        const std::string bytes = binaryFbx(grid, mesh);
        out.bytes(bytes.data(), bytes.size());
    } else if (format == "json") {
        std::vector<std::uint32_t> offsets(faceCount + 1);
        for (std::size_t f = 0; f <= faceCount; ++f)
            offsets[f] = std::uint32_t(sides * f);
        out.text("{\"format\":\"Tarvox_MeshDocument\",\"version\":1,\"meshes\":[{\"id\":\"grid\",\"positions\":");
        jsonArray(out, grid.positions.data(), grid.positions.size());
        out.text(",\"faceOffsets\":");
        jsonArray(out, offsets.data(), offsets.size());
        out.text(",\"cornerVertices\":");
        jsonArray(out, grid.corners.data(), grid.corners.size());
        out.text("}],\"objects\":[{\"id\":\"object\",\"meshId\":\"grid\",\"name\":\"Grid\"}]}");
    } else {
        char header[80] = "binary grid";
        out.bytes(header, sizeof header);
        out.raw(std::uint32_t(faceCount));
        const float normal[3] = {0, 0, 1};
        for (std::size_t t = 0; t < faceCount; ++t) {
            out.bytes(reinterpret_cast<const char*>(normal), sizeof normal);
            for (int k = 0; k < 3; ++k)
                out.bytes(reinterpret_cast<const char*>(&grid.positions[3 * grid.corners[3 * t + k]]), 12);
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

void objOurs(benchmark::State& state, const Mesh& mesh)
{
    const QString path = meshFile("obj", mesh);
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
        if (result.objects.at(0).geometry->triangleCount() != std::size_t(mesh.triangles()))
            state.SkipWithError("wrong triangle count");
    }
    for (const auto& [key, total] : steps)
        state.counters[key] = total / double(state.iterations());
    setRate(state, mesh.triangles());
}

// The loader's path for the formats that yield a bare Geometry: read, normals, surface lookup.
template <typename Read>
void finishedRead(benchmark::State& state, const char* format, const Mesh& mesh, Read read)
{
    const QString path = meshFile(format, mesh);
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
        if (geometry->triangleCount() != std::size_t(mesh.triangles()))
            state.SkipWithError("wrong triangle count");
    }
    setRate(state, mesh.triangles());
}

void plyOurs(benchmark::State& state, const Mesh& mesh)
{
    finishedRead(state, "ply", mesh, [](QFile& file, Retopo::SourceDigest& digest) {
        return Retopo::readPlyFile(file, nullptr, digest, Retopo::FaceMode::Tolerant);
    });
}

void stlOurs(benchmark::State& state, const Mesh& mesh)
{
    finishedRead(state, "stl", mesh, [](QFile& file, Retopo::SourceDigest& digest) {
        return Retopo::readStlFile(file, nullptr, digest, Retopo::FaceMode::Tolerant);
    });
}

// The window's import of a High: the file's reader, its finishing and the objects' completion.
void imported(benchmark::State& state, const std::string& format, const Mesh& mesh)
{
    const QString path = meshFile(format, mesh);
    // The step timings the reader reports, averaged.
    std::map<std::string, double> steps;
    for (auto _ : state) {
        const Retopo::Result result = Retopo::loadMeshSource(path, QStringLiteral("reference"), nullptr);
        if (!result.message.isEmpty()) {
            state.SkipWithError(result.message.toStdString().c_str());
            return;
        }
        for (auto step = result.details.begin(); step != result.details.end(); ++step)
            if (step.value().isDouble())
                steps[step.key().toStdString()] += step.value().toDouble();
        std::size_t triangles = 0;
        for (const Retopo::Object& object : result.objects)
            triangles += object.geometry->triangleCount();
        if (triangles != std::size_t(mesh.triangles()))
            state.SkipWithError("wrong triangle count");
    }
    for (const auto& [key, total] : steps)
        state.counters[key] = total / double(state.iterations());
    setRate(state, mesh.triangles());
}

#if TARVOX_HAVE_TINYOBJLOADER
void objTinyobj(benchmark::State& state, const Mesh& mesh)
{
    const std::string path = meshFile("obj", mesh).toStdString();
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
        if (loaded != std::size_t(mesh.triangles()))
            state.SkipWithError("wrong triangle count");
    }
    setRate(state, mesh.triangles());
}
#endif

// Prints as usual and keeps each run's time per iteration and counters for the ratio tables.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                // The registered name and its argument, without the run's options appended to it.
                const std::string& args = run.run_name.args;
                const std::string name = run.run_name.function_name + (args.empty() ? "" : "/" + args);
                milliseconds[name] = run.GetAdjustedRealTime();
                if (auto parse = run.counters.find("parseMs"); parse != run.counters.end())
                    parseMs[name] = parse->second.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> milliseconds;
    std::map<std::string, double> parseMs;
};

// The time of a row, or a negative value when it did not run.
double timeOf(const RecordingReporter& reporter, const std::string& name)
{
    const auto found = reporter.milliseconds.find(name);
    return found == reporter.milliseconds.end() ? -1.0 : found->second;
}

std::string growthName(const std::string& format)
{
    return "growth/" + format + "/quads";
}

} // namespace

int main(int argc, char** argv)
{
    const auto add = [](const std::string& name, const Mesh& mesh, void (*run)(benchmark::State&, const Mesh&)) {
        benchmark::RegisterBenchmark(name.c_str(), [mesh, run](benchmark::State& state) { run(state, mesh); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    };
    for (long size : meshSizes) {
        const Mesh mesh = triangleMesh(size);
        const std::string label = mesh.label();
        add("obj/" + label + "/tarvox", mesh, objOurs);
#if TARVOX_HAVE_TINYOBJLOADER
        add("obj/" + label + "/tinyobjloader", mesh, objTinyobj);
#endif
        add("ply/" + label + "/tarvox", mesh, plyOurs);
        add("stl/" + label + "/tarvox", mesh, stlOurs);
    }

    for (const std::string& format : surfaceFormats)
        for (const Mesh& mesh : {triangleSurface, quadSurface})
            benchmark::RegisterBenchmark(("import/" + format + "/" + mesh.label()).c_str(),
                                         [format, mesh](benchmark::State& state) { imported(state, format, mesh); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
#if TARVOX_HAVE_TINYOBJLOADER
    add("obj/" + quadSurface.label() + "/tinyobjloader", quadSurface, objTinyobj);
#endif

    for (const std::string& format : surfaceFormats) {
        auto* growth = benchmark::RegisterBenchmark(growthName(format).c_str(), [format](benchmark::State& state) {
            const Mesh mesh{250, int(state.range(0) / 250), 4};
            imported(state, format, mesh);
            state.SetComplexityN(state.range(0));
        });
        for (long quads : growthQuads)
            growth->Arg(quads);
        growth->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Complexity(benchmark::oN);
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
        const std::string base = "obj/" + triangleMesh(size).label();
        const double ours = timeOf(reporter, base + "/tarvox");
        const double theirs = timeOf(reporter, base + "/tinyobjloader");
        if (ours < 0 || theirs < 0)
            continue;
        const double parse = reporter.parseMs[base + "/tarvox"];
        std::printf("%6s %12.1f %12.1f %14.1f %12.3f %12.3f\n", triangleMesh(size).label().c_str(), ours, parse,
                    theirs, ours / theirs, parse / theirs);
    }
#endif

    std::printf("\nOne surface as %ld quads and as %ld triangles, imported as a High\n", quadSurface.faces(),
                triangleSurface.faces());
    std::printf("%6s %14s %14s %12s\n", "format", "triangles ms", "quads ms", "quads/tris");
    for (const std::string& format : surfaceFormats) {
        const double triangles = timeOf(reporter, "import/" + format + "/" + triangleSurface.label());
        const double quads = timeOf(reporter, "import/" + format + "/" + quadSurface.label());
        if (triangles < 0 || quads < 0)
            continue;
        std::printf("%6s %14.1f %14.1f %12.3f\n", format.c_str(), triangles, quads, quads / triangles);
    }
#if TARVOX_HAVE_TINYOBJLOADER
    const double tinyQuads = timeOf(reporter, "obj/" + quadSurface.label() + "/tinyobjloader");
    const double ourQuads = timeOf(reporter, "import/obj/" + quadSurface.label());
    if (tinyQuads >= 0 && ourQuads >= 0)
        std::printf("quad OBJ: tinyobjloader %.1f ms (parse and triangulation only), our whole import %.1f ms, "
                    "ratio %.3f\n",
                    tinyQuads, ourQuads, ourQuads / tinyQuads);
#endif

    std::printf("\nQuad grids imported as Highs: ms, and ms per million quads (flat when the growth is linear)\n");
    std::printf("%6s", "format");
    for (long quads : growthQuads)
        std::printf(" %18s", Mesh{250, int(quads / 250), 4}.label().c_str());
    std::printf("\n");
    for (const std::string& format : surfaceFormats) {
        std::printf("%6s", format.c_str());
        for (long quads : growthQuads) {
            const double ms = timeOf(reporter, growthName(format) + "/" + std::to_string(quads));
            if (ms < 0)
                std::printf(" %18s", "-");
            else
                std::printf(" %8.1f %9.1f", ms, ms * 1e6 / double(quads));
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
