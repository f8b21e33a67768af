#pragma once

#include "bake/model/result.h"

#include <QString>

#include <atomic>
#include <memory>

namespace Bake {

// Opens a Bake source file: a mesh file through the Bake mesh loaders, or a JSON scene through the
// document reader. It sits beside the mesh loaders it dispatches to. Never throws.
Result loadFile(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel);

} // namespace Bake
