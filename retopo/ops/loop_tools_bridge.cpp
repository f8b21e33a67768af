// Bridge and loft: strips of new faces between pairs of loops, with their shared geometric helpers.

#include "retopo/ops/loop_tools.h"

#include "geometry/carry_over.h"
#include "geometry/topology.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/model/result_codes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace Retopo {

namespace {


constexpr std::size_t segmentWorkLimit = 262144;

LoopPoint toPoint(const QVector3D& p)
{
    return {double(p.x()), double(p.y()), double(p.z())};
}

double distance(const LoopPoint& a, const LoopPoint& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

bool present(const QJsonObject& options, const QString& key)
{
    return options.contains(key) && !options.value(key).isUndefined();
}

bool readWhole(const QJsonObject& options, const QString& key, double low, double high, double& output)
{
    if (!present(options, key))
        return true;
    const QJsonValue value = options.value(key);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number || number < low || number > high)
        return false;
    output = number;
    return true;
}

bool readRange(const QJsonObject& options, const QString& key, double low, double high, double& output)
{
    if (!present(options, key))
        return true;
    const QJsonValue value = options.value(key);
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || number < low || number > high)
        return false;
    output = number;
    return true;
}

bool readBool(const QJsonObject& options, const QString& key, bool& output)
{
    if (!present(options, key))
        return true;
    if (!options.value(key).isBool())
        return false;
    output = options.value(key).toBool();
    return true;
}

std::vector<LoopPoint> loopPoints(const Topology& topology, const std::vector<std::uint32_t>& vertices)
{
    std::vector<LoopPoint> points;
    points.reserve(vertices.size());
    for (std::uint32_t v : vertices)
        points.push_back(toPoint(topology.positions[v]));
    return points;
}

// vertexNormal of each listed vertex, in one pass over the faces (the same sums in the same order).
std::vector<LoopPoint> vertexNormals(const Topology& topology, const std::vector<std::uint32_t>& vertices)
{
    std::unordered_map<std::uint32_t, std::size_t> slot;
    for (std::size_t i = 0; i < vertices.size(); ++i)
        slot.emplace(vertices[i], slot.size());
    std::vector<QVector3D> sums(slot.size());
    std::vector<std::size_t> touched;
    for (const Polygon& face : topology.faces) {
        if (face.size() < 3)
            continue;
        touched.clear();
        for (std::uint32_t v : face) {
            const auto found = slot.find(v);
            if (found != slot.end() && std::find(touched.begin(), touched.end(), found->second) == touched.end())
                touched.push_back(found->second);
        }
        if (touched.empty())
            continue;
        const QVector3D area = faceVectorArea(topology, face);
        for (std::size_t s : touched)
            sums[s] += area;
    }
    std::vector<LoopPoint> normals;
    normals.reserve(vertices.size());
    for (std::uint32_t v : vertices)
        normals.push_back(toPoint(sums[slot.at(v)].normalized()));
    return normals;
}

struct BridgeSettings {
    bool cubic = false;
    bool reverse = false;
    bool basicMatching = false;
    double segments = 1;
    double strength = 1;
    double minWidth = 0;
    double twist = 0;
};

