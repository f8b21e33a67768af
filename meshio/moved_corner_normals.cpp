#include "meshio/moved_corner_normals.h"

#include "geometry/corner_normals.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace Retopo {

namespace {

bool samePosition(const QVector3D& a, const QVector3D& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}

// Newell normal of a face over the given positions.
QVector3D faceNormal(const Polygon& face, const std::vector<QVector3D>& positions)
{
    QVector3D sum;
    for (std::size_t i = 0; i < face.size(); ++i)
        sum += QVector3D::crossProduct(positions[face[i]], positions[face[(i + 1) % face.size()]]);
    return normalizeTolerant(sum);
}

} // namespace

bool refreshMovedCornerNormals(const Topology& before, Topology& after, const TopologyPreviewCache& cache)
{
    const Topology& indexed = cache.topology;
    if (cache.cornerGroups.empty())
        return false;
    if (indexed.faces != before.faces || before.faces != after.faces)
        return false;
    const std::size_t vertexCount = after.positions.size();
    if (indexed.positions.size() != vertexCount || before.positions.size() != vertexCount)
        return false;
    if (indexed.sharpEdges != after.sharpEdges || indexed.faceSmooth != after.faceSmooth
        || before.sharpEdges != after.sharpEdges || before.faceSmooth != after.faceSmooth)
        return false;
    const std::size_t cornerCount = cache.cornerGroups.size();
    if (std::size_t(before.cornerNormals.size()) != 3 * cornerCount)
        return false;
    // Provenance flags of the wrong length cannot be updated corner by corner.
    if (!before.cornerNormalImported.isEmpty() && std::size_t(before.cornerNormalImported.size()) != cornerCount)
        return false;
    // The adjacency below comes with every cache that has a shading index; a cache assembled any
    // other way is not trusted.
    if (cache.vertexFaces.size() != vertexCount || cache.faceFirstCorner.size() != after.faces.size()
        || cache.cornerFace.size() != cornerCount || cache.cornerInFace.size() != cornerCount
        || cache.groupCorners.size() != cornerCount)
        return false;

    std::vector<std::uint32_t> moved;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (samePosition(before.positions[v], after.positions[v]))
            continue;
        moved.push_back(std::uint32_t(v));
        if (moved.size() > vertexCount / 5)
            return false;
    }

    std::vector<std::uint32_t> faces;
    for (std::uint32_t v : moved)
        faces.insert(faces.end(), cache.vertexFaces[v].begin(), cache.vertexFaces[v].end());
    std::sort(faces.begin(), faces.end());
    faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
    if (faces.empty())
        return true;
    if (faces.size() > after.faces.size() / 5)
        return false;

    std::vector<std::uint64_t> groups;
    for (std::uint32_t f : faces)
        for (std::size_t k = 0; k < after.faces[f].size(); ++k)
            groups.push_back(cache.cornerGroups[cache.faceFirstCorner[f] + k]);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());

    // Shared copies of the old arrays: the writes below copy only the chunks they land in.
    after.cornerNormals = before.cornerNormals;
    after.cornerNormalImported = before.cornerNormalImported;
    if (after.cornerNormalImported.isEmpty())
        after.cornerNormalImported.resize(qsizetype(cornerCount), true);

    std::unordered_map<std::uint64_t, QVector3D> normals;
    const std::vector<QVector3D>& positions = after.positions;
    for (std::uint64_t group : groups) {
        QVector3D sum;
        for (std::uint64_t c : cache.groupCorners[group]) {
            const std::uint64_t f = cache.cornerFace[c];
            const std::uint64_t k = cache.cornerInFace[c];
            const Polygon& face = after.faces[f];
            auto it = normals.find(f);
            if (it == normals.end())
                it = normals.emplace(f, faceNormal(face, positions)).first;
            const std::size_t n = face.size();
            const QVector3D p = positions[face[k]];
            const QVector3D toNext = normalizeTolerant(positions[face[(k + 1) % n]] - p);
            const QVector3D toPrevious = normalizeTolerant(positions[face[(k + n - 1) % n]] - p);
            const float angle = std::acos(std::clamp(QVector3D::dotProduct(toNext, toPrevious), -1.0f, 1.0f));
            sum += angle * it->second;
        }
        QVector3D normal = normalizeTolerant(sum);
        if (normal.x() == 0.0f && normal.y() == 0.0f && normal.z() == 0.0f)
            normal = QVector3D(0.0f, 0.0f, 1.0f);
        for (std::uint64_t c : cache.groupCorners[group]) {
            after.cornerNormals.set(qsizetype(3 * c), double(normal.x()));
            after.cornerNormals.set(qsizetype(3 * c + 1), double(normal.y()));
            after.cornerNormals.set(qsizetype(3 * c + 2), double(normal.z()));
            after.cornerNormalImported.set(qsizetype(c), false);
        }
    }
    return true;
}

} // namespace Retopo
