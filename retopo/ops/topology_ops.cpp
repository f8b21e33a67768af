// Decimation, inflation, the integrity check of scripted edits and the attribute packing of the
// deletion history.

#include "retopo/ops/topology_ops.h"

#include "geometry/carry_over.h"
#include "geometry/corner_normals.h"
#include "geometry/quadric_simplify.h"
#include "geometry/shading.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/model/result_codes.h"

#include <QJsonValue>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace Retopo {

namespace {


bool isIntegral(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number == std::floor(number);
}

bool finitePosition(const QVector3D& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

// One distinct combination of a corner's attributes on one vertex.
struct Wedge {
    std::uint32_t vertex = 0;
    std::uint32_t corner = 0; // the input corner it first came from
    int slot = -1;
    bool smooth = true;
};

// For each listed element, its `n` values (the decimation's corners may repeat or reorder input corners
// even when their count matches, so nothing is taken as it is).
QJsonArray gatherRows(const QJsonArray& source, const std::vector<std::uint32_t>& elements, qsizetype n)
{
    QJsonArray result;
    if (source.isEmpty())
        return result;
    for (std::uint32_t e : elements)
        for (qsizetype i = 0; i < n; ++i)
            result.append(source.at(n * qsizetype(e) + i));
    return result;
}

} // namespace

std::array<std::uint32_t, 3> canonicalTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    if (b < a && b <= c)
        return {b, c, a};
    if (c < a && c < b)
        return {c, a, b};
    return {a, b, c};
}

