#pragma once

#include "bake/model/bevel.h"
#include "geometry/bake_mesh.h"
#include "geometry/transfer_lease.h"

#include <QGenericMatrix>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector3D>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace Bake {

class Cleanup;
class ProjectionPaint;
namespace Layers {
struct Snapshot;
struct Stack;
}

// Per UDIM tile, per evidence map id: evidence images by output scale.
using ScaleEvidence = QMap<int, QHash<QString, std::shared_ptr<const QMap<double, QImage>>>>;
// Six floats: minimum x, y, z, then maximum x, y, z.
using Bounds = std::array<float, 6>;
using CancelFlag = std::shared_ptr<std::atomic_bool>;

// The Bake scene: the objects to bake from and onto, the bake groups, the settings, the input scene
// JSON it was read from and the results that belong to it. Held by shared pointer and never changed
// once another holder can see it: a change is made on a member-wise copy, which shares meshes,
// leases, cage arrays, images and JSON, and then replaces the holder's pointer.
struct Document {
    struct Isolation {
        QSet<QString> isolatedIds;
        QSet<QString> hiddenBeforeIsolation;
    };

    struct Object {
        QString id;
        QString name;
        QString role;  // "high", "low", "cage" or "unassigned"
        QString group; // the name of the object's group
        std::shared_ptr<const Mesh> mesh;
        QMatrix4x4 matrix; // object to world, affine, already scaled to metres
        QMatrix4x4 inverseMatrix;
        QMatrix3x3 normalMatrix;
        QJsonArray materials;
        bool visible = true;
        float handedness = 1.0f; // -1 when `matrix` mirrors
        QVector3D boundsMin{1e30f, 1e30f, 1e30f};
        QVector3D boundsMax{-1e30f, -1e30f, -1e30f};
        std::shared_ptr<const std::vector<QVector3D>> vertexNormals;  // Low objects: world, angle weighted
        std::shared_ptr<const std::vector<QVector3D>> customCage;     // object space, one per vertex
        std::shared_ptr<const std::vector<float>> adaptiveCageWeights; // one per vertex, in [0, 1]
        std::shared_ptr<const ProjectionPaint> projectionPaint;

        QVector3D worldCornerPosition(std::uint32_t corner) const;
        // Unit length, or zero for a zero normal.
        QVector3D worldCornerNormal(std::uint32_t corner) const;
        QVector3D cornerCageVector(std::uint32_t corner) const;
        float cornerCageWeight(std::uint32_t corner) const;
        // The material slot of a triangle: its face's "faceMaterialSlots" entry (the triangle's own index
        // names the face without "triangleFaces"); 0 without slots or past a view's end.
        std::uint32_t faceMaterialSlot(std::uint32_t triangle) const;
        QJsonArray customCageJson() const;
        QJsonArray adaptiveCageJson() const;
    };

    // A bake group: the objects whose `group` is its name. Names are unique within a document;
    // objects find their group by name (`groupOf`), other callers may look it up by id.
    struct Group {
        QString id;
        QString name;
        QString status = QStringLiteral("pending");
        QString reason;
        bool enabled = true;
        QString sourceMode = QStringLiteral("high"); // "high" or "self"
        BevelSettings bevel;
        QString mode = QStringLiteral("auto");       // cage mode: "auto" or "manual"
        double offset = 0.0;
        double minOffset = 0.0;
        double rayDistance = 0.0;
        double coverage = 0.0;

        bool usesSelfSource() const { return sourceMode == QLatin1String("self"); }
    };

    std::shared_ptr<Isolation> isolation;
    ScaleEvidence scaleEvidence;
    QMap<int, QHash<QString, QImage>> tileMaps; // UDIM tile -> map id -> baked map
    QMap<int, QStringList> currentTileMaps;     // UDIM tile -> ids of the current maps
    std::shared_ptr<const Layers::Snapshot> layers;
    std::shared_ptr<const Cleanup> cleanup;
    bool selfBaseForced = false;
    bool selfSourceEvaluated = false;
    bool selfSourceIgnored = false;
    // Live bakes: normal maps may reuse the raw normals of the last bake of the same projection.
    bool incrementalNormals = false;
    float uvTileOffsetU = 0.0f;
    float uvTileOffsetV = 0.0f;
    float uvTileScale = 1.0f;
    QSet<int> atlasTiles;
    bool bevelAuto = false;
    float referenceRadius = 0.0f;
    std::shared_ptr<Retopo::TransferCache::Lease> transferLease;
    std::shared_ptr<Retopo::TransferCache::Lease> mergedTransferLease;
    QJsonObject source;   // the input scene, without the objects' "adaptiveCage"
    QJsonObject settings; // Bake settings
    QString path;
    std::vector<Object> objects;
    std::vector<Group> groups;
    QVector3D boundsMin{1e30f, 1e30f, 1e30f};
    QVector3D boundsMax{-1e30f, -1e30f, -1e30f};
    QStringList bakeGroupNames;

    // The group an object belongs to (by its `group` name); null when there is none.
    const Group* groupOf(const Object& object) const;
    const Group* groupNamed(const QString& name) const;
    const Group* groupWithId(const QString& id) const;

    // Applies `source`'s "localObjectNames" to the objects' names.
    void localObjectNames();
    // Whether a group bakes from the Low itself or has bevel settings other than the defaults.
    bool usesSelfBase() const;
    // Whether some map of the settings carries a saved output scale; throws "Invalid saved output scale".
    bool outputScales() const;
    bool matchesLayerStack(const Layers::Stack& stack) const;
    // SHA-256 over the Low objects' placement, mesh identity and layout and the maps' flip options.
    QByteArray lowDomainDigest() const;
};

using Group = Document::Group;

// A group's twelve-key cage record: id, name, enabled, sourceMode, bevel, mode, offsets, status, reason, coverage.
QJsonObject cageJson(const Document::Group& group);

// Installs a world matrix on an object and recomputes its inverse, normal matrix, handedness, bounds
// and (for Low objects) vertex normals. Throws "Non-finite transform", "Non-affine transform",
// "Singular transform" (the object unchanged) and "Canceled".
void applyObjectTransform(Document::Object& object, const QMatrix4x4& matrix, const CancelFlag& cancel);

QStringList objectIds(const Document& document);
QByteArray meshTopologyDigest(const Mesh& mesh);
QByteArray lowTopologyDigest(const Document& document);
QByteArray lowUvDigest(const Document& document);

void expandBounds(Bounds& bounds, const QVector3D& point);
bool rayHitsBounds(const Bounds& bounds, const QVector3D& origin, const QVector3D& direction, float maxDistance);
// Whether a map keeps the pixel format it was baked in when stored.
bool keepsImageFormat(const QString& mapId);
QImage mapImageForStorage(const QString& mapId, const QImage& image);
// Sorted, distinct tile ids 1001..9999 from an array of at most 4096; `ids` untouched on failure.
bool readUdimTileIds(const QJsonValue& value, QJsonArray& ids);
QString stripLeadingUnderscores(const QString& text);

} // namespace Bake
