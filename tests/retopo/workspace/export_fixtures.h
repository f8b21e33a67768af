#pragma once

// Small Lows for the export tests: a bent panel of one quad and two triangles with a UV layer, so that
// every corner has its own normal and texture coordinate.

#include "geometry/corner_normals.h"
#include "geometry/object.h"
#include "topology_fixtures.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace ExportFixture {

inline Retopo::Topology panel(bool withUv = true)
{
    Retopo::Topology t = TopologyFixture::fromFaces(
        {{0, 0, 0}, {1, 0, 0.25f}, {2, 0, 0}, {0, 1, 0.5f}, {1, 1, 0}, {2, 1.5f, 0.75f}}, {{0, 1, 4, 3}, {1, 2, 5}, {1, 5, 4}});
    if (withUv) {
        QJsonArray coordinates;
        for (int c = 0; c < 10; ++c) {
            coordinates.append(0.05 * c + 0.125);
            coordinates.append(0.5 - 0.03125 * c);
        }
        t.uvLayers.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("uv0")},
                                      {QStringLiteral("name"), QStringLiteral("UVMap")},
                                      {QStringLiteral("coordinates"), coordinates}});
    }
    return t;
}

inline Retopo::Object low(const QString& id, const Retopo::Topology& topology, int upAxis = -1, int upSign = 1)
{
    Retopo::Object object;
    object.id = id;
    object.name = id + QStringLiteral("_low");
    object.role = QStringLiteral("target");
    object.topology = std::make_shared<Retopo::Topology>(topology);
    object.sourceUpAxis = upAxis;
    object.sourceUpSign = upSign;
    return object;
}

} // namespace ExportFixture
