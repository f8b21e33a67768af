// Meshes exchanged with the UV lab: its model shown as editable Lows, a mesh file handed to it as its
// new scene, and the mesh of one of its objects replaced once its scene was checked; and the UV state
// of a project captured from and restored to the UV lab.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_uv.h"

#include "app/shared/analytics.h"
#include "meshio/mesh_document.h"
#include "meshio/mesh_document_writer.h"
#include "meshio/mesh_source.h"
#include "retopo/ops/mesh_document_checks.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_axes.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_labs.h"
#include "retopo/workspace/workspace_object_json.h"
#include "retopo/workspace/workspace_publication.h"
#include "uv/workspace_gateway.h"

#include <QJsonArray>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <cmath>
#include <limits>

namespace Retopo {

namespace {

constexpr int uvTimeoutMs = 240000;

QString uvUnavailable()
{
    return QStringLiteral("Native UV document service is unavailable");
}

// A revision written canonically: decimal digits only, no sign, no leading zero (except "0"), and
// within a signed 64-bit integer.
bool parseRevision(const QString& text, qint64& value)
{
    if (text.isEmpty() || text.size() > 19 || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok && value >= 0;
}

// Whether the UV scene's revision is the one the caller read: the same text, or the same whole number
// when the lab states it as a number.
bool sameRevision(const QJsonValue& state, const QString& expected, qint64 expectedNumber)
{
    if (state.isString())
        return state.toString() == expected;
    if (!state.isDouble())
        return false;
    const double number = state.toDouble();
    return std::isfinite(number) && number == std::trunc(number) && number >= 0.0
        && number == double(expectedNumber) && qint64(number) == expectedNumber;
}

// The whole-number decimal text of a reply's revision (truncated; 0 when it is no finite number).
QString revisionText(const QJsonValue& value)
{
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return QStringLiteral("0");
    const double whole = std::trunc(number);
    if (whole >= 9.2233720368547758e18)
        return QString::number(std::numeric_limits<qint64>::max());
    if (whole <= -9.2233720368547758e18)
        return QString::number(std::numeric_limits<qint64>::min());
    return QString::number(qint64(whole));
}

// A placement matrix as stored in a mesh document: 16 row-major numbers, or absent for the identity.
// False when present but not 16 finite numbers.
bool readMatrix(const QJsonObject& object, double (&matrix)[3][4])
{
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            matrix[row][column] = row == column ? 1.0 : 0.0;
    const QJsonValue value = object.value(QLatin1String("matrix"));
    if (value.isUndefined() || value.isNull())
        return true;
    const QJsonArray entries = value.toArray();
    if (!value.isArray())
        return false;
    if (entries.isEmpty())
        return true;
    if (entries.size() != 16)
        return false;
    for (int i = 0; i < 12; ++i) {
        if (!entries.at(i).isDouble() || !std::isfinite(entries.at(i).toDouble()))
            return false;
        matrix[i / 4][i % 4] = entries.at(i).toDouble();
    }
    return true;
}

double documentUnits(const QJsonObject& document, bool& ok)
{
    const QJsonValue value = document.value(QLatin1String("units"));
    if (value.isUndefined()) {
        ok = true;
        return 1.0;
    }
    const double units = value.toDouble();
    ok = value.isDouble() && std::isfinite(units) && units > 0.0;
    return units;
}

} // namespace

WorkspaceUV::WorkspaceUV(Workspace& hub)
    : hub(hub)
{
}

struct WorkspaceUV::UVReplacement {
    QString objectId;
    QJsonObject document;
    QString revisionText;
    qint64 revision = -1;
    UVReply reply;
    quint64 progressToken = 0;
};

bool WorkspaceUV::uvGatewayReady() const
{
    return hub.uvGateway && hub.uvGateway->requestHandler;
}

void WorkspaceUV::releaseGpuMemory(bool retopo)
{
    hub.labs->showRetopoOrUV(retopo);
    hub.publication->requestViewFocus();
}

void WorkspaceUV::startNewSharedScene()
{
    hub.sharedSceneId = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void WorkspaceUV::captureUV(std::function<void(const QJsonObject&, const QString&)> callback)
{
    if (!hub.uvGateway || !hub.uvGateway->requestHandler) {
        if (callback)
            callback({}, QStringLiteral("Native UV service is unavailable"));
        return;
    }
    QPointer<Workspace> self(&hub);
    hub.uvGateway->request(
        QStringLiteral("capture"), {},
        [self, callback](const QJsonObject& reply, const QString& error) {
            if (self && callback)
                callback(reply, error);
        },
        240000);
}

void WorkspaceUV::restoreUV(const QJsonObject& state, std::function<void(const QString&)> callback)
{
    if (!hub.uvGateway || !hub.uvGateway->requestHandler) {
        if (callback)
            callback(QStringLiteral("Native UV service is unavailable"));
        return;
    }
    QPointer<Workspace> self(&hub);
    const bool clear = state.isEmpty();
    hub.uvGateway->request(
        clear ? QStringLiteral("clear") : QStringLiteral("restore"),
        clear ? QJsonObject() : QJsonObject{{QStringLiteral("envelope"), state}},
        [self, callback](const QJsonObject&, const QString& error) {
            if (self && callback)
                callback(error);
        },
        240000);
}

void WorkspaceUV::syncSharedUV(std::function<void(const QString& error)> continuation)
{
    if (!continuation)
        return;
    // Keeping one UV document for the Retopo scene and the UV lab needs the UV service's exchange,
    // which this build does not have: only an unshared scene synchronises (trivially).
    continuation(hub.sharedUV ? QStringLiteral("Native UV service is unavailable") : QString());
}

// ---- Use UV model ----

void WorkspaceUV::useUV()
{
    QPointer<Workspace> self(&hub);
    auto answer = [self](const QJsonObject& document, const QString& error) {
        if (self)
            self->uv->useUVJob(document, error);
    };
    if (!hub.uvGateway) {
        answer({}, uvUnavailable());
        return;
    }
    hub.uvGateway->exportDocument(answer);
}

void WorkspaceUV::useUVJob(const QJsonObject& document, const QString& error)
{
    if (!error.isEmpty()) {
        hub.statusText = error;
        hub.publish();
        return;
    }
    // The scene is being replaced by other work: a late model must not land in the middle of it.
    if (hub.jobRunning || hub.openingProject)
        return;
    if (document.isEmpty()) {
        hub.statusText = QStringLiteral("Open a model in UV first, or import an OBJ reference here.");
        hub.publish();
        return;
    }
    QPointer<Workspace> self(&hub);
    hub.jobs->run([document](CancelFlag cancel) { return uvModelObjectsJob(document, cancel); },
                  [self](Result& result) {
                      if (self)
                          self->uv->showUVModelAsTarget(result);
                  },
                  QStringLiteral("Loading geometry and building surface lookup..."));
}

Result WorkspaceUV::uvModelObjectsJob(const QJsonObject& document, const CancelFlag& cancel)
{
    Result result = readMeshDocument(document, QStringLiteral("target"), cancel);
    if (!result.message.isEmpty())
        return result;
    const QString digest = jsonSignature(document);
    // One copy of the document, shared by every object of this model.
    const auto shared = std::make_shared<QJsonObject>(document);
    for (Object& object : result.objects) {
        object.source = QStringLiteral("@uv");
        object.sha256 = digest;
        object.embedded = shared;
    }
    return result;
}

void WorkspaceUV::showUVModelAsTarget(Result& result)
{
    if (!result.message.isEmpty()) {
        hub.statusText = result.message;
        return;
    }
    const bool wasEmpty = hub.viewport->objects.empty();
    std::vector<Object> objects;
    objects.reserve(hub.viewport->objects.size() + std::size_t(result.objects.size()));
    for (const Object& object : hub.viewport->objects) {
        if (object.source != QLatin1String("@uv"))
            objects.push_back(object);
    }
    QSet<QString> remaining;
    for (const Object& object : objects)
        remaining.insert(object.id);
    for (Object& object : objects) {
        if (!object.parentId.isEmpty() && !remaining.contains(object.parentId))
            object.parentId.clear();
    }
    objects.insert(objects.end(), result.objects.begin(), result.objects.end());
    // The view derives roles from names unless a role is recorded: a UV model named "Cube" must stay
    // an editable Low.
    QJsonObject organization = hub.viewport->organization;
    QJsonObject explicitRoles = organization.value(QLatin1String("explicitRoles")).toObject();
    for (const Object& object : result.objects)
        explicitRoles.insert(object.id, QStringLiteral("target"));
    organization.insert(QStringLiteral("explicitRoles"), explicitRoles);
    hub.viewport->organization = organization;
    if (wasEmpty && result.upAxis >= 0) {
        hub.viewport->upAxis = result.upAxis;
        hub.viewport->upSign = result.upSign;
    }
    hub.viewport->setObjects(std::move(objects));
    hub.publish();
    hub.statusText = QStringLiteral("UV model displayed as Target | UV topology remains unchanged");
}

// ---- UV mesh import ----

Result WorkspaceUV::readUVMeshDocument(const QString& path, int importUpAxis, const CancelFlag& cancel,
                                       QJsonObject& document)
{
    Result result = loadMeshSource(path, QStringLiteral("target"), cancel);
    if (!result.message.isEmpty())
        return result;
    const bool axisless = isAxislessMeshFile(path);
    int axis = result.upAxis;
    int sign = result.upSign;
    if (axisless && importUpAxis >= 0) {
        axis = importUpAxis;
        sign = 1;
    } else if (axis < 0 && !result.objects.isEmpty() && result.objects.first().sourceUpAxis >= 0) {
        axis = result.objects.first().sourceUpAxis;
        sign = result.objects.first().sourceUpSign;
    }
    for (Object& object : result.objects) {
        if ((axisless && importUpAxis >= 0) || object.sourceUpAxis < 0) {
            object.sourceUpAxis = axis;
            object.sourceUpSign = sign;
        }
    }
    document = writeMeshDocument(result.objects, axis, sign);
    const bool empty = document.value(QLatin1String("objects")).toArray().isEmpty();
    const double elapsed = result.elapsedMs;
    result = Result();
    result.elapsedMs = elapsed;
    if (empty) {
        // An empty document would clear the UV lab's scene instead of importing anything.
        document = QJsonObject();
        result.message = QStringLiteral("The file holds no mesh");
    }
    return result;
}

void WorkspaceUV::importDocumentJob(Result& result, const QJsonObject& document)
{
    if (!result.message.isEmpty()) {
        hub.statusText = result.message;
        hub.publish();
        return;
    }
    hub.labPreparing = true;
    hub.uvLoading = true;
    hub.publish();
    QPointer<Workspace> self(&hub);
    auto answer = [self](const QJsonObject& reply, const QString& error) {
        if (self)
            self->uv->finishUVImport(reply, error);
    };
    if (!hub.uvGateway) {
        answer({}, uvUnavailable());
        return;
    }
    hub.uvGateway->request(
        QStringLiteral("importDocument"),
        {{QStringLiteral("document"), document}, {QStringLiteral("discardStaleShapeConstraints"), false}}, answer,
        uvTimeoutMs);
}

void WorkspaceUV::finishUVImport(const QJsonObject& reply, const QString& error)
{
    Q_UNUSED(reply);
    if (!error.isEmpty())
        QtUi::reportErrorAnalytics(QStringLiteral("uv_import_failed"), error);
    hub.labPreparing = false;
    hub.uvLoading = false;
    if (!error.isEmpty()) {
        hub.statusText = error;
        hub.publish();
        return;
    }
    startNewSharedScene();
    hub.labs->pendingLab.clear();
    hub.labs->pendingLabAttempt.clear();
    hub.statusText = QStringLiteral("UV mesh imported");
    releaseGpuMemory(false);
    hub.publication->requestViewFocus();
    if (hub.workspaceChanged)
        hub.workspaceChanged();
}

// ---- Replacing the mesh of one UV object ----

void WorkspaceUV::replaceUVSceneMeshDocument(const QString& objectId, const QJsonObject& document,
                                             const QString& expectedRevision, UVReply reply)
{
    auto refuse = [&reply](const QString& code) {
        if (reply)
            reply({}, code);
    };
    if (hub.jobRunning || hub.openingProject || hub.labPreparing || !hub.labs->pendingLab.isEmpty()) {
        refuse(QStringLiteral("BUSY"));
        return;
    }
    if (hub.currentLabId() != QLatin1String("uv") || !uvGatewayReady()) {
        refuse(QStringLiteral("WORKSPACE_NOT_READY"));
        return;
    }
    qint64 revision = -1;
    if (!parseRevision(expectedRevision, revision)) {
        refuse(QStringLiteral("INVALID_ARGUMENT"));
        return;
    }
    auto request = std::make_shared<UVReplacement>();
    request->objectId = objectId;
    request->document = document;
    request->revisionText = expectedRevision;
    request->revision = revision;
    request->reply = std::move(reply);
    request->progressToken = hub.operationProgress.begin(QStringLiteral("Importing selected mesh"),
                                                         QStringLiteral("Preparing UV replacement"), QString());
    hub.publish();
    QPointer<Workspace> self(&hub);
    hub.uvGateway->request(
        QStringLiteral("sceneState"), {},
        [self, request](const QJsonObject& state, const QString& error) {
            if (self)
                self->uv->checkUVScene(request, state, error);
        },
        uvTimeoutMs);
}

void WorkspaceUV::refuseUVReplacement(const std::shared_ptr<UVReplacement>& request, const QString& error)
{
    // The overlay opened for this replacement must not stay on "Preparing UV replacement".
    if (hub.operationProgress.generation == request->progressToken && hub.operationProgress.active)
        hub.operationProgress.finish(request->progressToken, QtUi::OperationProgress::Failed, error);
    hub.publish();
    if (request->reply)
        request->reply({}, error);
}

void WorkspaceUV::checkUVScene(const std::shared_ptr<UVReplacement>& request, const QJsonObject& state,
                               const QString& error)
{
    if (!error.isEmpty()) {
        refuseUVReplacement(request, error);
        return;
    }
    if (!sameRevision(state.value(QLatin1String("revision")), request->revisionText, request->revision)) {
        refuseUVReplacement(request, QStringLiteral("STALE_REVISION"));
        return;
    }
    // A locked object anywhere in the UV scene refuses the replacement, target or not.
    bool found = false;
    for (const QJsonValue& entry : state.value(QLatin1String("objects")).toArray()) {
        const QJsonObject object = entry.toObject();
        if (object.value(QLatin1String("locked")).toBool(false)) {
            refuseUVReplacement(request, QStringLiteral("OBJECT_LOCKED"));
            return;
        }
        found = found || object.value(QLatin1String("id")) == QJsonValue(request->objectId);
    }
    if (!found) {
        refuseUVReplacement(request, QStringLiteral("NOT_FOUND"));
        return;
    }
    if (!hub.uvGateway) {
        reimportSelectedJob(request, {}, uvUnavailable());
        return;
    }
    QPointer<Workspace> self(&hub);
    hub.uvGateway->exportDocument([self, request](const QJsonObject& document, const QString& failure) {
        if (self)
            self->uv->reimportSelectedJob(request, document, failure);
    });
}

void WorkspaceUV::reimportSelectedJob(const std::shared_ptr<UVReplacement>& request, const QJsonObject& document,
                                      const QString& error)
{
    if (!error.isEmpty()) {
        refuseUVReplacement(request, error);
        return;
    }
    if (hub.currentLabId() != QLatin1String("uv") || hub.jobRunning || hub.openingProject || hub.labPreparing) {
        refuseUVReplacement(request, QStringLiteral("BUSY"));
        return;
    }
    QString refusal;
    if (!hub.canStartOperation(QStringLiteral("reimportSelected"), &refusal)) {
        refuseUVReplacement(request, refusal);
        return;
    }
    QString failure;
    const QJsonObject update = uvMeshDocumentToObjects(document, request->document, request->objectId, &failure);
    if (!failure.isEmpty()) {
        refuseUVReplacement(request, failure);
        return;
    }
    QPointer<Workspace> self(&hub);
    auto answer = [self, request](const QJsonObject& reply, const QString& failed) {
        // Once the workspace is gone nobody is answered: the caller's reply belongs to it.
        if (self)
            self->uv->finishReimportSelected(request, reply, failed);
    };
    if (!hub.uvGateway) {
        answer({}, uvUnavailable());
        return;
    }
    hub.uvGateway->updateDocument(update, request->revision, answer, document, true);
}

void WorkspaceUV::finishReimportSelected(const std::shared_ptr<UVReplacement>& request, const QJsonObject& reply,
                                         const QString& error)
{
    hub.statusText = error.isEmpty() ? QStringLiteral("Import complete: selected mesh replaced")
                                     : QStringLiteral("Import failed: ") + error;
    hub.operationProgress.finish(request->progressToken,
                                 error.isEmpty() ? QtUi::OperationProgress::Done : QtUi::OperationProgress::Failed,
                                 hub.statusText);
    hub.publish();
    if (!request->reply)
        return;
    if (!error.isEmpty()) {
        request->reply({}, error);
        return;
    }
    request->reply({{QStringLiteral("objectId"), request->objectId},
                    {QStringLiteral("revision"), revisionText(reply.value(QLatin1String("revision")))}},
                   QString());
}

QJsonObject WorkspaceUV::uvMeshDocumentToObjects(const QJsonObject& uvDocument, const QJsonObject& replacement,
                                                 const QString& targetId, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return QJsonObject();
    };
    if (error)
        error->clear();
    if (!checkMeshDocumentHeader(uvDocument) || targetId.isEmpty())
        return fail(QStringLiteral("Expected a UV MeshDocument and a target object"));
    QJsonArray objects = uvDocument.value(QLatin1String("objects")).toArray();
    qsizetype target = -1;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (objects.at(i).toObject().value(QLatin1String("id")) == QJsonValue(targetId)) {
            target = i;
            break;
        }
    }
    if (target < 0)
        return fail(QStringLiteral("Expected a UV MeshDocument and a target object"));

