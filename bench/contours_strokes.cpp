// Costs of the Contours and Strokes tools per mouse move: a contour placement on tubes of 1 and 4 million
// triangles (the plane section, the ring sampling and the surface queries of one intermediate ring), a
// Strokes engine run for a three-row strip against the border of a Low of 100 thousand quads (into the kept
// preview topology as the tool runs it, and into a new topology each time: "-new"), and the
// material carry-over of a stroke after symmetry renumbered every face of a 100 thousand-face Low. With
// Embree installed, each is printed beside Embree's cost of the same number of ray casts (rtcIntersect1) and
// closest-point queries (rtcPointQuery) on the same High.
// Run: xvfb-run -a bench_contours_strokes

#include "geometry/contour_section.h"
#include "geometry/object.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include "app/shared/number_edits.h"
#include "topology_fixtures.h"

#include "bench_support.h"
#include <benchmark/benchmark.h>

#include <QApplication>

#if TARVOX_HAVE_EMBREE
#include "embree_scene.h"
#endif

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

using Retopo::Geometry;

// A tube along X of radius 1 and length 4 with about `triangles` triangles.
std::shared_ptr<Geometry> tube(int triangles)
{
    const int around = int(std::sqrt(triangles / 2.0));
    const int along = std::max(1, triangles / (2 * around));
    auto g = Retopo::makeGeometry();
    for (int i = 0; i <= along; ++i)
        for (int j = 0; j < around; ++j) {
            const double a = 2 * M_PI * j / around;
            g->addVertex(-2.0 + 4.0 * i / along, std::cos(a), std::sin(a));
        }
    g->indices.reserve(std::size_t(along) * around * 6);
    for (int i = 0; i < along; ++i)
        for (int j = 0; j < around; ++j) {
            const auto a = std::uint32_t(i * around + j), b = std::uint32_t(i * around + (j + 1) % around);
            g->indices.insert(g->indices.end(), {a, a + std::uint32_t(around), b + std::uint32_t(around), a,
                                                 b + std::uint32_t(around), b});
        }
    g->finalize({}, true);
    return g;
}

const std::shared_ptr<Geometry>& tubeOf(int triangles)
{
    static std::map<int, std::shared_ptr<Geometry>> tubes;
    auto found = tubes.find(triangles);
    if (found == tubes.end())
        found = tubes.emplace(triangles, tube(triangles)).first;
    return found->second;
}

constexpr int ringCount = 16;
// Per placement: the ray of the stroke's middle, and the closest points of one intermediate ring.
constexpr int placementRays = 1, placementClosest = ringCount;

void contourPlacement(benchmark::State& state, int triangles)
{
    const Geometry& high = *tubeOf(triangles); // lookup built before the timing
    int move = 0;
    std::size_t points = 0;
    for (auto _ : state) {
        const float x = -1.5f + 3.0f * float(move++ % 97) / 97.0f;
        QVector3D hit;
        float reach = 1e30f;
        high.raycast(QVector3D(x, 0.0f, 5.0f), QVector3D(0, 0, -1), reach, hit, false);
        std::vector<QVector3D> section;
        Retopo::surfaceSection(high, hit, QVector3D(1, 0, 0), {}, section);
        const std::vector<QVector3D> ring = Retopo::resampleClosedPolyline(section, ringCount, 0.0);
        for (const QVector3D& p : ring) {
            QVector3D closest;
            high.closestPoint(p + QVector3D(-0.2f, 0, 0), &closest);
            benchmark::DoNotOptimize(closest);
        }
        points = section.size();
    }
    state.counters["sectionPoints"] = double(points);
}

