#include "bake/evaluation/bevel_graph.h"

#include "bake/model/helpers.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

namespace Bake {

namespace {

const QString kPositions = QStringLiteral("positions");
const QString kTriangleCorners = QStringLiteral("triangleCorners");
const QString kCornerVertices = QStringLiteral("cornerVertices");

constexpr char kGraphBudget[] = "Bevel topology exceeds the 512 MiB working budget; split the Low into smaller objects";
constexpr char kFieldBudget[] = "Bevel field exceeds the 256 MiB working budget; reduce width or split the Low";

void checkCancel(const CancelFlag& cancel)
{
    if (cancel && cancel->load())
        throw std::runtime_error("Canceled");
}

// Like the normalisation, but a near-zero vector stays as it is.
QVector3D dirOf(const QVector3D& v)
{
    const float length = v.length();
    if (length <= 1e-5f || std::abs(length - 1.0f) <= 1e-5f)
        return v;
    return v / length;
}

float smoothstep(float x)
{
    return x * x * (3.0f - 2.0f * x);
}

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b)
{
    return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

// The face view the bevel reads: the bevel's own when the mesh has one.
QString faceViewOf(const Mesh& mesh)
{
    if (mesh.views.contains(QStringLiteral("bevelTriangleFaces")))
        return QStringLiteral("bevelTriangleFaces");
    if (mesh.views.contains(QStringLiteral("triangleFaces")))
        return QStringLiteral("triangleFaces");
    return {};
}

// The keys of the mesh's declared edges, and of those it marks sharp.
void declaredEdges(const Mesh& mesh, std::set<std::uint64_t>& declared, std::set<std::uint64_t>& sharp)
{
    const auto edges = mesh.views.constFind(QStringLiteral("edges"));
    if (edges == mesh.views.constEnd())
        return;
    const bool hasSharp = mesh.views.contains(QStringLiteral("edgeSharp"));
    const std::int64_t sharpCount = hasSharp ? mesh.views.value(QStringLiteral("edgeSharp")).count : 0;
    for (std::int64_t e = 0; e < edges->count; ++e) {
        const std::uint64_t key =
            pairKey(mesh.uintAt(QStringLiteral("edges"), std::uint32_t(e), 0), mesh.uintAt(QStringLiteral("edges"), std::uint32_t(e), 1));
        declared.insert(key);
        if (hasSharp && e < sharpCount && mesh.uintAt(QStringLiteral("edgeSharp"), std::uint32_t(e), 0) != 0)
            sharp.insert(key);
    }
}

// The triangle lists of every triangle side, in (lower, higher) vertex order: the order an ordered map
// keyed by the vertex pair would give, each list in the order the sides were met.
struct SideTable {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> starts; // keys.size() + 1 entries into `triangles`
    std::vector<std::uint32_t> triangles;

    std::size_t size() const { return keys.size(); }
    std::uint32_t count(std::size_t i) const { return starts[i + 1] - starts[i]; }
    std::uint32_t triangle(std::size_t i, std::uint32_t k) const { return triangles[starts[i] + k]; }
};

SideTable buildSideTable(const std::vector<std::uint32_t>& triangleVertices)
{
    const std::size_t T = triangleVertices.size() / 3;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sides; // (key, order of appearance)
    sides.reserve(T * 3);
    for (std::size_t t = 0; t < T; ++t)
        for (int k = 0; k < 3; ++k)
            sides.emplace_back(pairKey(triangleVertices[3 * t + k], triangleVertices[3 * t + (k + 1) % 3]),
                               std::uint32_t(3 * t + k));
    std::sort(sides.begin(), sides.end());
    SideTable table;
    table.triangles.reserve(sides.size());
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (i == 0 || sides[i].first != sides[i - 1].first) {
            table.keys.push_back(sides[i].first);
            table.starts.push_back(std::uint32_t(table.triangles.size()));
        }
        table.triangles.push_back(sides[i].second / 3);
    }
    table.starts.push_back(std::uint32_t(table.triangles.size()));
    return table;
}

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

int slotOf(const std::vector<std::uint32_t>& triangleVertices, std::uint32_t t, std::uint32_t vertex)
{
    for (int k = 0; k < 3; ++k)
        if (triangleVertices[3 * t + k] == vertex)
            return int(3 * t + k);
    return -1;
}

double numberOr(const QJsonValue& value, double fallback)
{
    return value.isDouble() ? value.toDouble() : fallback;
}

QJsonObject memberOf(const BevelGraph& graph, const BevelSettings& settings, const Document::Object& object,
                     const char* member)
{
    const QJsonObject entry = settings.overrides.value(object.id).toObject();
    if (entry.value(QLatin1String("topology")) != QJsonValue(graph.signature))
        return {};
    return entry.value(QLatin1String(member)).toObject();
}

// Whether an edge of this kind may take part at all under the settings.
bool qualifies(const BevelEdge& edge, const BevelSettings& settings)
{
    if (edge.convex)
        return settings.edgeMode != QLatin1String("concave");
    if (edge.concave)
        return settings.selfBaseMode && settings.edgeMode != QLatin1String("convex");
    return false;
}

bool angleRule(const BevelEdge& edge, const BevelSettings& settings)
{
    return edge.sharp || (!settings.selfBaseMode && double(edge.angle) >= settings.angle);
}

// The "enabled" override of an edge, when one is stored.
const QJsonValue enabledOverride(const QJsonObject& edgesJson, const BevelEdge& edge)
{
    const QJsonValue value = edgesJson.value(bevelEdgeKey(edge));
    if (!value.isObject() || !value.toObject().contains(QLatin1String("enabled")))
        return QJsonValue(QJsonValue::Undefined);
    return value.toObject().value(QLatin1String("enabled"));
}

// The closest distance between segments p1-q1 and p2-q2; infinite when one of them has no length.
double segmentDistance(const QVector3D& p1f, const QVector3D& q1f, const QVector3D& p2f, const QVector3D& q2f)
{
    const double p1[3] = {p1f.x(), p1f.y(), p1f.z()}, q1[3] = {q1f.x(), q1f.y(), q1f.z()};
    const double p2[3] = {p2f.x(), p2f.y(), p2f.z()}, q2[3] = {q2f.x(), q2f.y(), q2f.z()};
    double d1[3], d2[3], r[3];
    for (int i = 0; i < 3; ++i) {
        d1[i] = q1[i] - p1[i];
        d2[i] = q2[i] - p2[i];
        r[i] = p1[i] - p2[i];
    }
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    const double a = dot(d1, d1), e = dot(d2, d2);
    if (a < 1e-24 || e < 1e-24)
        return std::numeric_limits<double>::infinity();
    const double b = dot(d1, d2), c = dot(d1, r), f = dot(d2, r);
    const double det = a * e - b * b;
    double s = 0.0, t = 0.0;
    if (det > 1e-12 * a * e)
        s = std::clamp((b * f - c * e) / det, 0.0, 1.0);
    t = (b * s + f) / e;
    if (t < 0.0) {
        t = 0.0;
        s = std::clamp(-c / a, 0.0, 1.0);
    } else if (t > 1.0) {
        t = 1.0;
        s = std::clamp((b - c) / a, 0.0, 1.0);
    }
    double d[3];
    for (int i = 0; i < 3; ++i)
        d[i] = (p1[i] + s * d1[i]) - (p2[i] + t * d2[i]);
    return std::sqrt(dot(d, d));
}

// How far a segment's bevel can reach: its width never exceeds the largest of its widths.
float segmentReach(const BevelSegment& segment)
{
    return std::max({segment.width, segment.endWidthA, segment.endWidthB, 0.0f});
}

constexpr std::size_t kTreeThreshold = 16;

BevelGraph::SegmentTree buildSegmentTree(const std::vector<BevelSegment>& segments)
{
    BevelGraph::SegmentTree tree;
    tree.order.resize(segments.size());
    for (std::uint32_t i = 0; i < segments.size(); ++i)
        tree.order[i] = i;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{{0u, std::uint32_t(segments.size())}};
    std::vector<std::int32_t> parents{-1};
    std::vector<int> sides{0};
    while (!pending.empty()) {
        const auto [start, count] = pending.back();
        const std::int32_t parent = parents.back();
        const int side = sides.back();
        pending.pop_back();
        parents.pop_back();
        sides.pop_back();
        BevelGraph::SegmentNode node;
        node.min = QVector3D(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
        node.max = -node.min;
        node.start = start;
        node.count = count;
        for (std::uint32_t i = start; i < start + count; ++i) {
            const BevelSegment& segment = segments[tree.order[i]];
            for (int c = 0; c < 3; ++c) {
                node.min[c] = std::min({node.min[c], segment.pointA[c], segment.pointB[c]});
                node.max[c] = std::max({node.max[c], segment.pointA[c], segment.pointB[c]});
            }
            node.reach = std::max(node.reach, segmentReach(segment));
        }
        const std::int32_t index = std::int32_t(tree.nodes.size());
        tree.nodes.push_back(node);
        if (parent >= 0)
            (side == 0 ? tree.nodes[std::size_t(parent)].left : tree.nodes[std::size_t(parent)].right) = index;
        if (count <= 8)
            continue;
        const QVector3D size = node.max - node.min;
        const int axis = size.x() >= size.y() && size.x() >= size.z() ? 0 : size.y() >= size.z() ? 1 : 2;
        const std::uint32_t middle = start + count / 2;
        std::nth_element(tree.order.begin() + start, tree.order.begin() + middle, tree.order.begin() + start + count,
                         [&](std::uint32_t x, std::uint32_t y) {
                             return segments[x].pointA[axis] + segments[x].pointB[axis]
                                    < segments[y].pointA[axis] + segments[y].pointB[axis];
                         });
        tree.nodes[std::size_t(index)].count = 0; // inner node
        pending.push_back({middle, start + count - middle});
        parents.push_back(index);
        sides.push_back(1);
        pending.push_back({start, middle - start});
        parents.push_back(index);
        sides.push_back(0);
    }
    return tree;
}

} // namespace

QVector3D bevelNormalize(const QVector3D& v)
{
    const float length = v.length();
    if (std::abs(length - 1.0f) <= 1e-5f)
        return v;
    if (length <= 1e-5f)
        return QVector3D();
    return v / length;
}

QVector3D triangleNormal(const QVector3D& p0, const QVector3D& p1, const QVector3D& p2)
{
    return safeNormalized(QVector3D::crossProduct(p1 - p0, p2 - p0));
}

QString bevelEdgeKey(const BevelEdge& edge)
{
    return QString::number(edge.a) + QLatin1Char(':') + QString::number(edge.b);
}

BevelGraph buildBevelGraph(const Document::Object& object, const CancelFlag& cancel)
{
    if (!object.mesh)
        throw std::runtime_error("Invalid Low mesh");
    const Mesh& mesh = *object.mesh;
    const std::uint64_t T = mesh.triangleCount, V = mesh.vertexCount;
    if ((7 * T + V) * 64 > 536870912ull)
        throw std::runtime_error(kGraphBudget);
    const QString faceView = faceViewOf(mesh);
    const float mirror = object.handedness < 0.0f ? -1.0f : 1.0f;

    BevelGraph graph;
    QByteArray signatureBytes;
    QDataStream stream(&signatureBytes, QIODevice::WriteOnly);
    stream << quint32(V) << quint32(T);

    graph.positions.resize(V);
    for (std::uint32_t v = 0; v < V; ++v) {
        if (v % 4096 == 0)
            checkCancel(cancel);
        graph.positions[v] = object.matrix.map(mesh.vec3At(kPositions, v));
    }
    graph.faceNormals.resize(T);
    graph.triangleFaces.resize(T);
    graph.triangleVertices.reserve(3 * T);
    graph.cornerNormals.reserve(3 * T);
    graph.cornerAngles.reserve(3 * T);
    std::uint32_t largestFace = 0;
    for (std::uint32_t t = 0; t < T; ++t) {
        if (t % 4096 == 0)
            checkCancel(cancel);
        std::uint32_t corners[3], v[3];
        QVector3D p[3];
        for (int k = 0; k < 3; ++k) {
            corners[k] = mesh.uintAt(kTriangleCorners, t, k);
            v[k] = mesh.uintAt(kCornerVertices, corners[k], 0);
            if (v[k] >= V)
                throw std::runtime_error("Invalid Low mesh");
            p[k] = graph.positions[v[k]];
            stream << quint32(v[k]);
        }
        graph.faceNormals[t] = triangleNormal(p[0], p[1], p[2]) * mirror;
        const std::uint32_t face = faceView.isEmpty() ? t : mesh.uintAt(faceView, t, 0);
        // A face id is an index into per-face lists: one past the triangle count could only come from a
        // damaged file and would size those lists from it.
        if (face >= T)
            throw std::runtime_error(kGraphBudget);
        graph.triangleFaces[t] = face;
        largestFace = std::max(largestFace, face);
        stream << quint32(face);
        for (int k = 0; k < 3; ++k) {
            graph.triangleVertices.push_back(v[k]);
            graph.cornerNormals.push_back(object.worldCornerNormal(corners[k]));
            const QVector3D e1 = p[(k + 1) % 3] - p[k], e2 = p[(k + 2) % 3] - p[k];
            graph.cornerAngles.push_back(
                std::atan2(QVector3D::crossProduct(e1, e2).length(), QVector3D::dotProduct(e1, e2)));
        }
    }
    const SideTable sides = buildSideTable(graph.triangleVertices);

    std::set<std::uint64_t> declared, sharpSet;
    declaredEdges(mesh, declared, sharpSet);

    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (sides.count(i) != 2 || sharpSet.count(sides.keys[i]))
            continue;
        const std::uint32_t a = std::uint32_t(sides.keys[i] >> 32), b = std::uint32_t(sides.keys[i]);
        const std::uint32_t t0 = sides.triangle(i, 0), t1 = sides.triangle(i, 1);
        const int aA = slotOf(graph.triangleVertices, t0, a), aB = slotOf(graph.triangleVertices, t1, a);
        const int bA = slotOf(graph.triangleVertices, t0, b), bB = slotOf(graph.triangleVertices, t1, b);
        if (aA < 0 || aB < 0 || bA < 0 || bB < 0)
            continue;
        if (QVector3D::dotProduct(graph.cornerNormals[aA], graph.cornerNormals[aB]) > 0.99999f
            && QVector3D::dotProduct(graph.cornerNormals[bA], graph.cornerNormals[bB]) > 0.99999f) {
            graph.smoothCornerPairs.push_back({std::uint32_t(aA), std::uint32_t(aB), a, b});
            graph.smoothCornerPairs.push_back({std::uint32_t(bA), std::uint32_t(bB), a, b});
        }
    }

