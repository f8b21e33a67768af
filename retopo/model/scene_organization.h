#pragma once

// The Retopo scene's organization (its folder tree, the scene panel's order, recorded roles and
// role archives), and the geometry baselines that tie a sculpt to the scene it was made from.
//
// The organization is one JSON object with exactly the keys "version" (1), "folders" (at most 256
// entries {"id", "name", "parentId", "expanded"}), "placements" (at most 65536 entries {"id", "kind",
// "parentId"}, one per folder and per object, in panel order), "explicitRoles" (object id -> role)
// and "roleArchives" (object id -> {"version", "surfaceSignature", "topologySignature", "topology",
// "highName", "lowName"}). It refers to objects by id only.

#include "geometry/object.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>

#include <vector>

namespace Retopo {

// A JSON string whose trimmed form is not empty, whose untrimmed length (UTF-16 code units) is at
// most `maxLength`, and that holds no control character. Names are stored untrimmed.
bool isValidSceneName(const QJsonValue& value, int maxLength);

// {"version": 1, "folders": [], "placements": [], "explicitRoles": {}, "roleArchives": {}}.
QJsonObject defaultSceneOrganization();
// The "id" texts of the organization's folder entries.
QSet<QString> sceneFolderIds(const QJsonObject& organization);

// Checks an organization against the scene's objects: "" when it is valid for them, else
// "INVALID_ARGUMENT" or "RESOURCE_LIMIT" (the first failing check decides). With `checkTopology`,
// every role archive's topology must also match its two signatures, which needs the topology read
// and triangulated; readers of saved files set it, the scene commands do not. Never throws.
QString parseSceneOrganization(const QJsonObject& organization, const QList<Object>& objects, bool checkTopology);
QString parseSceneOrganization(const QJsonObject& organization, const std::vector<Object>& objects,
                               bool checkTopology);
// The same, against a job's result objects.
QString parseSceneOrganization(const QJsonObject& organization, const Result& result, bool checkTopology);

// The organization made consistent with an object list: an empty one becomes the default; the
// placements keep their order but lose repeats and entries naming nothing, forget parents that are
// not folders, gain entries for unplaced folders and then unplaced objects, and every Low takes its
// High's placement parent; recorded roles that no longer match and archives of vanished objects go.
QJsonObject normalizeSceneOrganization(const QJsonObject& organization, const std::vector<Object>& objects);

// The first "folders" entry whose "id" is `id` (as a JSON string), else an empty object.
QJsonObject sceneFolder(const QJsonObject& organization, const QString& id);
// The "parentId" of the item's placement; empty when it has none.
QString scenePlacementParent(const QJsonObject& organization, const QString& id);
// Whether walking from `startId` up the folders' "parentId" chain meets `folderId` (the start itself
// counts); an empty start, an empty parent or a repeat ends the walk.
bool isSceneFolderWithin(const QJsonObject& organization, const QString& startId, const QString& folderId);
// The first placement whose "id" is `id`, else an empty object.
QJsonObject scenePlacement(const QJsonObject& organization, const QString& id);
// Moves the placements of `ids` (keeping their relative order, their parent set to `parentId`) in
// front of the staying placement `beforeId`, or to the end when no staying placement has that id.
void moveScenePlacements(QJsonObject& organization, const QSet<QString>& ids, const QString& parentId,
                         const QString& beforeId);
// Replaces the folder entry with the same "id", or appends the folder when there is none.
void upsertSceneFolder(QJsonObject& organization, const QJsonObject& folder);

// {"folders", "order"}: what the scene state shows.
QJsonObject publicSceneOrganization(const QJsonObject& organization);
// What the scene revision hashes: folders without "expanded" (the public "folders" carry it) and
// role archives without their topology (large, and covered by their signatures).
QJsonObject revisionSceneOrganization(const QJsonObject& organization);

// Object id -> lower-case hex SHA-256 of its geometry (id, vertex and corner counts, positions,
// corner indices); objects without geometry and deferred objects are left out.
QJsonObject sculptBaselines(const std::vector<Object>& objects);

} // namespace Retopo
