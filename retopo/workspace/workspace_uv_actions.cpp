// The action handler's UV file actions: importing a mesh file as the UV lab's scene, and replacing the
// mesh of the UV object the user selected with one read from a file.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_actions.h"

#include "app/shared/translation.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_dialogs.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_publication.h"
#include "retopo/workspace/workspace_uv.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QSettings>

namespace Retopo {

namespace {

// A path named by a caller rather than chosen in a dialog opens only an existing regular file of a
// mesh format the UV lab reads.
bool isUVMeshFile(const QString& path)
{
    static const QStringList suffixes{QStringLiteral("fbx"), QStringLiteral("obj"), QStringLiteral("gltf"),
                                      QStringLiteral("glb"), QStringLiteral("json")};
    const QFileInfo file(path);
    return file.isFile() && suffixes.contains(file.suffix().toLower());
}

} // namespace

bool WorkspaceActions::uvFileAction(const QString& name, const QJsonObject& arguments, QWidget* parent)
{
    Q_UNUSED(parent);
    const bool busy = hub.jobRunning || hub.openingProject;
    if (name == QLatin1String("fileImportUV")) {
        const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();
        if (busy || hub.labPreparing || editorBusy)
            return true;
        if (!hub.uv->uvGatewayReady()) {
            hub.statusText = QStringLiteral("Native UV document service is unavailable");
            hub.publish();
            return true;
        }
        QPointer<Workspace> self(&hub);
        QString path = arguments.value(QLatin1String("path")).toString();
        const bool named = !path.isEmpty();
        if (!named)
            path = hub.dialogs->askOpenFile(&hub, translateText(QStringLiteral("Import UV mesh")), QString(),
                                            translateText(QStringLiteral("UV mesh (*.fbx *.obj *.gltf *.glb *.json)")));
        if (!self)
            return true;
        hub.publication->requestViewFocus();
        if (path.isEmpty())
            return true;
        if (named && !isUVMeshFile(path)) {
            hub.statusText = QStringLiteral("INVALID_PATH");
            hub.publish();
            return true;
        }
        const int axis = QSettings().value(QStringLiteral("retopo/importUpAxis"), -1).toInt();
        // The job fills the record on its thread; the completion reads it once the job is over.
        auto document = std::make_shared<QJsonObject>();
        hub.jobs->run([path, axis, document](
                          CancelFlag cancel) { return WorkspaceUV::readUVMeshDocument(path, axis, cancel, *document); },
                      [self, document](Result& result) {
                          if (self)
                              self->uv->importDocumentJob(result, *document);
                      },
                      QStringLiteral("Loading geometry and building surface lookup..."));
        return true;
    }
    if (name == QLatin1String("reimportSelectedUV")) {
        QStringList ids;
        for (const QJsonValue& id : arguments.value(QLatin1String("objectIds")).toArray())
            ids.append(id.toString());
        if (busy || hub.currentLabId() != QLatin1String("uv") || ids.isEmpty())
            return true;
        if (ids.size() != 1)
            return true;
        const QString revision = arguments.value(QLatin1String("expectedRevision")).toString();
        QWidget* dialogParent = &hub;
        if (hub.isUVDetached() && hub.uvPresentationRoot->window())
            dialogParent = hub.uvPresentationRoot->window();
        QPointer<Workspace> self(&hub);
        QPointer<QWidget> watchedParent(dialogParent);
        const QString path = hub.dialogs->askOpenFile(
            dialogParent, translateText(QStringLiteral("Reimport selected mesh — choose a file containing one mesh")),
            QString(), QStringLiteral("3D Files (*.obj *.fbx *.glb *.gltf *.json)"));
        if (path.isEmpty() || !self || !watchedParent || hub.currentLabId() != QLatin1String("uv"))
            return true;
        const QString id = ids.first();
        auto document = std::make_shared<QJsonObject>();
        hub.jobs->run([path, document](
                          CancelFlag cancel) { return WorkspaceUV::readUVMeshDocument(path, -1, cancel, *document); },
                      [self, document, id, revision](Result& result) {
                          if (!self)
                              return;
                          if (!result.message.isEmpty()) {
                              self->statusText = QStringLiteral("Import failed: ") + result.message;
                              return;
                          }
                          self->uv->replaceUVSceneMeshDocument(
                              id, *document, revision, [self](const QJsonObject&, const QString& error) {
                                  if (!self || error.isEmpty())
                                      return;
                                  self->statusText = QStringLiteral("Import failed: ") + error;
                                  self->publish();
                              });
                      },
                      QStringLiteral("Importing selected mesh: ") + QFileInfo(path).fileName());
        return true;
    }
    return false;
}

} // namespace Retopo