    graph.vertexEdges.resize(V);
    graph.faceEdges.resize(T == 0 ? 1 : std::size_t(largestFace) + 1);
    for (std::size_t i = 0; i < sides.size(); ++i) {
        checkCancel(cancel);
        const std::uint64_t key = sides.keys[i];
        if (!declared.empty() && !declared.count(key))
            continue; // a diagonal inside a polygon
        const std::uint32_t count = sides.count(i);
        if (count == 2 && graph.triangleFaces[sides.triangle(i, 0)] == graph.triangleFaces[sides.triangle(i, 1)])
            continue;
        BevelEdge edge;
        edge.a = std::uint32_t(key >> 32);
        edge.b = std::uint32_t(key);
        for (std::uint32_t k = 0; k < count; ++k)
            edge.triangles.push_back(sides.triangle(i, k));
        edge.sharp = sharpSet.count(key) ? 1 : 0;
        if (count == 2) {
            const std::uint32_t t0 = edge.triangles[0], t1 = edge.triangles[1];
            const QVector3D f0 = graph.faceNormals[t0];
            const float angle =
                std::acos(std::clamp(QVector3D::dotProduct(f0, graph.faceNormals[t1]), -1.0f, 1.0f)) * 180.0f
                / 3.1415927f;
            std::uint32_t m = edge.a;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = graph.triangleVertices[3 * t1 + k];
                if (v != edge.a && v != edge.b) {
                    m = v;
                    break;
                }
            }
            const float L = (graph.positions[edge.b] - graph.positions[edge.a]).length();
            const float s = QVector3D::dotProduct(graph.positions[m] - graph.positions[edge.a], f0);
            edge.angle = angle;
            edge.convex = angle > 0.01f && s < -1e-7f * L ? 1 : 0;
            edge.concave = angle > 0.01f && angle < 179.9f && s > 1e-7f * L ? 1 : 0;
        }
        const std::uint32_t id = std::uint32_t(graph.edges.size());
        graph.vertexEdges[edge.a].push_back(id);
        graph.vertexEdges[edge.b].push_back(id);
        for (std::uint32_t t : edge.triangles) {
            auto& list = graph.faceEdges[graph.triangleFaces[t]];
            if (std::find(list.begin(), list.end(), id) == list.end())
                list.push_back(id);
        }
        stream << quint32(edge.a) << quint32(edge.b);
        graph.edges.push_back(std::move(edge));
    }
    graph.signature = QString::fromLatin1(QCryptographicHash::hash(signatureBytes, QCryptographicHash::Sha256).toHex());

    // Flat regions: triangles joined across sides whose face normals agree; a region's root is its
    // lowest triangle.
    std::vector<std::uint32_t> parent(T);
    for (std::uint32_t t = 0; t < T; ++t)
        parent[t] = t;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (sides.count(i) != 2)
            continue;
        const std::uint32_t t0 = sides.triangle(i, 0), t1 = sides.triangle(i, 1);
        if (QVector3D::dotProduct(graph.faceNormals[t0], graph.faceNormals[t1]) <= 0.999999f)
            continue;
        const std::uint32_t r0 = findRoot(parent, t0), r1 = findRoot(parent, t1);
        if (r0 < r1)
            parent[r1] = r0;
        else if (r1 < r0)
            parent[r0] = r1;
    }
    graph.triangleRegions.resize(T);
    std::vector<std::int64_t> regionOfRoot(T, -1);
    for (std::uint32_t t = 0; t < T; ++t) {
        const std::uint32_t root = findRoot(parent, t);
        if (regionOfRoot[root] < 0) {
            regionOfRoot[root] = std::int64_t(graph.regionNormals.size());
            graph.regionNormals.push_back(graph.faceNormals[t]);
        }
        graph.triangleRegions[t] = std::uint32_t(regionOfRoot[root]);
    }
    const std::size_t R = graph.regionNormals.size();
    graph.regionMin.assign(R, QVector3D(3.4028235e38f, 3.4028235e38f, 3.4028235e38f));
    graph.regionMax.assign(R, QVector3D(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f));
    for (std::uint32_t t = 0; t < T; ++t) {
        const std::uint32_t r = graph.triangleRegions[t];
        for (int k = 0; k < 3; ++k) {
            const QVector3D& p = graph.positions[graph.triangleVertices[3 * t + k]];
            for (int c = 0; c < 3; ++c) {
                graph.regionMin[r][c] = std::min(graph.regionMin[r][c], p[c]);
                graph.regionMax[r][c] = std::max(graph.regionMax[r][c], p[c]);
            }
        }
    }
    graph.regionNeighbours.resize(R);
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (sides.count(i) != 2)
            continue;
        const std::uint32_t r0 = graph.triangleRegions[sides.triangle(i, 0)];
        const std::uint32_t r1 = graph.triangleRegions[sides.triangle(i, 1)];
        if (r0 == r1)
            continue;
        graph.regionNeighbours[r0].push_back(r1);
        graph.regionNeighbours[r1].push_back(r0);
    }
    graph.regionEdges.resize(R);
    for (std::uint32_t e = 0; e < graph.edges.size(); ++e)
        for (std::uint32_t t : graph.edges[e].triangles)
            graph.regionEdges[graph.triangleRegions[t]].push_back(e);
    for (auto* lists : {&graph.regionNeighbours, &graph.regionEdges})
        for (auto& list : *lists) {
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
    graph.regionSegments.resize(R);
    return graph;
}

