#pragma once

// Incremental normals of live bakes: a GPU phase that bakes exactly the two normal maps keeps their raw
// rasters with one digest per Low triangle, and the next bake with an unchanged projection traces only the
// texels of triangles whose digest changed, taking every other texel from the kept rasters.
//
// The driver calls, per eligible phase: `prepareRawNormals` after texel ownership (the GPU then bakes with
// `reducedOwners` when `active`), `mergeRawNormals` after the GPU phase when `active`, `makeRawNormalRecord`
// for the new record (with `isNormalCacheUsable` telling the filter pass whether the previous record may serve
// incremental filtering), and at the end of a successful bake `handOverRawNormalRecord` with the last record.

#include "bake/engine/ray_scene.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector4D>

#include <cstdint>
#include <memory>
#include <vector>

namespace Bake {

struct LowTriangleSetup;
struct NormalRasterCache;

// A record may hold at most this many bytes, and a phase is eligible only while its two float4 rasters
// and coverage (33 bytes per texel) stay within it.
constexpr std::uint64_t kRawNormalCacheLimit = 167772160;

struct RawNormalInputs {
    const Document* document = nullptr;
    const std::vector<LowTriangleSetup>* triangles = nullptr; // the phase's setup records, in owner order
    const std::vector<std::int32_t>* owners = nullptr;       // the full owner raster
    QJsonArray phaseMaps;
    QJsonObject settings;  // the bake settings; their `maps` member is left out of the key
    QByteArray hitKey;     // the phase's hit key
    int width = 0;
    int height = 0;
    bool gpu = false;
    bool cleanupReference = false;
    bool incremental = false; // the document's incremental-normals flag (live bakes)
    std::shared_ptr<const NormalRasterCache> previous; // the cache's raw normal cache
    CancelFlag cancel;
};

struct RawNormalStep {
    bool eligible = false;
    bool active = false;
    QByteArray key;
    std::vector<QByteArray> digests;        // one per setup record
    std::vector<std::uint8_t> changed;      // per setup record, when active
    std::vector<std::int32_t> reducedOwners; // the owner raster with -1 at every reused texel, when active
    std::int64_t recomputedTexels = 0;
    std::int64_t reusedTexels = 0;
    QJsonObject report; // the report's `incrementalNormals`; empty without the incremental flag
    std::shared_ptr<const NormalRasterCache> previous;
};

// Whether a phase keeps its raw normals: a GPU phase of an ordinary document with both normal maps whose
// rasters fit the record limit.
bool isRawNormalPhaseEligible(bool gpu, bool cleanupReference, const QJsonArray& phaseMaps, int width, int height);

// SHA-256 of the hit key, the settings without `maps` and the phase's two normal map entries.
QByteArray rawNormalKey(const QByteArray& hitKey, const QJsonObject& settings, const QJsonArray& phaseMaps);

// Whether the object's normals depend on a group bevel graph or a self-base: a Low object of an enabled
// group with bevel settings enabled, or of a "self" group.
bool rawNormalsNeedBevelQueries(const Document& document, const Document::Object& object);

// Steps up to the reduced owner raster. An eligible phase whose Low objects need bevel or self-base
// queries keeps no record; with the incremental flag set such a phase throws "Incremental normals of bevel
// and self groups are not available in this build; turn off live baking for them". Throws "Canceled".
RawNormalStep prepareRawNormals(const RawNormalInputs& inputs);

// After an active GPU phase: coverage and texels of unchanged triangles (and of uncovered texels) come from
// the previous record; a texel of a changed triangle is marked in its map's change mask when its new value
// differs from the kept one (NaN counts as different). Throws the normal cache's messages.
void mergeRawNormals(const RawNormalStep& step, const std::vector<std::int32_t>& owners, int width, int height,
                     std::vector<std::uint8_t>& coverage, QHash<QString, std::vector<QVector4D>>& rasters,
                     QHash<QString, std::vector<std::uint8_t>>& changedMasks);

// The new record of an eligible phase; its rasters share the previous record's blocks that hold only reused
// texels.
std::shared_ptr<NormalRasterCache> makeRawNormalRecord(const RawNormalStep& step, const Document& document,
                                                       const std::vector<std::int32_t>& owners,
                                                       const std::vector<std::uint8_t>& coverage,
                                                       const QHash<QString, std::vector<QVector4D>>& rasters);

// Stores the bake's last record in the cache: over the limit its finished-map caches are dropped, and if it is
// still over, the cache is emptied. Returns {normalCacheBytes, normalFilterCacheMaps} for the report.
QJsonObject handOverRawNormalRecord(RayScene::Cache& cache, const std::shared_ptr<NormalRasterCache>& record);

} // namespace Bake
