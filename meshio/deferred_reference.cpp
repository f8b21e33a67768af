#include "meshio/deferred_reference.h"

#include "meshio/mesh_source.h"
#include "meshio/retopo_scene.h"

#include <stdexcept>

namespace Retopo {

Result loadDeferredReference(const Result& scene, const CancelFlag& cancel)
{
    Result result;
    result.objects = scene.objects;
    try {
        for (Object& object : result.objects) {
            throwIfCanceled(cancel);
            if (!object.deferredReference)
                continue;
            const Result loaded = loadMeshSource(object.source, QStringLiteral("reference"), cancel);
            if (!loaded.message.isEmpty())
                throw std::runtime_error(loaded.message.toStdString());
            if (loaded.objects.size() != 1)
                throw std::runtime_error("Deferred reference must contain one object");
            const Object& source = loaded.objects.front();
            if (source.sha256 != object.sha256)
                throw std::runtime_error("Reference file changed since Send; resend the scene from Blender");
            // The loaded object may already carry the node transform its reader baked in.
            const Object placed = placeLoadedObject(source, object.sourceTransform, cancel);
            object.geometry = placed.geometry;
            object.sourceObject = placed.sourceObject;
            object.deferredReference = false;
        }
    } catch (const std::exception& error) {
        result.message = QString::fromUtf8(error.what());
    }
    return result;
}

} // namespace Retopo