QJsonObject bevelTopologyJson(const BevelGraph& graph, const BevelSettings& settings, const Document::Object& object)
{
    return memberOf(graph, settings, object, "edges");
}

QJsonObject bevelVerticesJson(const BevelGraph& graph, const BevelSettings& settings, const Document::Object& object)
{
    return memberOf(graph, settings, object, "vertices");
}

QJsonObject paintedDataForTopology(const BevelGraph& graph, const BevelSettings& settings,
                                   const Document::Object& object)
{
    return memberOf(graph, settings, object, "painted");
}

bool BevelGraph::edgeEnabled(std::uint32_t id, const BevelSettings& settings, const QJsonObject& edgesJson) const
{
    const BevelEdge& edge = edges[id];
    if (!qualifies(edge, settings))
        return false;
    const QJsonValue enabled = enabledOverride(edgesJson, edge);
    if (!enabled.isUndefined())
        return enabled.toBool();
    return settings.automatic && angleRule(edge, settings);
}

bool BevelGraph::edgeShownEnabled(std::uint32_t id, const BevelSettings& settings, const QJsonObject& edgesJson) const
{
    const BevelEdge& edge = edges[id];
    if (!edge.convex)
        return false;
    const QJsonValue enabled = enabledOverride(edgesJson, edge);
    if (!enabled.isUndefined())
        return enabled.toBool();
    return angleRule(edge, settings);
}

