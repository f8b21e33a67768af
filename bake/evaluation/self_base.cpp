#include "bake/evaluation/self_base.h"

#include "bake/evaluation/bevel_graph.h"
#include "bake/model/helpers.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <stdexcept>
#include <tuple>

namespace Bake {

namespace {

const QString kPositions = QStringLiteral("positions");
const QString kTriangleCorners = QStringLiteral("triangleCorners");
const QString kCornerVertices = QStringLiteral("cornerVertices");

void checkCancel(const CancelFlag& cancel)
{
    if (cancel && cancel->load())
        throw std::runtime_error("Canceled");
}

std::uint64_t pairKey(std::uint32_t a, std::uint32_t b)
{
    return (std::uint64_t(std::min(a, b)) << 32) | std::max(a, b);
}

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Makes the root of `from`'s set point at the root of `to`'s.
void joinInto(std::vector<std::uint32_t>& parent, std::uint32_t to, std::uint32_t from)
{
    const std::uint32_t rt = findRoot(parent, to), rf = findRoot(parent, from);
    if (rt != rf)
        parent[rf] = rt;
}

bool isFinite(const QVector3D& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// A finite unit vector from `v`, or false.
bool unitOf(const QVector3D& v, QVector3D& out)
{
    if (!isFinite(v))
        return false;
    out = safeNormalized(v);
    return isFinite(out) && out.lengthSquared() > 0.5f;
}

float cornerAngle(const QVector3D& e1, const QVector3D& e2)
{
    return std::atan2(QVector3D::crossProduct(e1, e2).length(), QVector3D::dotProduct(e1, e2));
}

std::set<std::uint64_t> sharpEdges(const Mesh& mesh)
{
    std::set<std::uint64_t> sharp;
    if (!mesh.views.contains(QStringLiteral("edges")) || !mesh.views.contains(QStringLiteral("edgeSharp")))
        return sharp;
    const std::int64_t count = std::min(mesh.views.value(QStringLiteral("edges")).count,
                                        mesh.views.value(QStringLiteral("edgeSharp")).count);
    for (std::int64_t e = 0; e < count; ++e)
        if (mesh.uintAt(QStringLiteral("edgeSharp"), std::uint32_t(e), 0) != 0)
            sharp.insert(pairKey(mesh.uintAt(QStringLiteral("edges"), std::uint32_t(e), 0),
                                 mesh.uintAt(QStringLiteral("edges"), std::uint32_t(e), 1)));
    return sharp;
}

// Every triangle side with the triangle and its opposite vertex, ordered by (lower, higher) vertex and
// then by triangle: an ordered map from the edge to its entries.
struct EdgeEntries {
    struct Entry {
        std::uint64_t key;
        std::uint32_t triangle;
        std::uint32_t opposite;
    };
    std::vector<Entry> entries;
    std::vector<std::uint32_t> starts; // one per edge, plus the end

    std::size_t edgeCount() const { return starts.empty() ? 0 : starts.size() - 1; }
    std::uint64_t key(std::size_t e) const { return entries[starts[e]].key; }
    std::uint32_t count(std::size_t e) const { return starts[e + 1] - starts[e]; }
    const Entry& entry(std::size_t e, std::uint32_t k) const { return entries[starts[e] + k]; }
    // The edge index of `key`; throws when the mesh has no such side.
    std::size_t find(std::uint64_t k) const
    {
        std::size_t lo = 0, hi = edgeCount();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (key(mid) < k)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo >= edgeCount() || key(lo) != k)
            throw std::out_of_range("invalid map<K, T> key");
        return lo;
    }
};

// The edge map of a triangle list; checks the cancel flag for every triangle side.
EdgeEntries triangleEdgeMap(const std::vector<std::array<std::uint32_t, 3>>& triangles, const CancelFlag& cancel)
{
    EdgeEntries map;
    map.entries.reserve(triangles.size() * 3);
    for (std::uint32_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            checkCancel(cancel);
            const auto& tri = triangles[t];
            map.entries.push_back({pairKey(tri[k], tri[(k + 1) % 3]), t, tri[(k + 2) % 3]});
        }
    std::stable_sort(map.entries.begin(), map.entries.end(),
                     [](const EdgeEntries::Entry& x, const EdgeEntries::Entry& y) { return x.key < y.key; });
    for (std::uint32_t i = 0; i < map.entries.size(); ++i)
        if (i == 0 || map.entries[i].key != map.entries[i - 1].key)
            map.starts.push_back(i);
    map.starts.push_back(std::uint32_t(map.entries.size()));
    return map;
}

int slotOf(const std::vector<std::uint32_t>& vertices, std::uint32_t t, std::uint32_t vertex)
{
    for (int k = 0; k < 3; ++k)
        if (vertices[3 * t + k] == vertex)
            return int(3 * t + k);
    return -1;
}

} // namespace

QVector3D unitOrFallback(const QVector3D& vector, const QVector3D& fallback)
{
    QVector3D out;
    if (unitOf(vector, out) || unitOf(fallback, out))
        return out;
    return QVector3D(0.0f, 0.0f, 1.0f);
}

SelfBaseField buildSelfBaseField(const Document::Object& object, const CancelFlag& cancel)
{
    if (!object.mesh)
        throw std::runtime_error("Invalid Low mesh");
    const Mesh& mesh = *object.mesh;
    const std::uint64_t T = mesh.triangleCount, V = mesh.vertexCount;
    if (400 * T + 32 * V > 536870912ull)
        throw std::runtime_error("Self base exceeds the 512 MiB geometry budget; split the Low");
    checkCancel(cancel);
    const std::set<std::uint64_t> sharp = sharpEdges(mesh);
    const float mirror = object.handedness < 0.0f ? -1.0f : 1.0f;

    std::vector<QVector3D> positions(V);
    for (std::uint32_t v = 0; v < V; ++v) {
        if (v % 4096 == 0)
            checkCancel(cancel);
        positions[v] = object.matrix.map(mesh.vec3At(kPositions, v));
    }
    std::vector<std::uint32_t> vertices(3 * T);
    std::vector<QVector3D> worldNormals(3 * T), faceNormals(T);
    std::vector<float> angles(3 * T);
    std::vector<std::array<std::uint32_t, 3>> triangles(T);
    for (std::uint32_t t = 0; t < T; ++t) {
        if (t % 4096 == 0)
            checkCancel(cancel);
        QVector3D p[3];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t corner = mesh.uintAt(kTriangleCorners, t, k);
            const std::uint32_t v = mesh.uintAt(kCornerVertices, corner, 0);
            if (v >= V)
                throw std::runtime_error("Invalid Low mesh");
            vertices[3 * t + k] = v;
            triangles[t][k] = v;
            worldNormals[3 * t + k] = object.worldCornerNormal(corner);
            p[k] = positions[v];
        }
        faceNormals[t] = triangleNormal(p[0], p[1], p[2]) * mirror;
        for (int k = 0; k < 3; ++k)
            angles[3 * t + k] = cornerAngle(p[(k + 1) % 3] - p[k], p[(k + 2) % 3] - p[k]);
    }
    const EdgeEntries sides = triangleEdgeMap(triangles, cancel);

