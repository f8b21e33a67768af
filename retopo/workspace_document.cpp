// The JSON forms of single object aspects and of the whole Retopo workspace.

#include "retopo/workspace.h"

#include "geometry/topology.h"
#include "geometry/transforms.h"
#include "meshio/retopo_scene.h"
#include "retopo/mesh_export.h"
#include "retopo/viewport.h"

namespace Retopo {

QJsonObject Workspace::workspaceDocument() const
{
    QJsonObject document = writeRetopoScene(QList<Object>(viewport->objects.begin(), viewport->objects.end()));
    // A reference whose Low form is archived keeps the surface it shows, so that the archive's surface
    // signature can be checked again after the project is read back.
    const QJsonObject archives = viewport->organization.value(QLatin1String("roleArchives")).toObject();
    QJsonArray records = document.value(QLatin1String("objects")).toArray();
    for (qsizetype i = 0; i < records.size() && std::size_t(i) < viewport->objects.size(); ++i) {
        const Object& object = viewport->objects[std::size_t(i)];
        if (object.role != QLatin1String("reference") || !object.geometry || !archives.contains(object.id))
            continue;
        QJsonObject record = records.at(i).toObject();
        record.insert(QStringLiteral("retopoSurface"), geometryJson(*object.geometry));
        records.replace(i, record);
    }
    document.insert(QStringLiteral("objects"), records);
    document.insert(QStringLiteral("sceneOrganization"), viewport->organization);
    document.insert(QStringLiteral("view"), viewport->viewState(true));
    const QString linkedScene = bridgeScene.value(QLatin1String("id")).toVariant().toString();
    document.insert(QStringLiteral("sharedSceneId"), bridgeScene.isEmpty() ? sharedSceneId : linkedScene);
    document.insert(QStringLiteral("sharedUV"), sharedUV);
    QJsonObject binding;
    for (const char* key : {"source", "nativeBase", "objectMap", "sourceOrigin", "nativeOrigin"})
        binding.insert(QLatin1String(key), uvSourceBinding.value(QLatin1String(key)).toObject());
    document.insert(QStringLiteral("uvSourceBinding"), binding);
    if (!sharedBake.isEmpty())
        document.insert(QStringLiteral("sharedBake"), sharedBake);
    return document;
}

} // namespace Retopo