float bevelVertexWidth(const BevelGraph& graph, const BevelSettings& settings, const Document::Object& object,
                       std::uint32_t vertex)
{
    const QString id = QString::number(vertex);
    const QJsonObject painted = paintedDataForTopology(graph, settings, object);
    if (painted.contains(id))
        return float(numberOr(painted.value(id).toObject().value(QLatin1String("width")), 0.0));
    if (!settings.enabled || vertex >= graph.vertexEdges.size())
        return 0.0f;
    const QJsonObject edgesJson = bevelTopologyJson(graph, settings, object);
    double largest = 0.0;
    int counted = 0;
    for (std::uint32_t e : graph.vertexEdges[vertex]) {
        const BevelEdge& edge = graph.edges[e];
        if (!qualifies(edge, settings))
            continue;
        const QJsonValue enabled = enabledOverride(edgesJson, edge);
        const bool on = enabled.isUndefined() ? settings.automatic && angleRule(edge, settings) : enabled.toBool();
        if (!on)
            continue;
        const double w =
            numberOr(edgesJson.value(bevelEdgeKey(edge)).toObject().value(QLatin1String("width")), settings.width);
        if (w > 0.0) {
            ++counted;
            largest = std::max(largest, w);
        }
    }
    const QJsonValue stored = bevelVerticesJson(graph, settings, object).value(id);
    const double factor = stored.isDouble() ? stored.toDouble() : (settings.taperEnds && counted == 1 ? 0.0 : 1.0);
    return float(factor * largest);
}

