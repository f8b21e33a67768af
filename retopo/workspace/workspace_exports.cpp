// The workspace's mesh exports: the Low meshes and the UV mesh of the File menu, and the automation
// exports of a selection of the Retopo scene or of the UV lab's scene. Each runs as one job on copies of
// what it reads; the writers and the export command are in mesh_export.h.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_exports.h"

#include "geometry/transforms.h"
#include "meshio/mesh_document.h"
#include "meshio/mesh_source.h"
#include "meshio/topology_validation.h"
#include "retopo/editor/editor.h"
#include "retopo/workspace/mesh_export.h"
#include "retopo/model/topology_digest.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_bridge.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_scene.h"
#include "retopo/workspace/workspace_uv.h"
#include "uv/workspace_gateway.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSettings>

#include <stdexcept>

namespace Retopo {

namespace {

// The automation exports: absolute destinations only, and a suffix that names the writer.
QString destinationRefusal(const QString& path, bool allowDocument)
{
    if (path.isEmpty() || QFileInfo(path).isRelative())
        return QStringLiteral("INVALID_PATH");
    if (exportFormatFor(path, allowDocument).isEmpty())
        return QStringLiteral("UNSUPPORTED_FORMAT");
    return {};
}

QString writeByFormat(const QString& path, const std::vector<Object>& objects, int axis, int sign, int setting,
                      const CancelFlag& cancel)
{
    const QString format = exportFormatFor(path, false);
    if (format == QLatin1String("obj"))
        return writeObj(path, objects, cancel, axis, sign, setting);
    if (format == QLatin1String("fbx"))
        return checkExportableLows(path, objects, axis, sign, setting, cancel);
    return writeGltf(path, objects, axis, sign, cancel);
}

std::vector<Object> toVector(const QList<Object>& objects)
{
    return std::vector<Object>(objects.begin(), objects.end());
}

} // namespace

WorkspaceExports::WorkspaceExports(Workspace& hub)
    : hub(hub)
{
}

void WorkspaceExports::installMeshExports()
{
    exportJobHook = [this](const QString& kind, const QJsonObject& request, ExportDone done) {
        runMeshExport(kind, request, std::move(done));
    };
}

void WorkspaceExports::runMeshExport(const QString& kind, const QJsonObject& request, ExportDone done)
{
    const QString path = request.value(QLatin1String("path")).toString();
    const int setting = request.value(QLatin1String("upAxis")).toInt(-1);
    QPointer<Workspace> self(&hub);
    auto answer = [done](const QString& error) {
        if (done)
            done(error);
    };
    if (kind == QLatin1String("lows") || kind == QLatin1String("uvMesh")) {
        const bool uvMesh = kind == QLatin1String("uvMesh");
        const QString refusal = destinationRefusal(path, uvMesh);
        if (!refusal.isEmpty())
            return answer(refusal);
        const QString file = QFileInfo(path).fileName();
        if (!uvMesh) {
            const std::vector<Object> objects = hub.viewport->objects;
            const int axis = hub.viewport->upAxis;
            const int sign = hub.viewport->upSign;
            hub.jobs->run(
                [path, objects, axis, sign, setting](CancelFlag cancel) {
                    Result result;
                    result.message = writeByFormat(path, objects, axis, sign, setting, cancel);
                    return result;
                },
                [answer](Result& result) { answer(result.message); }, QStringLiteral("Exporting Low meshes: ") + file);
            return;
        }
        const QJsonObject document = request.value(QLatin1String("document")).toObject();
        if (document.isEmpty())
            return answer(QStringLiteral("No UV mesh available"));
        hub.jobs->run(
            [path, document, setting](CancelFlag cancel) {
                Result result;
                if (exportFormatFor(path, true) == QLatin1String("json")) {
                    QSaveFile out(path);
                    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Compact);
                    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                        result.message = QStringLiteral("Cannot save UV mesh");
                    return result;
                }
                Result read = readMeshDocument(document, QStringLiteral("target"), cancel);
                if (!read.message.isEmpty()) {
                    result.message = read.message;
                    return result;
                }
                const int axis = read.upAxis < 0 ? 2 : read.upAxis;
                const int sign = read.upAxis < 0 ? 1 : read.upSign;
                result.message = writeByFormat(path, toVector(read.objects), axis, sign, setting, cancel);
                return result;
            },
            [answer](Result& result) { answer(result.message); }, QStringLiteral("Exporting UV mesh: ") + file);
        return;
    }

