#pragma once

// Small Lows and Highs for the baked relief: flat quad strips, a bent quad, polygons that cannot be
// triangulated, and a bumpy sphere High under a cube Low whose faces are split 2 x 2 and pushed out
// onto a slightly larger sphere.

#include "geometry/geometry.h"
#include "geometry/object.h"
#include "geometry/topology.h"
#include "geometry/topology_geometry.h"

#include <QMap>
#include <QVector3D>

#include <array>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

namespace PreviewFixture {

// A Low topology with its geometry, as the Retopo view holds them.
struct Low {
    Retopo::Topology topology;
    std::shared_ptr<Retopo::Geometry> geometry;
};

inline Low lowFrom(Retopo::Topology topology)
{
    Low low;
    low.geometry = Retopo::geometryFromTopology(topology, false);
    low.topology = std::move(topology);
    return low;
}

// `count` flat quads in a row along +X, `width` by `height` each, facing +Z.
inline Retopo::Topology quadStrip(int count, float width = 1.0f, float height = 1.0f)
{
    Retopo::Topology t;
    for (int x = 0; x <= count; ++x) {
        t.positions.emplace_back(float(x) * width, 0.0f, 0.0f);
        t.positions.emplace_back(float(x) * width, height, 0.0f);
    }
    for (int x = 0; x < count; ++x) {
        const auto at = [](int column, int row) { return std::uint32_t(2 * column + row); };
        t.faces.push_back({at(x, 0), at(x + 1, 0), at(x + 1, 1), at(x, 1)});
    }
    return t;
}

// A cube of half size 1 split into `split` x `split` quads per side, its corners moved onto the sphere
// of `radius` (so the quads are not flat), wound outwards.
inline Retopo::Topology roundedCube(int split, float radius)
{
    Retopo::Topology t;
    QMap<std::tuple<int, int, int>, std::uint32_t> ids;
    const auto vertex = [&](const QVector3D& grid) {
        const auto key = std::make_tuple(int(std::lround(grid.x() * split)), int(std::lround(grid.y() * split)),
                                         int(std::lround(grid.z() * split)));
        const auto found = ids.constFind(key);
        if (found != ids.constEnd())
            return *found;
        const std::uint32_t id = std::uint32_t(t.positions.size());
        t.positions.push_back(grid.normalized() * radius);
        ids.insert(key, id);
        return id;
    };
    const std::array<std::array<QVector3D, 3>, 6> sides = {{
        {QVector3D(1, 0, 0), QVector3D(0, 1, 0), QVector3D(0, 0, 1)},
        {QVector3D(-1, 0, 0), QVector3D(0, 0, 1), QVector3D(0, 1, 0)},
        {QVector3D(0, 1, 0), QVector3D(0, 0, 1), QVector3D(1, 0, 0)},
        {QVector3D(0, -1, 0), QVector3D(1, 0, 0), QVector3D(0, 0, 1)},
        {QVector3D(0, 0, 1), QVector3D(1, 0, 0), QVector3D(0, 1, 0)},
        {QVector3D(0, 0, -1), QVector3D(0, 1, 0), QVector3D(1, 0, 0)},
    }};
    for (const auto& side : sides) {
        const auto at = [&](int i, int j) {
            return vertex(side[0] + side[1] * (2.0f * float(i) / float(split) - 1.0f)
                          + side[2] * (2.0f * float(j) / float(split) - 1.0f));
        };
        for (int i = 0; i < split; ++i)
            for (int j = 0; j < split; ++j)
                t.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
    }
    return t;
}

// A sphere of radius 1 around the origin with bumps of `amplitude`, as a finished High geometry.
inline std::shared_ptr<Retopo::Geometry> bumpySphere(float amplitude, int rings = 48, int segments = 96)
{
    auto geometry = Retopo::makeGeometry();
    const auto radius = [&](double theta, double phi) {
        return 1.0 + amplitude * std::sin(8.0 * theta) * std::cos(6.0 * phi);
    };
    geometry->addVertex(0, 0, 1);
    for (int r = 1; r < rings; ++r) {
        const double theta = M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * M_PI * s / segments;
            const double length = radius(theta, phi);
            geometry->addVertex(length * std::sin(theta) * std::cos(phi), length * std::sin(theta) * std::sin(phi),
                                length * std::cos(theta));
        }
    }
    geometry->addVertex(0, 0, -1);
    const std::uint32_t south = std::uint32_t(geometry->vertices.size() - 1);
    const auto at = [&](int ring, int s) { return std::uint32_t(1 + (ring - 1) * segments + (s % segments)); };
    for (int s = 0; s < segments; ++s)
        geometry->appendTriangle(0, at(1, s), at(1, s + 1));
    for (int r = 1; r < rings - 1; ++r)
        for (int s = 0; s < segments; ++s) {
            geometry->appendTriangle(at(r, s), at(r + 1, s), at(r + 1, s + 1));
            geometry->appendTriangle(at(r, s), at(r + 1, s + 1), at(r, s + 1));
        }
    for (int s = 0; s < segments; ++s)
        geometry->appendTriangle(at(rings - 1, s), south, at(rings - 1, s + 1));
    geometry->finalize(Retopo::CancelFlag(), true);
    return geometry;
}

inline Retopo::Object highObject(const QString& id, std::shared_ptr<Retopo::Geometry> geometry)
{
    Retopo::Object object;
    object.id = id;
    object.name = id;
    object.role = QStringLiteral("reference");
    object.geometry = std::move(geometry);
    return object;
}

inline Retopo::Object lowObject(const QString& id, const QString& parentId, const Low& low)
{
    Retopo::Object object;
    object.id = id;
    object.name = id;
    object.role = QStringLiteral("target");
    object.parentId = parentId;
    object.topology = std::make_shared<Retopo::Topology>(low.topology);
    object.geometry = low.geometry;
    return object;
}

} // namespace PreviewFixture