QString decimateTopology(const Topology& topology, double ratio, Topology& output, QJsonObject* report,
                         const std::function<bool(double)>& progress)
{
    if (!std::isfinite(ratio) || ratio < 0.0 || ratio > 1.0)
        return invalidArgument;
    const std::size_t vertexCount = topology.positions.size();
    const std::size_t faceCount = topology.faces.size();
    const std::size_t cornerCount = topology.cornerCount();
    const bool hasMaterials = !topology.materialNames.isEmpty();

    // The attributes must fit the mesh, or they could not be carried through.
    if (!topology.vertexIds.isEmpty() && std::size_t(topology.vertexIds.size()) != vertexCount)
        return scopeUnsupported;
    if (!topology.faceIds.isEmpty() && std::size_t(topology.faceIds.size()) != faceCount)
        return scopeUnsupported;
    if (hasMaterials ? std::size_t(topology.faceMaterialSlots.size()) != faceCount
                     : !topology.faceMaterialSlots.isEmpty())
        return scopeUnsupported;
    if (!topology.cornerNormals.isEmpty() && std::size_t(topology.cornerNormals.size()) != cornerCount * 3)
        return scopeUnsupported;
    if (!topology.cornerNormalImported.isEmpty()
        && (std::size_t(topology.cornerNormalImported.size()) != cornerCount || topology.cornerNormals.isEmpty()))
        return scopeUnsupported;
    struct LayerView {
        QJsonArray coordinates, ids;
        bool hasIds = false;
    };
    std::vector<LayerView> layers;
    for (const QJsonValue& value : topology.uvLayers) {
        const QJsonObject layer = value.toObject();
        LayerView view;
        const QJsonValue coordinates = layer.value(QStringLiteral("coordinates"));
        if (!coordinates.isArray())
            return scopeUnsupported;
        view.coordinates = coordinates.toArray();
        if (std::size_t(view.coordinates.size()) != cornerCount * 2)
            return scopeUnsupported;
        for (const QJsonValue& number : view.coordinates)
            if (!number.isDouble() || !std::isfinite(number.toDouble()))
                return scopeUnsupported;
        if (layer.contains(QStringLiteral("cornerUVIds"))) {
            view.hasIds = true;
            view.ids = layer.value(QStringLiteral("cornerUVIds")).toArray();
            if (std::size_t(view.ids.size()) != cornerCount)
                return scopeUnsupported;
            for (const QJsonValue& id : view.ids)
                if (!isIntegral(id))
                    return scopeUnsupported;
        }
        layers.push_back(std::move(view));
    }
    for (const QVector3D& p : topology.positions)
        if (!finitePosition(p))
            return invalidArgument;
    for (qsizetype i = 0; i < topology.cornerNormals.size(); ++i)
        if (!std::isfinite(topology.cornerNormals.at(i)))
            return scopeUnsupported;

    // Wedges, seams and the triangle list.
    std::vector<Wedge> wedges;
    std::vector<std::vector<std::pair<std::vector<double>, std::uint32_t>>> vertexWedges(vertexCount);
    std::vector<std::uint32_t> cornerWedge(cornerCount);
    struct EdgeRecord {
        std::uint32_t faces = 0;
        std::pair<std::uint32_t, std::uint32_t> wedgePair; // wedge at the smaller vertex, at the larger
        bool seam = false;
    };
    std::map<std::uint64_t, EdgeRecord> faceEdges;
    std::vector<std::uint32_t> triangles;
    std::vector<std::uint32_t> triangleFace;
    std::set<std::array<std::uint32_t, 3>> triangleKeys;
    std::vector<std::uint32_t> faceFirstCorner(faceCount);
    std::uint32_t corner = 0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        const Polygon& face = topology.faces[f];
        faceFirstCorner[f] = corner;
        for (std::uint32_t v : face)
            if (v >= vertexCount)
                return invalidArgument;
        const std::vector<std::uint32_t> tris = topology.faceTriangles(face);
        if (tris.empty())
            return scopeUnsupported;
        int slot = -1;
        if (hasMaterials) {
            const QJsonValue value = topology.faceMaterialSlots.at(qsizetype(f));
            if (!isIntegral(value) || value.toDouble() < 0 || value.toDouble() >= double(topology.materialNames.size()))
                return scopeUnsupported;
            slot = int(value.toDouble());
        }
        {
            std::vector<std::uint32_t> sorted(face.begin(), face.end());
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
                return scopeUnsupported;
        }
        const bool smooth = topology.faceSmooth.isEmpty() || topology.faceSmooth.at(qsizetype(f)).toBool(true);
        std::map<std::uint32_t, std::uint32_t> wedgeOfVertex;
        for (std::size_t k = 0; k < face.size(); ++k, ++corner) {
            std::vector<double> key{double(slot), smooth ? 1.0 : 0.0};
            for (const LayerView& layer : layers) {
                key.push_back(layer.coordinates.at(qsizetype(corner) * 2).toDouble());
                key.push_back(layer.coordinates.at(qsizetype(corner) * 2 + 1).toDouble());
                if (layer.hasIds)
                    key.push_back(layer.ids.at(qsizetype(corner)).toDouble());
            }
            const bool imported = !topology.cornerNormalImported.isEmpty()
                && topology.cornerNormalImported.at(qsizetype(corner));
            key.push_back(imported ? 1.0 : 0.0);
            if (imported)
                for (int axis = 0; axis < 3; ++axis)
                    key.push_back(topology.cornerNormals.at(qsizetype(corner) * 3 + axis));
            auto& known = vertexWedges[face[k]];
            std::uint32_t wedge = std::uint32_t(wedges.size());
            const auto found = std::find_if(known.begin(), known.end(), [&key](const auto& e) { return e.first == key; });
            if (found != known.end()) {
                wedge = found->second;
            } else {
                Wedge created;
                created.vertex = face[k];
                created.corner = corner;
                created.slot = slot;
                created.smooth = smooth;
                wedges.push_back(created);
                known.emplace_back(std::move(key), wedge);
            }
            cornerWedge[corner] = wedge;
            wedgeOfVertex[face[k]] = wedge;
        }
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::uint32_t a = face[k], b = face[(k + 1) % face.size()];
            const std::pair<std::uint32_t, std::uint32_t> pair =
                a < b ? std::make_pair(wedgeOfVertex[a], wedgeOfVertex[b]) : std::make_pair(wedgeOfVertex[b], wedgeOfVertex[a]);
            EdgeRecord& record = faceEdges[edgeKey(a, b)];
            if (record.faces == 0)
                record.wedgePair = pair;
            else if (record.wedgePair != pair)
                record.seam = true;
            ++record.faces;
        }
        for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
            const std::uint32_t a = wedgeOfVertex[tris[t]], b = wedgeOfVertex[tris[t + 1]], c = wedgeOfVertex[tris[t + 2]];
            if (!triangleKeys.insert(canonicalTriangle(a, b, c)).second)
                return scopeUnsupported;
            triangles.insert(triangles.end(), {a, b, c});
            triangleFace.push_back(std::uint32_t(f));
        }
    }

    const std::size_t triangleCount = triangles.size() / 3;
    const std::size_t target = triangleCount == 0 ? 0 : std::max<std::size_t>(1, std::size_t(std::floor(double(triangleCount) * ratio)));
    const auto unchanged = [&]() {
        Topology copy = topology;
        return finishDecimate(std::move(copy), qint64(triangleCount), 0.0, report, qint64(triangleCount),
                              qint64(target), output);
    };
    if (triangleCount == 0 || ratio == 1.0 || target == triangleCount)
        return unchanged();

    // Feature edges keep their face count and their ends stay put.
    std::vector<std::uint32_t> lockedBits;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> featureEdges;
    for (const auto& [key, record] : faceEdges)
        if (record.faces != 2 || record.seam)
            markDecimateEdge(edgeKeyEnds(key), record.faces, lockedBits, featureEdges);
    for (const QJsonValue& value : topology.sharpEdges) {
        const QJsonArray pair = value.toArray();
        if (pair.size() != 2 || !isJsonIndexBelow(pair.at(0), double(vertexCount))
            || !isJsonIndexBelow(pair.at(1), double(vertexCount)))
            return scopeUnsupported;
        const std::uint64_t key = edgeKey(std::uint32_t(pair.at(0).toDouble()), std::uint32_t(pair.at(1).toDouble()));
        const auto found = faceEdges.find(key);
        if (found == faceEdges.end())
            return scopeUnsupported;
        markDecimateEdge(edgeKeyEnds(key), found->second.faces, lockedBits, featureEdges);
    }
    std::set<std::uint64_t> wireEdges;
    for (const auto& edge : topology.edges) {
        if (edge[0] >= vertexCount || edge[1] >= vertexCount || edge[0] == edge[1])
            return invalidArgument;
        const std::uint64_t key = edgeKey(edge[0], edge[1]);
        if (faceEdges.count(key))
            continue;
        wireEdges.insert(key);
        for (std::uint32_t v : {edge[0], edge[1]}) {
            if (lockedBits.size() <= v / 32)
                lockedBits.resize(v / 32 + 1, 0);
            lockedBits[v / 32] |= 1u << (v % 32);
        }
    }
    std::vector<std::uint32_t> cornerFace(cornerCount);
    for (std::size_t f = 0; f < faceCount; ++f)
        for (std::size_t k = 0; k < topology.faces[f].size(); ++k)
            cornerFace[faceFirstCorner[f] + k] = std::uint32_t(f);
    for (const QJsonValue& value : topology.uvLayers)
        for (const QJsonValue& item : value.toObject().value(QStringLiteral("constraints")).toArray()) {
            const QJsonObject constraint = item.toObject();
            for (const char* name : {"cornerA", "cornerB"}) {
                const QJsonValue cornerValue = constraint.value(QLatin1String(name));
                if (!isJsonIndexBelow(cornerValue, double(cornerCount)))
                    return scopeUnsupported;
                for (std::uint32_t v : topology.faces[cornerFace[std::size_t(cornerValue.toDouble())]]) {
                    if (lockedBits.size() <= v / 32)
                        lockedBits.resize(v / 32 + 1, 0);
                    lockedBits[v / 32] |= 1u << (v % 32);
                }
            }
        }
    const auto vertexLocked = [&lockedBits](std::uint32_t v) {
        return v / 32 < lockedBits.size() && (lockedBits[v / 32] >> (v % 32) & 1u) != 0;
    };
    std::vector<std::uint8_t> locks(wedges.size(), 0);
    std::vector<float> wedgePositions(wedges.size() * 3);
    for (std::size_t w = 0; w < wedges.size(); ++w) {
        locks[w] = vertexLocked(wedges[w].vertex) ? 1 : 0;
        const QVector3D& p = topology.positions[wedges[w].vertex];
        wedgePositions[3 * w] = p.x();
        wedgePositions[3 * w + 1] = p.y();
        wedgePositions[3 * w + 2] = p.z();
    }

    QuadricSimplifyOptions options;
    options.locks = locks.data();
    options.lockBorder = true;
    options.targetError = 1.0f;
    options.progress = progress;
    const QuadricSimplifyResult simplified =
        simplifyQuadric(triangles, wedgePositions.data(), wedges.size(), 3, target * 3, options);
    if (simplified.stopped)
        return QStringLiteral("CANCELED");
    const std::vector<std::uint32_t>& result = simplified.indices;
    if (result.size() == triangles.size()) {
        Topology copy = topology;
        return finishDecimate(std::move(copy), qint64(triangleCount), 0.0, report, qint64(triangleCount),
                              qint64(target), output);
    }
    if (result.empty() || result.size() % 3 != 0 || result.size() > triangles.size()
        || !std::isfinite(simplified.relativeError))
        return scopeUnsupported;

    // What came back must be a clean triangle mesh that keeps every feature edge's faces.
    std::set<std::array<std::uint32_t, 3>> outputKeys, outputVertexSets;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> featureUses;
    for (std::size_t t = 0; t < result.size(); t += 3) {
        const Wedge& a = wedges[result[t]];
        const Wedge& b = wedges[result[t + 1]];
        const Wedge& c = wedges[result[t + 2]];
        if (a.slot != b.slot || a.slot != c.slot || a.smooth != b.smooth || a.smooth != c.smooth)
            return scopeUnsupported;
        if (topology.faceTriangles(Polygon{a.vertex, b.vertex, c.vertex}).empty())
            return scopeUnsupported;
        if (!outputKeys.insert(canonicalTriangle(result[t], result[t + 1], result[t + 2])).second)
            return scopeUnsupported;
        std::array<std::uint32_t, 3> vertexSet{a.vertex, b.vertex, c.vertex};
        std::sort(vertexSet.begin(), vertexSet.end());
        if (!outputVertexSets.insert(vertexSet).second)
            return scopeUnsupported;
        const std::uint32_t corners[3] = {a.vertex, b.vertex, c.vertex};
        for (int k = 0; k < 3; ++k) {
            const auto ends = edgeKeyEnds(edgeKey(corners[k], corners[(k + 1) % 3]));
            if (featureEdges.count(ends))
                ++featureUses[ends];
        }
    }
    for (const auto& [ends, faces] : featureEdges) {
        const auto used = featureUses.find(ends);
        if ((used == featureUses.end() ? 0u : used->second) != faces)
            return scopeUnsupported;
    }

    // Polygons: the faces whose triangles all survived stay whole, the other output triangles become
    // triangle faces.
    std::vector<char> consumed(result.size() / 3, 0);
    std::map<std::array<std::uint32_t, 3>, std::size_t> outputIndex;
    for (std::size_t t = 0; t < result.size(); t += 3)
        outputIndex[canonicalTriangle(result[t], result[t + 1], result[t + 2])] = t / 3;
    std::vector<char> wholeFace(faceCount, 1);
    for (std::size_t t = 0; t < triangleCount; ++t)
        if (!outputIndex.count(canonicalTriangle(triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2])))
            wholeFace[triangleFace[t]] = 0;
    for (std::size_t t = 0; t < triangleCount; ++t)
        if (wholeFace[triangleFace[t]])
            consumed[outputIndex[canonicalTriangle(triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2])]] = 1;

    Topology built;
    built.materialNames = topology.materialNames;
    std::set<QString> idsInUse;
    for (const QJsonValue& id : topology.faceIds)
        idsInUse.insert(id.toString());
    quint64 idCounter = 0;
    DecimateEmitter emitter;
    emitter.output = &built;
    emitter.source = &topology;
    emitter.idCounter = &idCounter;
    emitter.idsInUse = &idsInUse;
    emitter.carrySlots = hasMaterials;
    std::vector<std::uint32_t> cornerSource;
    std::vector<char> cornerWhole;
    std::vector<std::int32_t> faceMap(faceCount, -1);
    for (std::size_t f = 0; f < faceCount; ++f) {
        if (!wholeFace[f])
            continue;
        faceMap[f] = std::int32_t(built.faces.size());
        const Polygon& face = topology.faces[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            cornerSource.push_back(faceFirstCorner[f] + std::uint32_t(k));
            cornerWhole.push_back(1);
        }
        const Wedge& first = wedges[cornerWedge[faceFirstCorner[f]]];
        emitDecimatedFace(emitter, Polygon(face), first.slot, first.smooth, qint64(f));
    }
    for (std::size_t t = 0; t < result.size(); t += 3) {
        if (consumed[t / 3])
            continue;
        const Wedge& first = wedges[result[t]];
        Polygon face;
        for (int k = 0; k < 3; ++k) {
            const Wedge& wedge = wedges[result[t + std::size_t(k)]];
            face.push_back(wedge.vertex);
            cornerSource.push_back(wedge.corner);
            cornerWhole.push_back(0);
        }
        emitDecimatedFace(emitter, std::move(face), first.slot, first.smooth, -1);
    }

    // Surviving vertices, renumbered densely in their old order.
    std::vector<char> used(vertexCount, 0);
    std::vector<char> inputUsed(vertexCount, 0);
    for (const Polygon& face : topology.faces)
        for (std::uint32_t v : face)
            inputUsed[v] = 1;
    for (const Polygon& face : built.faces)
        for (std::uint32_t v : face)
            used[v] = 1;
    for (std::uint64_t key : wireEdges) {
        const auto [a, b] = edgeKeyEnds(key);
        used[a] = used[b] = 1;
    }
    std::vector<std::int64_t> newIndex(vertexCount, -1);
    std::vector<std::uint32_t> keptVertices;
    for (std::size_t v = 0; v < vertexCount; ++v)
        if (used[v] || !inputUsed[v]) {
            newIndex[v] = std::int64_t(keptVertices.size());
            keptVertices.push_back(std::uint32_t(v));
            built.positions.push_back(topology.positions[v]);
        }
    for (Polygon& face : built.faces)
        for (std::uint32_t& v : face)
            v = std::uint32_t(newIndex[v]);
    built.vertexIds = gatherAttributeRows(topology.vertexIds, keptVertices, 1);
    std::set<std::uint64_t> edgeSet;
    for (const Polygon& face : built.faces)
        for (std::size_t k = 0; k < face.size(); ++k)
            edgeSet.insert(edgeKey(face[k], face[(k + 1) % face.size()]));
    for (std::uint64_t key : wireEdges) {
        const auto [a, b] = edgeKeyEnds(key);
        edgeSet.insert(edgeKey(std::uint32_t(newIndex[a]), std::uint32_t(newIndex[b])));
    }
    for (std::uint64_t key : edgeSet) {
        const auto [a, b] = edgeKeyEnds(key);
        built.edges.push_back({a, b});
    }
    for (const QJsonValue& value : topology.sharpEdges) {
        const QJsonArray pair = value.toArray();
        const std::int64_t a = newIndex[std::size_t(pair.at(0).toDouble())];
        const std::int64_t b = newIndex[std::size_t(pair.at(1).toDouble())];
        if (a >= 0 && b >= 0 && edgeSet.count(edgeKey(std::uint32_t(a), std::uint32_t(b))))
            built.sharpEdges.append(QJsonArray{qint64(a), qint64(b)});
    }

    // Corner attributes follow the input corners they came from.
    for (const QJsonValue& value : topology.uvLayers) {
        QJsonObject layer = value.toObject();
        layer.insert(QStringLiteral("coordinates"),
                     gatherRows(layer.value(QStringLiteral("coordinates")).toArray(), cornerSource, 2));
        if (layer.contains(QStringLiteral("cornerUVIds")))
            layer.insert(QStringLiteral("cornerUVIds"),
                         gatherRows(layer.value(QStringLiteral("cornerUVIds")).toArray(), cornerSource, 1));
        if (layer.contains(QStringLiteral("constraints"))) {
            try {
                layer.insert(QStringLiteral("constraints"),
                             convertUvConstraints(layer.value(QStringLiteral("constraints")).toArray(), cornerCount,
                                                  cornerSource));
            } catch (const std::runtime_error&) {
                return scopeUnsupported;
            }
        }
        remapShapeConstraints(layer, faceMap);
        built.uvLayers.append(layer);
    }
    if (!topology.cornerNormals.isEmpty()) {
        const bool hasFlags = !topology.cornerNormalImported.isEmpty();
        CornerFloats computed;
        bool computedReady = false;
        for (std::size_t c = 0; c < cornerSource.size(); ++c) {
            const std::uint32_t source = cornerSource[c];
            if (cornerWhole[c] || !hasFlags || topology.cornerNormalImported.at(qsizetype(source))) {
                for (int axis = 0; axis < 3; ++axis)
                    built.cornerNormals.appendFrom(topology.cornerNormals, qsizetype(source) * 3 + axis);
                continue;
            }
            if (!computedReady) {
                computed = topologyCornerNormals(built);
                computedReady = true;
            }
            for (int axis = 0; axis < 3; ++axis)
                built.cornerNormals.append(computed.at(qsizetype(c) * 3 + axis));
        }
        if (hasFlags)
            for (std::uint32_t source : cornerSource)
                built.cornerNormalImported.append(topology.cornerNormalImported.at(qsizetype(source)));
    }
    return finishDecimate(std::move(built), qint64(result.size() / 3), double(simplified.relativeError), report,
                          qint64(triangleCount), qint64(target), output);
}

