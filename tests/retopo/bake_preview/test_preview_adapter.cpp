// The preview mesh adapter: one atlas chart per Low face packed in a square grid, the High without its
// degenerate triangles, the mesh views the Bake engine reads and the one-group preview document.

#include "bake_preview_fixtures.h"

#include "bake/model/document.h"
#include "retopo/view/bake_preview.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

using namespace PreviewFixture;
using Retopo::BakePreview;

namespace {

std::string failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

float uAt(const Bake::Mesh& mesh, std::uint32_t corner)
{
    return mesh.floatAt(QStringLiteral("uv0"), corner, 0);
}

float vAt(const Bake::Mesh& mesh, std::uint32_t corner)
{
    return mesh.floatAt(QStringLiteral("uv0"), corner, 1);
}

} // namespace

TEST(PreviewAdapter, PreviewVerticesAreThe48ByteLayoutTheViewDraws)
{
    using Vertex = BakePreview::PreviewVertex;
    EXPECT_EQ(sizeof(Vertex), 48u);
    EXPECT_EQ(offsetof(Vertex, position), 0u);
    EXPECT_EQ(offsetof(Vertex, normal), 12u);
    EXPECT_EQ(offsetof(Vertex, uv), 24u);
    EXPECT_EQ(offsetof(Vertex, tangent), 32u);
    EXPECT_EQ(offsetof(Vertex, tangentSign), 44u);
}

TEST(PreviewAdapter, OneQuadFillsOneCellOfA512AtlasWithItsViews)
{
    // 2 wide, 1 high: the longer side spans the cell less its 3-texel margins.
    const Low low = lowFrom(quadStrip(1, 2.0f, 1.0f));
    const BakePreview::LowAdapter adapter = BakePreview::adaptLow(low.topology, *low.geometry, {});
    ASSERT_TRUE(adapter.mesh);
    EXPECT_EQ(adapter.charts, 1);
    EXPECT_EQ(adapter.resolution, 512);
    EXPECT_TRUE(adapter.skippedLowFaces.isEmpty());
    EXPECT_TRUE(adapter.unbakedVertices.empty());

    const Bake::Mesh& mesh = *adapter.mesh;
    EXPECT_EQ(mesh.vertexCount, 4u);
    EXPECT_EQ(mesh.cornerCount, 6u);
    EXPECT_EQ(mesh.faceCount, 2u);
    EXPECT_EQ(mesh.triangleCount, 2u);
    EXPECT_EQ(mesh.uvView, "uv0");
    EXPECT_EQ(mesh.data.size() % 4, 0);
    const struct {
        const char* name;
        std::int64_t count;
        int components;
        const char* type;
    } views[] = {{"positions", 4, 3, "float32"},      {"cornerVertices", 6, 1, "uint32"},
                 {"cornerNormals", 6, 3, "float32"},  {"triangleCorners", 2, 3, "uint32"},
                 {"triangleFaces", 2, 1, "uint32"},   {"faceOffsets", 3, 1, "uint32"},
                 {"faceMaterialSlots", 2, 1, "uint32"}, {"faceSmooth", 2, 1, "uint8"},
                 {"uv0", 6, 2, "float32"},            {"tangents", 6, 3, "float32"},
                 {"tangentSigns", 6, 1, "float32"}};
    for (const auto& expected : views) {
        SCOPED_TRACE(expected.name);
        ASSERT_TRUE(mesh.views.contains(expected.name));
        const Bake::MeshView view = mesh.views.value(expected.name);
        EXPECT_EQ(view.count, expected.count);
        EXPECT_EQ(view.componentCount, expected.components);
        EXPECT_EQ(view.componentType, expected.type);
        const int size = QLatin1String(expected.type) == QLatin1String("uint8") ? 1 : 4;
        EXPECT_EQ(view.byteOffset % size, 0);
        EXPECT_LE(view.byteOffset + view.count * view.componentCount * size, mesh.data.size());
    }
    EXPECT_EQ(mesh.uintAt("faceOffsets", 2, 0), 6u);
    EXPECT_EQ(mesh.uintAt("faceSmooth", 1, 0), 1u);
    EXPECT_EQ(mesh.uintAt("triangleCorners", 1, 2), 5u);
    const QJsonArray bounds = mesh.entry.value("previewBounds").toArray();
    EXPECT_EQ(bounds, QJsonArray({0, 0, 0, 2, 1, 0}));

    float minU = 1, maxU = 0, minV = 1, maxV = 0;
    for (std::uint32_t c = 0; c < 6; ++c) {
        minU = std::min(minU, uAt(mesh, c));
        maxU = std::max(maxU, uAt(mesh, c));
        minV = std::min(minV, vAt(mesh, c));
        maxV = std::max(maxV, vAt(mesh, c));
        EXPECT_EQ(mesh.vec3At("tangents", c), QVector3D(1, 0, 0));
        EXPECT_EQ(mesh.floatAt("tangentSigns", c, 0), 1.0f);
    }
    EXPECT_FLOAT_EQ(minU, 3.0f / 512.0f);
    EXPECT_FLOAT_EQ(maxU, 509.0f / 512.0f);
    EXPECT_FLOAT_EQ(minV, 3.0f / 512.0f);
    EXPECT_FLOAT_EQ(maxV, (3.0f + 253.0f) / 512.0f) << "the chart keeps its aspect ratio";

    // The drawn vertices follow the mesh's corners: position, normal, atlas uv, tangent.
    ASSERT_EQ(adapter.bakedVertices.size(), 6u);
    for (std::uint32_t c = 0; c < 6; ++c) {
        const BakePreview::PreviewVertex& vertex = adapter.bakedVertices[c];
        const QVector3D position = mesh.vec3At("positions", mesh.uintAt("cornerVertices", c, 0));
        EXPECT_EQ(QVector3D(vertex.position[0], vertex.position[1], vertex.position[2]), position);
        EXPECT_EQ(QVector3D(vertex.normal[0], vertex.normal[1], vertex.normal[2]), mesh.vec3At("cornerNormals", c));
        EXPECT_EQ(vertex.uv[0], uAt(mesh, c));
        EXPECT_EQ(vertex.uv[1], vAt(mesh, c));
        EXPECT_EQ(QVector3D(vertex.tangent[0], vertex.tangent[1], vertex.tangent[2]), QVector3D(1, 0, 0));
        EXPECT_EQ(vertex.tangentSign, 1.0f);
    }
}

