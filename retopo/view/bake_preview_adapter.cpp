// The preview's bake inputs: the Low with a throw-away atlas of one rectangular chart per polygon, the
// High without its degenerate triangles, and the one-group document that bakes them. Runs on the
// preview job's thread and fails by throwing the text the artist sees.

#include "retopo/view/bake_preview.h"

#include "bake/model/document.h"
#include "bake/model/settings.h"

#include <QJsonValue>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Retopo {

namespace {

// The mesh buffer stays below 1.5 GiB.
constexpr std::int64_t budgetLimit = 1610612736;
constexpr std::int64_t largestBuffer = budgetLimit - 1;
const char* const budgetMessage = "Preview mesh exceeds the 1.5 GiB adapter budget";

void pollCancel(const CancelFlag& cancel)
{
    if (isCanceled(cancel))
        throw std::runtime_error("Canceled");
}

struct Vector {
    double x = 0, y = 0, z = 0;
};

Vector toVector(const QVector3D& p)
{
    return {double(p.x()), double(p.y()), double(p.z())};
}

Vector minus(const Vector& a, const Vector& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vector cross(const Vector& a, const Vector& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double dot(const Vector& a, const Vector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Unit length in double precision, or zero for a zero or non-finite length.
Vector normalised(const Vector& v)
{
    const double length = std::sqrt(dot(v, v));
    if (!std::isfinite(length) || length <= 0.0)
        return {};
    return {v.x / length, v.y / length, v.z / length};
}

bool isZero(const Vector& v)
{
    return v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
}

QVector3D toFloat(const Vector& v)
{
    return QVector3D(float(v.x), float(v.y), float(v.z));
}

// The unit normal of a triangle, zero when it has no area.
Vector triangleNormal(const QVector3D& p0, const QVector3D& p1, const QVector3D& p2)
{
    const Vector a = toVector(p0);
    return normalised(cross(minus(toVector(p1), a), minus(toVector(p2), a)));
}

bool isFinite(const QVector3D& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

// Float views are handed over as their bit patterns.
void pushFloat(std::vector<std::uint32_t>& words, float value)
{
    words.push_back(std::bit_cast<std::uint32_t>(value));
}

void pushVector(std::vector<std::uint32_t>& words, const QVector3D& value)
{
    pushFloat(words, value.x());
    pushFloat(words, value.y());
    pushFloat(words, value.z());
}

void padToFour(Bake::Mesh& mesh)
{
    while (mesh.data.size() % 4 != 0)
        mesh.data.append('\0');
}

void setVertex(BakePreview::PreviewVertex& vertex, const QVector3D& position, const QVector3D& normal, float u, float v,
               const QVector3D& tangent)
{
    for (int k = 0; k < 3; ++k) {
        vertex.position[k] = position[k];
        vertex.normal[k] = normal[k];
        vertex.tangent[k] = tangent[k];
    }
    vertex.uv[0] = u;
    vertex.uv[1] = v;
    vertex.tangentSign = 1.0f;
}

// The object's bounds from its mesh's "previewBounds".
void placeObject(Bake::Document& document, Bake::Document::Object& object)
{
    const QJsonArray bounds = object.mesh->entry.value(QLatin1String("previewBounds")).toArray();
    bool valid = bounds.size() == 6;
    for (const QJsonValue& value : bounds)
        valid = valid && value.isDouble();
    if (!valid)
        throw std::runtime_error("Preview bounds missing");
    object.boundsMin = QVector3D(float(bounds[0].toDouble()), float(bounds[1].toDouble()), float(bounds[2].toDouble()));
    object.boundsMax = QVector3D(float(bounds[3].toDouble()), float(bounds[4].toDouble()), float(bounds[5].toDouble()));
    for (int k = 0; k < 3; ++k) {
        document.boundsMin[k] = std::min(document.boundsMin[k], object.boundsMin[k]);
        document.boundsMax[k] = std::max(document.boundsMax[k], object.boundsMax[k]);
    }
}

} // namespace

void BakePreview::appendPreviewView(Bake::Mesh& mesh, const QString& name, const std::vector<std::uint32_t>& values,
                                    int components, const QString& type)
{
    const bool bytes = type == QLatin1String("uint8");
    std::int64_t offset = mesh.data.size();
    if (!bytes)
        offset = (offset + 3) / 4 * 4;
    const std::int64_t end = offset + std::int64_t(values.size()) * (bytes ? 1 : 4);
    if (end > largestBuffer)
        throw std::runtime_error(budgetMessage);
    if (!bytes)
        padToFour(mesh);
    if (bytes) {
        QByteArray packed(qsizetype(values.size()), Qt::Uninitialized);
        for (std::size_t i = 0; i < values.size(); ++i)
            packed[qsizetype(i)] = char(values[i] & 0xffu);
        mesh.data.append(packed);
    } else {
        mesh.data.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(std::uint32_t)));
    }
    const std::int64_t count = std::int64_t(values.size()) / std::max(components, 1);
    mesh.views.insert(name, Bake::MeshView{offset, count, components, type});
}

void BakePreview::buildPreviewMesh(Bake::Mesh& mesh, const Geometry& geometry,
                                   const std::vector<std::uint32_t>& triangles, const CancelFlag& cancel,
                                   bool keepVertexNormals)
{
    if (triangles.empty() || triangles.size() % 3 != 0)
        throw std::runtime_error("Preview needs valid triangles");
    const std::size_t vertexCount = geometry.vertices.size();
    const std::size_t cornerCount = triangles.size();
    const std::size_t triangleCount = cornerCount / 3;
    mesh.vertexCount = std::uint32_t(vertexCount);
    mesh.cornerCount = std::uint32_t(cornerCount);
    mesh.faceCount = mesh.triangleCount = std::uint32_t(triangleCount);
    if (12 * std::int64_t(vertexCount) + 36 * std::int64_t(cornerCount) >= budgetLimit)
        throw std::runtime_error(budgetMessage);
    mesh.data.reserve(qsizetype(12 * vertexCount + 13 * triangleCount + 20 * cornerCount + 7));

    // Positions and their bounds.
    std::vector<std::uint32_t> positions;
    positions.reserve(3 * vertexCount);
    float bounds[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (v % 4096 == 0)
            pollCancel(cancel);
        const QVector3D& p = geometry.vertices[v].position;
        if (!isFinite(p))
            throw std::runtime_error("Non-finite preview vertex");
        pushVector(positions, p);
        for (int k = 0; k < 3; ++k) {
            bounds[k] = std::min(bounds[k], p[k]);
            bounds[3 + k] = std::max(bounds[3 + k], p[k]);
        }
    }
    appendPreviewView(mesh, QStringLiteral("positions"), positions, 3, QStringLiteral("float32"));
    QJsonArray previewBounds;
    for (float value : bounds)
        previewBounds.append(double(value));
    mesh.entry.insert(QStringLiteral("previewBounds"), previewBounds);

    appendPreviewView(mesh, QStringLiteral("cornerVertices"), triangles, 1, QStringLiteral("uint32"));

    std::vector<QVector3D> vertexNormals(vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (v % 4096 == 0)
            pollCancel(cancel);
        vertexNormals[v] = toFloat(normalised(toVector(geometry.vertices[v].normal)));
    }

    std::vector<std::uint32_t> cornerNormals;
    cornerNormals.reserve(3 * cornerCount);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        if (t % 4096 == 0)
            pollCancel(cancel);
        const std::uint32_t* corner = triangles.data() + 3 * t;
        for (int k = 0; k < 3; ++k)
            if (corner[k] >= vertexCount)
                throw std::runtime_error("Preview vertex index out of range");
        const QVector3D* n[3] = {&vertexNormals[corner[0]], &vertexNormals[corner[1]], &vertexNormals[corner[2]]};
        const bool allVertexNormals = !n[0]->isNull() && !n[1]->isNull() && !n[2]->isNull();
        QVector3D face;
        if (!(keepVertexNormals && allVertexNormals)) {
            const Vector computed = triangleNormal(geometry.vertices[corner[0]].position,
                                                   geometry.vertices[corner[1]].position,
                                                   geometry.vertices[corner[2]].position);
            if (isZero(computed))
                throw std::runtime_error("Degenerate Low preview triangle");
            face = toFloat(computed);
        }
        for (int k = 0; k < 3; ++k)
            pushVector(cornerNormals, n[k]->isNull() ? face : *n[k]);
    }
    appendPreviewView(mesh, QStringLiteral("cornerNormals"), cornerNormals, 3, QStringLiteral("float32"));

    std::vector<std::uint32_t> sequence(cornerCount);
    for (std::size_t i = 0; i < cornerCount; ++i)
        sequence[i] = std::uint32_t(i);
    appendPreviewView(mesh, QStringLiteral("triangleCorners"), sequence, 3, QStringLiteral("uint32"));
    sequence.resize(triangleCount);
    appendPreviewView(mesh, QStringLiteral("triangleFaces"), sequence, 1, QStringLiteral("uint32"));
    std::vector<std::uint32_t> offsets(triangleCount + 1);
    for (std::size_t i = 0; i <= triangleCount; ++i)
        offsets[i] = std::uint32_t(3 * i);
    appendPreviewView(mesh, QStringLiteral("faceOffsets"), offsets, 1, QStringLiteral("uint32"));
    appendPreviewView(mesh, QStringLiteral("faceMaterialSlots"), std::vector<std::uint32_t>(triangleCount, 0u), 1,
                      QStringLiteral("uint32"));
    appendPreviewView(mesh, QStringLiteral("faceSmooth"), std::vector<std::uint32_t>(triangleCount, 1u), 1,
                      QStringLiteral("uint8"));
    padToFour(mesh);
}

BakePreview::Chart BakePreview::makeChart(const std::vector<std::uint32_t>& indices, const Geometry& geometry)
{
    Chart chart;
    chart.indices = indices;
    const Vector origin = toVector(geometry.vertices[indices[0]].position);
    const Vector axisU = normalised(minus(toVector(geometry.vertices[indices[1]].position), origin));
    const Vector normal = normalised(cross(minus(toVector(geometry.vertices[indices[1]].position), origin),
                                           minus(toVector(geometry.vertices[indices[2]].position), origin)));
    const Vector axisV = cross(normal, axisU);
    double minU = 0, minV = 0, maxU = 0, maxV = 0;
    for (std::uint32_t index : indices) {
        const Vector d = minus(toVector(geometry.vertices[index].position), origin);
        const double s = dot(d, axisU), t = dot(d, axisV);
        minU = std::min(minU, s);
        maxU = std::max(maxU, s);
        minV = std::min(minV, t);
        maxV = std::max(maxV, t);
    }
    chart.origin = toFloat(origin);
    chart.axisU = toFloat(axisU);
    chart.axisV = toFloat(axisV);
    chart.minU = float(minU);
    chart.minV = float(minV);
    chart.width = float(maxU - minU);
    chart.height = float(maxV - minV);
    if (!(chart.width > 0.0f && chart.height > 0.0f))
        throw std::runtime_error("Degenerate preview chart");
    return chart;
}

BakePreview::LowAdapter BakePreview::adaptLow(const Topology& topology, const Geometry& geometry,
                                              const CancelFlag& cancel)
{
    const std::size_t vertexCount = geometry.vertices.size();
    if (topology.positions.size() != vertexCount)
        throw std::runtime_error("Preview topology and geometry disagree");
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const QVector3D& a = topology.positions[v];
        const QVector3D& b = geometry.vertices[v].position;
        if (a.x() != b.x() || a.y() != b.y() || a.z() != b.z())
            throw std::runtime_error("Preview positions and geometry disagree");
    }

