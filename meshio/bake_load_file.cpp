#include "meshio/bake_load_file.h"

#include "bake/model/project_files.h"
#include "meshio/bake_mesh_loader.h"

#include <QFileInfo>

namespace Bake {

Result loadFile(const QString& path, const std::shared_ptr<std::atomic_bool>& cancel)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("fbx") || suffix == QLatin1String("obj") || suffix == QLatin1String("gltf")
        || suffix == QLatin1String("glb"))
        return loadMeshFile(path, cancel);
    return loadSceneFile(path, cancel);
}

} // namespace Bake