// One strip between loops A and B of the target.
QString bridgePair(const Topology& target, const BridgeSettings& settings, const VertexLoop& loopA, VertexLoop loopB,
                   Topology& result, LoopFaceBuilder& builder)
{
    if (loopA.closed != loopB.closed)
        return scopeUnsupported;
    const bool closed = loopA.closed;
    std::vector<std::uint32_t> a = loopA.vertices, b = std::move(loopB.vertices);
    if (settings.reverse)
        std::reverse(b.begin(), b.end());
    const std::size_t sizeA = a.size(), sizeB = b.size();
    if (sizeA == 0 || sizeB == 0)
        return scopeUnsupported;

    if (closed) {
        std::size_t best = 0;
        if (!settings.basicMatching) {
            double bestSum = 0;
            for (std::size_t r = 0; r < sizeB; ++r) {
                double sum = 0;
                for (std::size_t i = 0; i < sizeA; ++i) {
                    const QVector3D d = target.positions[a[i]] - target.positions[b[(r + sizeB * i / sizeA) % sizeB]];
                    sum += double(d.lengthSquared());
                }
                if (r == 0 || sum < bestSum) {
                    bestSum = sum;
                    best = r;
                }
            }
        }
        const std::int64_t n = std::int64_t(sizeB);
        const std::int64_t twist = std::int64_t(settings.twist) % n; // keeps the sign of the twist
        const std::int64_t start = ((n + twist + std::int64_t(best)) % n + n) % n;
        std::rotate(b.begin(), b.begin() + start, b.end());
    } else if (settings.twist != 0) {
        return invalidArgument;
    }

    const std::size_t m = std::min(sizeA, sizeB);
    std::vector<LoopPoint> ra(m), rb(m);
    if (!resamplePolyline(ra, loopPoints(target, a), closed, false, false)
        || !resamplePolyline(rb, loopPoints(target, b), closed, false, false))
        return scopeUnsupported;
    double sumD = 0, edgeSum = 0;
    for (std::size_t i = 0; i < m; ++i)
        sumD += distance(ra[i], rb[i]);
    for (std::size_t i = 1; i < m; ++i)
        edgeSum += distance(ra[i], ra[i - 1]);
    const double meanEdge = edgeSum / double(std::max<std::size_t>(m - 1, 1));
    int segments = int(settings.segments);
    if (segments == 0)
        segments = int(std::clamp(std::ceil((sumD / double(m)) / std::max(1e-12, meanEdge)), 1.0, 64.0));

    std::vector<LoopPoint> normalsA, normalsB;
    if (settings.cubic) {
        normalsA = vertexNormals(target, a);
        normalsB = vertexNormals(target, b);
    }

    std::vector<std::vector<std::uint32_t>> rings{a};
    const float mergeDistance = float(settings.minWidth * meanEdge * 0.01);
    for (int k = 1; k < segments; ++k) {
        const double t = double(k) / double(segments);
        std::vector<std::uint32_t> ring;
        ring.reserve(m);
        for (std::size_t i = 0; i < m; ++i) {
            LoopPoint p;
            if (!settings.cubic) {
                for (int c = 0; c < 3; ++c)
                    p[c] = (1 - t) * ra[i][c] + t * rb[i][c];
            } else {
                LoopPoint d;
                for (int c = 0; c < 3; ++c)
                    d[c] = rb[i][c] - ra[i][c];
                const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                auto prepared = [&](LoopPoint n) {
                    if (std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) < 1e-9)
                        for (int c = 0; c < 3; ++c)
                            n[c] = dist == 0 ? 0.0 : d[c] / dist;
                    if (n[0] * d[0] + n[1] * d[1] + n[2] * d[2] < 0)
                        for (int c = 0; c < 3; ++c)
                            n[c] = -n[c];
                    return n;
                };
                const LoopPoint na = prepared(normalsA[i * sizeA / m]);
                const LoopPoint nb = prepared(normalsB[i * sizeB / m]);
                const double t2 = t * t, t3 = t2 * t;
                const double h00 = 2 * t3 - 3 * t2 + 1, h01 = 3 * t2 - 2 * t3, h10 = t3 - 2 * t2 + t, h11 = t3 - t2;
                for (int c = 0; c < 3; ++c)
                    p[c] = h00 * ra[i][c] + h01 * rb[i][c] + h10 * dist * settings.strength * na[c]
                           + h11 * dist * settings.strength * nb[c];
            }
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return scopeUnsupported;
            const QVector3D point{float(p[0]), float(p[1]), float(p[2])};
            if (!ring.empty() && mergeDistance > (point - result.positions[ring.back()]).length()) {
                ring.push_back(ring.back()); // too close to the previous point: the strip narrows here
                continue;
            }
            ring.push_back(std::uint32_t(result.positions.size()));
            result.positions.push_back(point);
        }
        rings.push_back(std::move(ring));
    }
    rings.push_back(b);

    for (std::size_t k = 1; k < rings.size(); ++k) {
        const std::vector<std::uint32_t>& ringA = rings[k - 1];
        const std::vector<std::uint32_t>& ringB = rings[k];
        const std::size_t ga = closed ? ringA.size() : ringA.size() - 1;
        const std::size_t gb = closed ? ringB.size() : ringB.size() - 1;
        auto atA = [&](std::size_t i) { return ringA[i % ringA.size()]; };
        auto atB = [&](std::size_t j) { return ringB[j % ringB.size()]; };
        std::size_t i = 0, j = 0;
        while (i < ga || j < gb) {
            const double ca = i < ga ? double(i + 1) / double(ga) : 2.0;
            const double cb = j < gb ? double(j + 1) / double(gb) : 2.0;
            Polygon polygon;
            if (std::abs(ca - cb) < 1e-10) {
                polygon = {atA(i), atA(i + 1), atB(j + 1), atB(j)};
                ++i;
                ++j;
            } else if (ca < cb) {
                polygon = {atA(i), atA(i + 1), atB(j)};
                ++i;
            } else {
                polygon = {atA(i), atB(j + 1), atB(j)};
                ++j;
            }
            if (!builder.addFace(std::move(polygon)))
                return scopeUnsupported;
        }
    }
    return {};
}

} // namespace

