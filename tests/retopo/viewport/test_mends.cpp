// Faults the view guards against: rebuilding an idle preview, unbounded caches, more isolation
// regions than the shaders take, the nearest-edge rule of point visibility, resized patch shadows,
// folder cycles, reused geometry addresses and deep occluder trees.

#include "retopo/editor/editor.h"
#include "viewport_fixture.h"

#include "geometry/deletion.h"
#include "geometry/topology_geometry.h"
#include "topology_fixtures.h"

#include <QJsonArray>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <gtest/gtest.h>

#include <new>

using namespace ViewportFixture;

namespace {

std::shared_ptr<Retopo::IsolationRegion> screenRegion(bool hide, bool fill)
{
    auto region = std::make_shared<Retopo::IsolationRegion>();
    region->hide = hide;
    region->mask = QImage(1024, 1024, QImage::Format_Grayscale8);
    region->mask.fill(fill ? 255 : 0);
    return region;
}

} // namespace

TEST(Mends, IdleViewDoesNotRebuildThePreview)
{
    auto view = makeView();
    std::vector<Retopo::Object> objects{sphereReference(), capTarget(4, 0.4f, 0.0f)};
    auto topology = std::make_shared<Retopo::Topology>(*objects[1].topology);
    view->setObjects(std::move(objects), false);
    view->setSelectedObjects({QStringLiteral("low")}, 1);
    view->editor->shownTopology = topology;
    lookFromFront(*view);
    render(*view);
    ASSERT_EQ(view->previewGeometryBuilds, 1u);
    const std::uint64_t frames = view->frames;
    for (int i = 0; i < 3; ++i)
        view->grabFramebuffer();
    EXPECT_EQ(view->previewGeometryBuilds, 1u);
    EXPECT_FALSE(view->isBusy());
    EXPECT_EQ(view->frames, frames);

    // The shown topology changes without a new editor revision: its content decides.
    topology->positions[0] += QVector3D(0, 0, 0.01f);
    view->lastFrameKey.clear();
    render(*view);
    EXPECT_EQ(view->previewGeometryBuilds, 2u);
}

TEST(Mends, ReferenceNormalCacheIsBounded)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.setObjects({sphereReference(), capTarget(2, 0.3f, 0.0f)}, false);
    const Retopo::Object& low = view.objects[1];
    const int limit = Retopo::Viewport::referenceNormalCacheLimit;
    for (int i = 0; i <= limit + 10; ++i)
        view.referenceNormalAt(low, QVector3D(float(i) * 1e-6f, 0.1f, 1.0f));
    EXPECT_LE(view.referenceNormalCacheSize(), limit);
    EXPECT_GT(view.referenceNormalCacheSize(), 0);
}

