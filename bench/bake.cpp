// The bake's ray scene against Embree 3 on the ray sets of a bake: projection from the cage onto the
// High (nearest hit), ambient-occlusion rays (first hit), thickness rays (nearest hit inwards) and
// shadow rays towards a light (first hit). The rays are shot the way a bake shoots them: texel by
// texel in row order over the owner raster of a Low sphere inside a bumpy High sphere, from the
// Low's cage at each texel centre, then from the High where the projection met it, with directions
// from a fixed seed. Each set runs on one thread through both tracers in the same process; at the end the
// throughput ratio and the agreement of the hits are printed.
//
// End to end, a whole CPU bake of the same kind of scene: a normal map and 64-ray ambient occlusion at
// 2048 x 2048 of a 1-million-triangle High onto a 5-thousand-triangle Low on 8 workers, in texels per second,
// once with our ray scene and once with Embree answering the ray scene's tree queries (through the
// benchmark-only tree tracer seam), with the ratio printed at the end.

#include "bake/engine/driver.h"
#include "bake/engine/ray_scene.h"
#include "bake/engine/texel_owners.h"
#include "bake/evaluation/evaluation_tasks.h"
#include "bake/model/settings.h"

#include "bake_ray_fixtures.h"

#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <QHash>
#include <QImage>
#include <QJsonArray>

#if TARVOX_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTexels = 512; // the owner raster is kTexels x kTexels
const std::vector<int> kHighSizes = {100000, 1000000};

struct Ray {
    QVector3D origin;
    QVector3D direction;
    float distance;
};

struct RaySet {
    const char* name;
    bool firstHitOnly;
    std::vector<Ray> rays;
};

// A High sphere with bumps deep enough to shadow and occlude itself, and a Low sphere inside it.
struct Scene {
    std::shared_ptr<Bake::Document> document;
    std::unique_ptr<Bake::RayScene> rays;
    std::vector<float> vertices;        // world positions, for Embree
    std::vector<std::uint32_t> indices; // vertex triples, for Embree
    std::vector<RaySet> sets;
};

float bump(const QVector3D& n)
{
    return 1.0f + 0.06f * std::sin(9.0f * n.x()) * std::sin(11.0f * n.y()) * std::sin(7.0f * n.z());
}

BakeRayFixture::MeshData bumpySphere(int triangles)
{
    const int rings = int(std::sqrt(triangles / 4.0)) + 1;
    BakeRayFixture::MeshData data = BakeRayFixture::sphere(rings, 2 * rings, 1.0f);
    for (QVector3D& p : data.positions)
        p *= bump(p.normalized());
    return data;
}

QVector3D cosineDirection(const QVector3D& n, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float r = std::sqrt(unit(random)), phi = 6.2831853f * unit(random);
    const QVector3D a = std::abs(n.x()) < 0.9f ? QVector3D(1, 0, 0) : QVector3D(0, 1, 0);
    const QVector3D t = QVector3D::crossProduct(n, a).normalized(), b = QVector3D::crossProduct(n, t);
    return (t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * std::sqrt(std::max(0.0f, 1 - r * r))).normalized();
}

