#pragma once

// Small meshes for the mesh step and loop tools tests: wire chains and rings, rings of quads, and the
// positions of a Topology as plain triples.

#include "geometry/topology.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace LoopFixture {

// Every vertex of the mesh, as a loop tools selection.
inline std::set<std::uint32_t> allVertices(const Retopo::Topology& t)
{
    std::set<std::uint32_t> s;
    for (std::uint32_t v = 0; v < t.positions.size(); ++v)
        s.insert(v);
    return s;
}

// Appends a wire chain (or closed ring) through the given points; returns its vertex indices.
inline std::vector<std::uint32_t> addWire(Retopo::Topology& t, const std::vector<QVector3D>& points, bool closed)
{
    std::vector<std::uint32_t> indices;
    for (const QVector3D& p : points) {
        indices.push_back(std::uint32_t(t.positions.size()));
        t.positions.push_back(p);
    }
    for (std::size_t i = 0; i + 1 < indices.size(); ++i)
        t.edges.push_back({indices[i], indices[i + 1]});
    if (closed && indices.size() > 2)
        t.edges.push_back({indices.back(), indices.front()});
    return indices;
}

// n points on a circle of the given radius around the z axis at height z, starting on +x.
inline std::vector<QVector3D> circle(int n, float radius, float z)
{
    std::vector<QVector3D> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        points.emplace_back(float(radius * std::cos(a)), float(radius * std::sin(a)), z);
    }
    return points;
}

// `count` points along x from x0 with the given spacing, at (y, z).
inline std::vector<QVector3D> line(int count, float spacing, float y, float z, float x0 = 0)
{
    std::vector<QVector3D> points;
    for (int i = 0; i < count; ++i)
        points.emplace_back(x0 + spacing * float(i), y, z);
    return points;
}

// A tube of `rows` rings of `around` quads each along z (rows + 1 rings of vertices), outward facing.
inline Retopo::Topology tube(int around, int rows, float radius = 1.0f)
{
    Retopo::Topology t;
    for (int r = 0; r <= rows; ++r)
        for (const QVector3D& p : circle(around, radius, float(r)))
            t.positions.push_back(p);
    auto at = [&](int r, int i) { return std::uint32_t(r * around + (i % around)); };
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < around; ++i)
            t.faces.push_back({at(r, i), at(r, i + 1), at(r + 1, i + 1), at(r + 1, i)});
    for (int r = 0; r <= rows; ++r)
        for (int i = 0; i < around; ++i)
            t.edges.push_back({at(r, i), at(r, i + 1)});
    for (int r = 0; r < rows; ++r)
        for (int i = 0; i < around; ++i)
            t.edges.push_back({at(r, i), at(r + 1, i)});
    return t;
}

} // namespace LoopFixture
