// Surface lookup build, ray casts and closest-point queries on noisy spheres of 100 thousand,
// 1 million and 4 million triangles; with Embree available the same operations run through it
// in the same process and the ratios of our times over Embree's are printed at the end.

#include "geometry/geometry.h"

#include "bench_support.h"
#include <benchmark/benchmark.h>

#if TARVOX_HAVE_EMBREE
#include "embree_scene.h"
#endif

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Retopo::Geometry;

constexpr int queryBatch = 100000;
const std::vector<int> meshSizes = {100000, 1000000, 4000000};

using Bench::noisySphere;

struct Mesh {
    std::shared_ptr<Geometry> geometry; // with its lookup built, for the queries
    std::vector<QVector3D> rayOrigins, rayDirections, points;
};

Mesh& meshOf(int triangles)
{
    static std::map<int, Mesh> meshes;
    auto found = meshes.find(triangles);
    if (found != meshes.end())
        return found->second;
    Mesh& mesh = meshes[triangles];
    mesh.geometry = noisySphere(triangles);
    mesh.geometry->ensureLookup({});
    std::mt19937 random(99);
    std::normal_distribution<float> gaussian;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto onSphere = [&] {
        QVector3D v(gaussian(random), gaussian(random), gaussian(random));
        return v.normalized();
    };
    for (int i = 0; i < queryBatch; ++i) {
        // Rays from outside towards a point inside the sphere; points within 10% of the surface.
        const QVector3D origin = 3.0f * onSphere();
        const QVector3D target = 0.9f * std::cbrt(unit(random)) * onSphere();
        mesh.rayOrigins.push_back(origin);
        mesh.rayDirections.push_back((target - origin).normalized());
        mesh.points.push_back((0.9f + 0.2f * unit(random)) * onSphere());
    }
    return mesh;
}

std::string sizeLabel(int triangles)
{
    return triangles >= 1000000 ? std::to_string(triangles / 1000000) + "M" : std::to_string(triangles / 1000) + "k";
}

void buildOurs(benchmark::State& state, int triangles)
{
    const Geometry& geometry = *meshOf(triangles).geometry;
    for (auto _ : state) {
        Retopo::SurfaceLookup lookup = geometry.buildLookup({}, {});
        benchmark::DoNotOptimize(lookup.nodes.data());
    }
    state.counters["triangles"] = double(geometry.triangleCount());
}

void raysOurs(benchmark::State& state, int triangles)
{
    const Mesh& mesh = meshOf(triangles);
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int i = 0; i < queryBatch; ++i) {
            float distance = 1e30f;
            QVector3D hit;
            hits += mesh.geometry->raycast(mesh.rayOrigins[i], mesh.rayDirections[i], distance, hit, true);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}