    std::vector<std::uint32_t> corner(3 * T), smooth(T), flat(T);
    for (std::uint32_t s = 0; s < 3 * T; ++s)
        corner[s] = s;
    for (std::uint32_t t = 0; t < T; ++t)
        smooth[t] = flat[t] = t;
    for (std::size_t e = 0; e < sides.edgeCount(); ++e) {
        checkCancel(cancel);
        if (sides.count(e) != 2 || sharp.count(sides.key(e)))
            continue;
        const std::uint32_t t0 = sides.entry(e, 0).triangle, t1 = sides.entry(e, 1).triangle;
        const std::uint32_t a = std::uint32_t(sides.key(e) >> 32), b = std::uint32_t(sides.key(e));
        const int a0 = slotOf(vertices, t0, a), a1 = slotOf(vertices, t1, a);
        const int b0 = slotOf(vertices, t0, b), b1 = slotOf(vertices, t1, b);
        if (a0 < 0 || a1 < 0 || b0 < 0 || b1 < 0)
            continue;
        if (QVector3D::dotProduct(worldNormals[a0], worldNormals[a1]) <= 0.99999f
            || QVector3D::dotProduct(worldNormals[b0], worldNormals[b1]) <= 0.99999f)
            continue;
        joinInto(smooth, t0, t1);
        joinInto(corner, std::uint32_t(a0), std::uint32_t(a1));
        joinInto(corner, std::uint32_t(b0), std::uint32_t(b1));
        if (QVector3D::dotProduct(faceNormals[t1], faceNormals[t0]) > 0.999999f)
            joinInto(flat, t0, t1);
    }

