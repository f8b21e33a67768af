#include "geometry/topology_geometry.h"

#include "geometry/corner_normals.h"
#include "geometry/triangulate.h"

#include <QPromise>
#include <QThreadPool>
#include <QtGlobal>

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

// The vertex normal a finished geometry gives `v`: its triangles' unnormalised normals summed in
// triangle order, scaled by the largest component, then normalised, exactly as the full build does.
QVector3D vertexNormal(const std::vector<Vertex>& vertices, const std::vector<std::uint32_t>& indices,
                       const std::vector<std::uint32_t>& triangles)
{
    QVector3D normal;
    for (std::uint32_t t : triangles) {
        const std::uint32_t a = indices[3 * std::size_t(t)], b = indices[3 * std::size_t(t) + 1],
                            c = indices[3 * std::size_t(t) + 2];
        const QVector3D& pa = vertices[a].position;
        normal += QVector3D::crossProduct(vertices[b].position - pa, vertices[c].position - pa);
    }
    const float m = std::max({std::abs(normal.x()), std::abs(normal.y()), std::abs(normal.z())});
    if (m > 0.0f)
        normal /= m;
    return normalizeTolerant(normal);
}

// Puts triangle `t` into the leaf of `lookup` whose box grows least on the way down from the root,
// widening the boxes on its path; a leaf that grows past twice the built leaf size is split in two at
// the median centroid of its longest axis, its halves appended as new nodes (after their parent, as
// the refits expect). Queries read any leaf size; this keeps the walk short.
void insertTriangle(SurfaceLookup& lookup, TopologyPreviewCache& cache, const Geometry& geometry, std::uint32_t t)
{
    const auto cornerOf = [&](std::uint32_t triangle, int k) {
        return geometry.vertices[geometry.indices[3 * std::size_t(triangle) + std::size_t(k)]].position;
    };
    QVector3D lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (int k = 0; k < 3; ++k)
        widen(lo, hi, cornerOf(t, k));
    std::vector<Node>& nodes = lookup.nodes;
    const auto grownArea = [&](const Node& node) {
        QVector3D a = node.min, b = node.max;
        widen(a, b, lo);
        widen(a, b, hi);
        const QVector3D d = b - a, e = node.max - node.min;
        return double(d.x()) * d.y() + double(d.y()) * d.z() + double(d.z()) * d.x()
            - (double(e.x()) * e.y() + double(e.y()) * e.z() + double(e.z()) * e.x());
    };
    std::uint32_t at = 0;
    while (nodes[at].count == 0) {
        widen(nodes[at].min, nodes[at].max, lo);
        widen(nodes[at].min, nodes[at].max, hi);
        const Node& node = nodes[at];
        at = grownArea(nodes[node.left]) <= grownArea(nodes[node.right]) ? node.left : node.right;
    }
    Node& leaf = nodes[at];
    widen(leaf.min, leaf.max, lo);
    widen(leaf.min, leaf.max, hi);
    const std::uint32_t position = leaf.first + leaf.count;
    for (Node& node : nodes)
        if (node.first >= position && &node != &leaf)
            ++node.first;
    ++leaf.count;
    lookup.order.insert(lookup.order.begin() + std::ptrdiff_t(position), t);
    cache.triangleLeaf.resize(std::max<std::size_t>(cache.triangleLeaf.size(), std::size_t(t) + 1), 0);
    cache.triangleLeaf[t] = at;
    if (leaf.count <= 16)
        return;

    // Split the grown leaf.
    const std::uint32_t first = leaf.first, count = leaf.count;
    QVector3D cmin(1e30f, 1e30f, 1e30f), cmax(-1e30f, -1e30f, -1e30f);
    const auto centroid = [&](std::uint32_t triangle) {
        return (cornerOf(triangle, 0) + cornerOf(triangle, 1) + cornerOf(triangle, 2)) / 3.0f;
    };
    for (std::uint32_t k = first; k < first + count; ++k)
        widen(cmin, cmax, centroid(lookup.order[k]));
    const QVector3D extent = cmax - cmin;
    int axis = extent.y() > extent.x() ? 1 : 0;
    if (extent.z() > extent[axis])
        axis = 2;
    const std::uint32_t mid = first + count / 2;
    std::nth_element(lookup.order.begin() + first, lookup.order.begin() + mid, lookup.order.begin() + first + count,
                     [&](std::uint32_t a, std::uint32_t b) { return centroid(a)[axis] < centroid(b)[axis]; });
    const auto childOf = [&](std::uint32_t from, std::uint32_t size) {
        Node child{QVector3D(1e30f, 1e30f, 1e30f), QVector3D(-1e30f, -1e30f, -1e30f), from, size, 0, 0};
        for (std::uint32_t k = from; k < from + size; ++k)
            for (int c = 0; c < 3; ++c)
                widen(child.min, child.max, cornerOf(lookup.order[k], c));
        return child;
    };
    const Node left = childOf(first, mid - first), right = childOf(mid, first + count - mid);
    const auto leftIndex = std::uint32_t(nodes.size());
    nodes.push_back(left);
    nodes.push_back(right);
    Node& parent = nodes[at];
    parent.count = 0;
    parent.left = leftIndex;
    parent.right = leftIndex + 1;
    cache.nodeParent.resize(nodes.size(), 0);
    cache.nodeParent[leftIndex] = at;
    cache.nodeParent[leftIndex + 1] = at;
    for (std::uint32_t k = first; k < first + count; ++k)
        cache.triangleLeaf[lookup.order[k]] = k < mid ? leftIndex : leftIndex + 1;
}

