#include "geometry/deletion.h"

#include "geometry/corner_normals.h"
#include "geometry/topology_geometry.h"

#include <QVector3D>

#include <algorithm>
#include <optional>

namespace Retopo {

namespace {

constexpr std::uint32_t kNoTriangle = 0xffffffffu;

void widenBox(QVector3D& min, QVector3D& max, const QVector3D& p)
{
    min = QVector3D(std::min(min.x(), p.x()), std::min(min.y(), p.y()), std::min(min.z(), p.z()));
    max = QVector3D(std::max(max.x(), p.x()), std::max(max.y(), p.y()), std::max(max.z(), p.z()));
}

// Rebuilds the old lookup over the surviving triangles, keeping the tree's shape minus the branches
// that lost every triangle. Inner nodes are appended before their children, so the root stays node 0
// and every child still follows its parent.
class LookupFilter {
public:
    LookupFilter(const SurfaceLookup& old, const std::vector<std::uint32_t>& remap, const Geometry& target,
                 SurfaceLookup& out)
        : old_(old), remap_(remap), target_(target), out_(out)
    {
    }

    std::optional<std::uint32_t> filter(std::uint32_t index)
    {
        const Node& node = old_.nodes[index];
        if (node.count != 0)
            return filterLeaf(node);

        const std::uint32_t r = std::uint32_t(out_.nodes.size());
        Node placeholder;
        placeholder.min = QVector3D(1e30f, 1e30f, 1e30f);
        placeholder.max = QVector3D(-1e30f, -1e30f, -1e30f);
        placeholder.first = std::uint32_t(out_.order.size());
        placeholder.count = 0;
        out_.nodes.push_back(placeholder);

        const std::optional<std::uint32_t> left = filter(node.left);
        const std::optional<std::uint32_t> right = filter(node.right);
        if (!left && !right)
            return std::nullopt; // the placeholder stays behind, unreferenced
        if (!left || !right) {
            // Copy, not reference: the push_back above may have moved the array.
            const Node survivor = out_.nodes[left ? *left : *right];
            out_.nodes[r] = survivor;
            return r;
        }
        const Node a = out_.nodes[*left];
        const Node b = out_.nodes[*right];
        Node& inner = out_.nodes[r];
        inner.left = *left;
        inner.right = *right;
        inner.min = a.min;
        inner.max = a.max;
        widenBox(inner.min, inner.max, b.min);
        widenBox(inner.min, inner.max, b.max);
        return r;
    }

private:
    std::optional<std::uint32_t> filterLeaf(const Node& node)
    {
        const std::size_t first = out_.order.size();
        Node leaf;
        leaf.min = QVector3D(1e30f, 1e30f, 1e30f);
        leaf.max = QVector3D(-1e30f, -1e30f, -1e30f);
        for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
            const std::uint32_t t = remap_[old_.order[k]];
            if (t == kNoTriangle)
                continue;
            out_.order.push_back(t);
            for (int corner = 0; corner < 3; ++corner)
                widenBox(leaf.min, leaf.max, target_.vertices[target_.indices[3 * std::size_t(t) + corner]].position);
        }
        if (out_.order.size() == first)
            return std::nullopt;
        leaf.first = std::uint32_t(first);
        leaf.count = std::uint32_t(out_.order.size() - first);
        out_.nodes.push_back(leaf);
        return std::uint32_t(out_.nodes.size() - 1);
    }