    QStringList ids;
    for (const QJsonValue& id : request.value(QLatin1String("ids")).toArray())
        ids.append(id.toString());
    // Overwriting is never implied: only a request that says so replaces an existing file.
    const bool overwrite = request.value(QLatin1String("overwrite")).toBool(false);
    const QString expected = request.value(QLatin1String("expectedRevision")).toString();
    const QString label = QStringLiteral("Exporting selected meshes: ") + QFileInfo(path).fileName();
    auto outcome = std::make_shared<std::pair<QString, QString>>();
    auto finish = [self, outcome, answer](Result& result) {
        if (!self)
            return;
        self->exports->finishExport(outcome->second, result.message);
        answer(result.message);
    };

    if (kind == QLatin1String("selection")) {
        const bool editorBusy = hub.viewport->editor && hub.viewport->editor->hasBlockingWork();
        if (hub.jobRunning || hub.openingProject || hub.labPreparing || exportingLows || editorBusy)
            return answer(QStringLiteral("BUSY"));
        if (hub.currentLabId() != QLatin1String("retopo") || hub.bridge->bridgeImportPending)
            return answer(QStringLiteral("WORKSPACE_NOT_READY"));
        if (expected.isEmpty() || expected != hub.scene->state().value(QLatin1String("revision")).toString())
            return answer(QStringLiteral("STALE_REVISION"));
        std::vector<Object> objects;
        objects.reserve(hub.viewport->objects.size());
        for (const Object& object : hub.viewport->objects)
            objects.push_back(Object::detachedCopy(object));
        const QJsonObject organization = hub.viewport->organization;
        const int axis = hub.viewport->upAxis;
        const int sign = hub.viewport->upSign;
        const int exportSetting = QSettings().value(QStringLiteral("retopo/exportUpAxis"), -1).toInt();
        hub.jobs->run(
            [=](CancelFlag cancel) {
                return exportSelectionJob(objects, ids, organization, path, overwrite, axis, sign, exportSetting,
                                          *outcome, cancel);
            },
            finish, label);
        return;
    }

    if (kind == QLatin1String("uvSelection")) {
        if (hub.jobRunning || hub.openingProject || hub.labPreparing || hub.bridge->bridgeImportPending)
            return answer(QStringLiteral("BUSY"));
        if (hub.currentLabId() != QLatin1String("uv") || !hub.uv->uvGatewayReady())
            return answer(QStringLiteral("WORKSPACE_NOT_READY"));
        auto revisionMatches = [expected](const QJsonObject& reply) {
            return !expected.isEmpty() && reply.value(QLatin1String("revision")) == QJsonValue(expected);
        };
        hub.uvGateway->request(
            QStringLiteral("sceneState"), {},
            [=](const QJsonObject& state, const QString& error) {
                if (!self)
                    return;
                if (!error.isEmpty())
                    return answer(error);
                if (!revisionMatches(state))
                    return answer(QStringLiteral("STALE_REVISION"));
                if (!self->uv->uvGatewayReady())
                    return answer(QStringLiteral("WORKSPACE_NOT_READY"));
                self->uvGateway->exportDocument([=](const QJsonObject& document, const QString& exportError) {
                    if (!self)
                        return;
                    if (!exportError.isEmpty())
                        return answer(exportError);
                    if (!self->uv->uvGatewayReady())
                        return answer(QStringLiteral("WORKSPACE_NOT_READY"));
                    self->uvGateway->request(
                        QStringLiteral("sceneState"), {},
                        [=](const QJsonObject& again, const QString& againError) {
                            if (!self)
                                return;
                            if (!againError.isEmpty())
                                return answer(againError);
                            if (!revisionMatches(again))
                                return answer(QStringLiteral("STALE_REVISION"));
                            if (self->currentLabId() != QLatin1String("uv") || self->jobRunning || self->openingProject
                                || self->labPreparing)
                                return answer(QStringLiteral("BUSY"));
                            const int exportSetting =
                                QSettings().value(QStringLiteral("retopo/exportUpAxis"), -1).toInt();
                            self->jobs->run(
                                [=](CancelFlag cancel) {
                                    Result read = readMeshDocument(document, QStringLiteral("target"), cancel);
                                    if (!read.message.isEmpty()) {
                                        Result failed;
                                        failed.message = read.message;
                                        return failed;
                                    }
                                    std::vector<Object> objects = toVector(read.objects);
                                    for (Object& object : objects)
                                        object.id = object.sourceObject;
                                    const int axis = read.upAxis < 0 ? 1 : read.upAxis;
                                    const int sign = read.upAxis < 0 ? 1 : read.upSign;
                                    *outcome = exportMeshes(objects, ids, axis, sign, path, overwrite, cancel,
                                                            exportSetting);
                                    Result result;
                                    result.message = outcome->first;
                                    result.committed = !outcome->second.isEmpty();
                                    return result;
                                },
                                finish, label);
                        },
                        240000);
                });
            },
            240000);
        return;
    }
    answer(QStringLiteral("INVALID_ARGUMENT"));
}