TEST(Mends, SeventeenthIsolationRegionIsRefused)
{
    Retopo::Viewport view;
    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    std::vector<std::shared_ptr<const Retopo::IsolationRegion>> regions;
    for (int i = 0; i < 16; ++i)
        regions.push_back(screenRegion(true, false));
    EXPECT_EQ(view.setIsolation(regions), QString());
    EXPECT_EQ(view.isolationGeneration, 1u);
    EXPECT_EQ(view.setIsolation(regions), QString()) << "the same regions again change nothing";
    EXPECT_EQ(view.isolationGeneration, 1u);
    auto more = regions;
    more.push_back(screenRegion(true, true));
    EXPECT_EQ(view.setIsolation(more), QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(view.isolationRegions.size(), 16u);
    EXPECT_EQ(view.isolationGeneration, 1u);
    // The 17th region (hiding everything) would have hidden this point.
    EXPECT_TRUE(view.passesIsolationMasks(QVector3D(0, 0, 0)));
}

TEST(Mends, NearestEdgeDecidesPointVisibility)
{
    // A kept triangle one unit from the query point, then two loose edges: a hidden one at distance
    // 0.5 and, later in the list, a kept one at about 0.71. The nearest edge must decide.
    auto geometry = Retopo::makeGeometry();
    geometry->addVertex(-1, -1, 1);
    geometry->addVertex(1, -1, 1);
    geometry->addVertex(0, 1, 1);
    geometry->addVertex(-2, 0.5, 0);
    geometry->addVertex(2, 0.5, 0);
    geometry->addVertex(-2, 0, 0.70710678);
    geometry->addVertex(2, 0, 0.70710678);
    geometry->appendTriangle(0, 1, 2);
    geometry->finalize(Retopo::CancelFlag(), true);
    geometry->edges = {3, 4, 5, 6};
    Retopo::Object object;
    object.id = QStringLiteral("low");
    object.role = QStringLiteral("target");
    object.geometry = geometry;

    Retopo::Viewport view;

    new Retopo::Editor(&view); // attaches itself to the view, which owns it
    view.setObjects({object}, false);
    auto region = std::make_shared<Retopo::IsolationRegion>();
    region->connected = true;
    region->hide = true;
    region->markedVertices.insert(QStringLiteral("low"), {geometry, {0, 0, 0, 1, 1, 0, 0}});
    ASSERT_EQ(view.setIsolation({region}), QString());
    EXPECT_FALSE(view.isPointVisible(QVector3D(0, 0, 0), &view.objects[0]));
    EXPECT_TRUE(view.isPointVisible(QVector3D(0, -0.2f, 0.9f), &view.objects[0]));
}

TEST(Mends, ResizedShadowRebuildsTheRecord)
{
    auto view = makeView();
    std::vector<Retopo::Object> objects{sphereReference(), capTarget(4, 0.4f, 0.0f)};
    view->setObjects(std::move(objects), false);
    lookFromFront(*view);
    render(*view);
    ASSERT_EQ(view->buffers.size(), 2u);
    Retopo::Viewport::MeshBuffers& record = view->buffers[size_t(view->objectBuffer[1])];
    ASSERT_FALSE(record.isReference);
    const std::int64_t vertexBytes = record.vertexShadow.size();
    // The shadow no longer matches its buffer.
    record.vertexShadow.chop(24);

    auto moved = std::make_shared<Retopo::Geometry>(*view->objects[1].geometry);
    moved->vertices[3].position += QVector3D(0, 0, 0.02f);
    view->objects[1].geometry = moved;
    view->invalidateGeometry();
    render(*view);
    view->makeCurrent();
    EXPECT_EQ(view->context()->functions()->glGetError(), GLenum(GL_NO_ERROR));
    view->doneCurrent();
    const Retopo::Viewport::MeshBuffers& rebuilt = view->buffers[size_t(view->objectBuffer[1])];
    EXPECT_EQ(rebuilt.vertexShadow.size(), vertexBytes);
    EXPECT_EQ(view->property("retopoBufferGlError").toInt(), 0);
}

TEST(Buffers, PatchedLowUploadsInPlace)
{
    auto view = makeView();
    std::vector<Retopo::Object> objects{sphereReference(), capTarget(4, 0.4f, 0.0f)};
    view->setObjects(std::move(objects), false);
    lookFromFront(*view);
    render(*view);
    const unsigned name = view->buffers[size_t(view->objectBuffer[1])].vertexBuffer;
    auto moved = std::make_shared<Retopo::Geometry>(*view->objects[1].geometry);
    moved->vertices[3].position += QVector3D(0, 0, 0.02f);
    view->objects[1].geometry = moved;
    view->invalidateGeometry();
    render(*view);
    const Retopo::Viewport::MeshBuffers& patched = view->buffers[size_t(view->objectBuffer[1])];
    EXPECT_EQ(patched.vertexBuffer, name);
    const auto* vertices = reinterpret_cast<const Retopo::Vertex*>(patched.vertexShadow.constData());
    EXPECT_EQ(vertices[3].position, moved->vertices[3].position);
}

TEST(Mends, FolderCyclesAndUnknownParentsMoveToTheTop)
{
    const QJsonObject organization{
        {QStringLiteral("version"), 1},
        {QStringLiteral("folders"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("parentId"), QStringLiteral("b")}},
                    QJsonObject{{QStringLiteral("id"), QStringLiteral("b")}, {QStringLiteral("parentId"), QStringLiteral("a")}},
                    QJsonObject{{QStringLiteral("id"), QStringLiteral("c")}, {QStringLiteral("parentId"), QStringLiteral("zz")}},
                    QJsonObject{{QStringLiteral("id"), QStringLiteral("d")}, {QStringLiteral("parentId"), QStringLiteral("c")}}}},
        {QStringLiteral("placements"), QJsonArray()},
        {QStringLiteral("explicitRoles"), QJsonObject()},
        {QStringLiteral("roleArchives"), QJsonObject()}};
    const QJsonObject normalised = Retopo::Viewport::sceneOrganization(organization, {});
    QHash<QString, QString> parents;
    for (const QJsonValue& value : normalised.value(QStringLiteral("placements")).toArray())
        parents.insert(value[QStringLiteral("id")].toString(), value[QStringLiteral("parentId")].toString());
    EXPECT_EQ(parents.value(QStringLiteral("a")), QString());
    EXPECT_EQ(parents.value(QStringLiteral("b")), QString());
    EXPECT_EQ(parents.value(QStringLiteral("c")), QString());
    EXPECT_EQ(parents.value(QStringLiteral("d")), QStringLiteral("c"));
}