// The Strokes engine on a Low of about 100 thousand quads lying on a flat High.
struct StrokeScene {
    std::unique_ptr<Retopo::Viewport> view;
    StrokeScene()
        : view(std::make_unique<Retopo::Viewport>())
    {
        new Retopo::Editor(view.get()); // attaches itself to the view, which owns it
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(800, 600);
        view->upAxis = 1;
        view->upSign = 1;
        view->yaw = 1.5707964f;
        view->pitch = 0;
        view->distance = 6.0f;
        view->pivot = QVector3D(0, 0, 0);
        auto high = Retopo::makeGeometry();
        for (float x : {-400.0f, 400.0f})
            for (float y : {-400.0f, 400.0f})
                high->addVertex(x, y, 0);
        high->appendTriangle(0, 2, 3);
        high->appendTriangle(0, 3, 1);
        high->finalize({}, true);
        Retopo::Object reference;
        reference.id = QStringLiteral("high");
        reference.role = QStringLiteral("reference");
        reference.geometry = high;
        Retopo::Topology grid = TopologyFixture::quadGrid(316, 316, 0, 0, 0);
        for (QVector3D& p : grid.positions)
            p = QVector3D(p.x() * 0.01f - 1.5f, p.y() * 0.01f - 3.16f, 0);
        Retopo::Object low;
        low.id = QStringLiteral("low");
        low.role = QStringLiteral("target");
        low.parentId = QStringLiteral("high");
        low.topology = std::make_shared<Retopo::Topology>(grid);
        low.geometry = Retopo::geometryFromTopology(grid, false);
        view->setObjects({reference, low}, false);
        view->activeIndex = 1;
        view->activeObjectId = QStringLiteral("low");
        Retopo::Editor& e = *view->editor;
        e.selectionObjectId = QStringLiteral("low");
        e.currentTool = Retopo::Editor::StrokesTool;
        e.strokesRowsEdit->setValue(3);
        // The top border's first 64 vertices, and a stroke drawn parallel above them.
        const std::uint32_t top = 316 * 317;
        for (std::uint32_t v = top; v < top + 64; ++v)
            e.selectedVertices.insert(v);
        e.strokeTargetId = QStringLiteral("low");
        e.strokeBaseTopology = grid;
        e.strokeBoundarySelection = std::set<std::uint32_t>(e.selectedVertices.begin(), e.selectedVertices.end());
        e.strokeWeldRadius = 0.0035;
        for (int i = 0; i <= 200; ++i) {
            const QVector3D p(-1.5f + 0.63f * float(i) / 200.0f, 0.1f, 0);
            e.strokeSurfacePoints.push_back(p);
            e.strokeScreenPoints.push_back(e.worldToScreen(p));
        }
    }
};

// Kept for the whole run and never destroyed: its view must not outlive the application at exit.
StrokeScene& strokeScene()
{
    static StrokeScene* scene = new StrokeScene;
    return *scene;
}

// With `keepOutput`, one output topology serves every run, as the tool's preview topology does while a stroke
// is drawn; without it each run writes into a new, empty topology.
void strokesRun(benchmark::State& state, int keepOutput)
{
    Retopo::Editor& e = *strokeScene().view->editor;
    bool ok = false;
    Retopo::Topology kept;
    std::set<std::uint32_t> keptSelection;
    for (auto _ : state) {
        Retopo::Topology fresh;
        std::set<std::uint32_t> selection;
        ok = keepOutput ? e.buildStrokeTopology(kept, keptSelection) : e.buildStrokeTopology(fresh, selection);
        benchmark::DoNotOptimize(fresh);
        benchmark::DoNotOptimize(kept);
    }
    if (!ok)
        state.SkipWithError(e.strokeMessage.toStdString().c_str());
    state.counters["faces"] = double(strokeScene().view->objects[1].topology->faces.size());
}

// A 100 thousand-face Low with two materials, and the same Low as symmetry leaves it: every face renumbered
// (reversed order) and rewound, so no face keeps its index.
struct MaterialPair {
    Retopo::Topology before, after;
};

const MaterialPair& materialPair()
{
    static const MaterialPair pair = [] {
        MaterialPair p;
        p.before = TopologyFixture::quadGrid(316, 316, 0, 0, 0);
        p.before.materialNames = QJsonArray{"a", "b"};
        for (std::size_t f = 0; f < p.before.faces.size(); ++f)
            p.before.faceMaterialSlots.append(int(f % 7 == 0));
        p.after = p.before;
        std::reverse(p.after.faces.begin(), p.after.faces.end());
        for (auto& face : p.after.faces)
            std::reverse(face.begin(), face.end());
        p.after.faceMaterialSlots = QJsonArray();
        return p;
    }();
    return pair;
}

void materialCarry(benchmark::State& state, int)
{
    const MaterialPair& pair = materialPair();
    for (auto _ : state) {
        Retopo::Topology after = pair.after;
        pair.before.carryFaceMaterials(after);
        benchmark::DoNotOptimize(after.faceMaterialSlots);
    }
    state.counters["faces"] = double(pair.before.faces.size());
}

#if TARVOX_HAVE_EMBREE

RTCScene embreeScene(const Geometry& geometry)
{
    static std::map<const Geometry*, RTCScene> scenes;
    auto found = scenes.find(&geometry);
    if (found != scenes.end())
        return found->second;
    return scenes[&geometry] = Bench::embreeScene(geometry);
}

// Closest point on triangle abc to p (the usual Voronoi-region walk), for Embree's point query.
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