Result WorkspaceExports::exportSelectionJob(std::vector<Object> objects, const QStringList& ids,
                                            const QJsonObject& organization, const QString& path, bool overwrite,
                                            int upAxis, int upSign, int exportSetting,
                                            std::pair<QString, QString>& outcome, const CancelFlag& cancel)
{
    Result result;
    const QJsonObject archives = organization.value(QLatin1String("roleArchives")).toObject();
    try {
        for (Object& object : objects) {
            if (!ids.contains(object.id) || object.topology)
                continue;
            if (isCanceled(cancel))
                throw std::runtime_error("CANCELLED");
            const QJsonObject archive = archives.value(object.id).toObject();
            if (!object.geometry)
                throw std::runtime_error("REFERENCE_SOURCE_UNAVAILABLE");
            if (!archive.isEmpty()) {
                if (archive.value(QLatin1String("surfaceSignature")).toString() != topologyDigest(*object.geometry, true))
                    throw std::runtime_error("REFERENCE_SOURCE_CHANGED");
                object.topology = validateTopology(archive.value(QLatin1String("topology")).toObject());
                continue;
            }
            // A reference that was never a Low: its polygons come from the file it was read from.
            const QString wanted = topologyDigest(*object.geometry, false);
            auto resolve = [&object, &cancel](const QString& role, const char* readFailure) -> Object {
                Result read;
                if (object.embedded) {
                    read = readMeshDocument(*object.embedded, role, cancel);
                } else {
                    if (object.source.isEmpty() || object.source.startsWith(QLatin1Char('@')))
                        throw std::runtime_error("REFERENCE_SOURCE_UNAVAILABLE");
                    read = loadMeshSource(object.source, role, cancel);
                }
                if (!read.message.isEmpty())
                    throw std::runtime_error(readFailure);
                for (const Object& candidate : read.objects) {
                    if (candidate.sourceObject != object.sourceObject)
                        continue;
                    if (!object.embedded && candidate.sha256 != object.sha256)
                        break;
                    return applyObjectTransform(candidate, object.sourceTransform, cancel);
                }
                throw std::runtime_error("REFERENCE_SOURCE_CHANGED");
            };
            auto matches = [&wanted](const Object& read) {
                return read.geometry && topologyDigest(*read.geometry, false) == wanted;
            };
            const Object rebuilt = resolve(QStringLiteral("target"), "REFERENCE_SOURCE_UNAVAILABLE");
            // The Low reading may triangulate differently from the reference that is shown; the
            // reference reading then proves the file still holds the same surface.
            if (!matches(rebuilt) && !matches(resolve(QStringLiteral("reference"), "REFERENCE_SOURCE_CHANGED")))
                throw std::runtime_error("REFERENCE_SOURCE_CHANGED");
            object.topology = rebuilt.topology;
        }
    } catch (const std::exception& error) {
        result.message = QString::fromUtf8(error.what());
        return result;
    }
    outcome = exportMeshes(objects, ids, upAxis, upSign, path, overwrite, cancel, exportSetting);
    result.message = outcome.first;
    result.committed = !outcome.second.isEmpty();
    return result;
}

