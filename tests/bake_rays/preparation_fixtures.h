#pragma once

// Documents of several bake groups, each a Low under (or over) a lifted High, for the preparation job,
// the cage search and the tiled bakes.

#include "bake_pair_fixtures.h"

#include <QStringList>

namespace PreparationFixture {

using namespace BakePairFixture;

// Adds a group holding `low` and, unless `highLift` is NaN, a copy of `high` moved up by `highLift`.
inline Bake::Document::Group& addGroup(Bake::Document& document, const QString& name, const MeshData& low,
                                       const MeshData& high, float highLift, double offset = 0.0)
{
    document.groups.push_back(makeGroup(name));
    document.groups.back().offset = offset;
    document.objects.push_back(makeObject(name + "-low", "low", name, makeMesh(low)));
    if (highLift == highLift)
        document.objects.push_back(makeObject(name + "-high", "high", name, makeMesh(high), lifted(highLift)));
    return document.groups.back();
}

inline void updateBounds(Bake::Document& document)
{
    document.boundsMin = QVector3D(1e30f, 1e30f, 1e30f);
    document.boundsMax = QVector3D(-1e30f, -1e30f, -1e30f);
    for (const Bake::Document::Object& object : document.objects)
        for (int k = 0; k < 3; ++k) {
            document.boundsMin[k] = std::min(document.boundsMin[k], object.boundsMin[k]);
            document.boundsMax[k] = std::max(document.boundsMax[k], object.boundsMax[k]);
        }
}

// Final-quality CPU settings baking only the given maps at `size` texels.
inline QJsonObject cpuSettings(const QStringList& maps, int size)
{
    QJsonObject settings = Bake::settingsJson();
    settings.insert("resolution", size);
    settings.insert("samples", 1);
    settings.insert("quality", "final");
    settings.insert("backend", "cpu");
    settings.insert("cpuWorkers", 2);
    settings.insert("maps", mapsEnabling(maps));
    return settings;
}

// The part of the unit square with x below `right`, as two triangles.
inline MeshData squareUpTo(float right)
{
    return uvTriangles({{QVector2D(0, 0), QVector2D(right, 0), QVector2D(right, 1)},
                        {QVector2D(0, 0), QVector2D(right, 1), QVector2D(0, 1)}});
}

// A square of two triangles whose UVs (and positions) cover [u, u + 1] x [v, v + 1].
inline MeshData tileSquare(float u, float v)
{
    return uvTriangles({{QVector2D(u, v), QVector2D(u + 1, v), QVector2D(u + 1, v + 1)},
                        {QVector2D(u, v), QVector2D(u + 1, v + 1), QVector2D(u, v + 1)}});
}

inline MeshData joined(const std::vector<MeshData>& parts)
{
    MeshData all;
    for (const MeshData& part : parts) {
        const std::uint32_t base = std::uint32_t(all.positions.size());
        all.positions.insert(all.positions.end(), part.positions.begin(), part.positions.end());
        for (auto t : part.triangles)
            all.triangles.push_back({t[0] + base, t[1] + base, t[2] + base});
        all.uvs.insert(all.uvs.end(), part.uvs.begin(), part.uvs.end());
    }
    return all;
}

} // namespace PreparationFixture