const Scene& sceneOf(int highTriangles)
{
    static std::map<int, std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene>& scene = scenes[highTriangles];
    if (scene)
        return *scene;
    scene = std::make_unique<Scene>();
    const BakeRayFixture::MeshData high = bumpySphere(highTriangles);
    const BakeRayFixture::MeshData low = BakeRayFixture::sphere(40, 80, 0.93f);
    scene->document = std::make_shared<Bake::Document>();
    scene->document->groups.push_back(BakeRayFixture::makeGroup("g"));
    scene->document->objects.push_back(
        BakeRayFixture::makeObject("high", "high", "g", BakeRayFixture::makeMesh(high)));
    scene->document->objects.push_back(BakeRayFixture::makeObject("low", "low", "g", BakeRayFixture::makeMesh(low)));
    scene->rays = std::make_unique<Bake::RayScene>(*scene->document, nullptr, nullptr);
    for (const QVector3D& p : high.positions)
        scene->vertices.insert(scene->vertices.end(), {p.x(), p.y(), p.z()});
    for (const auto& t : high.triangles)
        scene->indices.insert(scene->indices.end(), t.begin(), t.end());

    // Projection: from the cage, 0.2 outside the Low surface, back along the cage direction.
    scene->document->groups[0].offset = 0.2;
    Bake::TexelOwnershipOptions options;
    options.width = kTexels;
    options.height = kTexels;
    options.rasterBudget = std::int64_t(1) << 40;
    options.groupScale.insert("g", 1.0f);
    const Bake::TexelOwnership owners = Bake::setupTexelOwnership(*scene->document, options, nullptr);
    std::mt19937 random(20260417);
    RaySet projection{"projection", false, {}}, ao{"ao", true, {}}, thickness{"thickness", false, {}},
        shadow{"shadow", true, {}};
    const QVector3D light = QVector3D(0.4f, 0.8f, 0.45f).normalized();
    // AO rays reach as far as a bake's default: twice the diagonal of the scene's box.
    QVector3D lowest(1e30f, 1e30f, 1e30f), highest(-1e30f, -1e30f, -1e30f);
    for (const QVector3D& p : high.positions)
        for (int k = 0; k < 3; ++k) {
            lowest[k] = std::min(lowest[k], p[k]);
            highest[k] = std::max(highest[k], p[k]);
        }
    const float aoDistance = 2.0f * (highest - lowest).length();
    for (std::int64_t texel = 0; texel < std::int64_t(owners.owners.size()); ++texel) {
        const std::int32_t owner = owners.owners[std::size_t(texel)];
        if (owner < 0)
            continue;
        const Bake::LowTriangleSetup& setup = owners.triangles[std::size_t(owner)];
        // The texel centre's weights in the triangle, as the rasteriser computed them.
        const std::int64_t row = kTexels - 1 - texel / kTexels, column = texel % kTexels;
        const float dx = float(column) + 0.5f - setup.x[0], dy = float(row) + 0.5f - setup.y[0];
        const float e1x = setup.x[1] - setup.x[0], e1y = setup.y[1] - setup.y[0];
        const float e2x = setup.x[2] - setup.x[0], e2y = setup.y[2] - setup.y[0];
        const float b1 = (dx * e2y - dy * e2x) / setup.area2, b2 = (e1x * dy - e1y * dx) / setup.area2;
        const Bake::SurfaceSample sample = setup.triangle.sampleAt(b1, b2);
        const QVector3D along = sample.cageVector.normalized();
        const Ray ray{sample.position + along * sample.cageDistance, -along, sample.cageDistance + setup.maxRayDistance};
        projection.rays.push_back(ray);
        Bake::RayHit hit;
        hit.distance = ray.distance;
        if (!scene->rays->trace("g", ray.origin, ray.direction, hit, true, false, false))
            continue;
        const QVector3D point = ray.origin + hit.distance * ray.direction;
        const QVector3D normal = scene->rays->hitNormal(hit);
        const float epsilon = 1e-4f;
        ao.rays.push_back(Ray{point + epsilon * normal, cosineDirection(normal, random), aoDistance});
        const QVector3D inward = -cosineDirection(normal, random) * 0.2f - normal * 0.8f;
        thickness.rays.push_back(Ray{point - epsilon * normal, inward.normalized(), 1e30f});
        shadow.rays.push_back(Ray{point + epsilon * normal, light, 1e30f});
    }
    scene->sets = {std::move(projection), std::move(ao), std::move(thickness), std::move(shadow)};
    return *scene;
}

const RaySet& setOf(const Scene& scene, const std::string& name)
{
    for (const RaySet& set : scene.sets)
        if (name == set.name)
            return set;
    return scene.sets.front();
}

// One result per ray: the hit triangle (or -1) and its distance.
struct Answer {
    std::int64_t triangle = -1;
    float distance = 0;
};

std::vector<Answer> traceOurs(const Scene& scene, const RaySet& set)
{
    std::vector<Answer> answers(set.rays.size());
    const QString group = QStringLiteral("g");
    for (std::size_t i = 0; i < set.rays.size(); ++i) {
        const Ray& ray = set.rays[i];
        Bake::RayHit hit;
        hit.distance = ray.distance;
        if (scene.rays->trace(group, ray.origin, ray.direction, hit, true, set.firstHitOnly, false))
            answers[i] = Answer{hit.triangle, hit.distance};
    }
    return answers;
}