    SelfBaseField field;
    std::vector<QVector3D> sums(3 * T);
    std::vector<std::uint8_t> groupFlat(3 * T, 1);
    for (std::uint32_t s = 0; s < 3 * T; ++s) {
        if (s % 4096 == 0)
            checkCancel(cancel);
        const std::uint32_t r = findRoot(corner, s);
        sums[r] += faceNormals[s / 3] * angles[s];
        if (QVector3D::dotProduct(faceNormals[s / 3], faceNormals[r / 3]) <= 0.999999f)
            groupFlat[r] = 0;
    }
    field.cornerNormals.resize(3 * T);
    std::vector<std::uint8_t> triangleCurved(T, 0);
    for (std::uint32_t s = 0; s < 3 * T; ++s) {
        const std::uint32_t r = findRoot(corner, s);
        const QVector3D v = groupFlat[r] ? sums[r] : worldNormals[r];
        field.cornerNormals[s] = v.lengthSquared() > 1e-16f ? v / v.length() : worldNormals[s];
        if (!groupFlat[r])
            triangleCurved[s / 3] = 1;
    }

    // Flat quads: flat groups of exactly two triangles whose outline is a convex quadrilateral.
    field.triangleQuads.assign(T, TriangleQuadRef{});
    std::map<std::uint32_t, std::vector<std::uint32_t>> flatGroups;
    for (std::uint32_t t = 0; t < T; ++t)
        flatGroups[findRoot(flat, t)].push_back(t);
    for (const auto& [root, members] : flatGroups) {
        checkCancel(cancel);
        if (members.size() != 2)
            continue;
        std::map<std::uint32_t, std::uint32_t> slotOfVertex;
        std::map<std::uint64_t, int> sideCount;
        for (std::uint32_t t : members)
            for (int k = 0; k < 3; ++k) {
                slotOfVertex[vertices[3 * t + k]] = 3 * t + k;
                ++sideCount[pairKey(vertices[3 * t + k], vertices[3 * t + (k + 1) % 3])];
            }
        if (slotOfVertex.size() != 4)
            continue;
        std::map<std::uint32_t, std::vector<std::uint32_t>> neighbours;
        for (const auto& [key, count] : sideCount)
            if (count == 1) {
                const std::uint32_t a = std::uint32_t(key >> 32), b = std::uint32_t(key);
                neighbours[a].push_back(b);
                neighbours[b].push_back(a);
            }
        if (neighbours.size() != 4
            || std::any_of(neighbours.begin(), neighbours.end(), [](const auto& n) { return n.second.size() != 2; }))
            continue;
        std::array<std::uint32_t, 4> q;
        q[0] = neighbours.begin()->first;
        q[1] = neighbours[q[0]][0];
        for (int i = 2; i < 4; ++i) {
            const auto& n = neighbours[q[i - 1]];
            q[i] = n[0] != q[i - 2] ? n[0] : n[1];
        }
        const QVector3D n = faceNormals[members[0]];
        bool accepted = true;
        float previous = 0.0f;
        for (int i = 0; i < 4 && accepted; ++i) {
            const QVector3D e1 = positions[q[(i + 1) % 4]] - positions[q[i]];
            const QVector3D e2 = positions[q[(i + 2) % 4]] - positions[q[(i + 1) % 4]];
            const float s = QVector3D::dotProduct(QVector3D::crossProduct(e1, e2), n);
            if (std::abs(s) < 1e-8f * e1.length() * e2.length() || (i > 0 && s * previous <= 0.0f))
                accepted = false;
            previous = s;
        }
        if (!accepted)
            continue;
        const std::int32_t index = std::int32_t(field.quads.size());
        SelfBaseQuad quad;
        for (int j = 0; j < 4; ++j) {
            quad.positions[j] = positions[q[j]];
            quad.normals[j] = field.cornerNormals[slotOfVertex[q[j]]];
        }
        for (std::uint32_t t : members) {
            TriangleQuadRef ref;
            ref.quad = index;
            for (int k = 0; k < 3; ++k)
                ref.corners[k] = std::uint8_t(std::find(q.begin(), q.end(), vertices[3 * t + k]) - q.begin());
            field.triangleQuads[t] = ref;
        }
        field.quads.push_back(quad);
    }

