#include "geometry/topology_geometry.h"

#include "geometry/corner_normals.h"
#include "geometry/triangulate.h"

#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <exception>

namespace Retopo {

namespace {

bool samePosition(const QVector3D& a, const QVector3D& b)
{
    // Exact per component; a NaN never compares equal, so it always counts as moved.
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}

void widen(QVector3D& min, QVector3D& max, const QVector3D& p)
{
    min = QVector3D(std::min(min.x(), p.x()), std::min(min.y(), p.y()), std::min(min.z(), p.z()));
    max = QVector3D(std::max(max.x(), p.x()), std::max(max.y(), p.y()), std::max(max.z(), p.z()));
}

template <typename T>
void sortUnique(std::vector<T>& values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// Connectivity (edges and faces) is what the cached adjacency describes; positions may differ.
bool sameConnectivity(const Topology& a, const Topology& b)
{
    return a.positions.size() == b.positions.size() && a.edges == b.edges && a.faces == b.faces;
}

// A copy that shares nothing mutable with the original: the connected-mesh and lookup slots stay
// empty, so the original's slots are never read outside their atomic accessors. The caller installs
// the copy's lookup.
std::shared_ptr<Geometry> copyWithoutCaches(const Geometry& source)
{
    auto copy = makeGeometry();
    copy->ancestors = source.ancestors;
    copy->source = source.source;
    copy->sourceVertices = source.sourceVertices;
    copy->sourceTriangles = source.sourceTriangles;
    copy->skippedFaces = source.skippedFaces;
    copy->vertices = source.vertices;
    copy->cornerNormals = source.cornerNormals;
    copy->cornerColors = source.cornerColors;
    copy->indices = source.indices;
    copy->edges = source.edges;
    copy->bounds = source.bounds;
    return copy;
}

} // namespace

std::shared_ptr<Geometry> geometryFromTopology(const Topology& topology, bool interactive)
{
    auto geometry = makeGeometry();
    geometry->vertices.reserve(topology.positions.size());
    for (const QVector3D& p : topology.positions) {
        geometry->vertices.push_back(Vertex{p, QVector3D(0.0f, 0.0f, 0.0f)});
        geometry->bounds.extend(p);
    }

    geometry->edges.reserve(topology.edges.size() * 2);
    for (const auto& edge : topology.edges) {
        geometry->edges.push_back(edge[0]);
        geometry->edges.push_back(edge[1]);
    }

    CornerFloats normals;
    if (!interactive)
        normals = topologyCornerNormals(topology);

    std::uint64_t firstCorner = 0;
    for (const Polygon& face : topology.faces) {
        const std::vector<std::uint32_t> triangles = triangulatePolygon(topology.positions, face);
        geometry->indices.insert(geometry->indices.end(), triangles.begin(), triangles.end());
        if (!interactive) {
            for (std::uint32_t v : triangles) {
                const std::size_t k = std::size_t(std::find(face.begin(), face.end(), v) - face.begin());
                const qsizetype at = qsizetype(3 * (firstCorner + k));
                geometry->cornerNormals.emplace_back(float(normals.at(at)), float(normals.at(at + 1)),
                                                     float(normals.at(at + 2)));
            }
        }
        firstCorner += face.size();
    }

    if (!geometry->indices.empty())
        geometry->finalize(CancelFlag(), !interactive);
    return geometry;
}

std::shared_ptr<Geometry> rebuildTopologyPreviewCache(TopologyPreviewCache& cache, const Topology& topology)
{
    cache = TopologyPreviewCache();
    cache.topology = topology;
    cache.geometry = geometryFromTopology(topology, true);
    cache.geometry->ensureLookup(CancelFlag());

    const std::size_t vertexCount = topology.positions.size();
    cache.vertexFaces.resize(vertexCount);
    cache.vertexTriangles.resize(vertexCount);
    cache.faceTriangles.reserve(topology.faces.size());
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        cache.faceTriangles.push_back(triangulatePolygon(topology.positions, face));
        for (std::uint32_t v : face) {
            if (v < vertexCount)
                cache.vertexFaces[v].push_back(std::uint32_t(f));
        }
    }