TEST(PreviewAdapter, TheAtlasGrowsWithTheChartCountUpToItsLimit)
{
    const struct {
        int charts;
        int resolution;
        const char* failure;
    } cases[] = {{100, 512, ""},   {101, 1024, ""},  {441, 1024, ""},
                 {442, 2048, ""},  {28900, 2048, ""},
                 {28901, 0, "Too many face charts for preview (minimum 12 texels per cell at 2048). Select a smaller Low"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charts);
        const Low low = lowFrom(quadStrip(c.charts));
        BakePreview::LowAdapter adapter;
        EXPECT_EQ(failureOf([&] { adapter = BakePreview::adaptLow(low.topology, *low.geometry, {}); }), c.failure);
        if (*c.failure)
            continue;
        EXPECT_EQ(adapter.charts, c.charts);
        EXPECT_EQ(adapter.resolution, c.resolution);
        // Every chart stays inside its own cell: no uv leaves the atlas.
        for (const BakePreview::PreviewVertex& vertex : adapter.bakedVertices) {
            ASSERT_GT(vertex.uv[0], 0.0f);
            ASSERT_LT(vertex.uv[0], 1.0f);
            ASSERT_GT(vertex.uv[1], 0.0f);
            ASSERT_LT(vertex.uv[1], 1.0f);
        }
    }
}

TEST(PreviewAdapter, ABentQuadGetsOneChartPerTriangle)
{
    Retopo::Topology bent = quadStrip(1);
    bent.positions[3].setZ(0.01f); // lifted by far more than 1e-4 of its extent
    const Low low = lowFrom(bent);
    const BakePreview::LowAdapter adapter = BakePreview::adaptLow(low.topology, *low.geometry, {});
    EXPECT_EQ(adapter.charts, 2);
    // Both triangles are charted into separate cells of the 2 x 2 grid.
    ASSERT_EQ(adapter.bakedVertices.size(), 6u);
    const float firstCellEdge = 256.0f / 512.0f;
    EXPECT_LT(adapter.bakedVertices[0].uv[0], firstCellEdge);
    EXPECT_GT(adapter.bakedVertices[3].uv[0], firstCellEdge);
}