    const QJsonArray replacementObjects = replacement.value(QLatin1String("objects")).toArray();
    const QJsonArray replacementMeshes = replacement.value(QLatin1String("meshes")).toArray();
    if (!checkMeshDocumentHeader(replacement) || replacementObjects.size() != 1 || replacementMeshes.size() != 1)
        return fail(QStringLiteral("Reimport requires exactly one object and one mesh"));
    const QJsonObject sourceObject = replacementObjects.first().toObject();
    QJsonObject mesh = replacementMeshes.first().toObject();
    if (sourceObject.value(QLatin1String("meshId")) != mesh.value(QLatin1String("id")))
        return fail(QStringLiteral("Reimport requires exactly one object and one mesh"));
    // The whole replacement must read as a mesh before the UV lab is asked to take it.
    const Result check = readMeshDocument(replacement, QStringLiteral("target"), nullptr);
    if (!check.message.isEmpty())
        return fail(check.message);

    int uvAxis = -1, uvSign = 0, sourceAxis = -1, sourceSign = 0;
    if (!readUpAxis(uvDocument, QStringLiteral("coordinateSystem"), uvAxis, uvSign)
        || !readUpAxis(replacement, QStringLiteral("coordinateSystem"), sourceAxis, sourceSign))
        return fail(QStringLiteral("Invalid up axis"));
    bool unitsOk = false;
    const double uvUnits = documentUnits(uvDocument, unitsOk);
    if (!unitsOk)
        return fail(QStringLiteral("Invalid units"));
    const double sourceUnits = documentUnits(replacement, unitsOk);
    if (!unitsOk)
        return fail(QStringLiteral("Invalid units"));
    double placement[3][4];
    if (!readMatrix(sourceObject, placement))
        return fail(QStringLiteral("Object matrix must have 16 values"));