bool closestCallback(RTCPointQueryFunctionArguments* args)
{
    const Geometry& geometry = *static_cast<const Geometry*>(args->userPtr);
    const std::size_t t = args->primID;
    const QVector3D p(args->query->x, args->query->y, args->query->z);
    const QVector3D q = closestOnTriangle(p, geometry.vertices[geometry.indices[3 * t]].position,
                                          geometry.vertices[geometry.indices[3 * t + 1]].position,
                                          geometry.vertices[geometry.indices[3 * t + 2]].position);
    const float distance = (q - p).length();
    if (distance >= args->query->radius)
        return false;
    args->query->radius = distance;
    return true;
}

void embreeQueries(const Geometry& geometry, int rays, int points, std::size_t& work)
{
    RTCScene scene = embreeScene(geometry);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    for (int i = 0; i < rays; ++i) {
        RTCRayHit ray{};
        ray.ray.org_x = -1.5f + 3.0f * float(i % 97) / 97.0f;
        ray.ray.org_z = 5;
        ray.ray.dir_z = -1;
        ray.ray.tfar = 1e30f;
        ray.ray.mask = 0xffffffffu;
        ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &ray);
        work += ray.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    for (int i = 0; i < points; ++i) {
        RTCPointQuery query{};
        query.x = 0.3f * float(i % 11);
        query.y = 0.7f;
        query.z = 0.7f;
        query.radius = std::numeric_limits<float>::infinity();
        RTCPointQueryContext pointContext;
        rtcInitPointQueryContext(&pointContext);
        rtcPointQuery(scene, &query, &pointContext, closestCallback, const_cast<Geometry*>(&geometry));
        work += query.radius < 1e30f;
    }
}

void contourEmbree(benchmark::State& state, int triangles)
{
    std::size_t work = 0;
    embreeScene(*tubeOf(triangles)); // built before the timing, as our lookup is
    for (auto _ : state)
        embreeQueries(*tubeOf(triangles), placementRays, placementClosest, work);
    benchmark::DoNotOptimize(work);
}

// A strip of 64 columns and 3 rows casts one ray per new vertex, on the 1 million-triangle tube.
void strokesEmbree(benchmark::State& state, int)
{
    std::size_t work = 0;
    embreeScene(*tubeOf(1000000));
    for (auto _ : state)
        embreeQueries(*tubeOf(1000000), 64 * 3, 0, work);
    benchmark::DoNotOptimize(work);
}

// The carry-over makes no surface query; beside it one point query per face, on the same tube.
void materialEmbree(benchmark::State& state, int)
{
    std::size_t work = 0;
    embreeScene(*tubeOf(1000000));
    for (auto _ : state)
        embreeQueries(*tubeOf(1000000), 0, int(materialPair().before.faces.size()), work);
    benchmark::DoNotOptimize(work);
}

#endif

using Bench::RecordingReporter;

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    struct Operation {
        std::string name;
        void (*ours)(benchmark::State&, int);
        void (*embree)(benchmark::State&, int);
        int size;
    };
#if TARVOX_HAVE_EMBREE
    const Operation operations[] = {{"contour/1M", contourPlacement, contourEmbree, 1000000},
                                    {"contour/4M", contourPlacement, contourEmbree, 4000000},
                                    {"strokes/100k", strokesRun, strokesEmbree, 1},
                                    {"strokes/100k-new", strokesRun, nullptr, 0},
                                    {"materials/100k", materialCarry, materialEmbree, 0}};
#else
    const Operation operations[] = {{"contour/1M", contourPlacement, nullptr, 1000000},
                                    {"contour/4M", contourPlacement, nullptr, 4000000},
                                    {"strokes/100k", strokesRun, nullptr, 1},
                                    {"strokes/100k-new", strokesRun, nullptr, 0},
                                    {"materials/100k", materialCarry, nullptr, 0}};
#endif
    for (const Operation& op : operations) {
        benchmark::RegisterBenchmark((op.name + "/tarvox").c_str(), op.ours, op.size)->Unit(benchmark::kMillisecond);
        if (op.embree)
            benchmark::RegisterBenchmark((op.name + "/embree").c_str(), op.embree, op.size)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-16s %12s %12s\n", "per move", "ours ms", "embree ms");
    for (const Operation& op : operations) {
        const auto ours = reporter.milliseconds.find(op.name + "/tarvox");
        const auto theirs = reporter.milliseconds.find(op.name + "/embree");
        if (ours == reporter.milliseconds.end())
            continue;
        std::printf("%-16s %12.3f %12.3f\n", op.name.c_str(), ours->second,
                    theirs == reporter.milliseconds.end() ? 0.0 : theirs->second);
    }
    benchmark::Shutdown();
    return 0;
}