    const auto& indices = cache.geometry->indices;
    for (std::size_t k = 0; k < indices.size(); ++k)
        cache.vertexTriangles[indices[k]].push_back(std::uint32_t(k / 3));

    const std::shared_ptr<const SurfaceLookup> snapshot = cache.geometry->lookup();
    const SurfaceLookup& lookup = *snapshot;
    cache.triangleLeaf.assign(cache.geometry->triangleCount(), 0);
    cache.nodeParent.assign(lookup.nodes.size(), 0);
    for (std::size_t i = 0; i < lookup.nodes.size(); ++i) {
        const Node& node = lookup.nodes[i];
        if (node.count != 0) {
            for (std::uint32_t k = node.first; k < node.first + node.count; ++k)
                cache.triangleLeaf[lookup.order[k]] = std::uint32_t(i);
        } else {
            cache.nodeParent[node.left] = std::uint32_t(i);
            cache.nodeParent[node.right] = std::uint32_t(i);
        }
    }
    return cache.geometry;
}

std::shared_ptr<Geometry> updateGeometryFromTopology(const Topology& topology, TopologyPreviewCache& cache)
{
    if (!cache.geometry || !sameConnectivity(cache.topology, topology))
        return rebuildTopologyPreviewCache(cache, topology);

    const Geometry& cached = *cache.geometry;
    const std::size_t vertexCount = topology.positions.size();
    std::vector<std::uint32_t> changed;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (!samePosition(topology.positions[v], cached.vertices[v].position))
            changed.push_back(std::uint32_t(v));
    }
    if (changed.empty())
        return cache.geometry;

    if (changed.size() > vertexCount / 5) {
        // A large move: rebuild the cache at the new positions, so the frames that follow compare
        // against them and can patch again. The shading index depends only on connectivity, sharp
        // edges and flat faces, so it survives when those are unchanged.
        TopologyPreviewCache previous = std::move(cache);
        std::shared_ptr<Geometry> geometry = rebuildTopologyPreviewCache(cache, topology);
        if (!previous.cornerGroups.empty() && previous.topology.sharpEdges == topology.sharpEdges
            && previous.topology.faceSmooth == topology.faceSmooth) {
            cache.cornerGroups = std::move(previous.cornerGroups);
            cache.faceFirstCorner = std::move(previous.faceFirstCorner);
            cache.cornerFace = std::move(previous.cornerFace);
            cache.cornerInFace = std::move(previous.cornerInFace);
            cache.groupCorners = std::move(previous.groupCorners);
        }
        return geometry;
    }

    std::vector<std::uint32_t> faces;
    std::vector<std::uint32_t> triangles;
    for (std::uint32_t v : changed) {
        faces.insert(faces.end(), cache.vertexFaces[v].begin(), cache.vertexFaces[v].end());
        triangles.insert(triangles.end(), cache.vertexTriangles[v].begin(), cache.vertexTriangles[v].end());
    }
    sortUnique(faces);
    sortUnique(triangles);

    for (std::uint32_t f : faces) {
        if (triangulatePolygon(topology.positions, topology.faces[f]) != cache.faceTriangles[f])
            return rebuildTopologyPreviewCache(cache, topology);
    }

    std::shared_ptr<Geometry> patched = copyWithoutCaches(cached);
    std::vector<Vertex>& vertices = patched->vertices;
    const std::vector<std::uint32_t>& indices = patched->indices;
    for (std::uint32_t v : changed)
        vertices[v].position = topology.positions[v];

    std::vector<std::uint32_t> touchedVertices;
    std::vector<std::uint32_t> leaves;
    touchedVertices.reserve(triangles.size() * 3);
    leaves.reserve(triangles.size());
    for (std::uint32_t t : triangles) {
        for (int k = 0; k < 3; ++k)
            touchedVertices.push_back(indices[3 * std::size_t(t) + k]);
        leaves.push_back(cache.triangleLeaf[t]);
    }
    sortUnique(touchedVertices);
    sortUnique(leaves);

