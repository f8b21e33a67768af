#pragma once

// A bake request and its plan: the settings and the scene checked with their exact messages, and every
// choice fixed before heavy work starts (size, samples, maps, usable groups, budgets, map transforms,
// phases).

#include "bake/engine/high_materials.h"
#include "bake/model/document.h"

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Bake {

using ProgressFunction = std::function<void(const QString&)>;
using PartialMapsFunction = std::function<void(double, const QHash<QString, QImage>&)>;
using MapStatusFunction = std::function<void(const QString&, const QString&, QImage)>;

// The internal map whose normals guide the AO denoiser; never reported.
inline const char* aoGuideMapId()
{
    return "__ao_oidn_normal";
}

// The raster budget: 3 GiB, or 2.875 GiB when a map is denoised (the denoiser's buffers need the rest).
constexpr std::int64_t rasterBudget = 3221225472LL;
constexpr std::int64_t denoisedRasterBudget = 3087007744LL;

// Per-map coordinate transforms: what turns an evaluated vector into the space its map is stored in.
struct MapSpaceContext {
    QHash<QString, QMatrix4x4> matrices; // by map id
    QVector3D flipSigns{1.0f, 1.0f, 1.0f}; // of "world_space_normals": -1 where flipped
    bool sphereNormalization = true;       // of "position"
    float positionExtent = 1.0f;
    std::shared_ptr<const Document> document;
};

struct BakePhase {
    QJsonArray maps; // in settings order; a denoised phase begins with the guide map entry
    int samples = 1;
};

struct BakeRequest {
    std::shared_ptr<const Document> document;
    CancelFlag cancel;
    ProgressFunction progress;
    PartialMapsFunction partialMaps;
    MapStatusFunction mapStatus;
    bool exportMaps = false;
    bool captureScale = false;
    // Curvature maps of Self groups are derived from the finished normal map unless the caller (the
    // layer evaluation, which derives them itself) turns that off.
    bool deriveCurvatureFromNormals = true;
};

struct BakePlan {
    // A copy of the request's document carrying the group states and reasons of this bake; the
    // caller's document is never written, since other threads may be reading it.
    std::shared_ptr<Document> document;
    QJsonObject settings;
    QString quality;          // "final", "retopo-preview" or anything else for preview
    bool finalQuality = false;
    bool bevel = false;       // some enabled group has bevel settings enabled
    int width = 0;
    int height = 0;
    int samples = 1;
    QString outputFolder;
    QJsonArray userMaps;      // the enabled entries as the user gave them
    QJsonArray maps;          // the baked entries: the user's plus an auxiliary "normal_base"
    bool auxiliaryNormal = false;
    bool denoised = false;
    std::int64_t bytesPerTexel = 0;
    QJsonArray skippedGroups; // {group, reason}
    QJsonArray lights;
    bool checkUvOverlap = false;
    QString backend;          // "auto", "gpu", "cpu" or "combined"
    bool selfBase = false;
    QHash<QString, float> groupScale; // by group name
    MapSpaceContext mapSpace;
    int previewWidth = 1;
    int previewHeight = 1;
    QHash<QString, QImage> previewImages;
    std::vector<BakePhase> phases;
    // The High materials of the albedo and ORM maps, read once per bake (empty lists without those maps).
    std::shared_ptr<const HighMaterialLists> highMaterials;
    double highMaterialPrepareMs = 0.0;
    QJsonObject timings;
    MapStatusFunction mapStatus; // the serialising wrapper; empty when the request has none
};

// Whether a map entry is denoised: "ao_oidn", or an occlusion map with `denoise` true.
bool isDenoisedMap(const QJsonObject& map);
// Whether a map entry traces occlusion rays ("ambient_occlusion", "contact_ao", "mixed_ao", "thickness").
bool isOcclusionRayMap(const QJsonObject& map);

// Wraps a status callback: one mutex shared by every copy serialises the calls, and the given map ids
// are never passed on. Empty for an empty callback.
MapStatusFunction serializedMapStatus(MapStatusFunction mapStatus, const QStringList& hiddenIds);

// The checks and choices up to the group scales. Throws std::runtime_error with the exact message of the
// first failing check. The High surface lookup and the rasters are built between this and `completePlan`.
BakePlan planBake(const BakeRequest& request);
// Map transforms, preview images, "Waiting" for every map and the phases with their samples.
void completePlan(BakePlan& plan, const BakeRequest& request);

} // namespace Bake
