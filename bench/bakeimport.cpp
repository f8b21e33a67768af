// The Bake lab's mesh import over generated 5-million-triangle scenes: a binary FBX (zlib-compressed
// arrays, eight mesh nodes) and a GLB with the same geometry, each loaded with 1, 2, 4 and 8 import
// workers (TARVOX_BAKE_IMPORT_WORKERS).

#include "bake/model/read_document.h"
#include "meshio/bake_mesh_loader.h"

#include "fbx_writer.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bench::FbxWriter;

constexpr int kMeshes = 8;
constexpr int kColumns = 625;
constexpr int kRows = 500; // 8 meshes x 625 x 500 quads x 2 = 5,000,000 triangles

struct Grid {
    std::vector<double> positions; // x, y, z per vertex
    std::vector<std::int32_t> polygons; // FBX polygon vertex indices, last of each quad negated - 1
};

Grid makeGrid(int mesh)
{
    Grid grid;
    grid.positions.reserve(std::size_t(kColumns + 1) * (kRows + 1) * 3);
    for (int y = 0; y <= kRows; ++y)
        for (int x = 0; x <= kColumns; ++x) {
            grid.positions.push_back(x * 0.01);
            grid.positions.push_back(y * 0.01);
            grid.positions.push_back(0.05 * std::sin(x * 0.1 + mesh) * std::cos(y * 0.1));
        }
    grid.polygons.reserve(std::size_t(kColumns) * kRows * 4);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
            const int a = y * (kColumns + 1) + x;
            grid.polygons.insert(grid.polygons.end(), {a, a + 1, a + kColumns + 2, -(a + kColumns + 1) - 1});
        }
    return grid;
}

std::string makeFbx()
{
    FbxWriter w;
    w.begin("GlobalSettings", {});
    w.begin("Properties70", {});
    w.leaf("P", {FbxWriter::text("UpAxis"), FbxWriter::text("int"), FbxWriter::text("Integer"), FbxWriter::text(""), FbxWriter::i32(2)});
    w.end();
    w.end();
    w.begin("Objects", {});
    for (int m = 0; m < kMeshes; ++m) {
        const Grid grid = makeGrid(m);
        w.begin("Geometry", {FbxWriter::i64(1000 + m), FbxWriter::text(std::string("G\0\1Geometry", 11)), FbxWriter::text("Mesh")});
        w.leaf("Vertices", {FbxWriter::array('d', grid.positions)});
        w.leaf("PolygonVertexIndex", {FbxWriter::array('i', grid.polygons)});
        w.end();
        const std::string name = "Part" + std::to_string(m) + (m % 2 ? "_high" : "_low");
        w.begin("Model", {FbxWriter::i64(2000 + m), FbxWriter::text(name + std::string("\0\1Model", 7)), FbxWriter::text("Mesh")});
        w.end();
    }
    w.end();
    w.begin("Connections", {});
    for (int m = 0; m < kMeshes; ++m) {
        w.leaf("C", {FbxWriter::text("OO"), FbxWriter::i64(1000 + m), FbxWriter::i64(2000 + m)});
        w.leaf("C", {FbxWriter::text("OO"), FbxWriter::i64(2000 + m), FbxWriter::i64(0)});
    }
    w.end();
    return w.finish();
}