TEST(Mends, ReusedGeometryAddressGetsANewIdentity)
{
    alignas(Retopo::Geometry) unsigned char storage[sizeof(Retopo::Geometry)];
    auto place = [&] {
        return std::shared_ptr<const Retopo::Geometry>(new (storage) Retopo::Geometry(),
                                                       [](const Retopo::Geometry* g) { g->~Geometry(); });
    };
    auto first = place();
    const std::uint64_t a = Retopo::Viewport::geometryIdentity(first);
    EXPECT_EQ(Retopo::Viewport::geometryIdentity(first), a);
    first.reset();
    auto second = place();
    EXPECT_NE(Retopo::Viewport::geometryIdentity(second), a);
}

TEST(Mends, DeepOccluderTreeIsWalkedWithoutOverflow)
{
    // A chain of 100 inner nodes, each with a leaf on the left: the walk keeps 100 leaves pending.
    std::vector<Retopo::Viewport::OccluderNode> nodes;
    const int depth = 100;
    for (int i = 0; i < depth; ++i) {
        Retopo::Viewport::OccluderNode inner;
        inner.left = std::uint32_t(2 * i + 1);
        inner.right = std::uint32_t(2 * i + 2);
        nodes.push_back(inner);
        Retopo::Viewport::OccluderNode leaf;
        leaf.first = std::uint32_t(i);
        leaf.count = 1;
        nodes.push_back(leaf);
    }
    Retopo::Viewport::OccluderNode last;
    last.first = depth;
    last.count = 1;
    nodes.push_back(last);
    // Inner node i sits at 2i and its children at 2i+1 (leaf) and 2i+2 (next inner node).
    std::vector<Retopo::Viewport::OccluderNode> ordered(nodes.size());
    for (int i = 0; i < depth; ++i) {
        ordered[size_t(2 * i)] = nodes[size_t(2 * i)];
        ordered[size_t(2 * i + 1)] = nodes[size_t(2 * i + 1)];
    }
    ordered.back() = last;
    std::vector<int> visited;
    const bool stopped = Retopo::Viewport::walkOccluders(
        ordered, [](const Retopo::Viewport::OccluderNode&) { return true; },
        [&](std::uint32_t occluder) {
            visited.push_back(int(occluder));
            return false;
        });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(visited.size(), size_t(depth + 1));
}

TEST(Buffers, DeletionRewritesTheLowsBufferInPlace)
{
    auto view = makeView();
    std::vector<Retopo::Object> objects{sphereReference(), capTarget(4, 0.4f, 0.0f)};
    view->setObjects(std::move(objects), false);
    lookFromFront(*view);
    render(*view);
    const auto& record = view->buffers[size_t(view->objectBuffer[1])];
    const unsigned vertexBuffer = record.vertexBuffer;
    const std::uint32_t indices = record.indexCount;

    const Retopo::Object& low = view->objects[1];
    const TopologyFixture::Deletion deletion = TopologyFixture::deleteFaces(*low.topology, [](std::size_t f) { return f == 0; });
    auto derived = Retopo::deletionGeometry(*low.topology, *low.geometry, deletion.after, deletion.vertexMap,
                                            deletion.deletedFaces);
    derived->source = low.geometry;
    view->objects[1].geometry = derived;
    view->objects[1].topology = std::make_shared<Retopo::Topology>(deletion.after);
    view->invalidateGeometry();
    render(*view);
    const auto& rewritten = view->buffers[size_t(view->objectBuffer[1])];
    EXPECT_EQ(rewritten.vertexBuffer, vertexBuffer);
    EXPECT_EQ(rewritten.indexCount, indices - 6);
    EXPECT_EQ(rewritten.pointCount, derived->vertices.size());
    view->makeCurrent();
    EXPECT_EQ(view->context()->functions()->glGetError(), GLenum(GL_NO_ERROR));
    view->doneCurrent();
}
