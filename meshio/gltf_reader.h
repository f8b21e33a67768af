#pragma once

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QIODevice>

#include "cgltf.h"

namespace Retopo {

// File callback of the glTF parser for external buffers: reads the file at `path` (UTF-8) whole, in
// chunks, polling the cancel flag passed as the file options' user data (a std::atomic_bool, may be
// null). A `size` above 0 on entry is the size the file must at least have; on success it is the
// file's size and `data` a malloc'ed copy of its bytes.
cgltf_result readGltfFileData(const cgltf_memory_options* memory, const cgltf_file_options* options, const char* path,
                              cgltf_size* size, void** data);

// Reads a glTF 2.0 or GLB file as reference geometry: one object per scene node with a mesh, placed in a
// Z-up world, with per-corner normals when the file has normals. Buffers named by relative URIs are
// read from the file's folder. The bytes parsed are hashed on the way (`sha256`). Throws on failure.
Result readGltfFile(QIODevice& file, const CancelFlag& cancel);

} // namespace Retopo