    LowAdapter low;
    std::vector<Chart> charts;
    std::vector<std::uint32_t> triangles;
    triangles.reserve(geometry.indices.size());
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        pollCancel(cancel);
        const Polygon& polygon = topology.faces[f];
        const std::vector<std::uint32_t> triangulation = topology.faceTriangles(polygon);
        if (triangulation.empty()) {
            // Shown flat, without relief, so that the artist sees which faces need repair.
            low.skippedLowFaces.append(int(f + 1));
            const bool drawable = polygon.size() >= 3 && polygon.size() <= 4096
                                  && std::all_of(polygon.begin(), polygon.end(),
                                                 [&](std::uint32_t v) { return v < vertexCount; });
            if (!drawable)
                continue;
            for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
                const QVector3D& p0 = geometry.vertices[polygon[0]].position;
                const QVector3D& p1 = geometry.vertices[polygon[k]].position;
                const QVector3D& p2 = geometry.vertices[polygon[k + 1]].position;
                const Vector n = triangleNormal(p0, p1, p2);
                if (isZero(n))
                    continue;
                for (const QVector3D* p : {&p0, &p1, &p2}) {
                    PreviewVertex vertex;
                    setVertex(vertex, *p, toFloat(n), 0.0f, 0.0f, QVector3D());
                    low.unbakedVertices.push_back(vertex);
                }
            }
            continue;
        }
        const Chart chart = makeChart(triangulation, geometry);
        const Vector normal = toVector(QVector3D::crossProduct(chart.axisU, chart.axisV));
        const double tolerance = double(std::max(chart.width, chart.height)) * 1e-4;
        bool planar = true;
        for (std::uint32_t index : triangulation) {
            const Vector d = minus(toVector(geometry.vertices[index].position), toVector(chart.origin));
            if (std::abs(dot(d, normal)) > tolerance) {
                planar = false;
                break;
            }
        }
        if (planar) {
            charts.push_back(chart);
        } else {
            for (std::size_t t = 0; t < triangulation.size(); t += 3)
                charts.push_back(makeChart({triangulation[t], triangulation[t + 1], triangulation[t + 2]}, geometry));
        }
        triangles.insert(triangles.end(), triangulation.begin(), triangulation.end());
    }

    if (triangles != geometry.indices)
        throw std::runtime_error("Preview triangulation differs from the editable mesh");
    if (charts.empty()) {
        if (low.unbakedVertices.empty())
            throw std::runtime_error("The selected Low has no drawable faces to preview; repair its faces first");
        low.resolution = 512;
        return low;
    }

    // A square grid of equal cells; the atlas grows until each cell has room.
    const int count = int(charts.size());
    low.charts = count;
    int grid = 1;
    while (std::int64_t(grid) * grid < count)
        ++grid;
    int half = 256;
    while (half < 1024 && half / grid < 24)
        half *= 2;
    low.resolution = 2 * half;
    const int cell = low.resolution / grid;
    if (cell < 12)
        throw std::runtime_error(
            "Too many face charts for preview (minimum 12 texels per cell at 2048). Select a smaller Low");

    low.mesh = std::make_shared<Bake::Mesh>();
    // Room for the atlas views too, so that the buffer is allocated once.
    const std::size_t corners = triangles.size();
    const std::int64_t finalSize =
        12 * std::int64_t(vertexCount) + 13 * std::int64_t(corners / 3) + 44 * std::int64_t(corners) + 7;
    if (finalSize <= largestBuffer)
        low.mesh->data.reserve(qsizetype(finalSize));
    buildPreviewMesh(*low.mesh, geometry, triangles, cancel, false);

    std::vector<std::uint32_t> uvs, tangents;
    uvs.reserve(2 * corners);
    tangents.reserve(3 * corners);
    low.bakedVertices.reserve(corners);
    const QString cornerNormals = QStringLiteral("cornerNormals");
    const double resolution = double(low.resolution);
    std::uint32_t corner = 0;
    for (int c = 0; c < count; ++c) {
        pollCancel(cancel);
        const Chart& chart = charts[std::size_t(c)];
        const int column = c % grid;
        const int row = c / grid;
        const double scale = double(cell - 6) / double(std::max(chart.width, chart.height));
        const Vector origin = toVector(chart.origin);
        const Vector axisU = toVector(chart.axisU);
        const Vector axisV = toVector(chart.axisV);
        for (std::uint32_t index : chart.indices) {
            const QVector3D& p = geometry.vertices[index].position;
            const Vector d = minus(toVector(p), origin);
            const float u = float(((dot(d, axisU) - chart.minU) * scale + double(column * cell) + 3.0) / resolution);
            const float v = float(((dot(d, axisV) - chart.minV) * scale + double(row * cell) + 3.0) / resolution);
            pushFloat(uvs, u);
            pushFloat(uvs, v);
            pushVector(tangents, chart.axisU);
            PreviewVertex vertex;
            setVertex(vertex, p, low.mesh->vec3At(cornerNormals, corner), u, v, chart.axisU);
            low.bakedVertices.push_back(vertex);
            ++corner;
        }
    }
    appendPreviewView(*low.mesh, QStringLiteral("uv0"), uvs, 2, QStringLiteral("float32"));
    appendPreviewView(*low.mesh, QStringLiteral("tangents"), tangents, 3, QStringLiteral("float32"));
    appendPreviewView(*low.mesh, QStringLiteral("tangentSigns"),
                      std::vector<std::uint32_t>(corners, std::bit_cast<std::uint32_t>(1.0f)), 1,
                      QStringLiteral("float32"));
    low.mesh->uvView = QStringLiteral("uv0");
    return low;
}

