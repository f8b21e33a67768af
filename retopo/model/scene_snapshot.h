#pragma once

// The scene revision: one number that grows whenever the Retopo scene changes in a way other labs
// care about (objects, names, roles, parents, visibility, meshes, UV layers, normals, smoothing,
// materials, frames, source axes, the scene's up axis). Nothing keeps it current while the scene is
// edited; each read compares a fresh snapshot of the scene with the stored one instead.

#include "geometry/corner_storage.h"
#include "geometry/object.h"

#include <QJsonArray>
#include <QMatrix4x4>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Retopo {

class Geometry;
class Topology;

struct SceneSnapshot {
    // What one object contributes. Meshes are held by pointer and compared by identity, the
    // arrays are implicitly shared copies: a snapshot never copies mesh data.
    struct Entry {
        QString id;
        QString name;
        QString parentId;
        QString role;
        bool visible = true;
        std::shared_ptr<Geometry> geometry;
        std::shared_ptr<Topology> topology;
        QJsonArray uvLayers;
        CornerFloats cornerNormals;
        QJsonArray sharpEdges;
        QJsonArray faceSmooth;
        CornerFlags cornerNormalImported;
        QJsonArray materialNames;
        QJsonArray faceMaterialSlots;
        QMatrix4x4 localFrame;
        std::int32_t sourceUpAxis = -1;
        std::int32_t sourceUpSign = 1;

        explicit Entry(const Object& object);
        bool operator==(const Entry& other) const;
    };

    std::vector<Entry> entries;
    // Values the viewport never holds, so that the first refresh always counts as a change.
    std::uint64_t geometryGeneration = ~std::uint64_t(0);
    std::int64_t revision = 0;
    std::int32_t upAxis = -2;
    std::int32_t upSign = 0;

    // Refreshes the snapshot from the viewport's objects and values; increments the revision by one
    // when anything compared differs from the stored state. Returns the revision.
    std::int64_t update(const std::vector<Object>& objects, std::uint64_t geometryGeneration, std::int32_t upAxis,
                        std::int32_t upSign);
};

} // namespace Retopo
