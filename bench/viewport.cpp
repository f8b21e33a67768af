// Costs of the Retopo view on dense Highs (about 1 and 4 million triangles) with a Low of about 5000
// quads, drawn by real OpenGL (run under a virtual X server with GLX): the first upload of the scene,
// the frame after one Low vertex moved (patched in place), a surface pick and a full frame. The upload
// is compared with plain glBufferData of the same bytes in the same run, the floor of any upload.
// Run: xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" bench_viewport

#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include "topology_fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>

#include <cmath>
#include <map>
#include <memory>

namespace {

std::shared_ptr<Retopo::Geometry> sphere(int rings, int segments)
{
    auto geometry = Retopo::makeGeometry();
    geometry->vertices.reserve(size_t(rings) * size_t(segments) + 2);
    geometry->indices.reserve(size_t(rings) * size_t(segments) * 6);
    geometry->addVertex(0, 0, 1);
    for (int r = 1; r < rings; ++r) {
        const double theta = M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * M_PI * s / segments;
            geometry->addVertex(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
        }
    }
    geometry->addVertex(0, 0, -1);
    const std::uint32_t south = std::uint32_t(geometry->vertices.size() - 1);
    auto at = [&](int ring, int s) { return std::uint32_t(1 + (ring - 1) * segments + (s % segments)); };
    for (int s = 0; s < segments; ++s)
        geometry->appendTriangle(0, at(1, s), at(1, s + 1));
    for (int r = 1; r < rings - 1; ++r)
        for (int s = 0; s < segments; ++s) {
            geometry->appendTriangle(at(r, s), at(r + 1, s), at(r + 1, s + 1));
            geometry->appendTriangle(at(r, s), at(r + 1, s + 1), at(r, s + 1));
        }
    for (int s = 0; s < segments; ++s)
        geometry->appendTriangle(at(rings - 1, s), south, at(rings - 1, s + 1));
    geometry->finalize(Retopo::CancelFlag(), true);
    return geometry;
}

struct Scene {
    std::vector<Retopo::Object> objects;
    std::size_t triangles = 0;
};

// Millions of High triangles -> the scene (built once per size).
const Scene& scene(int millions)
{
    static std::map<int, Scene> scenes;
    auto found = scenes.find(millions);
    if (found != scenes.end())
        return found->second;
    Scene built;
    const int rings = millions == 1 ? 500 : 1000;
    Retopo::Object high;
    high.id = QStringLiteral("high");
    high.role = QStringLiteral("reference");
    high.geometry = sphere(rings, 2 * rings);
    Retopo::Topology topology = TopologyFixture::quadGrid(70, 70, 0, 0, 0);
    for (QVector3D& p : topology.positions) {
        const float x = (p.x() / 70 * 2 - 1) * 0.5f, y = (p.y() / 70 * 2 - 1) * 0.5f;
        p = QVector3D(x, y, std::sqrt(1 - x * x - y * y) + 0.002f);
    }
    Retopo::Object low;
    low.id = QStringLiteral("low");
    low.role = QStringLiteral("target");
    low.parentId = QStringLiteral("high");
    low.topology = std::make_shared<Retopo::Topology>(topology);
    low.geometry = Retopo::geometryFromTopology(topology, false);
    built.triangles = high.geometry->triangleCount();
    built.objects = {high, low};
    return scenes.emplace(millions, std::move(built)).first->second;
}

Retopo::Viewport& view()
{
    static Retopo::Viewport* instance = [] {
        auto* v = new Retopo::Viewport;
        new Retopo::Editor(v); // attaches itself to the view, which owns it
        v->setAttribute(Qt::WA_DontShowOnScreen);
        v->resize(1280, 800);
        v->show();
        return v;
    }();
    return *instance;
}

void settle(Retopo::Viewport& v)
{
    v.grabFramebuffer();
    while (v.isBusy())
        v.grabFramebuffer();
}

void lookAtCap(Retopo::Viewport& v)
{
    v.upAxis = 1;
    v.yaw = 1.5707964f;
    v.pitch = 0.2f;
    v.distance = 3;
    v.pivot = QVector3D();
}

void firstUpload(benchmark::State& state)
{
    const Scene& s = scene(int(state.range(0)));
    Retopo::Viewport& v = view();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        // Drop the buffers of the previous round so that nothing can be reused.
        v.makeCurrent();
        v.releaseGpuBuffers();
        v.doneCurrent();
        v.setObjects(s.objects, false);
        lookAtCap(v);
        const std::uint64_t before = v.retainedUploadFrames;
        settle(v);
        frames = v.retainedUploadFrames - before;
    }
    // The job's own work (bounded to about 4 ms per frame) and its duration across the frames it spans.
    state.counters["uploadWorkMs"] = v.uploadWorkMs;
    state.counters["uploadMs"] = v.uploadMs;
    state.counters["workNsPerTriangle"] = v.uploadWorkMs * 1e6 / double(s.triangles);
    state.counters["framesSpanned"] = double(frames);
    state.counters["triangles"] = double(s.triangles);
}