    // A smooth group is curved when it holds a curved triangle outside every quad.
    std::vector<std::uint8_t> groupCurved(T, 0);
    for (std::uint32_t t = 0; t < T; ++t)
        if (triangleCurved[t] && field.triangleQuads[t].quad < 0)
            groupCurved[findRoot(smooth, t)] = 1;
    field.curved.resize(T);
    bool anyCurved = false;
    for (std::uint32_t t = 0; t < T; ++t) {
        field.curved[t] = groupCurved[findRoot(smooth, t)];
        anyCurved = anyCurved || field.curved[t];
    }
    if (anyCurved) {
        SubdividedNormals subdivided = subdivideSelfBaseNormals(object, cancel);
        field.subdivisionLevels = subdivided.levels;
        field.subdividedNormals = std::move(subdivided.normals);
    }
    return field;
}

SubdividedNormals subdivideSelfBaseNormals(const Document::Object& object, const CancelFlag& cancel)
{
    SubdividedNormals result;
    if (!object.mesh)
        return result;
    const Mesh& mesh = *object.mesh;
    const std::uint64_t T = mesh.triangleCount, V = mesh.vertexCount;
    std::uint32_t levels = 0;
    for (std::uint32_t k = 1; k <= 3; ++k) {
        checkCancel(cancel);
        const std::uint64_t scale = std::uint64_t(1) << (2 * k);
        if (T * scale > 262144 || (128 * T * (scale / 4) + V) * 32 + 400 * T > 536870912ull)
            break;
        levels = k;
    }
    if (T == 0 || levels == 0)
        return result;
    const float mirror = object.handedness < 0.0f ? -1.0f : 1.0f;

    std::vector<QVector3D> positions(V);
    for (std::uint32_t v = 0; v < V; ++v) {
        checkCancel(cancel);
        positions[v] = object.matrix.map(mesh.vec3At(kPositions, v));
    }
    std::vector<std::array<std::uint32_t, 3>> triangles(T);
    std::vector<QVector3D> cornerNormals(3 * T), fallback(T);
    for (std::uint32_t t = 0; t < T; ++t) {
        checkCancel(cancel);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t corner = mesh.uintAt(kTriangleCorners, t, k);
            triangles[t][k] = mesh.uintAt(kCornerVertices, corner, 0);
            if (triangles[t][k] >= V)
                throw std::runtime_error("Invalid Low mesh");
            cornerNormals[3 * t + k] = object.worldCornerNormal(corner);
        }
    }
    for (std::uint32_t t = 0; t < T; ++t) {
        checkCancel(cancel);
        const auto& tri = triangles[t];
        const QVector3D face = QVector3D::crossProduct(positions[tri[1]] - positions[tri[0]],
                                                       positions[tri[2]] - positions[tri[0]])
                               * mirror;
        const QVector3D& c0 = cornerNormals[3 * t];
        const QVector3D& c1 = cornerNormals[3 * t + 1];
        const QVector3D& c2 = cornerNormals[3 * t + 2];
        fallback[t] = unitOrFallback(face, unitOrFallback(c0 + c1 + c2, QVector3D(0.0f, 0.0f, 1.0f)));
    }

    std::set<std::uint64_t> creases = sharpEdges(mesh);
    {
        const EdgeEntries map = triangleEdgeMap(triangles, cancel);
        for (std::size_t e = 0; e < map.edgeCount(); ++e) {
            if (map.count(e) != 2) {
                creases.insert(map.key(e));
                continue;
            }
            const std::uint32_t t0 = map.entry(e, 0).triangle, t1 = map.entry(e, 1).triangle;
            for (const std::uint32_t v : {std::uint32_t(map.key(e) >> 32), std::uint32_t(map.key(e))}) {
                int s0 = -1, s1 = -1;
                for (int k = 0; k < 3; ++k) {
                    if (triangles[t0][k] == v)
                        s0 = int(3 * t0 + k);
                    if (triangles[t1][k] == v)
                        s1 = int(3 * t1 + k);
                }
                if (s0 >= 0 && s1 >= 0 && QVector3D::dotProduct(cornerNormals[s0], cornerNormals[s1]) <= 0.99999f)
                    creases.insert(map.key(e));
            }
        }
    }
    cornerNormals.clear();
    cornerNormals.shrink_to_fit();

    for (std::uint32_t level = 0; level < levels; ++level) {
        const EdgeEntries map = triangleEdgeMap(triangles, cancel);
        const std::size_t count = positions.size();
        std::vector<std::set<std::uint32_t>> all(count), crease(count), boundary(count);
        std::vector<std::uint8_t> nonManifold(count, 0);
        for (std::size_t e = 0; e < map.edgeCount(); ++e) {
            checkCancel(cancel);
            const std::uint64_t key = map.key(e);
            const std::uint32_t a = std::uint32_t(key >> 32), b = std::uint32_t(key);
            all[a].insert(b);
            all[b].insert(a);
            const std::uint32_t entries = map.count(e);
            if (entries != 2)
                creases.insert(key);
            if (entries >= 3)
                nonManifold[a] = nonManifold[b] = 1;
            if (entries == 1) {
                boundary[a].insert(b);
                boundary[b].insert(a);
            }
            if (creases.count(key)) {
                crease[a].insert(b);
                crease[b].insert(a);
            }
        }
        std::vector<QVector3D> next(positions);
        next.resize(count + map.edgeCount());
        for (std::size_t v = 0; v < count; ++v) {
            checkCancel(cancel);
            const std::size_t borders = boundary[v].size();
            if (nonManifold[v] || borders == 1 || borders > 2)
                continue;
            if (crease[v].size() == 2) {
                const std::uint32_t A = *crease[v].begin(), B = *crease[v].rbegin();
                next[v] = 0.75f * positions[v] + 0.125f * (positions[A] + positions[B]);
            } else if (crease[v].empty() && all[v].size() >= 3) {
                const double n = double(all[v].size());
                const double c = 0.375 + 0.25 * std::cos(2.0 * std::numbers::pi / n);
                const double beta = (0.625 - c * c) / n;
                double sum[3] = {0.0, 0.0, 0.0};
                for (std::uint32_t u : all[v])
                    for (int i = 0; i < 3; ++i)
                        sum[i] += double(positions[u][i]);
                for (int i = 0; i < 3; ++i)
                    next[v][i] = float((1.0 - n * beta) * double(positions[v][i]) + beta * sum[i]);
            }
        }
        std::set<std::uint64_t> nextCreases;
        for (std::size_t e = 0; e < map.edgeCount(); ++e) {
            checkCancel(cancel);
            const std::uint64_t key = map.key(e);
            const std::uint32_t a = std::uint32_t(key >> 32), b = std::uint32_t(key);
            const std::uint32_t index = std::uint32_t(count + e);
            if (creases.count(key)) {
                next[index] = 0.5f * (positions[a] + positions[b]);
                nextCreases.insert(pairKey(a, index));
                nextCreases.insert(pairKey(b, index));
            } else {
                next[index] = 0.375f * (positions[a] + positions[b])
                              + 0.125f * (positions[map.entry(e, 0).opposite] + positions[map.entry(e, 1).opposite]);
            }
        }
        std::vector<std::array<std::uint32_t, 3>> finer;
        finer.reserve(triangles.size() * 4);
        for (const auto& tri : triangles) {
            const auto point = [&](std::uint32_t x, std::uint32_t y) {
                return std::uint32_t(count + map.find(pairKey(x, y)));
            };
            const std::uint32_t m01 = point(tri[0], tri[1]), m12 = point(tri[1], tri[2]), m20 = point(tri[2], tri[0]);
            finer.push_back({tri[0], m01, m20});
            finer.push_back({m01, tri[1], m12});
            finer.push_back({m20, m12, tri[2]});
            finer.push_back({m01, m12, m20});
        }
        positions = std::move(next);
        triangles = std::move(finer);
        creases = std::move(nextCreases);
    }

    // Angle-weighted normals of the corner groups of the refined surface.
    const std::size_t F = triangles.size();
    const EdgeEntries map = triangleEdgeMap(triangles, cancel);
    std::vector<std::uint32_t> parent(3 * F);
    for (std::uint32_t s = 0; s < 3 * F; ++s)
        parent[s] = s;
    std::vector<std::uint32_t> cornerVertexIds(3 * F);
    for (std::size_t i = 0; i < F; ++i)
        for (int k = 0; k < 3; ++k)
            cornerVertexIds[3 * i + k] = triangles[i][k];
    for (std::size_t e = 0; e < map.edgeCount(); ++e) {
        checkCancel(cancel);
        if (map.count(e) != 2 || creases.count(map.key(e)))
            continue;
        const std::uint32_t t0 = map.entry(e, 0).triangle, t1 = map.entry(e, 1).triangle;
        for (const std::uint32_t v : {std::uint32_t(map.key(e) >> 32), std::uint32_t(map.key(e))}) {
            const int s0 = slotOf(cornerVertexIds, t0, v), s1 = slotOf(cornerVertexIds, t1, v);
            if (s0 >= 0 && s1 >= 0)
                joinInto(parent, std::uint32_t(s0), std::uint32_t(s1));
        }
    }
    const std::uint32_t perLow = 1u << (2 * levels);
    std::vector<QVector3D> faces(F), sums(3 * F);
    for (std::size_t i = 0; i < F; ++i) {
        const auto& tri = triangles[i];
        const QVector3D p[3] = {positions[tri[0]], positions[tri[1]], positions[tri[2]]};
        faces[i] = unitOrFallback(QVector3D::crossProduct(p[1] - p[0], p[2] - p[0]) * mirror, fallback[i / perLow]);
        for (int k = 0; k < 3; ++k) {
            const float angle = cornerAngle(p[(k + 1) % 3] - p[k], p[(k + 2) % 3] - p[k]);
            if (std::isfinite(angle))
                sums[findRoot(parent, std::uint32_t(3 * i + k))] += faces[i] * angle;
        }
    }
    result.levels = levels;
    result.normals.resize(F);
    for (std::size_t i = 0; i < F; ++i)
        for (int k = 0; k < 3; ++k) {
            QVector3D out;
            if (!unitOf(sums[findRoot(parent, std::uint32_t(3 * i + k))], out) && !unitOf(faces[i], out))
                out = QVector3D(0.0f, 0.0f, 1.0f);
            result.normals[i].normals[k] = out;
        }
    return result;
}

