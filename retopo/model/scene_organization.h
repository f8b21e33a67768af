#pragma once

// The Retopo scene's folder structure and role archives, and the geometry baselines that tie a
// sculpt to the scene it was made from.

#include "geometry/object.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <vector>

namespace Retopo {

// Checks a scene organisation ({folders: [{id, name, parentId, objectIds}], roleArchives:
// [{objectId, topology, topologySignature}]}) against the objects. With `strict`, each archive's
// `topologySignature` must be the SHA-256 of its topology's compact JSON. Returns "" when valid.
QString parseSceneOrganization(const QJsonObject& organization, const QList<Object>& objects, bool strict);
QString parseSceneOrganization(const QJsonObject& organization, const std::vector<Object>& objects, bool strict);
// The same, applied to a job's result.
QString parseSceneOrganization(const QJsonObject& organization, Result& result, bool strict);

// Object id -> lower-case hex SHA-256 of its geometry (id, vertex and corner counts, positions,
// corner indices); objects without geometry and deferred objects are left out.
QJsonObject sculptBaselines(const std::vector<Object>& objects);

} // namespace Retopo
