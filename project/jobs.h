#pragma once

// The bodies of the background jobs that save and open projects. None throws: each returns a
// result whose message is empty on success and carries the error text otherwise.

#include "geometry/object.h"
#include "project/store/container.h"
#include "project/snapshot.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>

namespace TarvoxProject {

// Writes the snapshot to `path`. With `replace` the target is replaced atomically; without it the
// project is staged beside the target and installed only where no file exists yet. `objects` are
// the current scene objects whose geometry baselines a sculpt source link records. On success the
// result's objects are the snapshot's objects with their stored surface lookups bound to the file
// just written.
Retopo::Result saveProjectFile(const QString& path, const std::shared_ptr<Snapshot>& snapshot, bool replace,
                               const std::vector<Retopo::Object>& objects, const CancelFlag& cancel);

// Reads the project into `snapshot`; on failure the snapshot is left empty.
Retopo::Result loadProjectFile(const QString& path, const std::shared_ptr<Snapshot>& snapshot,
                               const CancelFlag& cancel);

// Restores the Retopo scene of an older workspace or Retopo project file.
Retopo::Result restoreRetopoOrganization(const QJsonObject& state, bool retopoActive, const CancelFlag& cancel);

} // namespace TarvoxProject