QVector3D BevelSegment::normalAt(float t) const
{
    if (hasCornerNormals) {
        const QVector3D s0 = bevelNormalize((1.0f - t) * cornerNormalA0 + t * cornerNormalB0);
        const QVector3D s1 = bevelNormalize((1.0f - t) * cornerNormalA1 + t * cornerNormalB1);
        const QVector3D s = bevelNormalize(s0 + s1);
        if (s.lengthSquared() > 0.5f)
            return s;
    }
    return normal;
}

QVector3D BevelGraph::cornerNormal(std::uint32_t triangle, std::uint32_t vertex) const
{
    for (int k = 0; k < 3; ++k) {
        const std::size_t slot = 3 * std::size_t(triangle) + k;
        if (slot >= triangleVertices.size() || triangleVertices[slot] != vertex)
            continue;
        const std::uint32_t r = slot < cornerRoots.size() ? cornerRoots[slot] : std::uint32_t(slot);
        QVector3D n;
        if (cornerNormalsFixed || r >= cornerFlat.size())
            n = cornerNormals[r];
        else
            n = cornerFlat[r] ? cornerSums[r] : cornerNormals[r];
        n = bevelNormalize(n);
        if (n.lengthSquared() > 0.5f)
            return n;
    }
    return triangle < faceNormals.size() ? faceNormals[triangle] : QVector3D();
}

void BevelGraph::limitWidthsByClearance(std::vector<float>& edgeWidth, float transition, const CancelFlag& cancel) const
{
    std::vector<std::uint32_t> obstacles;
    for (std::uint32_t e = 0; e < edges.size(); ++e)
        if (edges[e].triangles.size() == 1 || (edges[e].sharp && (edges[e].convex || edges[e].concave)))
            obstacles.push_back(e);
    if (obstacles.empty())
        return;

    struct Node {
        QVector3D min, max;
        std::uint32_t start = 0, count = 0;
        std::int32_t left = -1, right = -1;
    };
    std::vector<Node> nodes;
    auto boxOf = [&](std::uint32_t start, std::uint32_t count, QVector3D& lo, QVector3D& hi) {
        lo = QVector3D(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
        hi = -lo;
        for (std::uint32_t i = start; i < start + count; ++i)
            for (const std::uint32_t v : {edges[obstacles[i]].a, edges[obstacles[i]].b})
                for (int c = 0; c < 3; ++c) {
                    lo[c] = std::min(lo[c], positions[v][c]);
                    hi[c] = std::max(hi[c], positions[v][c]);
                }
    };
    // Nodes are made parent first, left subtree before right.
    std::function<std::int32_t(std::uint32_t, std::uint32_t)> build = [&](std::uint32_t start,
                                                                          std::uint32_t count) -> std::int32_t {
        checkCancel(cancel);
        const std::int32_t index = std::int32_t(nodes.size());
        nodes.push_back({});
        QVector3D lo, hi;
        boxOf(start, count, lo, hi);
        nodes[index].min = lo;
        nodes[index].max = hi;
        nodes[index].start = start;
        nodes[index].count = count;
        if (count <= 8)
            return index;
        const QVector3D size = hi - lo;
        int axis = 0;
        if (size.y() > size.x())
            axis = 1;
        if (size.z() > size[axis])
            axis = 2;
        const std::uint32_t middle = start + count / 2;
        auto centre = [&](std::uint32_t e) { return positions[edges[e].a][axis] + positions[edges[e].b][axis]; };
        std::nth_element(obstacles.begin() + start, obstacles.begin() + middle, obstacles.begin() + start + count,
                         [&](std::uint32_t x, std::uint32_t y) { return centre(x) < centre(y); });
        const std::int32_t left = build(start, middle - start);
        const std::int32_t right = build(middle, start + count - middle);
        nodes[index].left = left;
        nodes[index].right = right;
        return index;
    };
    build(0, std::uint32_t(obstacles.size()));

    const double grow = double(transition) + 1.0;
    std::vector<std::int32_t> stack;
    for (std::uint32_t d = 0; d < edges.size(); ++d) {
        checkCancel(cancel);
        if (!(edgeWidth[d] > 0.0f))
            continue;
        const BevelEdge& edge = edges[d];
        const float h = 2.0f * edgeWidth[d] * (transition + 1.0f);
        QVector3D lo, hi;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(positions[edge.a][c], positions[edge.b][c]) - h;
            hi[c] = std::max(positions[edge.a][c], positions[edge.b][c]) + h;
        }
        stack.assign(1, 0);
        while (!stack.empty()) {
            checkCancel(cancel);
            const Node& node = nodes[std::size_t(stack.back())];
            stack.pop_back();
            bool overlaps = true;
            for (int c = 0; c < 3; ++c)
                overlaps = overlaps && node.min[c] <= hi[c] && node.max[c] >= lo[c];
            if (!overlaps)
                continue;
            if (node.left >= 0) {
                stack.push_back(node.right);
                stack.push_back(node.left);
                continue;
            }
            for (std::uint32_t i = node.start; i < node.start + node.count; ++i) {
                const BevelEdge& obstacle = edges[obstacles[i]];
                if (obstacle.a == edge.a || obstacle.a == edge.b || obstacle.b == edge.a || obstacle.b == edge.b)
                    continue;
                bool sameRegion = false;
                for (std::uint32_t t : obstacle.triangles)
                    for (std::uint32_t u : edge.triangles)
                        sameRegion = sameRegion || triangleRegions[t] == triangleRegions[u];
                if (!sameRegion)
                    continue;
                const double distance = segmentDistance(positions[edge.a], positions[edge.b], positions[obstacle.a],
                                                        positions[obstacle.b]);
                edgeWidth[d] = float(std::min(double(edgeWidth[d]), distance * 0.49 / grow));
            }
        }
    }
}