QVector3D SelfBaseField::subdividedNormalAt(std::uint32_t t, float b1, float b2) const
{
    std::uint64_t index = t;
    for (std::uint32_t level = 0; level < subdivisionLevels; ++level) {
        const float b0 = 1.0f - b1 - b2;
        std::uint32_t child;
        if (b0 >= 0.5f) {
            child = 0;
            b1 *= 2.0f;
            b2 *= 2.0f;
        } else if (b1 >= 0.5f) {
            child = 1;
            b1 = 2.0f * b1 - 1.0f;
            b2 *= 2.0f;
        } else if (b2 >= 0.5f) {
            child = 2;
            b1 *= 2.0f;
            b2 = 2.0f * b2 - 1.0f;
        } else {
            child = 3;
            const float n1 = 2.0f * b1 + 2.0f * b2 - 1.0f, n2 = 1.0f - 2.0f * b1;
            b1 = n1;
            b2 = n2;
        }
        index = 4 * index + child;
    }
    if (index >= subdividedNormals.size())
        return QVector3D(0.0f, 0.0f, 1.0f);
    const auto& n = subdividedNormals[std::size_t(index)].normals;
    const float b0 = 1.0f - b1 - b2;
    return unitOrFallback(b0 * n[0] + b1 * n[1] + b2 * n[2], n[0]);
}

