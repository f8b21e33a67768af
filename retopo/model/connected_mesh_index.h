#pragma once

// The connected pieces of a mesh, per vertex and per triangle.

#include <cstdint>
#include <memory>
#include <vector>

namespace Retopo {

class Geometry;

// Which connected piece of a mesh each vertex and triangle belongs to. Triangles that share a
// vertex belong to the same piece; pieces are numbered in the order of their first triangle.
class ConnectedMeshIndex {
public:
    static constexpr std::uint32_t noComponent = 0xffffffffu;

    static std::shared_ptr<ConnectedMeshIndex> build(const Geometry& geometry);

    std::uint32_t componentCount() const { return components; }
    // noComponent for a vertex that no triangle uses.
    std::uint32_t vertexComponent(std::uint32_t vertex) const { return vertexComponents[vertex]; }
    std::uint32_t triangleComponent(std::uint32_t triangle) const { return triangleComponents[triangle]; }

private:
    std::uint32_t components = 0;
    std::vector<std::uint32_t> vertexComponents;
    std::vector<std::uint32_t> triangleComponents;
};

// The Geometry's cached index, built and published on first use. Two threads may build it at the
// same time; the later store wins and both results are equal.
std::shared_ptr<ConnectedMeshIndex> connectedMeshIndex(const Geometry& geometry);

} // namespace Retopo