namespace {

// Whether a triangle whose corners move in straight lines from `before` to `after` keeps facing the same
// way all along the move: its normal, a quadratic in the move parameter, never turns against its start.
bool keepsOrientation(const std::array<QVector3D, 3>& before, const std::array<QVector3D, 3>& after)
{
    const auto vec = [](const QVector3D& p) { return std::array<double, 3>{p.x(), p.y(), p.z()}; };
    const auto sub = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    const auto crossD = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const auto dotD = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    const auto e1 = sub(vec(before[1]), vec(before[0])), e2 = sub(vec(before[2]), vec(before[0]));
    const auto d0 = sub(vec(after[0]), vec(before[0]));
    const auto d1 = sub(sub(vec(after[1]), vec(before[1])), d0);
    const auto d2 = sub(sub(vec(after[2]), vec(before[2])), d0);
    const auto u = crossD(e1, e2);
    const auto f1 = sub(vec(after[1]), vec(after[0])), f2 = sub(vec(after[2]), vec(after[0]));
    const auto w = crossD(f1, f2);
    const double uu = dotD(u, u);
    if (uu <= 0 || dotD(u, w) <= 0)
        return false;
    // n(s) = (e1 + s d1) x (e2 + s d2) = U + s P + s^2 Q
    const auto c1 = crossD(e1, d2), c2 = crossD(d1, e2);
    const std::array<double, 3> p{c1[0] + c2[0], c1[1] + c2[1], c1[2] + c2[2]};
    const auto q = crossD(d1, d2);
    const double a = dotD(q, u), b = dotD(p, u);
    if (a <= 0 || b >= 0 || b <= -2 * a)
        return true;
    return uu - b * b / (4 * a) > 0;
}

} // namespace