namespace {

// Per-vertex lists in two flat arrays: the items of vertex v are list[offsets[v] .. offsets[v + 1]).
void buildIndex(std::size_t vertices, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                std::vector<std::uint32_t>& offsets, std::vector<std::uint32_t>& list)
{
    offsets.assign(vertices + 1, 0);
    for (const auto& [v, item] : pairs)
        ++offsets[v + 1];
    for (std::size_t v = 0; v < vertices; ++v)
        offsets[v + 1] += offsets[v];
    list.resize(offsets[vertices]);
    std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (const auto& [v, item] : pairs)
        list[fill[v]++] = item;
}

} // namespace

LoopFaceBuilder::LoopFaceBuilder(Topology& result)
    : result_(result)
{
    const std::size_t vertices = result.positions.size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    pairs.reserve(result.cornerCount());
    for (std::size_t f = 0; f < result.faces.size(); ++f)
        for (std::uint32_t v : result.faces[f])
            if (v < vertices && (pairs.empty() || pairs.back() != std::make_pair(v, std::uint32_t(f))))
                pairs.emplace_back(v, std::uint32_t(f));
    buildIndex(vertices, pairs, faceOffsets_, faceList_);
    pairs.clear();
    for (const auto& edge : result.edges)
        if (edge[0] < vertices && edge[1] < vertices) {
            pairs.emplace_back(edge[0], edge[1]);
            pairs.emplace_back(edge[1], edge[0]);
        }
    buildIndex(vertices, pairs, edgeOffsets_, edgeList_);
}

LoopFaceBuilder::EdgeUse LoopFaceBuilder::edgeUse(std::uint32_t a, std::uint32_t b) const
{
    // The faces the builder started with, in face order (a face appears once per vertex in the index),
    // then the faces it added.
    EdgeUse use;
    const std::uint32_t v = std::min(a, b);
    if (std::size_t(v) + 1 < faceOffsets_.size()) {
        std::uint32_t lastFace = std::numeric_limits<std::uint32_t>::max();
        for (std::uint32_t k = faceOffsets_[v]; k < faceOffsets_[v + 1]; ++k) {
            const std::uint32_t f = faceList_[k];
            if (f == lastFace)
                continue;
            lastFace = f;
            const Polygon& face = result_.faces[f];
            for (std::size_t i = 0; i < face.size(); ++i) {
                const std::uint32_t p = face[i], q = face[(i + 1) % face.size()];
                if ((p == a && q == b) || (p == b && q == a)) {
                    if (use.count++ == 0)
                        use.firstForward = p < q;
                }
            }
        }
    }
    const auto added = addedUses_.find(edgeKey(a, b));
    if (added != addedUses_.end() && added->second.count > 0) {
        if (use.count == 0)
            use.firstForward = added->second.firstForward;
        use.count += added->second.count;
    }
    return use;
}

bool LoopFaceBuilder::hasEdge(std::uint32_t a, std::uint32_t b) const
{
    if (std::size_t(a) + 1 < edgeOffsets_.size())
        for (std::uint32_t k = edgeOffsets_[a]; k < edgeOffsets_[a + 1]; ++k)
            if (edgeList_[k] == b)
                return true;
    return addedEdges_.count(edgeKey(a, b)) != 0;
}

bool LoopFaceBuilder::isFaceKey(const Polygon& polygon) const
{
    std::vector<std::uint32_t> sorted(polygon.begin(), polygon.end());
    std::sort(sorted.begin(), sorted.end());
    if (addedKeys_.count(sorted) != 0)
        return true;
    // A face with the same vertex set holds the smallest vertex too.
    const std::uint32_t v = sorted.front();
    if (std::size_t(v) + 1 >= faceOffsets_.size())
        return false;
    for (std::uint32_t k = faceOffsets_[v]; k < faceOffsets_[v + 1]; ++k) {
        const Polygon& face = result_.faces[faceList_[k]];
        std::vector<std::uint32_t> other(face.begin(), face.end());
        std::sort(other.begin(), other.end());
        other.erase(std::unique(other.begin(), other.end()), other.end());
        if (other == sorted)
            return true;
    }
    return false;
}