TEST(PreviewAdapter, FacesWithoutTriangulationAreListedAndDrawnFlat)
{
    // A good quad and a pentagon with a repeated corner: its fan's zero-area triangle is left out.
    Retopo::Topology topology = quadStrip(1);
    topology.positions.emplace_back(0.0f, 3.0f, 0.0f);
    topology.positions.emplace_back(1.0f, 3.0f, 0.0f);
    topology.positions.emplace_back(0.5f, 4.0f, 0.0f);
    topology.faces.push_back({4, 5, 5, 6, 6});
    const Low low = lowFrom(topology);
    ASSERT_TRUE(low.topology.faceTriangles(low.topology.faces[1]).empty());
    const BakePreview::LowAdapter adapter = BakePreview::adaptLow(low.topology, *low.geometry, {});
    EXPECT_EQ(adapter.skippedLowFaces, QJsonArray({2}));
    EXPECT_EQ(adapter.charts, 1);
    ASSERT_EQ(adapter.unbakedVertices.size(), 3u) << "(4,5,5) and (4,6,6) have no area; (4,5,6) stays";
    for (const BakePreview::PreviewVertex& vertex : adapter.unbakedVertices) {
        EXPECT_EQ(QVector3D(vertex.normal[0], vertex.normal[1], vertex.normal[2]), QVector3D(0, 0, 1));
        EXPECT_EQ(vertex.uv[0], 0.0f);
        EXPECT_EQ(QVector3D(vertex.tangent[0], vertex.tangent[1], vertex.tangent[2]), QVector3D());
    }

    // Only such faces: no mesh, just the flat drawing; nothing drawable at all is refused.
    Retopo::Topology broken;
    broken.positions = {QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 1, 0)};
    broken.faces = {{0, 1, 1, 2}};
    const Low flat = lowFrom(broken);
    const BakePreview::LowAdapter onlyFlat = BakePreview::adaptLow(flat.topology, *flat.geometry, {});
    EXPECT_FALSE(onlyFlat.mesh);
    EXPECT_EQ(onlyFlat.resolution, 512);
    EXPECT_EQ(onlyFlat.unbakedVertices.size(), 3u);

    Retopo::Topology nothing;
    nothing.positions = {QVector3D(0, 0, 0), QVector3D(1, 0, 0)};
    nothing.faces = {{0, 1, 1}};
    const Low empty = lowFrom(nothing);
    EXPECT_EQ(failureOf([&] { BakePreview::adaptLow(empty.topology, *empty.geometry, {}); }),
              "The selected Low has no drawable faces to preview; repair its faces first");
}

