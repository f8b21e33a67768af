#pragma once

// The project document: the versioned root of a project file and the order of its sections.

#include "project/store/container.h"
#include "project/scene_objects.h"
#include "project/snapshot.h"

#include <QString>

namespace TarvoxProject {

// The five lab ids a project may open into.
bool isKnownLab(const QString& lab);

// Writes the snapshot as a new project file, or throws; the previous file stays on any failure.
// `lookups`, when given, receives per object the surface lookup reference written for it.
void save(const QString& path, const Snapshot& snapshot, const CancelFlag& cancel, WrittenLookups* lookups = nullptr);
// Reads and checks the whole file, or throws. `referenced`, when given, receives the decoded bytes
// the file's sections reference, as soon as they are known (before anything is decoded).
Snapshot load(const QString& path, const CancelFlag& cancel, qint64* referenced = nullptr);

} // namespace TarvoxProject
