// The Strokes engine's cache of what it reads of the stroke's base topology.

#include "retopo/editor/strokes_base_cache.h"

#include "retopo/editor/editor.h"

#include <algorithm>
#include <cstring>

namespace Retopo {

namespace {

bool samePositions(const QVector3D* a, const QVector3D* b, std::size_t count)
{
    // Bitwise, so that a NaN coordinate compares equal to itself and a signed zero to nothing else.
    return count == 0 || std::memcmp(a, b, count * sizeof(QVector3D)) == 0;
}

// Whether the first `count` faces of both lists are equal; a plain loop, as faces are a handful of indices
// and a library compare per face costs more than the compare itself.
bool sameFaces(const std::vector<Polygon>& a, const std::vector<Polygon>& b, std::size_t count)
{
    for (std::size_t f = 0; f < count; ++f) {
        const Polygon& x = a[f];
        const Polygon& y = b[f];
        const std::size_t n = x.size();
        if (n != y.size())
            return false;
        const std::uint32_t* p = x.data();
        const std::uint32_t* q = y.data();
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != q[i])
                return false;
    }
    return true;
}

} // namespace

bool StrokeBaseCache::matches(const Topology& base) const
{
    return valid && vertexCount == base.positions.size() && edges.size() == base.edges.size()
        && faces.size() == base.faces.size()
        && (edges.empty() || std::memcmp(edges.data(), base.edges.data(), edges.size() * sizeof(edges[0])) == 0)
        && sameFaces(faces, base.faces, faces.size());
}

void StrokeBaseCache::rebuild(const Topology& base)
{
    valid = true;
    vertexCount = base.positions.size();
    edges = base.edges;
    faces = base.faces;
    faceCounts.clear();
    faceCounts.reserve(base.faces.size() * 2 + 16);
    for (const Polygon& face : base.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            ++faceCounts[edgeKey(face[i], face[(i + 1) % face.size()])];
    auto isBoundary = [this](std::uint32_t a, std::uint32_t b) {
        const auto found = faceCounts.find(edgeKey(a, b));
        return found == faceCounts.end() || found->second <= 1;
    };
    std::vector<char> boundary(vertexCount, 0);
    for (const auto& e : base.edges)
        if (e[0] < vertexCount && e[1] < vertexCount && isBoundary(e[0], e[1]))
            boundary[e[0]] = boundary[e[1]] = 1;
    boundaryVertices.clear();
    for (std::size_t v = 0; v < vertexCount; ++v)
        if (boundary[v])
            boundaryVertices.push_back(std::uint32_t(v));

    // A new quad can meet an old face only through existing vertices it uses: the selected chain (whose edges
    // are boundary edges) and the boundary vertices it may weld to. Only the faces around them are recorded.
    firstFaceOnEdge.clear();
    directedEdges.clear();
    faceSets.clear();
    for (std::size_t f = 0; f < base.faces.size(); ++f) {
        const Polygon& face = base.faces[f];
        bool touches = false;
        for (std::uint32_t v : face)
            touches = touches || (v < vertexCount && boundary[v]);
        if (!touches)
            continue;
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            directedEdges.insert(directedKey(a, b));
            firstFaceOnEdge.emplace(edgeKey(a, b), std::make_pair(f, a < b));
        }
        std::vector<std::uint32_t> sorted(face.begin(), face.end());
        std::sort(sorted.begin(), sorted.end());
        faceSets.insert(std::move(sorted));
    }

    sortedEdges.clear();
    sortedEdges.reserve(base.edges.size());
    for (const auto& e : base.edges)
        sortedEdges.push_back({std::min(e[0], e[1]), std::max(e[0], e[1])});
    if (!std::is_sorted(sortedEdges.begin(), sortedEdges.end()))
        std::sort(sortedEdges.begin(), sortedEdges.end());
    sortedEdges.erase(std::unique(sortedEdges.begin(), sortedEdges.end()), sortedEdges.end());
}

void StrokeBaseCache::resetOutput(Topology& output, const Topology& base)
{
    const std::size_t vertices = base.positions.size(), faceCount = base.faces.size();
    const bool sharesPrefix = &output != &base && output.positions.size() >= vertices
        && output.faces.size() >= faceCount && samePositions(output.positions.data(), base.positions.data(), vertices)
        && sameFaces(base.faces, output.faces, faceCount);
    if (!sharesPrefix) {
        output = base;
        return;
    }
    // Every member but the three big lists is copied as a whole (the JSON arrays and corner arrays share their
    // storage); a member added to the topology must be added here too.
    static_assert(sizeof(Topology)
                      == 7 * sizeof(QJsonArray) + sizeof(CornerFloats) + sizeof(CornerFlags)
                          + sizeof(std::vector<QVector3D>) + sizeof(std::vector<std::array<std::uint32_t, 2>>)
                          + sizeof(std::vector<Polygon>),
                  "a topology member is missing from the output reset");
    output.vertexIds = base.vertexIds;
    output.faceIds = base.faceIds;
    output.cornerNormals = base.cornerNormals;
    output.sharpEdges = base.sharpEdges;
    output.faceSmooth = base.faceSmooth;
    output.cornerNormalImported = base.cornerNormalImported;
    output.materialNames = base.materialNames;
    output.faceMaterialSlots = base.faceMaterialSlots;
    output.uvLayers = base.uvLayers;
    output.positions.resize(vertices);
    output.faces.resize(faceCount);
    output.edges = base.edges;
}

const StrokeBaseCache& Editor::strokeBaseCacheFor(const Topology& base)
{
    if (!strokeBaseCache)
        strokeBaseCache = std::make_shared<StrokeBaseCache>();
    if (!strokeBaseCache->matches(base))
        strokeBaseCache->rebuild(base);
    return *strokeBaseCache;
}

} // namespace Retopo
