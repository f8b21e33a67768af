#pragma once

// The paint lab's preview resources in a project file, and the checks that bind the paint state,
// scene, view and resources of a loaded project together.

#include "paint/model/preview_resources.h"
#include "project/store/container.h"
#include "project/snapshot.h"

#include <QJsonObject>

#include <memory>

namespace TarvoxProject {

QJsonObject writePaintResources(Writer& writer, const Paint::PreviewResources& resources);
std::shared_ptr<Paint::PreviewResources> readPaintResources(Reader& reader, const QJsonObject& resources);

// The binding checks of a snapshot that holds a paint scene.
void checkPaintBinding(const Snapshot& snapshot);

} // namespace TarvoxProject