void oursBenchmark(benchmark::State& state, int highTriangles, std::string setName)
{
    const Scene& scene = sceneOf(highTriangles);
    const RaySet& set = setOf(scene, setName);
    std::size_t hits = 0;
    for (auto _ : state) {
        const std::vector<Answer> answers = traceOurs(scene, set);
        hits = std::size_t(std::count_if(answers.begin(), answers.end(), [](const Answer& a) { return a.triangle >= 0; }));
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
    state.counters["rays/s"] = benchmark::Counter(double(set.rays.size()), benchmark::Counter::kIsIterationInvariantRate);
}

#if TARVOX_HAVE_EMBREE

RTCDevice embreeDevice()
{
    static RTCDevice device = rtcNewDevice("threads=1");
    return device;
}

RTCScene embreeScene(const Scene& scene)
{
    static std::map<const Scene*, RTCScene> scenes;
    auto found = scenes.find(&scene);
    if (found != scenes.end())
        return found->second;
    RTCScene result = rtcNewScene(embreeDevice());
    RTCGeometry triangles = rtcNewGeometry(embreeDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(triangles, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, scene.vertices.data(), 0,
                               3 * sizeof(float), scene.vertices.size() / 3);
    rtcSetSharedGeometryBuffer(triangles, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, scene.indices.data(), 0,
                               3 * sizeof(std::uint32_t), scene.indices.size() / 3);
    rtcCommitGeometry(triangles);
    rtcAttachGeometry(result, triangles);
    rtcReleaseGeometry(triangles);
    rtcCommitScene(result);
    return scenes[&scene] = result;
}

std::vector<Answer> traceEmbree(const Scene& scene, const RaySet& set)
{
    RTCScene embree = embreeScene(scene);
    std::vector<Answer> answers(set.rays.size());
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (std::size_t i = 0; i < set.rays.size(); ++i) {
        const Ray& r = set.rays[i];
        RTCRayHit ray{};
        ray.ray.org_x = r.origin.x();
        ray.ray.org_y = r.origin.y();
        ray.ray.org_z = r.origin.z();
        ray.ray.dir_x = r.direction.x();
        ray.ray.dir_y = r.direction.y();
        ray.ray.dir_z = r.direction.z();
        ray.ray.tnear = 1e-8f;
        ray.ray.tfar = r.distance;
        ray.ray.mask = 0xffffffffu;
        if (set.firstHitOnly) {
            rtcOccluded1(embree, &context, &ray.ray);
            if (ray.ray.tfar < 0) // occluded
                answers[i] = Answer{0, 0};
        } else {
            ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(embree, &context, &ray);
            if (ray.hit.geomID != RTC_INVALID_GEOMETRY_ID)
                answers[i] = Answer{ray.hit.primID, ray.ray.tfar};
        }
    }
    return answers;
}

void embreeBenchmark(benchmark::State& state, int highTriangles, std::string setName)
{
    const Scene& scene = sceneOf(highTriangles);
    const RaySet& set = setOf(scene, setName);
    embreeScene(scene);
    std::size_t hits = 0;
    for (auto _ : state) {
        const std::vector<Answer> answers = traceEmbree(scene, set);
        hits = std::size_t(std::count_if(answers.begin(), answers.end(), [](const Answer& a) { return a.triangle >= 0; }));
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
    state.counters["rays/s"] = benchmark::Counter(double(set.rays.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Embree behind the ray scene's tree queries, for whole bakes: one Embree scene per tree of the mesh's
// own triangles (primitive id = triangle id), back faces refused by a context filter with the object's
// mirror sign, first-hit queries answered by rtcOccluded1.
class EmbreeTreeTracer : public Bake::TreeTracer {
public:
    EmbreeTreeTracer() : device_(rtcNewDevice("threads=8")) {}
    ~EmbreeTreeTracer() override
    {
        for (auto& [tree, scene] : scenes_)
            rtcReleaseScene(scene.scene);
        rtcReleaseDevice(device_);
    }

    void prepare(const Bake::RayScene& rays) const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::shared_ptr<const Bake::RayScene::Tree>& tree : rays.trees) {
            if (scenes_.count(tree.get()))
                continue;
            TreeScene& entry = scenes_[tree.get()];
            entry.keep = tree;
            entry.mirror = rays.document->objects[std::size_t(tree->object)].handedness;
            RTCGeometry geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
            const std::size_t vertices = tree->positions.size(), triangles = tree->order.size();
            auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                  3 * sizeof(float), vertices));
            for (std::size_t i = 0; i < vertices; ++i) {
                v[3 * i] = tree->positions[i].x();
                v[3 * i + 1] = tree->positions[i].y();
                v[3 * i + 2] = tree->positions[i].z();
            }
            auto* index = static_cast<std::uint32_t*>(rtcSetNewGeometryBuffer(
                geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(std::uint32_t), triangles));
            for (std::size_t t = 0; t < triangles; ++t)
                for (int k = 0; k < 3; ++k)
                    index[3 * t + std::size_t(k)] = tree->cornerVertices[tree->triangleCorners[3 * t + std::size_t(k)]];
            rtcCommitGeometry(geometry);
            entry.scene = rtcNewScene(device_);
            rtcSetSceneFlags(entry.scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
            rtcAttachGeometry(entry.scene, geometry);
            rtcReleaseGeometry(geometry);
            rtcCommitScene(entry.scene);
        }
    }

    bool trace(const Bake::RayScene&, const Bake::RayScene::Tree& tree, const QVector3D& origin,
               const QVector3D& direction, Bake::RayHit& hit, bool twoSided, bool firstHitOnly) const override
    {
        const TreeScene& entry = scenes_.at(&tree); // written only by prepare, before any query
        Context context;
        rtcInitIntersectContext(&context.context);
        context.context.filter = twoSided ? nullptr : &refuseBackFaces;
        context.mirror = entry.mirror;
        RTCRayHit ray{};
        ray.ray.org_x = origin.x();
        ray.ray.org_y = origin.y();
        ray.ray.org_z = origin.z();
        ray.ray.dir_x = direction.x();
        ray.ray.dir_y = direction.y();
        ray.ray.dir_z = direction.z();
        ray.ray.tnear = 1e-8f;
        ray.ray.tfar = hit.distance;
        ray.ray.mask = 0xffffffffu;
        if (firstHitOnly) {
            rtcOccluded1(entry.scene, &context.context, &ray.ray);
            if (!(ray.ray.tfar < 0.0f))
                return false;
            hit.object = tree.object; // first-hit callers only ask whether something was met
            return true;
        }
        ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(entry.scene, &context.context, &ray);
        if (ray.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return false;
        const float det = -(direction.x() * ray.hit.Ng_x + direction.y() * ray.hit.Ng_y + direction.z() * ray.hit.Ng_z);
        hit.distance = ray.ray.tfar;
        hit.u = ray.hit.u;
        hit.v = ray.hit.v;
        hit.triangle = ray.hit.primID;
        hit.object = tree.object;
        hit.frontFacing = det * entry.mirror > 0.0f;
        return true;
    }

private:
    struct TreeScene {
        std::shared_ptr<const Bake::RayScene::Tree> keep;
        RTCScene scene = nullptr;
        float mirror = 1.0f;
    };
    struct Context {
        RTCIntersectContext context; // first, so Embree's pointer is also ours
        float mirror = 1.0f;
    };

    // Embree's geometric normal is (v1 - v0) x (v2 - v0), so our determinant is -direction . Ng.
    static void refuseBackFaces(const RTCFilterFunctionNArguments* args)
    {
        const auto* context = reinterpret_cast<const Context*>(args->context);
        for (unsigned i = 0; i < args->N; ++i) {
            if (args->valid[i] == 0)
                continue;
            const float det = -(RTCRayN_dir_x(args->ray, args->N, i) * RTCHitN_Ng_x(args->hit, args->N, i)
                                + RTCRayN_dir_y(args->ray, args->N, i) * RTCHitN_Ng_y(args->hit, args->N, i)
                                + RTCRayN_dir_z(args->ray, args->N, i) * RTCHitN_Ng_z(args->hit, args->N, i));
            if (!(det * context->mirror > 0.0f))
                args->valid[i] = 0;
        }
    }

    RTCDevice device_;
    mutable std::mutex mutex_;
    mutable std::map<const Bake::RayScene::Tree*, TreeScene> scenes_;
};

// Same hit (or miss) for a first-hit set; same triangle for a nearest set, except where two triangles
// are met at distances within a rounding of each other (a shared edge or vertex).
struct Agreement {
    std::size_t same = 0, ties = 0, differ = 0;
    std::size_t firstDifference = 0;
};

Agreement compare(const RaySet& set, const std::vector<Answer>& ours, const std::vector<Answer>& theirs)
{
    Agreement result;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const bool hitOurs = ours[i].triangle >= 0, hitTheirs = theirs[i].triangle >= 0;
        if (set.firstHitOnly ? hitOurs == hitTheirs : ours[i].triangle == theirs[i].triangle)
            ++result.same;
        else if (hitOurs && hitTheirs && std::abs(ours[i].distance - theirs[i].distance) <= 1e-5f * ours[i].distance)
            ++result.ties;
        else if (result.differ++ == 0)
            result.firstDifference = i;
    }
    return result;
}

#endif

std::string sizeLabel(int triangles)
{
    return triangles >= 1000000 ? std::to_string(triangles / 1000000) + "M" : std::to_string(triangles / 1000) + "k";
}

// Prints as usual and keeps each run's time per iteration for the ratio table.
using Bench::RecordingReporter;

// The maps of the last end-to-end bake with each tracer (false: ours), compared at the end.
std::map<bool, QHash<QString, QImage>>& endToEndMaps()
{
    static std::map<bool, QHash<QString, QImage>> maps;
    return maps;
}

// A whole bake from a cold cache: ray scene, evaluation, finishing and encoding; with Embree, its scene
// build is part of the bake as ours is.
void endToEndBenchmark(benchmark::State& state, bool embree)
{
    Bake::installMapEvaluation();
#if TARVOX_HAVE_EMBREE
    if (embree)
        Bake::setTreeTracerForBenchmarks(std::make_shared<EmbreeTreeTracer>());
#else
    if (embree) {
        state.SkipWithError("built without Embree");
        return;
    }
#endif
    auto document = std::make_shared<Bake::Document>();
    document->settings = Bake::settingsJson();
    document->settings.insert("resolution", 2048);
    document->settings.insert("samples", 1);
    document->settings.insert("quality", "final");
    document->settings.insert("backend", "cpu");
    document->settings.insert("cpuWorkers", 8);
    QJsonArray maps;
    for (const QJsonValue& value : Bake::settingsJson().value("maps").toArray()) {
        QJsonObject map = value.toObject();
        const QString id = map.value("id").toString();
        map.insert("enabled", id == "normal_base" || id == "ambient_occlusion");
        map.insert("denoise", false);
        if (id == "ambient_occlusion")
            map.insert("rays", 64);
        maps.append(map);
    }
    document->settings.insert("maps", maps);
    document->groups.push_back(BakeRayFixture::makeGroup("g"));
    document->groups[0].offset = 0.2;
    document->objects.push_back(
        BakeRayFixture::makeObject("high", "high", "g", BakeRayFixture::makeMesh(bumpySphere(1000000))));
    // 36 rings of 72 segments: 5040 triangles.
    document->objects.push_back(
        BakeRayFixture::makeObject("low", "low", "g", BakeRayFixture::makeMesh(BakeRayFixture::sphere(36, 72, 0.93f))));
    for (const Bake::Document::Object& object : document->objects)
        for (int k = 0; k < 3; ++k) {
            document->boundsMin[k] = std::min(document->boundsMin[k], object.boundsMin[k]);
            document->boundsMax[k] = std::max(document->boundsMax[k], object.boundsMax[k]);
        }
    double rasterMs = 0.0, evaluated = 0.0;
    for (auto _ : state) {
        const Bake::Result result = Bake::bake(document, std::make_shared<std::atomic_bool>(false), {},
                                               std::make_shared<Bake::RayScene::Cache>(), {}, {}, false, false);
        if (!result.message.isEmpty()) {
            Bake::setTreeTracerForBenchmarks({});
            state.SkipWithError(result.message.toStdString().c_str());
            return;
        }
        endToEndMaps()[embree] = result.maps;
        rasterMs += result.info.value("timings").toObject().value("rasterMs").toDouble();
        evaluated = 0.0;
        for (const QJsonValue& phase : result.info.value("phases").toArray())
            evaluated = std::max(evaluated, phase.toObject().value("hitSamples").toDouble()
                                                + phase.toObject().value("missSamples").toDouble());
    }
    Bake::setTreeTracerForBenchmarks({});
    const double texels = 2048.0 * 2048.0;
    state.counters["texels/s"] = benchmark::Counter(texels * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["raster texels/s"] = texels * double(state.iterations()) / (rasterMs / 1000.0);
    state.counters["covered"] = evaluated;
}

const char* const kSetNames[] = {"projection", "ao", "thickness", "shadow"};
const char* const kEndToEnd = "bake/2048/normal+ao64/1M-onto-5k/8-workers";

} // namespace

int main(int argc, char** argv)
{
    // Queries run on one thread; the scene's own build may use the machine.
    for (int size : kHighSizes)
        for (const char* set : kSetNames) {
            const std::string base = std::string("rays/") + sizeLabel(size) + "/" + set;
            benchmark::RegisterBenchmark((base + "/tarvox").c_str(), oursBenchmark, size, std::string(set))
                ->Unit(benchmark::kMillisecond);
#if TARVOX_HAVE_EMBREE
            benchmark::RegisterBenchmark((base + "/embree").c_str(), embreeBenchmark, size, std::string(set))
                ->Unit(benchmark::kMillisecond);
#endif
        }
    for (const bool embree : {false, true}) {
#if !TARVOX_HAVE_EMBREE
        if (embree)
            continue;
#endif
        const std::string name = kEndToEnd + std::string(embree ? "/embree" : "/tarvox");
        benchmark::RegisterBenchmark(name.c_str(), endToEndBenchmark, embree)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

#if TARVOX_HAVE_EMBREE
    std::printf("\nOur throughput over Embree's, one thread, the rays of a %d x %d bake; hits compared ray by ray\n",
                kTexels, kTexels);
    std::printf("%-6s %-11s %10s %10s %7s %9s %6s %7s\n", "High", "set", "ours ms", "embree ms", "ratio", "same",
                "ties", "differ");
    for (int size : kHighSizes)
        for (const char* name : kSetNames) {
            const std::string base = std::string("rays/") + sizeLabel(size) + "/" + name;
            const auto ours = reporter.milliseconds.find(base + "/tarvox");
            const auto theirs = reporter.milliseconds.find(base + "/embree");
            if (ours == reporter.milliseconds.end() || theirs == reporter.milliseconds.end())
                continue;
            const Scene& scene = sceneOf(size);
            const RaySet& set = setOf(scene, name);
            const Agreement agreement = compare(set, traceOurs(scene, set), traceEmbree(scene, set));
            std::printf("%-6s %-11s %10.2f %10.2f %7.2f %9zu %6zu %7zu\n", sizeLabel(size).c_str(), name,
                        ours->second, theirs->second, theirs->second / ours->second, agreement.same, agreement.ties,
                        agreement.differ);
            if (agreement.differ > 0) {
                const std::size_t i = agreement.firstDifference;
                const Answer a = traceOurs(scene, set)[i], b = traceEmbree(scene, set)[i];
                std::printf("       first difference, ray %zu: ours triangle %lld at %.9g, Embree's %lld at %.9g\n", i,
                            static_cast<long long>(a.triangle), double(a.distance), static_cast<long long>(b.triangle),
                            double(b.distance));
            }
        }
    const auto ours = reporter.milliseconds.find(kEndToEnd + std::string("/tarvox"));
    const auto theirs = reporter.milliseconds.find(kEndToEnd + std::string("/embree"));
    if (ours != reporter.milliseconds.end() && theirs != reporter.milliseconds.end())
        std::printf("\nEnd to end, 2048 x 2048 texels: ours %.0f texels/s, with Embree %.0f texels/s, ratio %.2f\n",
                    2048.0 * 2048.0 / (ours->second / 1000.0), 2048.0 * 2048.0 / (theirs->second / 1000.0),
                    theirs->second / ours->second);
    const auto& maps = endToEndMaps();
    if (maps.count(false) && maps.count(true))
        for (auto it = maps.at(false).constBegin(); it != maps.at(false).constEnd(); ++it) {
            const QImage a = it.value(), b = maps.at(true).value(it.key());
            std::size_t differ = 0, total = 0;
            if (a.size() == b.size() && a.format() == b.format())
                for (int y = 0; y < a.height(); ++y) {
                    const uchar* p = a.constScanLine(y);
                    const uchar* q = b.constScanLine(y);
                    const std::size_t bytes = std::size_t(a.bytesPerLine());
                    for (std::size_t i = 0; i < bytes; ++i)
                        differ += p[i] != q[i];
                    total += bytes;
                }
            std::printf("  %s: %zu of %zu bytes differ between the two tracers\n", qPrintable(it.key()), differ, total);
        }
#endif
    benchmark::Shutdown();
    return 0;
}
