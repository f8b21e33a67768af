#pragma once

namespace Retopo {

// Cache of prepared meshes shared between the labs. Scene objects keep the entry they were
// copied out of alive by holding its asset; the cache itself lives with the workspace.
class MeshAssetCache {
public:
    struct Asset;
};

} // namespace Retopo
