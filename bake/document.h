#pragma once

#include "geometry/bake_mesh.h"
#include "retopo/transfer_lease.h"

#include <QGenericMatrix>
#include <QJsonArray>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QString>

#include <memory>
#include <vector>

namespace Bake {

// The Bake scene: the objects to bake from and onto, the settings and the input scene JSON it was
// read from. Held by shared pointer and not changed once another holder can see it; a change is
// made on a member-wise copy, which shares meshes, the lease and the JSON.
struct Document {
    struct Object {
        QString id;
        QString name;
        QString role;  // "high", "low", "cage" or "unassigned"
        QString group; // objects with the same group name are baked together
        std::shared_ptr<const Mesh> mesh;
        QMatrix4x4 matrix;       // object to world, affine and invertible
        QMatrix3x3 normalMatrix; // inverse transpose of the upper-left block of `matrix`
        QJsonArray materials;    // one entry per material slot: material ids or whole material entries
        bool visible = true;
        float handedness = 1.0f; // -1 when `matrix` mirrors
    };

    std::shared_ptr<Retopo::TransferCache::Lease> transferLease;
    QJsonObject source;   // the scene or manifest the document was read from
    QJsonObject settings; // Bake settings
    QString path;         // the file the document belongs to
    std::vector<Object> objects;
};

} // namespace Bake