    // The target takes the replacement's placement: its matrix and units, turned from the
    // replacement's up axis into the UV scene's and divided by the UV scene's units. The positions
    // stay as they are, so every per-corner array keeps its meaning.
    double turn[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (uvAxis >= 0 && sourceAxis >= 0) {
        const QMatrix4x4 rotation = axisConversionMatrix(sourceAxis, sourceSign, uvAxis, uvSign);
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                turn[row][column] = double(rotation(row, column));
    }
    const double scale = sourceUnits / uvUnits;
    QJsonArray matrix;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            double value = 0.0;
            for (int k = 0; k < 3; ++k)
                value += turn[row][k] * placement[k][column];
            matrix.append(value * scale);
        }
    }
    matrix.append(0.0);
    matrix.append(0.0);
    matrix.append(0.0);
    matrix.append(1.0);

    QJsonObject targetObject = objects.at(target).toObject();
    const QJsonValue oldMeshId = targetObject.value(QLatin1String("meshId"));
    bool oldMeshShared = false;
    for (qsizetype i = 0; i < objects.size(); ++i)
        oldMeshShared = oldMeshShared || (i != target && objects.at(i).toObject().value(QLatin1String("meshId")) == oldMeshId);
    QJsonArray meshes;
    QSet<QString> meshIds;
    for (const QJsonValue& entry : uvDocument.value(QLatin1String("meshes")).toArray()) {
        const QJsonValue id = entry.toObject().value(QLatin1String("id"));
        if (id == oldMeshId && !oldMeshShared)
            continue;
        meshIds.insert(id.toString());
        meshes.append(entry);
    }
    const QString baseId = mesh.value(QLatin1String("id")).toString().isEmpty()
                               ? targetId + QStringLiteral("-mesh")
                               : mesh.value(QLatin1String("id")).toString();
    QString meshId = baseId;
    for (int n = 2; meshIds.contains(meshId); ++n)
        meshId = baseId + QStringLiteral("_%1").arg(n);
    mesh.insert(QStringLiteral("id"), meshId);
    meshes.append(mesh);

    targetObject.insert(QStringLiteral("meshId"), meshId);
    targetObject.insert(QStringLiteral("matrix"), matrix);
    // The source axes now describe the replacement's file.
    QJsonValue sourceAxes;
    for (const QJsonValue& candidate :
         {sourceObject.value(QLatin1String("sourceCoordinateSystem")),
          replacement.value(QLatin1String("sourceCoordinateSystem")), replacement.value(QLatin1String("coordinateSystem"))}) {
        if (candidate.isObject() && !candidate.toObject().isEmpty()) {
            sourceAxes = candidate;
            break;
        }
    }
    if (sourceAxes.isObject())
        targetObject.insert(QStringLiteral("sourceCoordinateSystem"), sourceAxes);
    else
        targetObject.remove(QStringLiteral("sourceCoordinateSystem"));
    objects.replace(target, targetObject);

    QJsonObject update = uvDocument;
    update.insert(QStringLiteral("objects"), objects);
    update.insert(QStringLiteral("meshes"), meshes);
    return update;
}

} // namespace Retopo