void BevelGraph::buildBevelField(const BevelSettings& settings, const Document::Object& object, const CancelFlag& cancel)
{
    const std::size_t R = regionNormals.size(), E = edges.size(), V = positions.size(), C = triangleVertices.size();
    regionSegments.assign(R, {});
    if (!settings.enabled)
        return;
    const QJsonObject edgesJson = bevelTopologyJson(*this, settings, object);
    const QJsonObject painted = paintedDataForTopology(*this, settings, object);
    const QJsonObject verticesJson = bevelVerticesJson(*this, settings, object);
    auto isPainted = [&](std::uint32_t v) { return painted.contains(QString::number(v)); };

    std::vector<float> edgeWidth(E, 0.0f), edgeSmoothness(E, 0.0f);
    for (std::uint32_t e = 0; e < E; ++e) {
        const BevelEdge& edge = edges[e];
        bool takesPart = edgeEnabled(e, settings, edgesJson);
        if (!takesPart && edge.convex && (isPainted(edge.a) || isPainted(edge.b))) {
            const QJsonValue enabled = enabledOverride(edgesJson, edge);
            takesPart = enabled.isUndefined() ? angleRule(edge, settings) : enabled.toBool();
        }
        if (!takesPart)
            continue;
        const QJsonObject stored = edgesJson.value(bevelEdgeKey(edge)).toObject();
        edgeWidth[e] = float(numberOr(stored.value(QLatin1String("width")), settings.width));
        edgeSmoothness[e] = float(numberOr(stored.value(QLatin1String("smoothness")), settings.smoothness));
        if (isPainted(edge.a) || isPainted(edge.b))
            edgeWidth[e] = std::max(bevelVertexWidth(*this, settings, object, edge.b),
                                    bevelVertexWidth(*this, settings, object, edge.a));
    }
    const bool mixed = settings.selfBaseMode && settings.edgeMode != QLatin1String("convex");
    if (mixed)
        limitWidthsByClearance(edgeWidth, float(settings.transition), cancel);

    std::set<std::uint64_t> bevelled;
    for (std::uint32_t e = 0; e < E; ++e)
        if (edgeWidth[e] > 0.0f)
            bevelled.insert(pairKey(edges[e].a, edges[e].b));

    std::vector<std::uint32_t> vertexKind(V, 0);
    if (mixed)
        for (const BevelEdge& edge : edges)
            if (edge.sharp) {
                const std::uint32_t bit = edge.convex ? 1u : edge.concave ? 2u : 0u;
                vertexKind[edge.a] |= bit;
                vertexKind[edge.b] |= bit;
            }

    // Corner groups: slots of one vertex joined across smooth, unbevelled edges.
    cornerRoots.resize(C);
    for (std::uint32_t s = 0; s < C; ++s)
        cornerRoots[s] = s;
    for (const SmoothCornerPair& pair : smoothCornerPairs) {
        checkCancel(cancel);
        if (bevelled.count(pairKey(pair.a, pair.b)))
            continue;
        const std::uint32_t ra = findRoot(cornerRoots, pair.cornerA), rb = findRoot(cornerRoots, pair.cornerB);
        if (ra != rb)
            cornerRoots[rb] = ra;
    }
    cornerSums.assign(C, QVector3D());
    cornerFlat.assign(C, 1);
    for (std::uint32_t s = 0; s < C; ++s) {
        if (s % 4096 == 0)
            checkCancel(cancel);
        const std::uint32_t r = findRoot(cornerRoots, s);
        cornerSums[r] += faceNormals[s / 3] * cornerAngles[s];
        if (QVector3D::dotProduct(faceNormals[r / 3], faceNormals[s / 3]) <= 0.999999f)
            cornerFlat[r] = 0;
    }
    for (std::uint32_t s = 0; s < C; ++s)
        cornerRoots[s] = findRoot(cornerRoots, s);

    std::vector<float> vertexMaxWidth(V, 0.0f);
    std::vector<std::uint32_t> vertexEnabledCount(V, 0);
    std::vector<std::set<std::uint32_t>> vertexRegions(V);
    for (std::uint32_t e = 0; e < E; ++e) {
        if (!(edgeWidth[e] > 0.0f))
            continue;
        for (const std::uint32_t v : {edges[e].a, edges[e].b}) {
            ++vertexEnabledCount[v];
            vertexMaxWidth[v] = std::max(vertexMaxWidth[v], edgeWidth[e]);
            for (std::uint32_t t : edges[e].triangles)
                vertexRegions[v].insert(triangleRegions[t]);
        }
    }
    std::vector<QVector3D> vertexNormal(V);
    for (std::uint32_t v = 0; v < V; ++v) {
        QVector3D sum;
        for (std::uint32_t r : vertexRegions[v])
            sum += regionNormals[r];
        vertexNormal[v] = dirOf(sum);
    }
    std::vector<std::uint8_t> continues(V, 0);
    for (std::uint32_t v = 0; v < V; ++v) {
        if (vertexEnabledCount[v] != 2)
            continue;
        std::uint32_t pair[2], found = 0;
        for (std::uint32_t e : vertexEdges[v])
            if (edgeWidth[e] > 0.0f && found < 2)
                pair[found++] = e;
        if (found != 2)
            continue;
        const BevelEdge& e0 = edges[pair[0]];
        const BevelEdge& e1 = edges[pair[1]];
        if (e0.convex != e1.convex || e0.concave != e1.concave)
            continue;
        const std::uint32_t o0 = e0.a == v ? e0.b : e0.a, o1 = e1.a == v ? e1.b : e1.a;
        if (QVector3D::dotProduct(bevelNormalize(positions[o0] - positions[v]),
                                  bevelNormalize(positions[o1] - positions[v]))
            > -0.8660254f)
            continue;
        QVector3D sum;
        for (const BevelEdge* edge : {&e0, &e1}) {
            const std::uint32_t first = edge->triangles[0];
            const std::uint32_t second = edge->triangles.size() > 1 ? edge->triangles[1] : first;
            sum += bevelNormalize(cornerNormal(second, v) + cornerNormal(first, v));
        }
        vertexNormal[v] = bevelNormalize(sum);
        continues[v] = 1;
    }
    std::vector<float> endWidth(V, 0.0f);
    for (std::uint32_t v = 0; v < V; ++v) {
        const QString id = QString::number(v);
        double factor;
        if (painted.contains(id)) {
            vertexMaxWidth[v] = float(numberOr(painted.value(id).toObject().value(QLatin1String("width")), 0.0));
            factor = 1.0;
        } else {
            const QJsonValue stored = verticesJson.value(id);
            factor = stored.isDouble() ? stored.toDouble()
                                       : (settings.taperEnds && vertexEnabledCount[v] == 1 ? 0.0 : 1.0);
        }
        endWidth[v] = float(double(vertexMaxWidth[v]) * factor);
    }

    std::vector<std::int32_t> regionStamp(R, -1);
    std::vector<std::uint32_t> queue;
    std::uint64_t filed = 0;
    for (std::uint32_t L = 0; L < E; ++L) {
        checkCancel(cancel);
        if (!(edgeWidth[L] > 0.0f))
            continue;
        const BevelEdge& edge = edges[L];
        if (edge.triangles.size() < 2)
            continue; // one flat region at most: nothing to round
        const std::uint32_t t0 = edge.triangles[0], t1 = edge.triangles[1];
        const std::uint32_t r0 = triangleRegions[t0], r1 = triangleRegions[t1];
        if (r0 == r1)
            continue;
        const QVector3D pa = positions[edge.a], pb = positions[edge.b];
        const float len = (pb - pa).length();
        if (len < 1e-12f)
            continue;
        BevelSegment segment;
        segment.pointA = pa;
        segment.pointB = pb;
        segment.normal = bevelNormalize(regionNormals[r0] + regionNormals[r1]);
        segment.width = edgeWidth[L];
        segment.smoothness = edgeSmoothness[L];
        segment.vertexNormalA = vertexNormal[edge.a];
        segment.vertexNormalB = vertexNormal[edge.b];
        segment.blendLengthA = std::min(2.0f * vertexMaxWidth[edge.a], 0.5f * len);
        segment.blendLengthB = std::min(2.0f * vertexMaxWidth[edge.b], 0.5f * len);
        segment.cornerNormalA0 = cornerNormal(t0, edge.a);
        segment.cornerNormalB0 = cornerNormal(t0, edge.b);
        segment.cornerNormalA1 = cornerNormal(t1, edge.a);
        segment.cornerNormalB1 = cornerNormal(t1, edge.b);
        segment.hasCornerNormals = 1;
        segment.normal = segment.normalAt(0.5f);
        if (continues[edge.a])
            segment.blendLengthA = 0.0f;
        if (continues[edge.b])
            segment.blendLengthB = 0.0f;
        segment.endWidthA = endWidth[edge.a];
        segment.endWidthB = endWidth[edge.b];
        if (mixed) {
            segment.endWidthA = std::min(segment.endWidthA, segment.width);
            segment.endWidthB = std::min(segment.endWidthB, segment.width);
            const float f = std::min(2.0f * segment.width / len, 0.5f);
            if (vertexKind[edge.a] == 3) {
                segment.vertexNormalA = segment.normal;
                segment.blendLengthA = 0.0f;
                segment.fadeA = f;
            }
            if (vertexKind[edge.b] == 3) {
                segment.vertexNormalB = segment.normal;
                segment.blendLengthB = 0.0f;
                segment.fadeB = f;
            }
        }
        if (isPainted(edge.a) || isPainted(edge.b)) {
            segment.endWidthA = bevelVertexWidth(*this, settings, object, edge.a);
            segment.endWidthB = bevelVertexWidth(*this, settings, object, edge.b);
            auto softness = [&](std::uint32_t v) {
                return float(numberOr(painted.value(QString::number(v)).toObject().value(QLatin1String("softness")),
                                      double(segment.smoothness)));
            };
            segment.softnessA = softness(edge.a);
            segment.softnessB = softness(edge.b);
        }
        const float margin =
            float(settings.transition + 1.0) * std::max({segment.width, segment.endWidthA, segment.endWidthB});
        QVector3D lo, hi;
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(pa[c], pb[c]) - margin;
            hi[c] = std::max(pa[c], pb[c]) + margin;
        }
        queue.clear();
        queue.push_back(r0);
        queue.push_back(r1);
        for (std::size_t q = 0; q < queue.size(); ++q) {
            if (q % 4096 == 0)
                checkCancel(cancel);
            const std::uint32_t u = queue[q];
            if (regionStamp[u] == std::int32_t(L))
                continue;
            regionStamp[u] = std::int32_t(L);
            bool overlaps = true;
            for (int c = 0; c < 3; ++c)
                overlaps = overlaps && regionMin[u][c] <= hi[c] && regionMax[u][c] >= lo[c];
            if (!overlaps)
                continue;
            regionSegments[u].push_back(segment);
            if (++filed * 152 > 268435456ull)
                throw std::runtime_error(kFieldBudget);
            for (std::uint32_t n : regionNeighbours[u])
                if (regionStamp[n] != std::int32_t(L))
                    queue.push_back(n);
        }
    }
    regionSegmentTrees.assign(R, {});
    for (std::size_t r = 0; r < R; ++r) {
        checkCancel(cancel);
        if (regionSegments[r].size() > kTreeThreshold)
            regionSegmentTrees[r] = buildSegmentTree(regionSegments[r]);
    }
}

