#pragma once

#include "geometry/bake_mesh.h"
#include "geometry/transfer_lease.h"

#include <QGenericMatrix>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Bake {

class Cleanup;
class ProjectionPaint;
namespace Layers {
struct Snapshot;
}

// Per UDIM tile, per evidence map id: evidence images by output scale.
using ScaleEvidence = QMap<int, QHash<QString, std::shared_ptr<const QMap<double, QImage>>>>;

// The cage and source state of one bake group. Objects name their group by the group's `id`.
struct Group {
    QString id;
    QString name;
    QString status;
    QString reason;
    bool enabled = true;
    QString sourceMode = QStringLiteral("high"); // "high" or "self"
    QJsonObject bevel;
    QString cageMode = QStringLiteral("auto");   // "auto" or "manual"
    double offset = 0.0;
    double minOffset = 0.0;
    double rayDistance = 0.0;
    double coverage = 0.0;
};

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
        QJsonArray customCage;
        QJsonArray adaptiveCage;
        bool hasAdaptiveCage = false;
        std::shared_ptr<const ProjectionPaint> projectionPaint; // empty without projection paint

        QJsonArray customCageJson() const { return customCage; }
        QJsonArray adaptiveCageJson() const { return adaptiveCage; }
    };

    std::shared_ptr<Retopo::TransferCache::Lease> transferLease;
    QJsonObject source;   // the scene or manifest the document was read from
    QJsonObject settings; // Bake settings
    QString path;         // the file the document belongs to
    std::vector<Object> objects;
    std::vector<Group> groups;
    std::shared_ptr<const Cleanup> cleanup;         // may be empty
    std::shared_ptr<const Layers::Snapshot> layers; // may be empty
    QMap<int, QMap<QString, QImage>> retainedUdim;  // tile -> map id -> image
    QMap<int, QStringList> currentUdim;             // tile -> sorted current map ids
    ScaleEvidence scaleEvidence;
    QMap<QString, double> savedOutputScales;        // map id -> output scale chosen by the user

    // Whether any group bakes from the Low itself.
    bool usesSelfBase() const;
    // Whether per-map output scales are saved; throws "Invalid saved output scale" for a bad one.
    bool outputScales() const;
};

} // namespace Bake