    for (std::uint32_t w : touchedVertices) {
        QVector3D sum(0.0f, 0.0f, 0.0f);
        for (std::uint32_t t : cache.vertexTriangles[w]) {
            const QVector3D& a = vertices[indices[3 * std::size_t(t)]].position;
            const QVector3D& b = vertices[indices[3 * std::size_t(t) + 1]].position;
            const QVector3D& c = vertices[indices[3 * std::size_t(t) + 2]].position;
            sum += QVector3D::crossProduct(b - a, c - a);
        }
        vertices[w].normal = normalizeTolerant(sum);
    }

    // The cached geometry's lookup is shared and immutable: the refit works on a copy of it.
    SurfaceLookup refit = *cached.lookup();
    std::vector<Node>& nodes = refit.nodes;
    const std::vector<std::uint32_t>& order = refit.order;
    for (std::uint32_t leaf : leaves) {
        Node& node = nodes[leaf];
        node.min = QVector3D(1e30f, 1e30f, 1e30f);
        node.max = QVector3D(-1e30f, -1e30f, -1e30f);
        for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
            const std::size_t t = order[k];
            for (int corner = 0; corner < 3; ++corner)
                widen(node.min, node.max, vertices[indices[3 * t + corner]].position);
        }
    }

    std::vector<std::uint32_t> ancestors;
    for (std::uint32_t leaf : leaves) {
        std::uint32_t node = leaf;
        while (node != 0) {
            node = cache.nodeParent[node];
            ancestors.push_back(node);
        }
    }
    sortUnique(ancestors);
    // Inner nodes precede their children in the lookup, so refitting from the highest index down
    // sees every child final before its parent.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        Node& node = nodes[*it];
        const Node& left = nodes[node.left];
        const Node& right = nodes[node.right];
        node.min = QVector3D(std::min(left.min.x(), right.min.x()), std::min(left.min.y(), right.min.y()),
                             std::min(left.min.z(), right.min.z()));
        node.max = QVector3D(std::max(left.max.x(), right.max.x()), std::max(left.max.y(), right.max.y()),
                             std::max(left.max.z(), right.max.z()));
    }

    patched->setLookup(std::move(refit));
    patched->bounds = Bounds();
    for (const Vertex& vertex : vertices)
        patched->bounds.extend(vertex.position);

    cache.geometry = patched;
    return patched;
}

void indexPreviewCorners(TopologyPreviewCache& cache)
{
    if (cache.topology.cornerNormals.isEmpty() || !cache.cornerGroups.empty())
        return;
    topologyCornerNormals(cache.topology, &cache.cornerGroups);
    const std::size_t cornerCount = cache.cornerGroups.size();
    cache.groupCorners.assign(cornerCount, {});
    cache.faceFirstCorner.reserve(cache.topology.faces.size());
    cache.cornerFace.reserve(cornerCount);
    cache.cornerInFace.reserve(cornerCount);
    std::uint64_t c = 0;
    for (std::size_t f = 0; f < cache.topology.faces.size(); ++f) {
        cache.faceFirstCorner.push_back(c);
        for (std::size_t k = 0; k < cache.topology.faces[f].size(); ++k) {
            cache.cornerFace.push_back(f);
            cache.cornerInFace.push_back(k);
            cache.groupCorners[cache.cornerGroups[c]].push_back(c);
            ++c;
        }
    }
}

QFuture<TopologyPreviewCache> warmTopologyPreview(Topology topology)
{
    auto promise = std::make_shared<QPromise<TopologyPreviewCache>>();
    QFuture<TopologyPreviewCache> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, topology = std::move(topology)]() {
        try {
            TopologyPreviewCache cache;
            updateGeometryFromTopology(topology, cache);
            indexPreviewCorners(cache);
            promise->addResult(std::move(cache));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace Retopo