void WorkspaceExports::finishExport(const QString& path, const QString& message)
{
    hub.statusText = message.isEmpty() ? QStringLiteral("Export complete: ") + QDir::toNativeSeparators(path)
                                       : QStringLiteral("Export failed: ") + message;
    hub.publish();
}

void WorkspaceExports::exportLowsJob(const QString& path, int upAxis, const QString& syncError)
{
    QPointer<Workspace> self(&hub);
    auto done = [self, path](const QString& error) {
        if (!self)
            return;
        self->exports->exportingLows = false;
        self->exports->finishExport(path, error);
    };
    if (!syncError.isEmpty() || !exportJobHook) {
        done(syncError.isEmpty() ? QString::fromLatin1(exportUnavailable) : syncError);
        return;
    }
    exportJobHook(QStringLiteral("lows"), {{QStringLiteral("path"), path}, {QStringLiteral("upAxis"), upAxis}}, done);
}

void WorkspaceExports::exportUVMeshJob(const QString& path, int upAxis, const QJsonObject& reply)
{
    QPointer<Workspace> self(&hub);
    auto done = [self, path](const QString& error) {
        if (self)
            self->exports->finishExport(path, error);
    };
    const QString error = reply.value(QLatin1String("error")).toString();
    if (!error.isEmpty() || !exportJobHook) {
        done(error.isEmpty() ? QString::fromLatin1(exportUnavailable) : error);
        return;
    }
    exportJobHook(
        QStringLiteral("uvMesh"),
        {{QStringLiteral("path"), path}, {QStringLiteral("upAxis"), upAxis}, {QStringLiteral("document"), reply}},
        done);
}

namespace {

// The export jobs answer with a code only; on success the export command has published the file at
// the destination exactly as it was requested.
WorkspaceExports::ExportDone selectionReply(const QStringList& ids, const QString& path,
                                            WorkspaceExports::SelectionExportDone done)
{
    return [ids, path, done = std::move(done)](const QString& error) {
        if (!done)
            return;
        if (!error.isEmpty())
            return done(QJsonObject(), error);
        done(
            QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("objectIds"), QJsonArray::fromStringList(ids)}},
            QString());
    };
}

} // namespace

void WorkspaceExports::exportSceneSelection(const QStringList& ids, const QString& path, bool overwrite,
                                            const QString& expectedRevision, SelectionExportDone done)
{
    ExportDone answer = selectionReply(ids, path, std::move(done));
    if (!exportJobHook)
        return answer(QString::fromLatin1(exportUnavailable));
    exportJobHook(QStringLiteral("selection"),
                  {{QStringLiteral("ids"), QJsonArray::fromStringList(ids)},
                   {QStringLiteral("path"), path},
                   {QStringLiteral("overwrite"), overwrite},
                   {QStringLiteral("expectedRevision"), expectedRevision}},
                  std::move(answer));
}

void WorkspaceExports::exportUVSceneSelection(const QStringList& ids, const QString& path, bool overwrite,
                                              const QString& expectedRevision, SelectionExportDone done)
{
    ExportDone answer = selectionReply(ids, path, std::move(done));
    if (!exportJobHook)
        return answer(QString::fromLatin1(exportUnavailable));
    exportJobHook(QStringLiteral("uvSelection"),
                  {{QStringLiteral("ids"), QJsonArray::fromStringList(ids)},
                   {QStringLiteral("path"), path},
                   {QStringLiteral("overwrite"), overwrite},
                   {QStringLiteral("expectedRevision"), expectedRevision}},
                  std::move(answer));
}

} // namespace Retopo