TEST(PreviewAdapter, ALowThatDisagreesWithItsGeometryOrIsCanceledIsRefused)
{
    const Low low = lowFrom(quadStrip(2));
    auto canceled = std::make_shared<std::atomic_bool>(true);
    const struct {
        const char* what;
        std::function<void(Retopo::Topology&)> change;
        Retopo::CancelFlag cancel;
        const char* failure;
    } cases[] = {
        {"an extra position", [](Retopo::Topology& t) { t.positions.emplace_back(); }, {},
         "Preview topology and geometry disagree"},
        {"moved in the topology only", [](Retopo::Topology& t) { t.positions[1].setX(0.5f); }, {},
         "Preview positions and geometry disagree"},
        {"a face the geometry lacks", [](Retopo::Topology& t) { t.faces.pop_back(); }, {},
         "Preview triangulation differs from the editable mesh"},
        {"canceled", [](Retopo::Topology&) {}, canceled, "Canceled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Retopo::Topology topology = low.topology;
        c.change(topology);
        EXPECT_EQ(failureOf([&] { BakePreview::adaptLow(topology, *low.geometry, c.cancel); }), c.failure);
    }
}

TEST(PreviewAdapter, TheHighDropsItsDegenerateTrianglesAndKeepsItsVertexNormals)
{
    auto high = Retopo::makeGeometry();
    high->addVertex(0, 0, 0);
    high->addVertex(1, 0, 0);
    high->addVertex(0, 1, 0);
    high->addVertex(2, 0, 0);
    high->appendTriangle(0, 1, 2);
    high->finalize({}, false);
    high->indices.insert(high->indices.end(), {0, 1, 3, 1, 1, 2}); // collinear, repeated
    const std::shared_ptr<Bake::Mesh> mesh = BakePreview::adaptHigh(*high, {});
    EXPECT_EQ(mesh->triangleCount, 1u);
    EXPECT_EQ(mesh->entry.value("skippedDegenerateTriangles").toInt(), 2);
    EXPECT_EQ(mesh->vertexCount, 4u);
    EXPECT_EQ(mesh->vec3At("cornerNormals", 0), QVector3D(0, 0, 1));
    EXPECT_FALSE(mesh->views.contains("uv0"));

    const auto broken = [&](const std::function<void(Retopo::Geometry&)>& change) {
        Retopo::Geometry copy(*high);
        change(copy);
        return failureOf([&] { BakePreview::adaptHigh(copy, {}); });
    };
    EXPECT_EQ(broken([](Retopo::Geometry& g) { g.indices = {0, 1, 3}; }), "High has no non-degenerate triangles to bake");
    EXPECT_EQ(broken([](Retopo::Geometry& g) { g.indices.push_back(9); g.indices.push_back(0); g.indices.push_back(1); }),
              "High triangle index out of range");
    EXPECT_EQ(broken([](Retopo::Geometry& g) { g.vertices[2].position.setY(std::numeric_limits<float>::infinity()); }),
              "Non-finite High preview vertex");
    EXPECT_EQ(broken([](Retopo::Geometry&) {}), "");
}

TEST(PreviewAdapter, BuildingAPreviewMeshNeedsWholeTriangles)
{
    const Low low = lowFrom(quadStrip(1));
    for (const std::vector<std::uint32_t>& triangles : {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{0, 1}}) {
        Bake::Mesh mesh;
        EXPECT_EQ(failureOf([&] { BakePreview::buildPreviewMesh(mesh, *low.geometry, triangles, {}, false); }),
                  "Preview needs valid triangles");
    }
    Bake::Mesh mesh;
    EXPECT_EQ(failureOf([&] { BakePreview::buildPreviewMesh(mesh, *low.geometry, {0, 1, 7}, {}, false); }),
              "Preview vertex index out of range");
    EXPECT_EQ(failureOf([&] { BakePreview::buildPreviewMesh(mesh, *low.geometry, {0, 1, 1}, {}, false); }),
              "Degenerate Low preview triangle");
}

TEST(PreviewAdapter, ThePreviewDocumentBakesTheBaseNormalOfOneGroup)
{
    const Low low = lowFrom(quadStrip(1));
    const BakePreview::LowAdapter adapter = BakePreview::adaptLow(low.topology, *low.geometry, {});
    auto high = Retopo::makeGeometry();
    high->addVertex(-1, -1, 0.1);
    high->addVertex(3, -1, 0.1);
    high->addVertex(-1, 3, 0.1);
    high->appendTriangle(0, 1, 2);
    high->finalize({}, false);
    const std::shared_ptr<const Bake::Mesh> highMesh = BakePreview::adaptHigh(*high, {});

    const std::shared_ptr<Bake::Document> document = BakePreview::previewSettings(adapter, highMesh, 0.25);
    EXPECT_EQ(document->source, QJsonObject({{"id", "retopo-preview"}}));
    const QJsonObject& settings = document->settings;
    EXPECT_EQ(settings.value("quality").toString(), "retopo-preview");
    EXPECT_EQ(settings.value("resolution").toInt(), 512);
    EXPECT_EQ(settings.value("samples").toInt(), 1);
    EXPECT_EQ(settings.value("padding").toInt(), 2);
    EXPECT_EQ(settings.value("cpuWorkers").toInt(), 4);
    EXPECT_TRUE(settings.value("checkUvOverlap").toBool());
    const QJsonArray maps = settings.value("maps").toArray();
    ASSERT_EQ(maps.size(), 1);
    EXPECT_EQ(maps[0].toObject().value("id").toString(), "normal_base");
    EXPECT_TRUE(maps[0].toObject().value("enabled").toBool());

    ASSERT_EQ(document->groups.size(), 1u);
    const Bake::Document::Group& group = document->groups[0];
    EXPECT_EQ(group.name, "preview");
    EXPECT_EQ(group.mode, "manual");
    EXPECT_EQ(group.offset, 0.25);
    EXPECT_DOUBLE_EQ(group.rayDistance, 0.5 + 1e-5);
    EXPECT_FALSE(group.bevel.enabled);

    ASSERT_EQ(document->objects.size(), 2u);
    EXPECT_EQ(document->objects[0].id, "preview-high");
    EXPECT_EQ(document->objects[0].role, "high");
    EXPECT_EQ(document->objects[0].mesh, highMesh);
    EXPECT_EQ(document->objects[1].id, "preview-low");
    EXPECT_EQ(document->objects[1].role, "low");
    EXPECT_EQ(document->objects[1].group, "preview");
    EXPECT_EQ(document->objects[1].mesh, adapter.mesh);
    EXPECT_EQ(document->objects[1].boundsMax, QVector3D(1, 1, 0));
    EXPECT_EQ(document->boundsMin, QVector3D(-1, -1, 0));
    EXPECT_EQ(document->boundsMax, QVector3D(3, 3, 0.1f));

    auto unplaced = std::make_shared<Bake::Mesh>(*highMesh);
    unplaced->entry.remove("previewBounds");
    EXPECT_EQ(failureOf([&] { BakePreview::previewSettings(adapter, unplaced, 0.25); }), "Preview bounds missing");
}