    const SurfaceLookup& old_;
    const std::vector<std::uint32_t>& remap_;
    const Geometry& target_;
    SurfaceLookup& out_;
};

// The fast path; empty when the inputs turn out not to fit it.
std::shared_ptr<Geometry> reuseGeometry(const Topology& before, const Geometry& beforeGeometry, const Topology& after,
                                        const std::vector<std::int32_t>& vertexMap,
                                        const std::vector<bool>& deletedFaces)
{
    std::size_t expectedIndices = 0;
    for (const Polygon& face : before.faces) {
        if (face.size() != 3 && face.size() != 4)
            return nullptr;
        expectedIndices += 3 * (face.size() - 2);
    }
    if (expectedIndices != beforeGeometry.indices.size() || beforeGeometry.vertices.size() != vertexMap.size())
        return nullptr;
    // A mask of another length cannot describe `before`; reading past it would be undefined.
    if (deletedFaces.size() != before.faces.size())
        return nullptr;

    auto geometry = makeGeometry();
    geometry->vertices.reserve(after.positions.size());
    geometry->sourceVertices.reserve(after.positions.size());
    for (std::size_t i = 0; i < vertexMap.size(); ++i) {
        if (vertexMap[i] < 0)
            continue;
        geometry->sourceVertices.push_back(std::uint32_t(i));
        geometry->vertices.push_back(beforeGeometry.vertices[i]);
        geometry->bounds.extend(beforeGeometry.vertices[i].position);
    }
    const std::size_t newVertexCount = geometry->vertices.size();

    geometry->edges.reserve(after.edges.size() * 2);
    for (const auto& edge : after.edges) {
        geometry->edges.push_back(edge[0]);
        geometry->edges.push_back(edge[1]);
    }

    const std::size_t oldTriangleCount = beforeGeometry.indices.size() / 3;
    std::vector<std::uint32_t> remap(oldTriangleCount, kNoTriangle);
    std::vector<bool> dirty(newVertexCount, false);
    // At most every old triangle survives; reserving spares the regrowth copies of large arrays.
    geometry->indices.reserve(beforeGeometry.indices.size());
    geometry->sourceTriangles.reserve(oldTriangleCount);
    // A surviving vertex must land inside the compacted range, or the caller's map is not a compaction.
    auto mapVertex = [&](std::uint32_t oldVertex) -> std::int64_t {
        const std::int32_t mapped = vertexMap[oldVertex];
        if (mapped < 0 || std::size_t(mapped) >= newVertexCount)
            return -1;
        return mapped;
    };

    std::size_t oldTriangle = 0;
    for (std::size_t f = 0; f < before.faces.size(); ++f) {
        const std::size_t triangles = before.faces[f].size() - 2;
        for (std::size_t k = 0; k < triangles; ++k, ++oldTriangle) {
            const std::uint32_t* corners = &beforeGeometry.indices[3 * oldTriangle];
            if (deletedFaces[f]) {
                for (int c = 0; c < 3; ++c) {
                    const std::int64_t mapped = mapVertex(corners[c]);
                    if (mapped >= 0)
                        dirty[std::size_t(mapped)] = true;
                }
                continue;
            }
            remap[oldTriangle] = std::uint32_t(geometry->sourceTriangles.size());
            geometry->sourceTriangles.push_back(std::uint32_t(oldTriangle));
            for (int c = 0; c < 3; ++c) {
                const std::int64_t mapped = mapVertex(corners[c]);
                if (mapped < 0)
                    return nullptr;
                geometry->indices.push_back(std::uint32_t(mapped));
            }
        }
    }

    // Only the vertices that lost a triangle need a new normal.
    std::vector<QVector3D> accumulated(newVertexCount, QVector3D(0.0f, 0.0f, 0.0f));
    const std::size_t newTriangleCount = geometry->indices.size() / 3;
    for (std::size_t t = 0; t < newTriangleCount; ++t) {
        const std::uint32_t ia = geometry->indices[3 * t];
        const std::uint32_t ib = geometry->indices[3 * t + 1];
        const std::uint32_t ic = geometry->indices[3 * t + 2];
        if (!dirty[ia] && !dirty[ib] && !dirty[ic])
            continue;
        const QVector3D& a = geometry->vertices[ia].position;
        const QVector3D& b = geometry->vertices[ib].position;
        const QVector3D& c = geometry->vertices[ic].position;
        const QVector3D n = QVector3D::crossProduct(b - a, c - a);
        for (std::uint32_t v : {ia, ib, ic})
            if (dirty[v])
                accumulated[v] += n;
    }
    for (std::size_t v = 0; v < newVertexCount; ++v)
        if (dirty[v])
            geometry->vertices[v].normal = normalizeTolerant(accumulated[v]);

    const std::shared_ptr<const SurfaceLookup> beforeLookup = beforeGeometry.lookup();
    if (!beforeLookup->nodes.empty()) {
        SurfaceLookup filtered;
        filtered.nodes.reserve(beforeLookup->nodes.size());
        filtered.order.reserve(beforeLookup->order.size());
        LookupFilter filter(*beforeLookup, remap, *geometry, filtered);
        if (filter.filter(0))
            geometry->setLookup(std::move(filtered));
    }
    return geometry;
}

} // namespace

std::shared_ptr<Geometry> deletionGeometry(const Topology& before, const Geometry& beforeGeometry,
                                           const Topology& after, const std::vector<std::int32_t>& vertexMap,
                                           const std::vector<bool>& deletedFaces)
{
    if (auto geometry = reuseGeometry(before, beforeGeometry, after, vertexMap, deletedFaces))
        return geometry;
    return geometryFromTopology(after, true);
}

} // namespace Retopo