QString inflateTopology(const Topology& topology, double distance, Topology& output)
{
    if (!std::isfinite(distance))
        return invalidArgument;
    for (const QVector3D& p : topology.positions)
        if (!finitePosition(p))
            return invalidArgument;
    if (distance == 0) {
        output = topology;
        return {};
    }
    if (topology.faces.empty())
        return scopeUnsupported;
    const std::size_t vertexCount = topology.positions.size();
    std::vector<std::array<double, 3>> sums(vertexCount, {0, 0, 0});
    std::vector<std::vector<std::uint32_t>> faceTriangles(topology.faces.size());
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        for (std::uint32_t v : face)
            if (v >= vertexCount)
                return invalidArgument;
        faceTriangles[f] = topology.faceTriangles(face);
        if (faceTriangles[f].empty())
            return scopeUnsupported;
        std::array<double, 3> normal{0, 0, 0};
        const auto& tris = faceTriangles[f];
        for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
            const QVector3D& p0 = topology.positions[tris[t]];
            const QVector3D& p1 = topology.positions[tris[t + 1]];
            const QVector3D& p2 = topology.positions[tris[t + 2]];
            const double ax = double(p1.x()) - p0.x(), ay = double(p1.y()) - p0.y(), az = double(p1.z()) - p0.z();
            const double bx = double(p2.x()) - p0.x(), by = double(p2.y()) - p0.y(), bz = double(p2.z()) - p0.z();
            normal[0] += ay * bz - az * by;
            normal[1] += az * bx - ax * bz;
            normal[2] += ax * by - ay * bx;
        }
        for (std::uint32_t v : face)
            for (int axis = 0; axis < 3; ++axis)
                sums[v][std::size_t(axis)] += normal[std::size_t(axis)];
    }
    Topology moved = topology;
    bool changed = false;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const auto& s = sums[v];
        const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        if (!(length > 0))
            continue;
        QVector3D& p = moved.positions[v];
        for (int axis = 0; axis < 3; ++axis) {
            const double value = double(p[axis]) + distance * s[std::size_t(axis)] / length;
            if (!std::isfinite(value) || std::fabs(value) > double(FLT_MAX))
                return invalidArgument;
            p[axis] = float(value);
        }
        changed = changed || moved.positions[v] != topology.positions[v];
    }
    if (changed) {
        for (std::size_t f = 0; f < topology.faces.size(); ++f) {
            if (moved.faceTriangles(topology.faces[f]).empty())
                return scopeUnsupported;
            const auto& tris = faceTriangles[f];
            for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
                const std::array<QVector3D, 3> before{topology.positions[tris[t]], topology.positions[tris[t + 1]],
                                                      topology.positions[tris[t + 2]]};
                const std::array<QVector3D, 3> after{moved.positions[tris[t]], moved.positions[tris[t + 1]],
                                                     moved.positions[tris[t + 2]]};
                if (!keepsOrientation(before, after))
                    return scopeUnsupported;
            }
        }
        transferShading(topology, moved, false);
    }
    output = std::move(moved);
    return {};
}