bool LoopFaceBuilder::addFace(Polygon polygon)
{
    polygon.erase(std::unique(polygon.begin(), polygon.end()), polygon.end());
    while (polygon.size() > 1 && polygon.back() == polygon.front())
        polygon.pop_back();
    if (polygon.size() < 3)
        return true; // collapsed: left out
    if (std::set<std::uint32_t>(polygon.begin(), polygon.end()).size() != polygon.size())
        return false;
    const std::size_t n = polygon.size();
    int vote = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = polygon[i], q = polygon[(i + 1) % n];
        const EdgeUse use = edgeUse(p, q);
        if (use.count == 0)
            continue;
        if (use.count >= 2)
            return false;
        const int edgeVote = use.firstForward != (p < q) ? 1 : -1;
        if (vote != 0 && vote != edgeVote)
            return false;
        vote = edgeVote;
    }
    if (vote < 0)
        std::reverse(polygon.begin(), polygon.end());
    if (result_.faceTriangles(polygon).empty())
        return false;
    if (isFaceKey(polygon))
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t p = polygon[i], q = polygon[(i + 1) % n];
        const std::uint64_t key = edgeKey(p, q);
        EdgeUse& use = addedUses_[key];
        if (use.count++ == 0)
            use.firstForward = p < q;
        if (!hasEdge(p, q)) {
            addedEdges_.insert(key);
            result_.edges.push_back({p, q});
        }
    }
    std::vector<std::uint32_t> sorted(polygon.begin(), polygon.end());
    std::sort(sorted.begin(), sorted.end());
    addedKeys_.insert(std::move(sorted));
    result_.faces.push_back(std::move(polygon));
    return true;
}

bool resamplePolyline(std::vector<LoopPoint>& output, const std::vector<LoopPoint>& input, bool closed, bool reversed,
                      bool followOwnSpacing)
{
    auto running = [closed](const std::vector<LoopPoint>& points) {
        std::vector<double> lengths;
        if (points.empty())
            return lengths;
        lengths.reserve(points.size() + 1);
        lengths.push_back(0);
        for (std::size_t i = 1; i < points.size(); ++i)
            lengths.push_back(lengths.back() + distance(points[i - 1], points[i]));
        if (closed)
            lengths.push_back(lengths.back() + distance(points.back(), points.front()));
        return lengths;
    };
    const std::vector<double> lengths = running(input);
    if (lengths.empty() || !(lengths.back() > 0))
        return false;
    const double total = lengths.back();
    const std::size_t count = output.size();
    std::vector<double> fractions(count, 0.0);
    if (followOwnSpacing) {
        const std::vector<double> own = running(output);
        if (own.empty() || !(own.back() > 0))
            return false;
        for (std::size_t i = 0; i < count; ++i)
            fractions[i] = own[i] / own.back();
    } else {
        const double divisor = closed ? double(count) : double(count) - 1;
        for (std::size_t i = 0; i < count; ++i)
            fractions[i] = divisor > 0 ? double(i) / divisor : 0.0;
    }
    const std::size_t n = input.size();
    for (std::size_t i = 0; i < count; ++i) {
        const double f = (reversed ? 1 - fractions[i] : fractions[i]) * total;
        const auto above = std::upper_bound(lengths.begin(), lengths.end(), f);
        if (above == lengths.end()) {
            output[i] = closed ? input.front() : input.back();
            continue;
        }
        const std::size_t k = std::size_t(above - lengths.begin());
        if (k == 0) {
            output[i] = input.front();
            continue;
        }
        const double s = (f - lengths[k - 1]) / (lengths[k] - lengths[k - 1]);
        const LoopPoint& p = input[k - 1];
        const LoopPoint& q = input[k % n];
        for (int c = 0; c < 3; ++c)
            output[i][c] = p[c] + (q[c] - p[c]) * s;
    }
    return true;
}

LoopPoint vertexNormal(const Topology& topology, std::uint32_t vertex)
{
    QVector3D sum;
    for (const Polygon& face : topology.faces)
        if (face.size() >= 3 && std::find(face.begin(), face.end(), vertex) != face.end())
            sum += faceVectorArea(topology, face);
    return toPoint(sum.normalized());
}

QVector3D loopCentroid(const Topology& topology, const VertexLoop& loop)
{
    QVector3D sum;
    for (std::uint32_t v : loop.vertices)
        sum += topology.positions[v];
    return loop.vertices.empty() ? sum : sum / float(loop.vertices.size());
}

