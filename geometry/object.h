#pragma once

#include "geometry/geometry.h"
#include "geometry/topology.h"
#include "geometry/mesh_asset_cache.h"
#include "geometry/transfer_lease.h"

#include <QJsonObject>
#include <QList>
#include <QMatrix4x4>
#include <QString>

#include <cstdint>
#include <memory>

namespace Retopo {

// One object of the Retopo scene: a High reference or an editable Low target.
// A plain value: copies share the Geometry, Topology and other shared members.
struct Object {
    std::shared_ptr<const MeshAssetCache::Asset> asset;
    std::shared_ptr<TransferCache::Lease> transferLease;
    QString id;
    QString name;
    QString role = QStringLiteral("reference");
    QString source;
    QString sha256;
    QString sourceObject;
    QString parentId;
    std::shared_ptr<Geometry> geometry;
    std::shared_ptr<Topology> topology;
    std::shared_ptr<QJsonObject> embedded;
    QMatrix4x4 localFrame;
    std::int32_t sourceUpAxis = -1;
    std::int32_t sourceUpSign = 1;
    QMatrix4x4 sourceTransform;
    bool visible = true;
    bool deferredReference = false;
    QString storedLookupPath;
    QJsonObject storedLookup;
    // Why a saved reference could not be restored from its source (the file changed or cannot be
    // read); empty when it is fine. Such an object keeps its saved fields and an empty Geometry, so
    // saving the scene again keeps the entry as it was.
    QString sourceProblem;

    // Gives a target that has only a triangle Geometry its Topology (quads rebuilt from triangle
    // pairs whose shared side is not a polygon side) and rebuilds the Geometry from it.
    void ensureTopology(const CancelFlag& cancel = {});
    // Completes a Topology that a reader filled with faces only: positions, edges, shaded Geometry.
    void completeTopology(const CancelFlag& cancel = {});

    // The object with a Topology of its own (a deep copy), so that editing it leaves the object it
    // came from alone; everything else is shared or copied as in a plain copy.
    static Object detachedCopy(Object object)
    {
        if (object.topology)
            object.topology = std::make_shared<Topology>(*object.topology);
        return object;
    }
};

// What every Retopo background job and mesh reader returns.
struct Result {
    QList<Object> objects;
    QString message; // empty on success
    double elapsedMs = 0;
    QJsonObject details;
    std::int64_t skippedFaces = 0;
    QString sha256;
    std::int32_t upAxis = -1;
    std::int32_t upSign = 1;
    bool hasSecondaryText = false;
    // Upper-case code of a refusal or failure, when the job or its runner gives one ("BUSY").
    QString code;
    // The job's effect stands even when it was cancelled afterwards (a file already published).
    bool committed = false;
    // Non-zero marks a success with warnings; what is counted is the job's business.
    std::int64_t warningCount = 0;

    // Failure paths call this before setting `message`, so a failed result never carries half the objects.
    void clearObjects();
};

} // namespace Retopo
