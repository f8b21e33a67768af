// Bringing mesh files into the Retopo scene as Highs (references) or editable Lows (targets), and the
// files a drag may drop onto the Retopo view.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_imports.h"

#include "app/shared/translation.h"
#include "geometry/transforms.h"
#include "meshio/mesh_document.h"
#include "meshio/mesh_source.h"
#include "meshio/roles.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_axes.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_jobs.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QUrl>
#include <QUuid>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <stdexcept>

namespace Retopo {

WorkspaceImports::WorkspaceImports(Workspace& hub)
    : hub(hub)
{
}

Result WorkspaceImports::loadMeshFiles(const QString& path, const QString& role, const CancelFlag& cancel,
                                       int importUpAxis, int sceneUpAxis, int sceneUpSign)
{
    Result result = loadMeshSource(path, role, cancel);
    if (!result.message.isEmpty())
        return result;
    try {
        const bool axisless = isAxislessMeshFile(path);
        int axis = result.upAxis;
        int sign = result.upSign;
        if (axisless && importUpAxis >= 0) {
            axis = importUpAxis;
            sign = 1;
        } else if (axis < 0) {
            axis = 2;
            sign = 1;
        }
        for (Object& object : result.objects) {
            if (axisless || object.sourceUpAxis < 0) {
                object.sourceUpAxis = axis;
                object.sourceUpSign = sign;
            }
        }
        const QMatrix4x4 conversion = axisConversionMatrix(axis, sign, sceneUpAxis, sceneUpSign);
        if (!conversion.isIdentity()) {
            for (Object& object : result.objects) {
                if (cancel && cancel->load())
                    throw std::runtime_error("Loading canceled");
                // Geometry shared with the scene is never changed: the transform works on a copy.
                object = applyObjectTransform(object, conversion, cancel);
            }
        }
    } catch (const std::exception& error) {
        result.clearObjects();
        result.message = QString::fromUtf8(error.what());
        return result;
    }
    result.upAxis = sceneUpAxis;
    result.upSign = sceneUpSign;
    return result;
}

Result WorkspaceImports::importFilesJob(const QStringList& paths, const QString& role, const CancelFlag& cancel,
                                        int importUpAxis, int sceneUpAxis, int sceneUpSign)
{
    Result total;
    for (const QString& path : paths) {
        Result one = loadMeshFiles(path, role, cancel, importUpAxis, sceneUpAxis, sceneUpSign);
        if (!one.message.isEmpty())
            return one;
        if (total.objects.isEmpty()) {
            total.upAxis = one.upAxis;
            total.upSign = one.upSign;
        }
        total.elapsedMs += one.elapsedMs;
        total.skippedFaces += one.skippedFaces;
        total.objects.append(one.objects);
    }
    return total;
}

Result WorkspaceImports::reimportFromDocument(const QJsonObject& document, int sceneUpAxis, int sceneUpSign,
                                              const CancelFlag& cancel)
{
    Result result;
    if (document.value(QLatin1String("objects")).toArray().size() != 1
        || document.value(QLatin1String("meshes")).toArray().size() != 1) {
        result.message = QStringLiteral("AMBIGUOUS_SOURCE");
        return result;
    }
    // The reader applies the document's units, so centimetre input lands at the scene's scale.
    result = readMeshDocument(document, QStringLiteral("target"), cancel);
    if (!result.message.isEmpty() || result.objects.size() != 1) {
        result.clearObjects();
        result.message = QStringLiteral("INVALID_MESH");
        return result;
    }
    try {
        const int axis = result.upAxis < 0 ? 1 : result.upAxis;
        const QMatrix4x4 conversion = axisConversionMatrix(axis, result.upSign, sceneUpAxis, sceneUpSign);
        Object& object = result.objects.first();
        if (!conversion.isIdentity())
            object = applyObjectTransform(object, conversion, cancel);
        object.source = QStringLiteral("@reimport-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        object.embedded = std::make_shared<QJsonObject>(document);
        object.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(QJsonDocument(document).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256)
                .toHex());
    } catch (const std::exception&) {
        result.clearObjects();
        result.message = QStringLiteral("INVALID_MESH");
    }
    return result;
}

void WorkspaceImports::importFiles(const QStringList& paths, const QString& role)
{
    if (!hub.canStartOperation(QStringLiteral("importFiles")))
        return;
    const QString importRole = role == QLatin1String("target") ? QStringLiteral("target") : QStringLiteral("reference");
    QString parentId;
    const int active = hub.viewport->activeIndex;
    if (importRole == QLatin1String("target") && active >= 0 && active < int(hub.viewport->objects.size())) {
        const Object& object = hub.viewport->objects[std::size_t(active)];
        parentId = object.role == QLatin1String("reference") ? object.id : object.parentId;
    }
    const bool empty = hub.viewport->objects.empty();
    const int sceneAxis = empty ? 2 : hub.viewport->upAxis;
    const int sceneSign = empty ? 1 : hub.viewport->upSign;
    const int importUpAxis = QSettings().value(QStringLiteral("retopo/importUpAxis"), -1).toInt();
    QPointer<Workspace> self(&hub);
    hub.jobs->run(
        [paths, importRole, importUpAxis, sceneAxis, sceneSign](CancelFlag cancel) {
            return importFilesJob(paths, importRole, cancel, importUpAxis, sceneAxis, sceneSign);
        },
        [self, importRole, parentId](Result& result) {
            if (self)
                self->imports->finishLoad(result, importRole, parentId);
        },
        QStringLiteral("Loading geometry and building surface lookup..."));
}

void WorkspaceImports::finishLoad(Result& result, const QString& role, const QString& parentId)
{
    if (!result.message.isEmpty()) {
        hub.statusText = result.message;
        return;
    }
    const QList<Object> scene(hub.viewport->objects.begin(), hub.viewport->objects.end());
    adoptLoadedObjects(result, scene, role, parentId);
    QList<Object> objects = scene;
    objects.append(result.objects);
    const bool wasEmpty = scene.isEmpty();
    if (wasEmpty && result.upAxis >= 0) {
        hub.viewport->upAxis = result.upAxis;
        hub.viewport->upSign = result.upSign;
    }
    assignLowHighRoles(objects, hub.viewport->organization.value(QLatin1String("explicitRoles")).toObject());
    hub.viewport->setObjects(std::vector<Object>(objects.begin(), objects.end()), false);
    if (!result.objects.isEmpty()) {
        hub.viewport->activeIndex = int(scene.size());
        hub.viewport->frameObject(hub.viewport->activeIndex);
    }
    hub.viewport->invalidateVisibility();
    hub.statusText = QStringLiteral("Loaded in %1 s · Source retained for project restore")
                         .arg(QString::number(result.elapsedMs / 1000.0, 'f', 2));
    if (result.skippedFaces != 0)
        hub.statusText += QStringLiteral(" · Skipped %1 invalid faces; source unchanged").arg(result.skippedFaces);
    hub.publish();
}

QStringList WorkspaceImports::droppedMeshFiles(const QMimeData* data)
{
    static const QStringList accepted{QStringLiteral("obj"), QStringLiteral("fbx"), QStringLiteral("gltf"),
                                      QStringLiteral("glb"), QStringLiteral("ply"), QStringLiteral("off"),
                                      QStringLiteral("stl")};
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        const QFileInfo file(url.toLocalFile());
        // Only regular files: a FIFO or device would stall the reader.
        if (!file.exists() || !file.isFile() || !accepted.contains(file.suffix().toLower()))
            return {};
        const QString path = file.absoluteFilePath();
        if (!paths.contains(path))
            paths.append(path);
    }
    return paths;
}

QString WorkspaceImports::chooseMeshFile(const QString& role, QWidget* parent)
{
    const QString kind = role == QLatin1String("reference") ? QStringLiteral("High") : QStringLiteral("Low");
    return hub.dialogs->askOpenFile(
        parent, translateText(QStringLiteral("Import %1 mesh")).arg(kind), QString(),
        QStringLiteral("3D Files (*.obj *.fbx *.gltf *.glb *.ply *.off *.stl);;Obj Files (*.obj);;Fbx "
                       "Files (*.fbx);;glTF 2.0 (*.gltf *.glb);;Ply Files (*.ply);;Off Files "
                       "(*.off);;Stl Files (*.stl)"));
}

} // namespace Retopo
