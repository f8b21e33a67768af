#pragma once

// Editable meshes shared by the editing tests and benchmarks: a grid of quads and the result of the
// editor's face deletion over any Topology.

#include "geometry/topology.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace TopologyFixture {

// nx x ny quads on a sheet bumped by amplitude * sin(fx * x) * cos(fy * y) (so that normals differ from
// vertex to vertex), every side in the edge list.
inline Retopo::Topology quadGrid(int nx, int ny, float amplitude, float fx, float fy)
{
    Retopo::Topology t;
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x <= nx; ++x)
            t.positions.emplace_back(float(x), float(y), amplitude * std::sin(fx * x) * std::cos(fy * y));
    auto at = [&](int x, int y) { return std::uint32_t(y * (nx + 1) + x); };
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            t.faces.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    for (int y = 0; y <= ny; ++y)
        for (int x = 0; x < nx; ++x)
            t.edges.push_back({at(x, y), at(x + 1, y)});
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x <= nx; ++x)
            t.edges.push_back({at(x, y), at(x, y + 1)});
    return t;
}

struct Deletion {
    Retopo::Topology after;
    std::vector<std::int32_t> vertexMap;
    std::vector<bool> deletedFaces;
};

// What the editor's delete does: drop the faces, then every vertex no surviving face uses, then every
// edge with a dropped end; survivors keep their order.
inline Deletion deleteFaces(const Retopo::Topology& before, const std::function<bool(std::size_t)>& deleted)
{
    Deletion d;
    d.deletedFaces.resize(before.faces.size());
    std::vector<bool> used(before.positions.size(), false);
    for (std::size_t f = 0; f < before.faces.size(); ++f) {
        d.deletedFaces[f] = deleted(f);
        if (!d.deletedFaces[f])
            for (std::uint32_t v : before.faces[f])
                used[v] = true;
    }
    d.vertexMap.assign(before.positions.size(), -1);
    for (std::size_t v = 0; v < before.positions.size(); ++v)
        if (used[v]) {
            d.vertexMap[v] = std::int32_t(d.after.positions.size());
            d.after.positions.push_back(before.positions[v]);
        }
    for (std::size_t f = 0; f < before.faces.size(); ++f) {
        if (d.deletedFaces[f])
            continue;
        Retopo::Polygon face;
        for (std::uint32_t v : before.faces[f])
            face.push_back(std::uint32_t(d.vertexMap[v]));
        d.after.faces.push_back(face);
    }
    for (const auto& e : before.edges)
        if (d.vertexMap[e[0]] >= 0 && d.vertexMap[e[1]] >= 0)
            d.after.edges.push_back({std::uint32_t(d.vertexMap[e[0]]), std::uint32_t(d.vertexMap[e[1]])});
    return d;
}

// A flat nx x ny grid of unit quads moved by `shift` along x.
inline Retopo::Topology shiftedGrid(int nx, int ny, float shift)
{
    Retopo::Topology t = quadGrid(nx, ny, 0, 0, 0);
    for (QVector3D& p : t.positions)
        p.setX(p.x() + shift);
    return t;
}

// A mesh of the given faces whose edge list is every face side and every extra edge, once each, in
// (smaller, larger) order.
inline Retopo::Topology fromFaces(std::vector<QVector3D> positions, std::vector<Retopo::Polygon> faces,
                                  std::vector<std::array<std::uint32_t, 2>> extraEdges = {})
{
    Retopo::Topology t;
    t.positions = std::move(positions);
    t.faces = std::move(faces);
    std::set<std::uint64_t> keys;
    for (const auto& face : t.faces)
        for (std::size_t k = 0; k < face.size(); ++k)
            keys.insert(Retopo::edgeKey(face[k], face[(k + 1) % face.size()]));
    for (const auto& edge : extraEdges)
        keys.insert(Retopo::edgeKey(edge[0], edge[1]));
    for (std::uint64_t key : keys) {
        const auto [a, b] = Retopo::edgeKeyEnds(key);
        t.edges.push_back({a, b});
    }
    return t;
}

} // namespace TopologyFixture