// The geometry after an edit that only appended (vertices, faces) to the cached topology, or changed
// its edge list: the cached geometry with the new vertices and triangles added, the normals of the
// vertices they touch computed again, and the new triangles put into a copy of the lookup. Null when
// the edit is not of that kind, or too large to be worth it; the caller rebuilds.
std::shared_ptr<Geometry> appendToPreview(const Topology& topology, TopologyPreviewCache& cache)
{
    const Topology& old = cache.topology;
    const std::size_t oldVertices = old.positions.size(), oldFaces = old.faces.size();
    const Geometry& cached = *cache.geometry;
    if (topology.positions.size() < oldVertices || topology.faces.size() < oldFaces
        || topology.faces.size() - oldFaces > 256 || topology.positions.size() - oldVertices > 1024
        || cached.indices.empty() || cached.vertices.size() != oldVertices || !cached.hasLookup()
        || cache.faceTriangles.size() != oldFaces || cache.vertexFaces.size() != oldVertices)
        return nullptr;
    for (std::size_t v = 0; v < oldVertices; ++v)
        if (!samePosition(topology.positions[v], old.positions[v]))
            return nullptr;
    for (std::size_t f = 0; f < oldFaces; ++f)
        if (topology.faces[f] != old.faces[f])
            return nullptr;
    const std::size_t vertexCount = topology.positions.size();
    for (std::size_t f = oldFaces; f < topology.faces.size(); ++f)
        for (std::uint32_t v : topology.faces[f])
            if (v >= vertexCount)
                return nullptr;

    std::shared_ptr<Geometry> patched = copyWithoutCaches(cached);
    for (std::size_t v = oldVertices; v < vertexCount; ++v) {
        patched->vertices.push_back(Vertex{topology.positions[v], QVector3D(0.0f, 0.0f, 0.0f)});
        patched->bounds.extend(topology.positions[v]);
    }
    patched->edges.clear();
    patched->edges.reserve(topology.edges.size() * 2);
    for (const auto& edge : topology.edges) {
        patched->edges.push_back(edge[0]);
        patched->edges.push_back(edge[1]);
    }

    cache.vertexFaces.resize(vertexCount);
    cache.vertexTriangles.resize(vertexCount);
    const auto firstNewTriangle = std::uint32_t(patched->indices.size() / 3);
    std::vector<std::uint32_t> touched;
    for (std::size_t f = oldFaces; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        std::vector<std::uint32_t> triangles = triangulatePolygon(topology.positions, face);
        for (std::uint32_t v : face)
            if (v < vertexCount)
                cache.vertexFaces[v].push_back(std::uint32_t(f));
        for (std::size_t k = 0; k < triangles.size(); ++k) {
            const std::uint32_t v = triangles[k];
            cache.vertexTriangles[v].push_back(std::uint32_t(patched->indices.size() / 3));
            patched->indices.push_back(v);
            touched.push_back(v);
        }
        cache.faceTriangles.push_back(std::move(triangles));
    }
    sortUnique(touched);
    for (std::uint32_t v : touched)
        patched->vertices[v].normal = vertexNormal(patched->vertices, patched->indices, cache.vertexTriangles[v]);

    const auto triangleCount = std::uint32_t(patched->indices.size() / 3);
    if (triangleCount != firstNewTriangle) {
        SurfaceLookup lookup = *cached.lookup();
        for (std::uint32_t t = firstNewTriangle; t < triangleCount; ++t)
            insertTriangle(lookup, cache, *patched, t);
        patched->setLookup(std::move(lookup));
    } else {
        patched->setLookup(*cached.lookup());
    }

    // The cache now describes the new topology; the old part of its copy is kept, not copied again.
    Topology& kept = cache.topology;
    kept.positions.insert(kept.positions.end(), topology.positions.begin() + std::ptrdiff_t(oldVertices),
                          topology.positions.end());
    kept.faces.insert(kept.faces.end(), topology.faces.begin() + std::ptrdiff_t(oldFaces), topology.faces.end());
    kept.edges = topology.edges;
    kept.vertexIds = topology.vertexIds;
    kept.faceIds = topology.faceIds;
    kept.cornerNormals = topology.cornerNormals;
    kept.sharpEdges = topology.sharpEdges;
    kept.faceSmooth = topology.faceSmooth;
    kept.cornerNormalImported = topology.cornerNormalImported;
    kept.materialNames = topology.materialNames;
    kept.faceMaterialSlots = topology.faceMaterialSlots;
    kept.uvLayers = topology.uvLayers;
    // The shading index describes the old corners.
    cache.cornerGroups.clear();
    cache.faceFirstCorner.clear();
    cache.cornerFace.clear();
    cache.cornerInFace.clear();
    cache.groupCorners.clear();
    cache.geometry = patched;
    return patched;
}

} // namespace

std::shared_ptr<Geometry> geometryFromTopology(const Topology& topology, bool interactive, const CancelFlag& cancel)
{
    auto geometry = makeGeometry();
    CancelPoll poll(cancel);
    geometry->vertices.reserve(topology.positions.size());
    for (const QVector3D& p : topology.positions) {
        poll();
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
        normals = topologyCornerNormals(topology, nullptr, cancel);

    std::uint64_t firstCorner = 0;
    for (const Polygon& face : topology.faces) {
        poll();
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
        geometry->finalize(cancel, !interactive);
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
    if (!cache.geometry || !sameConnectivity(cache.topology, topology)) {
        if (cache.geometry)
            if (std::shared_ptr<Geometry> appended = appendToPreview(topology, cache))
                return appended;
        return rebuildTopologyPreviewCache(cache, topology);
    }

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
