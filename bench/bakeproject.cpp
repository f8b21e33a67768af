// Bake project I/O at production sizes:
//  - reading and verifying a 2 GiB buffer set through the scene reader, against sha256sum over the
//    same files in the same run (goal: at most 1.2 times its time);
//  - saving and loading a Bake project of 1 GiB of mesh buffers and eight 4K maps, against writing
//    the same bytes plainly;
//  - encoding 4K baked map assets (PNG inside the image stream), in megapixels a second (goal: 20),
//    by the asset writer and, for comparison, by Qt's image stream at its default PNG settings.

#include "bake/model/project_files.h"
#include "bake/model/project_io.h"
#include "bake/model/read_document.h"

#include "bake_scene_fixture.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

namespace {

constexpr qint64 kMiB = 1048576;

// A scene whose buffers each start with one small mesh and are padded to `bufferBytes`.
struct SceneSet {
    QTemporaryDir dir;
    QJsonObject scene;
    QStringList files;

    SceneSet(int buffers, qint64 bufferBytes)
    {
        QJsonArray bufferRecords, meshes, objects;
        for (int b = 0; b < buffers; ++b) {
            QByteArray buffer;
            QJsonObject mesh = BakeSceneFixture::fanMesh(buffer, 64, false);
            buffer.resize(bufferBytes);
            for (qint64 i = buffer.size() - 1; i >= 0 && i >= bufferBytes - 4096; --i)
                buffer[i] = char(i * 31 + b);
            const QString name = QStringLiteral("buffer-%1.bin").arg(b);
            QFile file(dir.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write(buffer);
            files.append(dir.filePath(name));
            const QString id = QStringLiteral("b%1").arg(b);
            bufferRecords.append(QJsonObject{{"id", id}, {"path", name}, {"byteLength", double(buffer.size())},
                                             {"sha256", Bake::sha256Hex(buffer)}});
            mesh.insert("id", id);
            mesh.insert("bufferId", id);
            meshes.append(mesh);
            objects.append(QJsonObject{{"id", id}, {"name", id}, {"role", "high"}, {"group", "g"}, {"meshId", id},
                                       {"matrix", BakeSceneFixture::rowMajor(QMatrix4x4())}});
        }
        scene = QJsonObject{{"format", "Tarvox_BakeFiles"}, {"version", 1}, {"buffers", bufferRecords},
                            {"meshes", meshes}, {"objects", objects}};
    }
};

void BM_ReadAndVerifyBuffers(benchmark::State& state)
{
    SceneSet set(8, 256 * kMiB);
    for (auto _ : state) {
        const Bake::Result result = Bake::readDocument(set.scene, set.dir.path(), nullptr, {}, false);
        if (!result.document)
            state.SkipWithError(result.message.toStdString().c_str());
        benchmark::DoNotOptimize(result.document);
    }
    state.SetBytesProcessed(state.iterations() * 8 * 256 * kMiB);
}

// The same files hashed by sha256sum, the yardstick of the reader's verification.
void BM_Sha256sumSameFiles(benchmark::State& state)
{
    SceneSet set(8, 256 * kMiB);
    for (auto _ : state) {
        QProcess process;
        process.start(QStringLiteral("sha256sum"), set.files);
        process.waitForFinished(-1);
        if (process.exitCode() != 0)
            state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(state.iterations() * 8 * 256 * kMiB);
}

QImage map4k(int seed)
{
    QImage image(4096, 4096, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | std::uint32_t((x * 7 + seed) & 255) << 16 | std::uint32_t((y * 3) & 255) << 8
                      | std::uint32_t(((x ^ y) + seed) & 255);
    }
    return image;
}

struct ProjectSet {
    QTemporaryDir dir;
    Bake::Document document;
    QHash<QString, QImage> maps;
    qint64 bytes = 0;

    ProjectSet()
    {
        SceneSet scene(4, 256 * kMiB);
        document = *Bake::readDocument(scene.scene, scene.dir.path(), nullptr, {}, false).document;
        const char* ids[8] = {"normal_base", "world_space_normals", "position", "curvature",
                              "convex",      "concave",             "thickness", "ambient_occlusion"};
        for (int i = 0; i < 8; ++i)
            maps.insert(QString::fromLatin1(ids[i]), map4k(i));
        bytes = 4 * 256 * kMiB + 8 * 4096LL * 4096 * 4;
    }
};

void BM_SaveAndLoadProject(benchmark::State& state)
{
    ProjectSet set;
    int round = 0;
    for (auto _ : state) {
        // A new folder each round, so that every buffer is written, not found in place.
        const QString path = set.dir.filePath(QStringLiteral("round-%1/scene.bake.json").arg(round++));
        QDir().mkpath(QFileInfo(path).path());
        const QString error = Bake::saveBundle(path, set.document, nullptr, set.maps, false);
        if (!error.isEmpty())
            state.SkipWithError(error.toStdString().c_str());
        const Bake::Result loaded = Bake::loadSceneFile(path, nullptr);
        if (!loaded.document)
            state.SkipWithError(loaded.message.toStdString().c_str());
        QDir(QFileInfo(path).path()).removeRecursively();
    }
    state.SetBytesProcessed(state.iterations() * set.bytes);
}

// The same number of bytes written to files plainly and read back.
void BM_WriteAndReadSameBytesPlainly(benchmark::State& state)
{
    ProjectSet set;
    for (auto _ : state) {
        QFile file(set.dir.filePath(QStringLiteral("plain.bin")));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (const Bake::Document::Object& object : set.document.objects)
            file.write(object.mesh->data);
        for (const QImage& map : set.maps)
            file.write(reinterpret_cast<const char*>(map.constBits()), map.sizeInBytes());
        file.close();
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll());
        file.remove();
    }
    state.SetBytesProcessed(state.iterations() * set.bytes);
}

void BM_EncodeMap4k(benchmark::State& state)
{
    const QImage map = map4k(3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Bake::encodeBakedMapAsset(map));
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * 4096 * 4096 / 1e6, benchmark::Counter::kIsRate);
}

void BM_EncodeMap4kWithQtDefaults(benchmark::State& state)
{
    const QImage map = map4k(3);
    for (auto _ : state) {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_6_0);
        stream << map;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * 4096 * 4096 / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_ReadAndVerifyBuffers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sha256sumSameFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SaveAndLoadProject)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WriteAndReadSameBytesPlainly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_EncodeMap4k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EncodeMap4kWithQtDefaults)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
