// The whole Retopo workspace as one JSON document.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_projects.h"

#include "geometry/topology.h"
#include "geometry/transforms.h"
#include "meshio/retopo_scene.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/mesh_export.h"

namespace Retopo {

QJsonObject WorkspaceProjects::workspaceDocument() const
{
    QJsonObject document = writeRetopoScene(QList<Object>(hub.viewport->objects.begin(), hub.viewport->objects.end()));
    // A reference whose Low form is archived keeps the surface it shows, so that the archive's surface
    // signature can be checked again after the project is read back.
    const QJsonObject archives = hub.viewport->organization.value(QLatin1String("roleArchives")).toObject();
    QJsonArray records = document.value(QLatin1String("objects")).toArray();
    for (qsizetype i = 0; i < records.size() && std::size_t(i) < hub.viewport->objects.size(); ++i) {
        const Object& object = hub.viewport->objects[std::size_t(i)];
        if (object.role != QLatin1String("reference") || !object.geometry || !archives.contains(object.id))
            continue;
        QJsonObject record = records.at(i).toObject();
        record.insert(QStringLiteral("retopoSurface"), geometryJson(*object.geometry));
        records.replace(i, record);
    }
    document.insert(QStringLiteral("objects"), records);
    document.insert(QStringLiteral("sceneOrganization"), hub.viewport->organization);
    document.insert(QStringLiteral("view"), hub.viewport->viewState(true));
    const QString linkedScene = bridgeScene.value(QLatin1String("id")).toVariant().toString();
    document.insert(QStringLiteral("sharedSceneId"), bridgeScene.isEmpty() ? hub.sharedSceneId : linkedScene);
    document.insert(QStringLiteral("sharedUV"), hub.sharedUV);
    QJsonObject binding;
    for (const char* key : {"source", "nativeBase", "objectMap", "sourceOrigin", "nativeOrigin"})
        binding.insert(QLatin1String(key), uvSourceBinding.value(QLatin1String(key)).toObject());
    document.insert(QStringLiteral("uvSourceBinding"), binding);
    if (!hub.sharedBake.isEmpty())
        document.insert(QStringLiteral("sharedBake"), hub.sharedBake);
    return document;
}

} // namespace Retopo
