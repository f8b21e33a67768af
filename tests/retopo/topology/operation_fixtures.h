#pragma once

// Small Lows for the topology command tests, beside the quad grid of topology_fixtures.h: a ring of
// quads around the z axis, a closed box, a quad carrying ids and a UV layer with a constraint, and a
// strip with a wire edge and sharp (seam) edges.

#include "topology_fixtures.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace OperationFixture {

// `around` quads per row, `rows` rows, radius 1; vertex (i, row) is row * around + i.
inline Retopo::Topology cylinderRing(int around, int rows)
{
    std::vector<QVector3D> positions;
    for (int row = 0; row <= rows; ++row)
        for (int i = 0; i < around; ++i) {
            const double angle = 2.0 * 3.14159265358979 * i / around;
            positions.emplace_back(float(std::cos(angle)), float(std::sin(angle)), float(row));
        }
    std::vector<Retopo::Polygon> faces;
    for (int row = 0; row < rows; ++row)
        for (int i = 0; i < around; ++i) {
            const auto at = [around](int k, int r) { return std::uint32_t(r * around + (k % around)); };
            faces.push_back({at(i, row), at(i + 1, row), at(i + 1, row + 1), at(i, row + 1)});
        }
    return TopologyFixture::fromFaces(std::move(positions), std::move(faces));
}

// The unit cube's six quads, facing outwards.
inline Retopo::Topology closedBox()
{
    return TopologyFixture::fromFaces({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                                      {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}});
}

// A 2 x 1 quad strip with vertex and face ids and one UV layer whose first two corners are constrained.
inline Retopo::Topology uvStrip()
{
    Retopo::Topology t = TopologyFixture::quadGrid(2, 1, 0, 0, 0);
    for (int v = 0; v < 6; ++v)
        t.vertexIds.append(100 + v);
    t.faceIds = QJsonArray{7, 8};
    QJsonArray coordinates;
    for (int c = 0; c < 8; ++c) {
        coordinates.append(c * 0.1);
        coordinates.append(1 - c * 0.1);
    }
    t.uvLayers.append(QJsonObject{{"id", "uv0"},
                                  {"coordinates", coordinates},
                                  {"constraints", QJsonArray{QJsonObject{{"cornerA", 0}, {"cornerB", 1}}}}});
    return t;
}

// The 3 x 1 strip with a wire edge from vertex 3 to a vertex of no face, and its middle column sharp.
inline Retopo::Topology seamsAndWires()
{
    Retopo::Topology t = TopologyFixture::quadGrid(3, 1, 0, 0, 0);
    t.positions.emplace_back(4.0f, 0.0f, 0.0f);
    t.edges.push_back({3, 8});
    t.sharpEdges = QJsonArray{QJsonArray{1, 5}, QJsonArray{2, 6}};
    return t;
}

} // namespace OperationFixture