std::shared_ptr<Bake::Mesh> BakePreview::adaptHigh(const Geometry& geometry, const CancelFlag& cancel)
{
    const std::size_t vertexCount = geometry.vertices.size();
    const std::vector<std::uint32_t>& indices = geometry.indices;
    std::vector<std::uint32_t> kept;
    kept.reserve(indices.size());
    int skipped = 0;
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        if ((t / 3) % 4096 == 0)
            pollCancel(cancel);
        const std::uint32_t* corner = indices.data() + t;
        for (int k = 0; k < 3; ++k) {
            if (corner[k] >= vertexCount)
                throw std::runtime_error("High triangle index out of range");
            if (!isFinite(geometry.vertices[corner[k]].position))
                throw std::runtime_error("Non-finite High preview vertex");
        }
        const Vector n = triangleNormal(geometry.vertices[corner[0]].position, geometry.vertices[corner[1]].position,
                                        geometry.vertices[corner[2]].position);
        if (isZero(n)) {
            ++skipped;
            continue;
        }
        kept.insert(kept.end(), corner, corner + 3);
    }
    if (kept.empty())
        throw std::runtime_error("High has no non-degenerate triangles to bake");
    auto mesh = std::make_shared<Bake::Mesh>();
    buildPreviewMesh(*mesh, geometry, kept, cancel, true);
    mesh->entry.insert(QStringLiteral("skippedDegenerateTriangles"), skipped);
    return mesh;
}