BevelNormal BevelGraph::bevelNormalAt(std::uint32_t triangle, const QVector3D& P, const QVector3D& reference,
                                      float transition) const
{
    if (triangle >= triangleRegions.size() || regionSegments.empty())
        return {reference, 0.0f};
    const std::uint32_t region = triangleRegions[triangle];
    const std::vector<BevelSegment>& segments = regionSegments[region];
    // A segment farther than its widest bevel (grown by the transition) adds nothing: the tree skips
    // those, and the rest are taken in list order, so the sums are the same as over the whole list.
    thread_local std::vector<std::uint32_t> candidates;
    candidates.clear();
    const bool useTree = region < regionSegmentTrees.size() && !regionSegmentTrees[region].nodes.empty();
    if (useTree) {
        const SegmentTree& tree = regionSegmentTrees[region];
        const float grow = 1.0f + std::max(transition, 0.0f);
        thread_local std::vector<std::int32_t> stack;
        stack.assign(1, 0);
        while (!stack.empty()) {
            const SegmentNode& node = tree.nodes[std::size_t(stack.back())];
            stack.pop_back();
            const float reach = node.reach * grow;
            bool inside = true;
            for (int c = 0; c < 3; ++c)
                inside = inside && P[c] >= node.min[c] - reach && P[c] <= node.max[c] + reach;
            if (!inside)
                continue;
            if (node.left >= 0) {
                stack.push_back(node.right);
                stack.push_back(node.left);
            } else {
                candidates.insert(candidates.end(), tree.order.begin() + node.start,
                                  tree.order.begin() + node.start + node.count);
            }
        }
        std::sort(candidates.begin(), candidates.end());
    }
    QVector3D sum;
    float weightSum = 0.0f, profileMax = 0.0f, w = 0.0f;
    const std::size_t visits = useTree ? candidates.size() : segments.size();
    for (std::size_t i = 0; i < visits; ++i) {
        const BevelSegment& segment = segments[useTree ? candidates[i] : i];
        const QVector3D e = segment.pointB - segment.pointA;
        const float len2 = QVector3D::dotProduct(e, e);
        const float len = std::sqrt(len2);
        const float a = len2 > 0.0f ? std::clamp(QVector3D::dotProduct(P - segment.pointA, e) / len2, 0.0f, 1.0f) : 0.0f;
        const float sa = smoothstep(a);
        float W;
        if (segment.softnessA >= 0.0f) {
            W = segment.endWidthA + (segment.endWidthB - segment.endWidthA) * sa;
        } else {
            const float f = std::clamp(a < 0.5f ? 2.0f * a : 2.0f * (1.0f - a), 0.0f, 1.0f);
            float G = a < 0.5f ? segment.endWidthA : segment.endWidthB;
            if (G < 0.0f)
                G = segment.width;
            W = G + (segment.width - G) * smoothstep(f);
            if (segment.fadeA > 0.0f)
                W *= smoothstep(std::clamp(a / segment.fadeA, 0.0f, 1.0f));
            if (segment.fadeB > 0.0f)
                W *= smoothstep(std::clamp((1.0f - a) / segment.fadeB, 0.0f, 1.0f));
        }
        if (!(W > 0.0f))
            continue;
        const float d = (P - (segment.pointA + a * e)).length();
        const float k = segment.softnessA >= 0.0f ? segment.softnessA + (segment.softnessB - segment.softnessA) * sa
                                                  : segment.smoothness;
        float profile = 0.0f;
        if (d < W) {
            const float x = d / W;
            profile = 1.0f - k >= x ? 1.0f : smoothstep(std::clamp((1.0f - x) / std::max(k, 1e-6f), 0.0f, 1.0f));
        }
        profileMax = std::max(profileMax, profile);
        float cover;
        if (W >= d)
            cover = 1.0f;
        else
            cover = transition > 0.0f ? std::clamp(1.0f - (d - W) / (W * transition), 0.0f, 1.0f) : 0.0f;
        w = std::max(w, smoothstep(cover));
        if (profile > 0.0f) {
            const float ea = segment.blendLengthA > 0.0f
                                 ? std::clamp(1.0f - a * len / segment.blendLengthA, 0.0f, 1.0f)
                                 : 0.0f;
            const float eb = segment.blendLengthB > 0.0f
                                 ? std::clamp(1.0f - (1.0f - a) * len / segment.blendLengthB, 0.0f, 1.0f)
                                 : 0.0f;
            const float sA = smoothstep(ea), sB = smoothstep(eb);
            const QVector3D ns = bevelNormalize((1.0f - sA - sB) * segment.normalAt(a) + sA * segment.vertexNormalA
                                                + sB * segment.vertexNormalB);
            const float ratio = d / W;
            const float g0 = (1.0f - ratio) / std::max(ratio, 1e-4f);
            const float g = g0 * g0;
            sum += g * ns;
            weightSum += g;
        }
    }
    if (!(weightSum > 0.0f))
        return {reference, w};
    const QVector3D normal =
        bevelNormalize(profileMax * bevelNormalize(sum / weightSum) + (1.0f - profileMax) * reference);
    return {normal, w};
}

} // namespace Bake
