// The inset of selected faces and the carry-over of their corner data. Every size is checked against the
// limits before it grows, sums are kept in 64 bits, and nothing is written unless the whole inset works.

#include "retopo/ops/inset_faces.h"

#include "geometry/vec3d.h"

#include "geometry/carry_over.h"
#include "geometry/corner_normals.h"
#include "retopo/model/result_codes.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

namespace Retopo {

namespace {

const QString qualityFailed = QStringLiteral("QUALITY_CHECK_FAILED");
const QString invalidUvData = QStringLiteral("INVALID_UV_DATA");

// Unit vectors and vectors of length at most 1e-5 stay as they are; others are scaled to unit length.
Vec tolerantNormalized(const Vec& v)
{
    const double length = std::sqrt(dot(v, v));
    if (length <= 1e-5 || std::abs(length - 1) <= 1e-5)
        return v;
    return scale(v, 1 / length);
}

Vec normalized(const Vec& v)
{
    const double length = std::sqrt(dot(v, v));
    return length > 0 ? scale(v, 1 / length) : v;
}

Vec fanNormal(const std::vector<QVector3D>& positions, const Polygon& face)
{
    Vec n{0, 0, 0};
    const Vec p0 = toVec(positions[face[0]]);
    for (std::size_t k = 1; k + 1 < face.size(); ++k)
        n = add(n, cross(sub(toVec(positions[face[k]]), p0), sub(toVec(positions[face[k + 1]]), p0)));
    return n;
}

bool finiteWithin(const Vec& p)
{
    return std::all_of(p.begin(), p.end(), [](double c) { return std::isfinite(c) && std::abs(c) <= 1e12; });
}

// The UV of the point P projected onto the source face: barycentric over its triangles, the one the
// point lies least outside of. False when no triangle is usable or the result is not finite.
bool projectUv(const Topology& base, std::uint32_t sourceFace, const std::vector<std::uint64_t>& cornerOffsets,
               const QJsonArray& coordinates, const Vec& P, double& u, double& v)
{
    const Polygon& face = base.faces[sourceFace];
    const std::vector<std::uint32_t> triangles = base.faceTriangles(face);
    const auto cornerOf = [&](std::uint32_t vertex) {
        return cornerOffsets[sourceFace] + std::uint64_t(std::find(face.begin(), face.end(), vertex) - face.begin());
    };
    double bestMeasure = std::numeric_limits<double>::infinity();
    bool found = false;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const std::uint32_t ia = triangles[t], ib = triangles[t + 1], ic = triangles[t + 2];
        const Vec A = toVec(base.positions[ia]), B = toVec(base.positions[ib]), C = toVec(base.positions[ic]);
        const Vec e0 = sub(B, A), e1 = sub(C, A), d = sub(P, A);
        const double det = dot(e0, e0) * dot(e1, e1) - dot(e0, e1) * dot(e0, e1);
        if (std::abs(det) < 1e-24)
            continue;
        const double beta = (dot(d, e0) * dot(e1, e1) - dot(d, e1) * dot(e0, e1)) / det;
        const double gamma = (dot(d, e1) * dot(e0, e0) - dot(d, e0) * dot(e0, e1)) / det;
        const double alpha = 1 - beta - gamma;
        const double measure = std::max(0.0, -alpha) + std::max(0.0, -beta) + std::max(0.0, -gamma);
        if (!(measure < bestMeasure))
            continue;
        bestMeasure = measure;
        found = true;
        const std::uint64_t ca = cornerOf(ia), cb = cornerOf(ib), cc = cornerOf(ic);
        u = alpha * coordinates.at(qsizetype(2 * ca)).toDouble() + beta * coordinates.at(qsizetype(2 * cb)).toDouble()
            + gamma * coordinates.at(qsizetype(2 * cc)).toDouble();
        v = alpha * coordinates.at(qsizetype(2 * ca + 1)).toDouble()
            + beta * coordinates.at(qsizetype(2 * cb + 1)).toDouble()
            + gamma * coordinates.at(qsizetype(2 * cc + 1)).toDouble();
    }
    return found && std::isfinite(u) && std::isfinite(v);
}

struct CarryInput {
    const Topology* base = nullptr;
    std::vector<std::uint32_t> sourceFace;          // per result face
    std::vector<std::uint32_t> rimA, rimB;          // per rim quad (result faces from base count on)
    std::vector<char> faceUnchanged;                // per base face
    std::vector<std::uint64_t> cornerOffsets;       // per base face
    std::uint64_t baseCorners = 0;
};

// The corner normals and UV layers of the result; empty on success, else the refusal.
QString carryCornerData(const CarryInput& in, Topology& result)
{
    const Topology& base = *in.base;
    const std::size_t baseFaces = base.faces.size();
    const auto baseCornerUnchanged = [&](std::uint64_t corner) {
        const auto face = std::upper_bound(in.cornerOffsets.begin(), in.cornerOffsets.end(), corner) - in.cornerOffsets.begin() - 1;
        return face >= 0 && std::size_t(face) < baseFaces && in.faceUnchanged[std::size_t(face)];
    };

    // Corner normals: stored values where the face did not change, computed ones elsewhere.
    result.cornerNormals.clear();
    result.cornerNormalImported = CornerFlags();
    if (!base.cornerNormals.isEmpty() && std::uint64_t(base.cornerNormals.size()) == 3 * in.baseCorners) {
        const CornerFloats computed = topologyCornerNormals(result);
        const std::uint64_t covered = std::uint64_t(computed.size()) / 3;
        for (std::uint64_t k = 0; k < covered; ++k) {
            if (k < in.baseCorners && baseCornerUnchanged(k)) {
                for (int axis = 0; axis < 3; ++axis)
                    result.cornerNormals.appendFrom(base.cornerNormals, qsizetype(3 * k + axis));
                result.cornerNormalImported.append(qsizetype(k) < base.cornerNormalImported.size()
                                                       ? base.cornerNormalImported.at(qsizetype(k))
                                                       : true);
            } else {
                for (int axis = 0; axis < 3; ++axis)
                    result.cornerNormals.appendFrom(computed, qsizetype(3 * k + axis));
                result.cornerNormalImported.append(false);
            }
        }
    }

    std::vector<std::int32_t> faceMap(baseFaces);
    for (std::size_t f = 0; f < baseFaces; ++f)
        faceMap[f] = in.faceUnchanged[f] ? std::int32_t(f) : -1;

    QJsonArray layers;
    for (const QJsonValue& value : base.uvLayers) {
        QJsonObject layer = value.toObject();
        const QJsonArray coordinates = layer.value(QStringLiteral("coordinates")).toArray();
        const bool withIds = layer.contains(QStringLiteral("cornerUVIds"));
        const QJsonArray ids = layer.value(QStringLiteral("cornerUVIds")).toArray();
        if (std::uint64_t(coordinates.size()) != 2 * in.baseCorners || (withIds && std::uint64_t(ids.size()) != in.baseCorners))
            return invalidUvData;
        for (const QJsonValue& c : coordinates)
            if (!c.isDouble() || !std::isfinite(c.toDouble()))
                return invalidUvData;
        std::set<qint64> usedIds;
        if (withIds) {
            std::map<qint64, std::pair<double, double>> first;
            for (qsizetype k = 0; k < ids.size(); ++k) {
                const QJsonValue id = ids.at(k);
                const double number = id.toDouble(-1);
                if (!id.isDouble() || !std::isfinite(number) || number != std::floor(number) || number < 0
                    || number > 9007199254740991.0)
                    return invalidUvData;
                const std::pair<double, double> uv{coordinates.at(2 * k).toDouble(), coordinates.at(2 * k + 1).toDouble()};
                const auto [at, inserted] = first.emplace(qint64(number), uv);
                if (!inserted && at->second != uv)
                    return invalidUvData;
                usedIds.insert(qint64(number));
            }
        }

        QJsonArray newCoordinates, newIds;
        std::map<std::tuple<double, double, qint64, std::uint32_t>, qint64> assigned;
        qint64 counter = 0;
        for (std::size_t k = 0; k < result.faces.size(); ++k) {
            const Polygon& face = result.faces[k];
            const std::uint32_t source = in.sourceFace[k];
            const Polygon& sourcePolygon = base.faces[source];
            for (std::size_t corner = 0; corner < face.size(); ++corner) {
                const std::uint32_t r = face[corner];
                std::uint32_t s = 0;
                if (k < baseFaces) {
                    s = sourcePolygon[corner];
                } else {
                    const std::size_t rim = k - baseFaces;
                    s = corner == 0 || corner == 3 ? in.rimA[rim] : in.rimB[rim];
                }
                const std::uint64_t c = in.cornerOffsets[source]
                    + std::uint64_t(std::find(sourcePolygon.begin(), sourcePolygon.end(), s) - sourcePolygon.begin());
                if (r == s && result.positions[r] == base.positions[s]) {
                    newCoordinates.append(coordinates.at(qsizetype(2 * c)));
                    newCoordinates.append(coordinates.at(qsizetype(2 * c + 1)));
                    if (withIds)
                        newIds.append(ids.at(qsizetype(c)));
                    continue;
                }
                double u = 0, v = 0;
                if (!projectUv(base, source, in.cornerOffsets, coordinates, toVec(result.positions[r]), u, v))
                    return invalidUvData;
                newCoordinates.append(u);
                newCoordinates.append(v);
                if (withIds) {
                    const auto key = std::make_tuple(u, v, qint64(ids.at(qsizetype(c)).toDouble()), r);
                    auto found = assigned.find(key);
                    if (found == assigned.end()) {
                        while (usedIds.count(counter))
                            ++counter;
                        found = assigned.emplace(key, counter++).first;
                    }
                    newIds.append(double(found->second));
                }
            }
        }
        layer.insert(QStringLiteral("coordinates"), newCoordinates);
        if (withIds)
            layer.insert(QStringLiteral("cornerUVIds"), newIds);
        if (layer.contains(QStringLiteral("constraints"))) {
            QJsonArray kept;
            for (const QJsonValue& entry : layer.value(QStringLiteral("constraints")).toArray()) {
                const QJsonObject constraint = entry.toObject();
                const qint64 a = constraint.value(QStringLiteral("cornerA")).toInteger(-1);
                const qint64 b = constraint.value(QStringLiteral("cornerB")).toInteger(-1);
                if (a >= 0 && b >= 0 && std::uint64_t(a) < in.baseCorners && std::uint64_t(b) < in.baseCorners
                    && baseCornerUnchanged(std::uint64_t(a)) && baseCornerUnchanged(std::uint64_t(b)))
                    kept.append(entry);
            }
            layer.insert(QStringLiteral("constraints"), kept);
        }
        remapShapeConstraints(layer, faceMap);
        layers.append(layer);
    }
    result.uvLayers = layers;
    return {};
}

} // namespace