void closestOurs(benchmark::State& state, int triangles)
{
    const Mesh& mesh = meshOf(triangles);
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (int i = 0; i < queryBatch; ++i) {
            QVector3D position;
            std::int32_t triangle = -1;
            mesh.geometry->closestPoint(mesh.points[i], &position, {}, &triangle);
            sum += (position - mesh.points[i]).length();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["meanDistance"] = sum / queryBatch;
}

#if TARVOX_HAVE_EMBREE

using Bench::embreeScene;

RTCScene committedScene(int triangles)
{
    static std::map<int, RTCScene> scenes;
    auto found = scenes.find(triangles);
    if (found != scenes.end())
        return found->second;
    return scenes[triangles] = embreeScene(*meshOf(triangles).geometry);
}

// Closest point on triangle abc to p (the usual Voronoi-region walk).
QVector3D closestOnTriangle(const QVector3D& p, const QVector3D& a, const QVector3D& b, const QVector3D& c)
{
    const QVector3D ab = b - a, ac = c - a, ap = p - a;
    const float d1 = QVector3D::dotProduct(ab, ap), d2 = QVector3D::dotProduct(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    const QVector3D bp = p - b;
    const float d3 = QVector3D::dotProduct(ab, bp), d4 = QVector3D::dotProduct(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    const QVector3D cp = p - c;
    const float d5 = QVector3D::dotProduct(ab, cp), d6 = QVector3D::dotProduct(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

struct PointQueryResult {
    const Geometry* geometry = nullptr;
    QVector3D position;
    std::uint32_t triangle = RTC_INVALID_GEOMETRY_ID;
};

bool closestPointCallback(RTCPointQueryFunctionArguments* args)
{
    auto* result = static_cast<PointQueryResult*>(args->userPtr);
    const Geometry& geometry = *result->geometry;
    const std::size_t t = args->primID;
    const QVector3D p(args->query->x, args->query->y, args->query->z);
    const QVector3D q = closestOnTriangle(p, geometry.vertices[geometry.indices[3 * t]].position,
                                          geometry.vertices[geometry.indices[3 * t + 1]].position,
                                          geometry.vertices[geometry.indices[3 * t + 2]].position);
    const float distance = (q - p).length();
    if (distance >= args->query->radius)
        return false;
    args->query->radius = distance;
    result->position = q;
    result->triangle = args->primID;
    return true;
}

void buildEmbree(benchmark::State& state, int triangles)
{
    const Geometry& geometry = *meshOf(triangles).geometry;
    for (auto _ : state) {
        RTCScene scene = embreeScene(geometry);
        benchmark::DoNotOptimize(scene);
        rtcReleaseScene(scene);
    }
    state.counters["triangles"] = double(geometry.triangleCount());
}

void raysEmbree(benchmark::State& state, int triangles)
{
    const Mesh& mesh = meshOf(triangles);
    RTCScene scene = committedScene(triangles);
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (int i = 0; i < queryBatch; ++i) {
            RTCRayHit ray{};
            ray.ray.org_x = mesh.rayOrigins[i].x();
            ray.ray.org_y = mesh.rayOrigins[i].y();
            ray.ray.org_z = mesh.rayOrigins[i].z();
            ray.ray.dir_x = mesh.rayDirections[i].x();
            ray.ray.dir_y = mesh.rayDirections[i].y();
            ray.ray.dir_z = mesh.rayDirections[i].z();
            ray.ray.tnear = 0;
            ray.ray.tfar = 1e30f;
            ray.ray.mask = 0xffffffffu;
            ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &ray);
            hits += ray.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}

void closestEmbree(benchmark::State& state, int triangles)
{
    const Mesh& mesh = meshOf(triangles);
    RTCScene scene = committedScene(triangles);
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (int i = 0; i < queryBatch; ++i) {
            RTCPointQuery query{};
            query.x = mesh.points[i].x();
            query.y = mesh.points[i].y();
            query.z = mesh.points[i].z();
            query.radius = std::numeric_limits<float>::infinity();
            RTCPointQueryContext context;
            rtcInitPointQueryContext(&context);
            PointQueryResult result;
            result.geometry = mesh.geometry.get();
            rtcPointQuery(scene, &query, &context, closestPointCallback, &result);
            sum += (result.position - mesh.points[i]).length();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["meanDistance"] = sum / queryBatch;
}

#endif

// Prints as usual and keeps each run's time per iteration for the ratio table.
using Bench::RecordingReporter;

} // namespace

int main(int argc, char** argv)
{
    struct Operation {
        const char* name;
        void (*ours)(benchmark::State&, int);
        void (*embree)(benchmark::State&, int);
    };
#if TARVOX_HAVE_EMBREE
    const Operation operations[] = {
        {"build", buildOurs, buildEmbree}, {"rays", raysOurs, raysEmbree}, {"closest", closestOurs, closestEmbree}};
#else
    const Operation operations[] = {{"build", buildOurs, nullptr}, {"rays", raysOurs, nullptr},
                                    {"closest", closestOurs, nullptr}};
#endif
    for (int size : meshSizes)
        for (const Operation& op : operations) {
            const std::string base = std::string(op.name) + "/" + sizeLabel(size);
            benchmark::RegisterBenchmark((base + "/tarvox").c_str(), op.ours, size)->Unit(benchmark::kMillisecond);
            if (op.embree)
                benchmark::RegisterBenchmark((base + "/embree").c_str(), op.embree, size)
                    ->Unit(benchmark::kMillisecond);
        }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

#if TARVOX_HAVE_EMBREE
    std::printf("\nTime of our kernel over Embree's (queries: batches of %d, one thread each)\n", queryBatch);
    std::printf("%-10s %8s %12s %12s %8s\n", "operation", "size", "ours ms", "embree ms", "ratio");
    for (const Operation& op : operations)
        for (int size : meshSizes) {
            const std::string base = std::string(op.name) + "/" + sizeLabel(size);
            const auto ours = reporter.milliseconds.find(base + "/tarvox");
            const auto theirs = reporter.milliseconds.find(base + "/embree");
            if (ours == reporter.milliseconds.end() || theirs == reporter.milliseconds.end())
                continue;
            std::printf("%-10s %8s %12.2f %12.2f %8.2f\n", op.name, sizeLabel(size).c_str(), ours->second,
                        theirs->second, ours->second / theirs->second);
        }
#endif
    benchmark::Shutdown();
    return 0;
}
