#pragma once

// Conversion of one mesh node of a loaded FBX or OBJ scene into the Bake import scene: per-corner
// arrays, repaired corner normals, triangles and the UV sets that material textures sample.

#include "meshio/bake_import_record.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

struct ufbx_node;

namespace Bake {

// Shared by every conversion of one load; nothing in it changes while the conversions run.
struct ConversionContext {
    std::shared_ptr<std::atomic_bool> cancel;
    std::vector<const ufbx_node*> meshNodes;
    std::vector<ImportedNode>* nodes = nullptr; // one per mesh node; each written by one conversion
    QString filePath;
    const QSet<QString>* usedUvSets = nullptr;
};

// Fills (*context.nodes)[position] from context.meshNodes[position]; throws std::runtime_error with
// the failure text ("Canceled", or the degenerate-face message).
void convertMeshNode(const ConversionContext& context, std::size_t position);

} // namespace Bake