QString insetFaces(const Topology& base, const std::set<std::uint32_t>& faces, const InsetParameters& parameters,
                   Topology& output, std::set<std::uint32_t>* selection)
{
    if (faces.empty())
        return QStringLiteral("SELECTION_REQUIRED");
    const double thickness = parameters.thickness, depth = parameters.depth;
    if (!std::isfinite(thickness) || !std::isfinite(depth) || thickness < 0 || thickness > 1e12 || std::abs(depth) > 1e12)
        return invalidArgument;
    std::uint64_t totalCorners = 0, cost = 0;
    if (!base.withinInsetLimits(totalCorners, cost))
        return resourceLimit;
    const std::size_t baseFaces = base.faces.size();
    // The per-face arrays the rim quads extend must describe every face.
    if ((!base.faceMaterialSlots.isEmpty() && std::size_t(base.faceMaterialSlots.size()) != baseFaces)
        || (!base.faceSmooth.isEmpty() && std::size_t(base.faceSmooth.size()) != baseFaces))
        return invalidArgument;
    for (std::uint32_t f : faces)
        if (f >= baseFaces || base.faceTriangles(base.faces[f]).empty())
            return invalidArgument;
    if (thickness == 0 && depth == 0) {
        output = base;
        if (selection)
            *selection = faces;
        return {};
    }

    std::map<std::uint64_t, std::vector<std::uint32_t>> edgeMap;
    for (std::size_t f = 0; f < baseFaces; ++f) {
        const Polygon& face = base.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i)
            edgeMap[edgeKey(face[i], face[(i + 1) % face.size()])].push_back(std::uint32_t(f));
    }
    for (std::uint32_t f : faces) {
        const Polygon& face = base.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i)
            if (edgeMap[edgeKey(face[i], face[(i + 1) % face.size()])].size() >= 3)
                return QStringLiteral("NON_MANIFOLD");
    }

    // Regions, smallest face first.
    std::vector<std::vector<std::uint32_t>> regions;
    std::set<std::uint32_t> remaining = faces;
    while (!remaining.empty()) {
        const std::uint32_t seed = *remaining.begin();
        remaining.erase(remaining.begin());
        std::vector<std::uint32_t> region{seed};
        std::deque<std::uint32_t> queue{seed};
        while (!parameters.individual && !queue.empty()) {
            const Polygon& face = base.faces[queue.front()];
            queue.pop_front();
            for (std::size_t i = 0; i < face.size(); ++i)
                for (std::uint32_t other : edgeMap[edgeKey(face[i], face[(i + 1) % face.size()])])
                    if (remaining.erase(other)) {
                        region.push_back(other);
                        queue.push_back(other);
                    }
        }
        std::sort(region.begin(), region.end());
        regions.push_back(std::move(region));
    }

    Topology result = base;
    std::vector<std::uint32_t> sourceFace(baseFaces);
    for (std::size_t f = 0; f < baseFaces; ++f)
        sourceFace[f] = std::uint32_t(f);
    std::vector<std::uint32_t> rimA, rimB;
    std::set<std::uint32_t> regionFaces;
    for (const std::vector<std::uint32_t>& region : regions) {
        const std::set<std::uint32_t> inRegion(region.begin(), region.end());
        std::map<std::uint32_t, Vec> vertexNormals;
        std::vector<InsetRim> rims;
        std::map<std::uint32_t, std::vector<std::size_t>> rimsOf;
        for (std::uint32_t f : region) {
            const Polygon& face = base.faces[f];
            const Vec normal = tolerantNormalized(fanNormal(base.positions, face));
            for (std::size_t i = 0; i < face.size(); ++i) {
                const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
                vertexNormals[a] = add(vertexNormals.count(a) ? vertexNormals[a] : Vec{0, 0, 0}, normal);
                const std::vector<std::uint32_t>& sharing = edgeMap[edgeKey(a, b)];
                const auto members = std::count_if(sharing.begin(), sharing.end(),
                                                   [&inRegion](std::uint32_t s) { return inRegion.count(s) > 0; });
                if (members != 1 || !(parameters.boundary || sharing.size() > 1))
                    continue;
                const Vec edge = sub(toVec(base.positions[b]), toVec(base.positions[a]));
                const double length = std::sqrt(dot(edge, edge));
                if (!(length > 1e-12))
                    return qualityFailed;
                InsetRim rim;
                rim.a = a;
                rim.b = b;
                rim.face = f;
                rim.inward = normalized(cross(normal, normalized(edge)));
                rim.length = length;
                rimsOf[a].push_back(rims.size());
                rimsOf[b].push_back(rims.size());
                rims.push_back(rim);
            }
        }
        const std::uint64_t rimCount = rims.size();
        if (result.positions.size() + rimsOf.size() > 262144 || result.faces.size() + rimCount > 262144
            || totalCorners + 4 * rimCount > 1048576 || cost + 4 * rimCount > 64000000)
            return resourceLimit;
        totalCorners += 4 * rimCount;
        cost += 4 * rimCount;

        std::map<std::uint32_t, std::uint32_t> vertexMap;
        for (const auto& [v, normalSum] : vertexNormals) {
            const Vec n = tolerantNormalized(normalSum);
            Vec p = toVec(base.positions[v]);
            const auto found = rimsOf.find(v);
            if (found != rimsOf.end()) {
                if (found->second.size() != 2)
                    return QStringLiteral("SCOPE_UNSUPPORTED");
                const InsetRim& e0 = rims[found->second[0]];
                const InsetRim& e1 = rims[found->second[1]];
                Vec d = add(e0.inward, e1.inward);
                if (dot(d, d) < 1e-16)
                    return qualityFailed;
                d = normalized(d);
                double w = parameters.outset ? -thickness : thickness;
                if (parameters.relative)
                    w *= (e0.length + e1.length) / 2;
                if (parameters.even) {
                    const double c = dot(d, e0.inward);
                    if (!(c > 1e-6))
                        return qualityFailed;
                    w /= c;
                }
                p = add(p, scale(d, w));
            }
            p = add(p, scale(n, depth));
            if (!finiteWithin(p))
                return qualityFailed;
            const QVector3D position{float(p[0]), float(p[1]), float(p[2])};
            if (found == rimsOf.end()) {
                result.positions[v] = position;
                vertexMap[v] = v;
            } else {
                vertexMap[v] = std::uint32_t(result.positions.size());
                result.positions.push_back(position);
            }
        }
        for (const InsetRim& rim : rims) {
            const Vec moved = sub(toVec(result.positions[vertexMap[rim.b]]), toVec(result.positions[vertexMap[rim.a]]));
            if (!(dot(moved, sub(toVec(base.positions[rim.b]), toVec(base.positions[rim.a]))) > 0))
                return qualityFailed;
        }
        for (std::uint32_t f : region) {
            for (std::uint32_t& v : result.faces[f])
                v = vertexMap[v];
            regionFaces.insert(f);
        }
        for (const InsetRim& rim : rims) {
            result.faces.push_back({rim.a, rim.b, vertexMap[rim.b], vertexMap[rim.a]});
            sourceFace.push_back(rim.face);
            rimA.push_back(rim.a);
            rimB.push_back(rim.b);
            if (!base.faceMaterialSlots.isEmpty())
                result.faceMaterialSlots.append(base.faceMaterialSlots.at(qsizetype(rim.face)));
            if (!base.faceSmooth.isEmpty())
                result.faceSmooth.append(base.faceSmooth.at(qsizetype(rim.face)));
        }
    }

    // UV capacity, then the faces of the result.
    std::uint64_t resultCorners = 0;
    for (const Polygon& face : result.faces)
        resultCorners += face.size();
    std::uint64_t uvWeight = 0;
    for (const QJsonValue& value : base.uvLayers)
        uvWeight += 2 + (value.toObject().contains(QStringLiteral("cornerUVIds")) ? 1 : 0);
    if (uvWeight > 0 && 4194304 / uvWeight < resultCorners)
        return resourceLimit;
    for (const Polygon& face : result.faces)
        if (result.faceTriangles(face).empty())
            return qualityFailed;
    for (std::uint32_t f : faces)
        if (!(dot(fanNormal(result.positions, result.faces[f]), fanNormal(base.positions, base.faces[f])) > 0))
            return qualityFailed;

    // Edges: every face side of the result, and the loose edges of the base.
    std::set<std::uint64_t> sides;
    for (const Polygon& face : result.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            sides.insert(edgeKey(face[i], face[(i + 1) % face.size()]));
    std::set<std::uint64_t> edges = sides;
    for (const auto& edge : base.edges)
        if (edge[0] != edge[1] && !edgeMap.count(edgeKey(edge[0], edge[1])))
            edges.insert(edgeKey(edge[0], edge[1]));
    if (edges.size() > 1048576)
        return resourceLimit;
    result.edges.clear();
    result.edges.reserve(edges.size());
    for (std::uint64_t key : edges) {
        const auto [a, b] = edgeKeyEnds(key);
        result.edges.push_back({a, b});
    }
    QJsonArray sharp;
    for (const QJsonValue& entry : base.sharpEdges) {
        const QJsonArray pair = entry.toArray();
        const qint64 a = pair.at(0).toInteger(-1), b = pair.at(1).toInteger(-1);
        if (a >= 0 && b >= 0 && a <= 0xffffffffLL && b <= 0xffffffffLL
            && sides.count(edgeKey(std::uint32_t(a), std::uint32_t(b))))
            sharp.append(entry);
    }
    result.sharpEdges = sharp;

    // Which base faces came through untouched, and the corner numbering of the base.
    CarryInput carry;
    carry.base = &base;
    carry.sourceFace = sourceFace;
    carry.rimA = rimA;
    carry.rimB = rimB;
    carry.faceUnchanged.assign(baseFaces, 0);
    carry.cornerOffsets.resize(baseFaces);
    for (std::size_t f = 0; f < baseFaces; ++f) {
        carry.cornerOffsets[f] = carry.baseCorners;
        carry.baseCorners += base.faces[f].size();
        bool same = result.faces[f] == base.faces[f];
        for (std::uint32_t v : base.faces[f])
            same = same && result.positions[v] == base.positions[v];
        carry.faceUnchanged[f] = same ? 1 : 0;
    }
    // The UV projection cost of every changed or new face.
    const std::uint64_t layers = std::uint64_t(base.uvLayers.size());
    if (layers > 0) {
        for (std::size_t k = 0; k < result.faces.size(); ++k) {
            if (k < baseFaces && carry.faceUnchanged[k])
                continue;
            const std::uint64_t m = base.faces[sourceFace[k]].size(), n = result.faces[k].size();
            cost += layers * ((m <= 4 ? m : m * m * m) + m * m * n);
            if (cost > 64000000)
                return resourceLimit;
        }
    }
    result.vertexIds = QJsonArray();
    result.faceIds = QJsonArray();
    const QString carried = carryCornerData(carry, result);
    if (!carried.isEmpty())
        return carried;
    output = std::move(result);
    if (selection)
        *selection = regionFaces;
    return {};
}

QString computeInset(const Topology& base, const std::set<int>& faces, const InsetParameters& parameters,
                     Topology& result)
{
    std::set<std::uint32_t> selected;
    for (const int face : faces) {
        if (face < 0)
            return QStringLiteral("INVALID_ARGUMENT");
        selected.insert(std::uint32_t(face));
    }
    return insetFaces(base, selected, parameters, result, nullptr);
}

} // namespace Retopo
