// Mesh export of a 1-million-triangle Low with a UV layer and stored corner normals, to FBX, GLB and
// OBJ. Next to each writer's throughput ("MB/s") stands the throughput of one plain write() of the same
// number of bytes to the same folder in the same run ("write MB/s"), so the figures can be read against
// what the disk gives at that moment.

#include "retopo/workspace/mesh_export.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// A bumped sheet of 500 x 1000 quads, each split into two triangles.
const Retopo::Object& largeLow()
{
    static const Retopo::Object low = [] {
        const int nx = 500;
        const int ny = 1000;
        auto topology = std::make_shared<Retopo::Topology>();
        for (int y = 0; y <= ny; ++y) {
            for (int x = 0; x <= nx; ++x)
                topology->positions.emplace_back(float(x), float(y), 0.3f * std::sin(0.05f * x) * std::cos(0.03f * y));
        }
        QJsonArray uv;
        auto index = [nx](int x, int y) { return std::uint32_t(y * (nx + 1) + x); };
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                const std::uint32_t a = index(x, y), b = index(x + 1, y), c = index(x + 1, y + 1), d = index(x, y + 1);
                for (const Retopo::Polygon& face : {Retopo::Polygon{a, b, c}, Retopo::Polygon{a, c, d}}) {
                    topology->faces.push_back(face);
                    for (const std::uint32_t v : face) {
                        const QVector3D& p = topology->positions[v];
                        uv.append(double(p.x()) / nx);
                        uv.append(double(p.y()) / ny);
                        const QVector3D n = QVector3D(-0.1f * p.z(), 0.05f * p.z(), 1.0f).normalized();
                        topology->cornerNormals.append(n.x());
                        topology->cornerNormals.append(n.y());
                        topology->cornerNormals.append(n.z());
                    }
                }
                if (x == 0)
                    topology->edges.push_back({a, d});
                if (y == 0)
                    topology->edges.push_back({a, b});
                topology->edges.push_back({b, c});
                topology->edges.push_back({c, d});
                topology->edges.push_back({a, c});
            }
        }
        topology->uvLayers.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("UVMap")},
                                              {QStringLiteral("coordinates"), uv}});
        Retopo::Object object;
        object.id = QStringLiteral("low");
        object.name = QStringLiteral("Sheet_low");
        object.role = QStringLiteral("target");
        object.topology = topology;
        object.sourceUpAxis = 2;
        return object;
    }();
    return low;
}

// Seconds of one write() of `bytes` bytes into a new file of the folder.
double plainWriteSeconds(const QString& folder, qint64 bytes)
{
    const QByteArray data(bytes, 'x');
    QFile file(folder + QStringLiteral("/plain.bin"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    QElapsedTimer timer;
    timer.start();
    file.write(data);
    file.close();
    return double(timer.nsecsElapsed()) / 1e9;
}

void exportTo(benchmark::State& state, const char* suffix)
{
    QTemporaryDir dir;
    const std::vector<Retopo::Object> objects{largeLow()};
    const QString path = dir.filePath(QStringLiteral("sheet.") + suffix);
    const QString format = QString::fromLatin1(suffix);
    qint64 bytes = 0;
    double plainSeconds = 0;
    for (auto _ : state) {
        QString message;
        if (format == QLatin1String("obj"))
            message = Retopo::writeObj(path, objects, nullptr, 2, 1, -1);
        else if (format == QLatin1String("fbx"))
            message = Retopo::checkExportableLows(path, objects, 2, 1, -1, nullptr);
        else
            message = Retopo::writeGltf(path, objects, 2, 1, nullptr);
        if (!message.isEmpty()) {
            state.SkipWithError(message.toUtf8().constData());
            return;
        }
        state.PauseTiming();
        bytes = QFileInfo(path).size();
        plainSeconds += plainWriteSeconds(dir.path(), bytes);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["write MB/s"] = plainSeconds > 0 ? double(bytes) / 1e6 * double(state.iterations()) / plainSeconds : 0;
    state.counters["write ms"] = plainSeconds * 1e3 / double(state.iterations());
}

void BM_ExportFbx(benchmark::State& state) { exportTo(state, "fbx"); }
void BM_ExportGlb(benchmark::State& state) { exportTo(state, "glb"); }
void BM_ExportObj(benchmark::State& state) { exportTo(state, "obj"); }

BENCHMARK(BM_ExportFbx)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportGlb)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExportObj)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