void floorBufferData(benchmark::State& state)
{
    const Scene& s = scene(int(state.range(0)));
    const Retopo::Geometry& high = *s.objects[0].geometry;
    Retopo::Viewport& v = view();
    settle(v);
    v.makeCurrent();
    QOpenGLExtraFunctions* gl = v.context()->extraFunctions();
    GLuint buffers[2];
    gl->glGenBuffers(2, buffers);
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        gl->glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(high.vertices.size() * 24), high.vertices.data(), GL_STATIC_DRAW);
        gl->glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(high.indices.size() * 4), high.indices.data(), GL_STATIC_DRAW);
        gl->glFinish();
        ms = double(timer.nsecsElapsed()) / 1e6;
    }
    gl->glDeleteBuffers(2, buffers);
    v.doneCurrent();
    state.counters["floorMs"] = ms;
    state.counters["nsPerTriangle"] = ms * 1e6 / double(s.triangles);
}

void frameAfterVertexMove(benchmark::State& state)
{
    const Scene& s = scene(int(state.range(0)));
    Retopo::Viewport& v = view();
    v.setObjects(s.objects, false);
    lookAtCap(v);
    settle(v);
    auto base = s.objects[1].geometry;
    int step = 0;
    double patchMs = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        const std::uint64_t before = v.frames;
        auto moved = std::make_shared<Retopo::Geometry>(*base);
        moved->vertices[2500].position += QVector3D(0, 0, 0.001f * float(++step % 7));
        v.objects[1].geometry = moved;
        v.invalidateGeometry();
        QElapsedTimer timer;
        timer.start();
        settle(v);
        patchMs = double(timer.nsecsElapsed()) / 1e6;
        frames = v.frames - before;
    }
    state.counters["frameMs"] = patchMs;
    state.counters["framesDrawn"] = double(frames);
    state.counters["uploadWorkMs"] = v.uploadWorkMs;
    state.counters["positionUpdateMs"] = v.positionUpdateMs;
}

void pick(benchmark::State& state)
{
    const Scene& s = scene(int(state.range(0)));
    Retopo::Viewport& v = view();
    v.setObjects(s.objects, false);
    lookAtCap(v);
    settle(v);
    QVector3D hit;
    int index = -1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v.pickSurfaceAt(QPointF(700, 380), hit, index));
    }
    state.counters["pickMs"] = v.pickMs;
}

void fullFrame(benchmark::State& state)
{
    const Scene& s = scene(int(state.range(0)));
    Retopo::Viewport& v = view();
    v.setObjects(s.objects, false);
    lookAtCap(v);
    settle(v);
    for (auto _ : state) {
        v.lastFrameKey.clear();
        v.grabFramebuffer();
    }
    state.counters["frameSubmitMs"] = v.frameSubmitMs;
    state.counters["gpuMs"] = v.gpuMs;
}

BENCHMARK(firstUpload)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(floorBufferData)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(frameAfterVertexMove)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(pick)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(fullFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
