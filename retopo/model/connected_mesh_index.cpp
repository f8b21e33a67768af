// The connected pieces of a mesh, per vertex and per triangle.

#include "retopo/model/connected_mesh_index.h"

#include "geometry/geometry.h"

#include <numeric>

namespace Retopo {

namespace {

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t v)
{
    while (parent[v] != v) {
        parent[v] = parent[parent[v]]; // path halving keeps later look-ups short
        v = parent[v];
    }
    return v;
}

} // namespace

std::shared_ptr<ConnectedMeshIndex> ConnectedMeshIndex::build(const Geometry& geometry)
{
    auto index = std::make_shared<ConnectedMeshIndex>();
    const std::size_t vertexCount = geometry.vertexCount();
    const std::size_t triangleCount = geometry.triangleCount();

    std::vector<std::uint32_t> parent(vertexCount);
    std::iota(parent.begin(), parent.end(), 0u);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t a = findRoot(parent, geometry.indices[3 * t]);
        for (int corner = 1; corner < 3; ++corner) {
            const std::uint32_t b = findRoot(parent, geometry.indices[3 * t + corner]);
            if (a != b)
                parent[b] = a;
        }
    }

    // Number the pieces by first triangle so the numbering does not depend on the merge order.
    std::vector<std::uint32_t> rootComponent(vertexCount, noComponent);
    index->triangleComponents.resize(triangleCount);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t root = findRoot(parent, geometry.indices[3 * t]);
        if (rootComponent[root] == noComponent)
            rootComponent[root] = index->components++;
        index->triangleComponents[t] = rootComponent[root];
    }
    index->vertexComponents.assign(vertexCount, noComponent);
    for (std::size_t t = 0; t < triangleCount; ++t)
        for (int corner = 0; corner < 3; ++corner)
            index->vertexComponents[geometry.indices[3 * t + corner]] = index->triangleComponents[t];
    return index;
}

std::shared_ptr<ConnectedMeshIndex> connectedMeshIndex(const Geometry& geometry)
{
    if (auto cached = geometry.loadConnectedMeshIndex())
        return cached;
    auto built = ConnectedMeshIndex::build(geometry);
    geometry.storeConnectedMeshIndex(built);
    return built;
}

} // namespace Retopo