QString checkTopologyIntegrity(const Topology& topology)
{
    const std::size_t limit = 2147483647;
    const std::size_t vertexCount = topology.positions.size();
    if (vertexCount > limit || topology.edges.size() > limit || topology.faces.size() > limit)
        return resourceLimit;
    for (const QVector3D& p : topology.positions)
        if (!finitePosition(p))
            return invalidArgument;
    for (const auto& edge : topology.edges)
        if (edge[0] >= vertexCount || edge[1] >= vertexCount || edge[0] == edge[1])
            return invalidArgument;
    std::vector<std::uint32_t> sorted;
    for (const Polygon& face : topology.faces) {
        if (face.size() > 4096)
            return resourceLimit;
        if (face.size() < 3)
            return invalidArgument;
        sorted.assign(face.begin(), face.end());
        std::sort(sorted.begin(), sorted.end());
        if (sorted.back() >= vertexCount || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            return invalidArgument;
    }
    return {};
}

namespace {

// One id list through an edit: `fitsSource` and `unchanged` describe the source list and the elements.
QJsonArray reconcileIds(const QJsonArray& sourceIds, std::size_t sourceCount, const QJsonArray& resultIds,
                        std::size_t resultCount, bool unchanged, const std::vector<std::uint32_t>* sources)
{
    const bool sourceFits = std::size_t(sourceIds.size()) == sourceCount;
    if (sources) {
        if (!sourceFits || sources->size() != resultCount)
            return {};
        QJsonArray carried;
        for (std::uint32_t s : *sources) {
            if (s >= sourceCount)
                return {};
            carried.append(sourceIds.at(qsizetype(s)));
        }
        return carried;
    }
    if (std::size_t(resultIds.size()) != resultCount)
        return {};
    // A list the edit left as it was names the old elements; it only still fits when they did not change.
    if (!unchanged && resultIds == sourceIds)
        return {};
    return resultIds;
}

} // namespace

void reconcileElementIds(const Topology& source, Topology& result, const std::vector<std::uint32_t>* vertexSources,
                         const std::vector<std::uint32_t>* faceSources)
{
    const bool verticesUnchanged = !vertexSources && source.positions.size() == result.positions.size();
    const bool facesUnchanged = !faceSources && source.faces == result.faces;
    result.vertexIds = reconcileIds(source.vertexIds, source.positions.size(), result.vertexIds,
                                    result.positions.size(), verticesUnchanged, vertexSources);
    result.faceIds = reconcileIds(source.faceIds, source.faces.size(), result.faceIds, result.faces.size(),
                                  facesUnchanged, faceSources);
}

QJsonArray gatherAttributeRows(const QJsonArray& source, const std::vector<std::uint32_t>& kept, int valuesPerElement)
{
    if (source.isEmpty())
        return {};
    const qsizetype n = valuesPerElement;
    if (source.size() == n * qsizetype(kept.size()))
        return source;
    QJsonArray result;
    for (std::uint32_t k : kept)
        for (qsizetype i = 0; i < n; ++i)
            result.append(source.at(n * qsizetype(k) + i));
    return result;
}

Topology topologyWithAttributes(const std::array<QJsonArray, 9>& arrays)
{
    Topology result;
    result.vertexIds = arrays[0];
    result.faceIds = arrays[1];
    result.cornerNormals = CornerFloats(arrays[2]);
    result.sharpEdges = arrays[3];
    result.faceSmooth = arrays[4];
    result.cornerNormalImported = CornerFlags(arrays[5]);
    result.materialNames = arrays[6];
    result.faceMaterialSlots = arrays[7];
    result.uvLayers = arrays[8];
    return result;
}

} // namespace Retopo
