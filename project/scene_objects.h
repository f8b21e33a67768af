#pragma once

// The Retopo scene objects of a project file, their transforms and stored surface lookups.

#include "geometry/geometry.h"
#include "geometry/object.h"
#include "project/store/container.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMatrix4x4>
#include <QString>

#include <functional>
#include <vector>

namespace TarvoxProject {

// Where a deferred High's source file is restored. The application fills these at start-up with
// the transfer-cache housekeeping and the configured cache root; without them the restore uses the
// user's application data folder and skips the housekeeping.
struct TransferCacheHooks {
    std::function<void()> prune;
    std::function<QString()> cacheRoot;
};
TransferCacheHooks& transferCacheHooks();

// The surface lookup each written object's `surfaceLookup` now names (empty when none was written),
// in object order; used to rebind objects whose lookup was carried over from an earlier file.
using WrittenLookups = std::vector<QJsonObject>;

QJsonArray writeObjects(Writer& writer, const std::vector<Retopo::Object>& objects, WrittenLookups* lookups,
                        const CancelFlag& cancel);
// Reads every object and checks the parent hierarchy. `path` is the file being read.
std::vector<Retopo::Object> readObjects(Reader& reader, const QJsonValue& objects, const QString& path,
                                        const CancelFlag& cancel);

// 16 finite numbers, row after row, with the last row 0, 0, 0, 1.
QMatrix4x4 readTransform(const QJsonValue& value);

QJsonObject writeSurfaceLookup(Writer& writer, const std::vector<std::uint32_t>& order,
                               const std::vector<Retopo::Node>& nodes, const CancelFlag& cancel);
Retopo::SurfaceLookup readSurfaceLookup(const QString& path, const QJsonObject& reference, const CancelFlag& cancel);
// Whether a lookup fits the geometry: its order is a permutation of the triangles and every leaf box
// holds its triangles' corners.
bool lookupMatches(const Retopo::Geometry& geometry, const Retopo::SurfaceLookup& lookup, const CancelFlag& cancel);

} // namespace TarvoxProject