std::shared_ptr<Bake::Document> BakePreview::previewSettings(const LowAdapter& low,
                                                             const std::shared_ptr<const Bake::Mesh>& high,
                                                             double cageOffset)
{
    auto document = std::make_shared<Bake::Document>();
    document->source = QJsonObject{{QStringLiteral("id"), QStringLiteral("retopo-preview")}};

    QJsonObject settings = Bake::settingsJson();
    settings.insert(QStringLiteral("quality"), QStringLiteral("retopo-preview"));
    settings.insert(QStringLiteral("resolution"), low.resolution);
    settings.insert(QStringLiteral("samples"), 1);
    settings.insert(QStringLiteral("padding"), 2);
    settings.insert(QStringLiteral("soften"), 0);
    settings.insert(QStringLiteral("checkUvOverlap"), true);
    settings.insert(QStringLiteral("cpuWorkers"), 4);
    settings.insert(QStringLiteral("maps"),
                    QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("normal_base")},
                                           {QStringLiteral("enabled"), true},
                                           {QStringLiteral("suffix"), QStringLiteral("normal_base")},
                                           {QStringLiteral("overrideSoften"), true},
                                           {QStringLiteral("soften"), 0},
                                           {QStringLiteral("dither"), false}}});
    document->settings = settings;

    Bake::Document::Group group;
    group.id = group.name = QStringLiteral("preview");
    group.enabled = true;
    group.status = QStringLiteral("ready");
    group.reason.clear();
    group.sourceMode = QStringLiteral("high");
    group.bevel = Bake::BevelSettings();
    group.bevel.enabled = false;
    group.bevel.automatic = false;
    group.bevel.taperEnds = true;
    group.bevel.edgeMode = QStringLiteral("convex");
    group.bevel.width = 0.001;
    group.bevel.smoothness = 1.0;
    group.bevel.angle = 30.0;
    group.bevel.blend = 1.0;
    group.bevel.transition = 0.5;
    group.bevel.overrides = QJsonObject();
    group.mode = QStringLiteral("manual");
    group.offset = cageOffset;
    group.minOffset = 0.0;
    group.rayDistance = 2.0 * cageOffset + 1e-5;
    group.coverage = 0.0;
    document->groups.push_back(group);

    const struct {
        const char* id;
        const char* role;
        std::shared_ptr<const Bake::Mesh> mesh;
    } parts[] = {{"preview-high", "high", high}, {"preview-low", "low", low.mesh}};
    for (const auto& part : parts) {
        if (!part.mesh)
            throw std::runtime_error("Preview bounds missing");
        Bake::Document::Object object;
        object.id = object.name = QString::fromLatin1(part.id);
        object.role = QString::fromLatin1(part.role);
        object.group = group.name;
        object.mesh = part.mesh;
        placeObject(*document, object);
        document->objects.push_back(std::move(object));
    }
    return document;
}

} // namespace Retopo
