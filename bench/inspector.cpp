// The Retopo inspector: a published state of 4,096 scene objects handed to the workbench when nothing
// changed (the signature test alone) and when the whole tree must be rebuilt; and the High surface
// lookup job on 1 and 4 million triangles, beside Embree's scene build of the same mesh when Embree
// is installed (the ratio table is printed at the end).

#include "geometry/geometry.h"
#include "retopo/inspector/native_workbench.h"
#include "retopo/workspace/workspace.h"

#include "bench_support.h"
#include <benchmark/benchmark.h>

#if TARVOX_HAVE_EMBREE
#include "embree_scene.h"
#include "retopo/workspace/workspace_lookups.h"
#endif

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int sceneObjects = 4096;
const std::vector<int> meshSizes = {1000000, 4000000};

// 4,096 objects: Highs with Lows as child meshes, spread over 64 folders, some hidden.
QJsonObject sceneState(int selected)
{
    QJsonArray objects, folders, order;
    for (int f = 0; f < 64; ++f)
        folders.append(QJsonObject{{"id", QStringLiteral("folder%1").arg(f)},
                                   {"name", QStringLiteral("Folder %1").arg(f)},
                                   {"parentId", f % 8 == 0 ? QString() : QStringLiteral("folder%1").arg(f - f % 8)},
                                   {"expanded", f % 3 != 0}});
    for (int i = 0; i < sceneObjects; ++i) {
        const bool high = i % 2 == 0;
        const QString id = QStringLiteral("object%1").arg(i);
        objects.append(QJsonObject{{"id", id},
                                   {"name", QStringLiteral("Mesh %1").arg(i)},
                                   {"role", high ? "reference" : "target"},
                                   {"visible", i % 7 != 0},
                                   {"source", QStringLiteral("/scenes/part%1.obj").arg(i / 16)},
                                   {"parentId", high ? QString() : QStringLiteral("object%1").arg(i - 1)},
                                   {"emptyMesh", false}});
        if (high)
            order.append(QJsonObject{{"id", id}, {"parentId", QStringLiteral("folder%1").arg((i / 2) % 64)}});
    }
    return {{"objects", objects},
            {"sceneFolders", folders},
            {"sceneOrder", order},
            {"sceneRevision", QStringLiteral("r%1").arg(selected)},
            {"sceneActions", QJsonObject{{"moveSceneItems", true}, {"createFolder", true}}},
            {"view", QJsonObject{{"selected", selected}, {"selectedObjectIds", QJsonArray{QStringLiteral("object%1").arg(selected)}}}}};
}

Retopo::NativeWorkbench& workbench()
{
    static Retopo::NativeWorkbench* shared = [] {
        auto* created = new Retopo::NativeWorkbench(nullptr);
        created->resize(1200, 800);
        return created;
    }();
    return *shared;
}

void updateUnchanged(benchmark::State& state)
{
    Retopo::NativeWorkbench& bench = workbench();
    const QJsonObject published = sceneState(10);
    bench.update(published);
    for (auto _ : state)
        bench.update(published);
    state.counters["objects"] = sceneObjects;
}

void updateRebuild(benchmark::State& state)
{
    Retopo::NativeWorkbench& bench = workbench();
    // Two states that differ in their selection: every update rebuilds the whole tree.
    const QJsonObject states[] = {sceneState(10), sceneState(11)};
    bench.update(states[0]);
    int turn = 1;
    for (auto _ : state) {
        bench.update(states[turn]);
        turn ^= 1;
    }
    state.counters["objects"] = sceneObjects;
}

// One sphere per size for the whole run.
std::shared_ptr<Retopo::Geometry> noisySphere(int targetTriangles)
{
    static std::map<int, std::shared_ptr<Retopo::Geometry>> meshes;
    if (auto found = meshes.find(targetTriangles); found != meshes.end())
        return found->second;
    return meshes[targetTriangles] = Bench::noisySphere(targetTriangles);
}

void lookupJob(benchmark::State& state, int triangles)
{
    const std::vector<std::shared_ptr<const Retopo::Geometry>> geometries{noisySphere(triangles)};
    for (auto _ : state) {
        auto lookups = std::make_shared<std::vector<Retopo::SurfaceLookup>>();
        const Retopo::Result result =
            Retopo::WorkspaceLookups::buildLookupsJob(geometries, lookups, std::make_shared<std::atomic_bool>(false));
        benchmark::DoNotOptimize(lookups->front().nodes.data());
        if (!result.message.isEmpty())
            state.SkipWithError(result.message.toStdString().c_str());
    }
    state.counters["triangles"] = double(geometries.front()->triangleCount());
}

#if TARVOX_HAVE_EMBREE
void embreeBuild(benchmark::State& state, int triangles)
{
    const Retopo::Geometry& geometry = *noisySphere(triangles);
    for (auto _ : state) {
        RTCScene scene = Bench::embreeScene(geometry);
        benchmark::DoNotOptimize(scene);
        rtcReleaseScene(scene);
    }
    state.counters["triangles"] = double(geometry.triangleCount());
}
#endif

std::string sizeLabel(int triangles)
{
    return std::to_string(triangles / 1000000) + "M";
}

using Bench::RecordingReporter;

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::RegisterBenchmark("update/4096/unchanged", updateUnchanged)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("update/4096/rebuild", updateRebuild)->Unit(benchmark::kMillisecond);
    for (int size : meshSizes) {
        benchmark::RegisterBenchmark(("lookupJob/" + sizeLabel(size) + "/tarvox").c_str(), lookupJob, size)
            ->Unit(benchmark::kMillisecond);
#if TARVOX_HAVE_EMBREE
        benchmark::RegisterBenchmark(("lookupJob/" + sizeLabel(size) + "/embree").c_str(), embreeBuild, size)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#if TARVOX_HAVE_EMBREE
    std::printf("\nSurface lookup job over Embree's scene build of the same mesh\n");
    std::printf("%8s %12s %12s %8s\n", "size", "ours ms", "embree ms", "ratio");
    for (int size : meshSizes) {
        const auto ours = reporter.milliseconds.find("lookupJob/" + sizeLabel(size) + "/tarvox");
        const auto theirs = reporter.milliseconds.find("lookupJob/" + sizeLabel(size) + "/embree");
        if (ours != reporter.milliseconds.end() && theirs != reporter.milliseconds.end())
            std::printf("%8s %12.2f %12.2f %8.2f\n", sizeLabel(size).c_str(), ours->second, theirs->second,
                        ours->second / theirs->second);
    }
#endif
    benchmark::Shutdown();
    return 0;
}