QByteArray makeGlb()
{
    QByteArray bin;
    QJsonArray views, accessors, meshes, nodes;
    const auto view = [&](const void* data, qsizetype size) {
        while (bin.size() % 4)
            bin += '\0';
        views.append(QJsonObject{{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}});
        bin.append(static_cast<const char*>(data), size);
        return views.size() - 1;
    };
    for (int m = 0; m < kMeshes; ++m) {
        const Grid grid = makeGrid(m);
        std::vector<float> positions(grid.positions.begin(), grid.positions.end());
        std::vector<float> normals(positions.size());
        std::vector<float> uvs(positions.size() / 3 * 2);
        for (std::size_t v = 0; v < positions.size() / 3; ++v) {
            normals[v * 3 + 2] = 1.0f;
            uvs[v * 2] = positions[v * 3];
            uvs[v * 2 + 1] = positions[v * 3 + 1];
        }
        std::vector<std::uint32_t> indices;
        indices.reserve(grid.polygons.size() / 4 * 6);
        for (std::size_t q = 0; q < grid.polygons.size(); q += 4) {
            const std::uint32_t a = grid.polygons[q], b = grid.polygons[q + 1], c = grid.polygons[q + 2],
                                d = std::uint32_t(-grid.polygons[q + 3] - 1);
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
        const qsizetype vertices = qsizetype(positions.size() / 3);
        const auto accessor = [&](int bufferView, int componentType, qsizetype count, const char* type) {
            accessors.append(QJsonObject{{"bufferView", bufferView}, {"componentType", componentType}, {"count", count}, {"type", type}});
            return accessors.size() - 1;
        };
        const int p = int(accessor(int(view(positions.data(), qsizetype(positions.size() * 4))), 5126, vertices, "VEC3"));
        const int n = int(accessor(int(view(normals.data(), qsizetype(normals.size() * 4))), 5126, vertices, "VEC3"));
        const int t = int(accessor(int(view(uvs.data(), qsizetype(uvs.size() * 4))), 5126, vertices, "VEC2"));
        const int i = int(accessor(int(view(indices.data(), qsizetype(indices.size() * 4))), 5125, qsizetype(indices.size()), "SCALAR"));
        meshes.append(QJsonObject{{"primitives", QJsonArray{QJsonObject{
                                      {"attributes", QJsonObject{{"POSITION", p}, {"NORMAL", n}, {"TEXCOORD_0", t}}}, {"indices", i}}}}});
        nodes.append(QJsonObject{{"name", QStringLiteral("Part%1%2").arg(m).arg(m % 2 ? "_high" : "_low")}, {"mesh", m}});
    }
    const QJsonObject json{{"asset", QJsonObject{{"version", "2.0"}}}, {"buffers", QJsonArray{QJsonObject{{"byteLength", bin.size()}}}},
                           {"bufferViews", views}, {"accessors", accessors}, {"meshes", meshes}, {"nodes", nodes}};
    QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    while (text.size() % 4)
        text += ' ';
    while (bin.size() % 4)
        bin += '\0';
    const auto word = [](QByteArray& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    QByteArray out = "glTF";
    word(out, 2);
    word(out, std::uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    word(out, std::uint32_t(text.size()));
    out += "JSON";
    out += text;
    word(out, std::uint32_t(bin.size()));
    out += QByteArray("BIN\0", 4);
    out += bin;
    return out;
}

struct Files {
    QTemporaryDir dir;
    QString fbx, glb;
    Files()
    {
        fbx = dir.filePath(QStringLiteral("grid.fbx"));
        glb = dir.filePath(QStringLiteral("grid.glb"));
        QFile f(fbx);
        f.open(QIODevice::WriteOnly);
        const std::string bytes = makeFbx();
        f.write(bytes.data(), qint64(bytes.size()));
        f.close();
        QFile g(glb);
        g.open(QIODevice::WriteOnly);
        g.write(makeGlb());
    }
};

Files& files()
{
    static Files instance;
    return instance;
}

void load(benchmark::State& state, const QString& path)
{
    qputenv("TARVOX_BAKE_IMPORT_WORKERS", QByteArray::number(state.range(0)));
    const auto cancel = std::make_shared<std::atomic_bool>(false);
    std::uint64_t triangles = 0;
    for (auto _ : state) {
        const Bake::Result result = Bake::loadMeshFile(path, cancel);
        if (!result.document) {
            state.SkipWithError(result.message.toStdString().c_str());
            break;
        }
        triangles = 0;
        for (const auto& object : result.document->objects)
            triangles += object.mesh->triangleCount;
        const QJsonObject timings = result.info.value(QLatin1String("fileTimings")).toObject();
        state.counters["parseMs"] = timings.value(QLatin1String("parseMs")).toDouble();
        state.counters["packMs"] = timings.value(QLatin1String("packMs")).toDouble();
        state.counters["admitMs"] = timings.value(QLatin1String("admitMs")).toDouble();
    }
    state.counters["triangles"] = double(triangles);
    qunsetenv("TARVOX_BAKE_IMPORT_WORKERS");
}

void BM_BakeImportFbx(benchmark::State& state)
{
    load(state, files().fbx);
}
void BM_BakeImportGlb(benchmark::State& state)
{
    load(state, files().glb);
}

BENCHMARK(BM_BakeImportFbx)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BakeImportGlb)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
