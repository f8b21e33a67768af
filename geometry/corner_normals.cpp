#include "geometry/corner_normals.h"

#include "geometry/topology.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace Retopo {

QVector3D normalizeTolerant(const QVector3D& v)
{
    const float length = std::hypot(v.x(), v.y(), v.z());
    if (std::fabs(length - 1.0f) <= 1e-5f)
        return v;
    if (std::fabs(length) <= 1e-5f)
        return QVector3D(0.0f, 0.0f, 0.0f);
    return v / length;
}

namespace {

// The first two face sides that use an undirected vertex pair, and how many sides use it in all.
struct SideRecord {
    std::uint32_t uses = 0;
    std::uint32_t faces[2] = {0, 0};
    std::uint64_t firstCorner[2] = {0, 0};
    std::uint64_t secondCorner[2] = {0, 0};
    std::uint32_t firstVertex[2] = {0, 0};
    std::uint32_t secondVertex[2] = {0, 0};
};

std::uint64_t findRoot(std::vector<std::uint64_t>& parent, std::uint64_t c)
{
    while (parent[c] != c) {
        parent[c] = parent[parent[c]];
        c = parent[c];
    }
    return c;
}

bool smoothFlag(const QJsonArray& faceSmooth, std::uint32_t face)
{
    if (face >= std::uint64_t(faceSmooth.size()))
        return false;
    return faceSmooth.at(face).toBool(false);
}

std::uint32_t integerEntry(const QJsonArray& pair, qsizetype index)
{
    if (index >= pair.size())
        return 0;
    return std::uint32_t(pair.at(index).toInteger(0));
}

} // namespace

CornerFloats topologyCornerNormals(const Topology& topology, std::vector<std::uint64_t>* groups,
                                   const CancelFlag& cancel)
{
    const auto& faces = topology.faces;
    const auto& positions = topology.positions;
    CancelPoll poll(cancel);

    std::vector<std::uint64_t> firstCorner(faces.size());
    std::uint64_t cornerCount = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        firstCorner[f] = cornerCount;
        cornerCount += faces[f].size();
    }

    if (!groups && std::uint64_t(topology.cornerNormals.size()) == 3 * cornerCount)
        return topology.cornerNormals;

    std::vector<std::uint64_t> parent(cornerCount);
    for (std::uint64_t c = 0; c < cornerCount; ++c)
        parent[c] = c;

    std::unordered_set<std::uint64_t> sharp;
    sharp.reserve(std::size_t(topology.sharpEdges.size()));
    for (const QJsonValue& entry : topology.sharpEdges) {
        poll();
        const QJsonArray pair = entry.toArray();
        sharp.insert(unorderedPairKey(integerEntry(pair, 0), integerEntry(pair, 1)));
    }

    std::vector<QVector3D> faceNormal(faces.size());
    std::vector<std::uint32_t> cornerFace(cornerCount);
    std::vector<float> angle(cornerCount);
    std::unordered_map<std::uint64_t, SideRecord> sides;
    sides.reserve(std::size_t(cornerCount / 2));

    auto positionOf = [&](std::uint32_t v) {
        return v < positions.size() ? positions[v] : QVector3D(0.0f, 0.0f, 0.0f);
    };

    for (std::size_t f = 0; f < faces.size(); ++f) {
        poll();
        const Polygon& face = faces[f];
        const std::size_t n = face.size();
        QVector3D newell(0.0f, 0.0f, 0.0f);
        for (std::size_t i = 0; i < n; ++i)
            newell += QVector3D::crossProduct(positionOf(face[i]), positionOf(face[(i + 1) % n]));
        faceNormal[f] = normalizeTolerant(newell);

        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t c = firstCorner[f] + i;
            const std::size_t next = (i + 1) % n;
            const std::size_t prev = (i + n - 1) % n;
            const QVector3D p = positionOf(face[i]);
            const QVector3D e1 = normalizeTolerant(positionOf(face[next]) - p);
            const QVector3D e2 = normalizeTolerant(positionOf(face[prev]) - p);
            cornerFace[c] = std::uint32_t(f);
            angle[c] = std::acos(std::clamp(QVector3D::dotProduct(e1, e2), -1.0f, 1.0f));

            SideRecord& side = sides[unorderedPairKey(face[i], face[next])];
            if (side.uses < 2) {
                const std::uint32_t slot = side.uses;
                side.faces[slot] = std::uint32_t(f);
                side.firstCorner[slot] = c;
                side.secondCorner[slot] = firstCorner[f] + next;
                side.firstVertex[slot] = face[i];
                side.secondVertex[slot] = face[next];
            }
            ++side.uses;
        }
    }

    const bool allSmooth = topology.faceSmooth.isEmpty();
    for (const auto& [key, side] : sides) {
        poll();
        if (side.uses != 2 || sharp.count(key))
            continue;
        if (!allSmooth
            && !(smoothFlag(topology.faceSmooth, side.faces[0]) && smoothFlag(topology.faceSmooth, side.faces[1])))
            continue;
        const std::uint64_t ownCorners[2] = {side.firstCorner[0], side.secondCorner[0]};
        const std::uint32_t ownVertices[2] = {side.firstVertex[0], side.secondVertex[0]};
        for (int k = 0; k < 2; ++k) {
            const std::uint64_t other
                = side.firstVertex[1] == ownVertices[k] ? side.firstCorner[1] : side.secondCorner[1];
            const std::uint64_t rootOwn = findRoot(parent, ownCorners[k]);
            const std::uint64_t rootOther = findRoot(parent, other);
            parent[rootOther] = rootOwn;
        }
    }

    // Freed before the loops below, so a cancel in them has less to free.
    decltype(sides)().swap(sides);

    if (groups) {
        groups->resize(cornerCount);
        for (std::uint64_t c = 0; c < cornerCount; ++c)
            (*groups)[c] = findRoot(parent, c);
    }

    std::vector<QVector3D> sum(cornerCount, QVector3D(0.0f, 0.0f, 0.0f));
    for (std::uint64_t c = 0; c < cornerCount; ++c) {
        poll();
        sum[findRoot(parent, c)] += angle[c] * faceNormal[cornerFace[c]];
    }

    CornerFloats result;
    result.reserve(qsizetype(3 * cornerCount));
    for (std::uint64_t c = 0; c < cornerCount; ++c) {
        poll();
        QVector3D n = normalizeTolerant(sum[findRoot(parent, c)]);
        if (n.x() == 0.0f && n.y() == 0.0f && n.z() == 0.0f)
            n = QVector3D(0.0f, 0.0f, 1.0f);
        result.append(double(n.x()));
        result.append(double(n.y()));
        result.append(double(n.z()));
    }
    return result;
}

} // namespace Retopo