QVector3D SelfBaseField::normalAt(std::uint32_t t, float b1, float b2, const QVector3D& N, float strength) const
{
    if (std::size_t(3) * t + 2 >= cornerNormals.size())
        return N;
    const float b0 = 1.0f - b1 - b2;
    QVector3D base;
    if (!subdividedNormals.empty() && t < curved.size() && curved[t]) {
        base = subdividedNormalAt(t, b1, b2);
    } else {
        base = b0 * cornerNormals[3 * t] + b1 * cornerNormals[3 * t + 1] + b2 * cornerNormals[3 * t + 2];
        const TriangleQuadRef& ref = triangleQuads[t];
        if (ref.quad >= 0) {
            const SelfBaseQuad& q = quads[std::size_t(ref.quad)];
            const auto& p = q.positions;
            const QVector3D X = b0 * p[ref.corners[0]] + b1 * p[ref.corners[1]] + b2 * p[ref.corners[2]];
            const QVector3D I = p[0] - p[1] + p[2] - p[3];
            float s = 0.5f, u = 0.5f;
            bool degenerate = false;
            for (int step = 0; step < 8; ++step) {
                const QVector3D Qs = (p[1] - p[0]) + u * I, Qu = (p[3] - p[0]) + s * I;
                const QVector3D r = p[0] + s * (p[1] - p[0]) + u * (p[3] - p[0]) + s * u * I - X;
                const float a = QVector3D::dotProduct(Qs, Qs), b = QVector3D::dotProduct(Qs, Qu),
                            c = QVector3D::dotProduct(Qu, Qu);
                const float det = a * c - b * b;
                if (det <= 1e-10f * a * c) {
                    degenerate = true;
                    break;
                }
                const float ds = (c * QVector3D::dotProduct(Qs, r) - b * QVector3D::dotProduct(Qu, r)) / det;
                const float du = (a * QVector3D::dotProduct(Qu, r) - b * QVector3D::dotProduct(Qs, r)) / det;
                s -= ds;
                u -= du;
                if (std::abs(ds) + std::abs(du) < 1e-6f)
                    break;
            }
            if (!degenerate && s >= -0.001f && s <= 1.001f && u >= -0.001f && u <= 1.001f) {
                s = std::clamp(s, 0.0f, 1.0f);
                u = std::clamp(u, 0.0f, 1.0f);
                base = (1.0f - s) * (1.0f - u) * q.normals[0] + s * (1.0f - u) * q.normals[1] + s * u * q.normals[2]
                       + (1.0f - s) * u * q.normals[3];
            }
        }
    }
    if (base.lengthSquared() < 1e-16f)
        return N;
    base = bevelNormalize(base);
    const QVector3D m = (1.0f - strength) * N + strength * base;
    return m.lengthSquared() > 1e-16f ? bevelNormalize(m) : N;
}

} // namespace Bake