QString bridgeOrLoft(const Topology& target, const VertexSelection& selection, const QJsonObject& options,
                     const LoopToolsOptions&, std::vector<VertexLoop> loops, Topology& result)
{
    const bool bridge = options.value(QStringLiteral("tool")).toString() == QLatin1String("bridge");
    const std::size_t count = loops.size();
    if (count < 2 || (bridge && count % 2 != 0))
        return scopeUnsupported;

    BridgeSettings settings;
    if (!readWhole(options, QStringLiteral("segments"), 0, 64, settings.segments))
        return invalidArgument;
    const double work = settings.segments == 0 ? 64.0 : settings.segments;
    if (work * double(selection.size()) > double(segmentWorkLimit))
        return resourceLimit;
    bool closedLoft = false, removeFaces = false;
    if (!readBool(options, QStringLiteral("reverse"), settings.reverse)
        || !readBool(options, QStringLiteral("closed"), closedLoft)
        || !readBool(options, QStringLiteral("removeFaces"), removeFaces))
        return invalidArgument;
    const QJsonValue matching = options.value(QStringLiteral("matching"));
    const QString matchingText = matching.isString() ? matching.toString() : QStringLiteral("shortest");
    if (matchingText != QLatin1String("shortest") && matchingText != QLatin1String("basic"))
        return invalidArgument;
    settings.basicMatching = matchingText == QLatin1String("basic");
    if (!readRange(options, QStringLiteral("strength"), -3, 3, settings.strength)
        || !readRange(options, QStringLiteral("minWidth"), 0, 100, settings.minWidth)
        || !readWhole(options, QStringLiteral("twist"), -8192, 8192, settings.twist))
        return invalidArgument;
    settings.cubic = options.value(QStringLiteral("interpolation")).toString() == QLatin1String("cubic");

    if (options.contains(QStringLiteral("loopOrder"))) {
        const QJsonValue order = options.value(QStringLiteral("loopOrder"));
        const QJsonArray array = order.toArray();
        if (!order.isArray() || std::size_t(array.size()) != count)
            return invalidArgument;
        std::vector<bool> used(count, false);
        std::vector<VertexLoop> ordered;
        ordered.reserve(count);
        for (const QJsonValue& entry : array) {
            const double index = entry.toDouble(-1);
            if (!entry.isDouble() || std::floor(index) != index || index < 0 || index >= double(count)
                || used[std::size_t(index)])
                return invalidArgument;
            used[std::size_t(index)] = true;
            ordered.push_back(loops[std::size_t(index)]);
        }
        loops = std::move(ordered);
    } else {
        for (std::size_t k = 1; k < count; k += bridge ? 2 : 1) {
            const QVector3D previous = loopCentroid(target, loops[k - 1]);
            std::size_t nearest = k;
            float best = 0;
            for (std::size_t c = k; c < count; ++c) {
                const float d = (loopCentroid(target, loops[c]) - previous).lengthSquared();
                if (c == k || d < best) {
                    best = d;
                    nearest = c;
                }
            }
            std::swap(loops[k], loops[nearest]);
        }
    }

    if (removeFaces) {
        std::vector<bool> keep(result.faces.size(), true);
        for (std::size_t f = 0; f < result.faces.size(); ++f)
            keep[f] = !std::all_of(result.faces[f].begin(), result.faces[f].end(),
                                   [&](std::uint32_t v) { return selection.count(v) != 0; });
        keepFaces(result, keep);
    }
    const QJsonArray remainingSlots = result.faceMaterialSlots;
    const std::size_t remainingFaces = result.faces.size();

    const std::size_t pairs = bridge ? count / 2 : count - 1 + (closedLoft ? 1 : 0);
    if (!bridge && closedLoft && count == 2)
        return scopeUnsupported;
    {
        LoopFaceBuilder builder(result);
        for (std::size_t j = 0; j < pairs; ++j) {
            const std::size_t first = bridge ? 2 * j : j;
            const std::size_t second = bridge ? 2 * j + 1 : (j + 1) % count;
            const QString code = bridgePair(target, settings, loops[first], loops[second], result, builder);
            if (!code.isEmpty())
                return code;
        }
    }

    remapUvConstraints(target, result, false, false);
    if (result.positions.size() != target.positions.size())
        result.vertexIds = QJsonArray();
    if (result.faces != target.faces)
        result.faceIds = QJsonArray();
    result.materialNames = target.materialNames;
    QJsonArray slotList;
    if (!remainingSlots.isEmpty()) {
        slotList = remainingSlots;
        for (std::size_t f = remainingFaces; f < result.faces.size(); ++f)
            slotList.append(0);
    }
    result.faceMaterialSlots = slotList;
    return {};
}

} // namespace Retopo
