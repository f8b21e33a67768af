// Project Send: a bridge peer pushes objects into the project open in this window. Every request is
// answered exactly once; stale, foreign, malformed, repeated or concurrent requests are refused with
// fixed codes, and a request repeated with identical content gets its stored answer again. Also the
// start of returning the Lows to the peer (bridge return preparation) and the peer's acknowledgement
// of what it took back.

#include "retopo/workspace/workspace.h"
#include "retopo/workspace/workspace_bridge.h"

#include "app/shared/analytics.h"
#include "bake/workspace.h"
#include "geometry/topology_geometry.h"
#include "meshio/roles.h"
#include "meshio/topology_validation.h"
#include "paint/workspace.h"
#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace_handoff.h"
#include "retopo/workspace/workspace_jobs.h"
#include "retopo/workspace/workspace_object_json.h"
#include "retopo/workspace/workspace_projects.h"
#include "retopo/workspace/workspace_uv.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace Retopo {

namespace {

constexpr int maxSessionReceipts = 128;
constexpr int maxTransferObjects = 4096;
constexpr int maxLinkedObjects = 4096;
constexpr qsizetype maxIdentityLength = 128;

QJsonObject errorReply(const QString& code, const QString& message)
{
    return {{QStringLiteral("error"), message}, {QStringLiteral("code"), code}};
}

bool isShapeValid(const QJsonObject& request)
{
    const QString session = request.value(QLatin1String("sessionId")).toString();
    const QString requestId = request.value(QLatin1String("requestId")).toString();
    if (session.isEmpty() || session.size() > maxIdentityLength || requestId.isEmpty()
        || requestId.size() > maxIdentityLength)
        return false;
    const QJsonValue workspace = request.value(QLatin1String("workspace"));
    if (workspace != QJsonValue(QStringLiteral("uv")) && workspace != QJsonValue(QStringLiteral("retopo"))
        && workspace != QJsonValue(QStringLiteral("bake")))
        return false;
    const QJsonObject document = request.value(QLatin1String("document")).toObject();
    const QString format = workspace == QJsonValue(QStringLiteral("bake")) ? QStringLiteral("Tarvox_BakeFiles")
                                                                            : QStringLiteral("Tarvox_RetopoFiles");
    if (document.value(QLatin1String("format")) != QJsonValue(format))
        return false;
    const QJsonValue version = document.value(QLatin1String("version"));
    if (!version.isDouble() || version.toDouble() != 1.0)
        return false;
    const QJsonValue objects = document.value(QLatin1String("objects"));
    if (!objects.isArray() || objects.toArray().isEmpty() || objects.toArray().size() > maxTransferObjects)
        return false;
    const QJsonValue policy = request.value(QLatin1String("conflictPolicy"));
    return policy.isUndefined() || policy == QJsonValue(QStringLiteral("reject"))
           || policy == QJsonValue(QStringLiteral("replace"));
}

} // namespace

WorkspaceBridge::WorkspaceBridge(Workspace& hub)
    : hub(hub)
{
}

struct WorkspaceBridge::BridgeSend {
    QPointer<Workspace> workspace;
    BridgeReply reply;
    BridgePermission permission;
    QJsonObject request;
    QString targetId;
    QString session;
    QString receiptKey;
    QByteArray digest;
    QString revision; // the project revision the check step saw

    bool permitted() const { return permission && permission(); }
};

bool WorkspaceBridge::bridgeSendBlocked() const
{
    return hub.isBusy() || hub.bakeWorkspace->isBusy() || hub.paintWorkspace->isBusy()
        || hub.viewport->editor->hasBlockingWork() || (hub.uvBusyQuery && hub.uvBusyQuery())
        || QApplication::activeModalWidget() != nullptr;
}

void WorkspaceBridge::sendBridgeProject(QJsonObject request, BridgeReply reply, BridgePermission permission,
                                        const QString& session)
{
    if (!reply)
        return;
    const QJsonObject info = projectInfo();
    auto refuse = [&reply, &info](const QString& code, const QString& message) {
        QJsonObject answer = errorReply(code, message);
        answer.insert(QStringLiteral("project"), info);
        reply(answer);
    };
    // Only a caller that authenticated its peer may send: it names the peer's session and can tell
    // whether the peer still holds its bridge permission.
    if (!permission || session.isEmpty() || !permission())
        return refuse(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Bridge permission was revoked"));
    // The session is the authenticated one, whatever the request says: receipts and the ownership of
    // the live connection are keyed by it.
    request.insert(QStringLiteral("sessionId"), session);

    const QString targetId = request.value(QLatin1String("targetId")).toString();
    if (targetId.isEmpty() || targetId != info.value(QLatin1String("id")).toString())
        return refuse(QStringLiteral("TARGET_CHANGED"),
                      QStringLiteral("The selected Tarvox project is no longer open. Refresh the project list."));
    if (!isShapeValid(request))
        return refuse(QStringLiteral("INVALID_PARAMETERS"), QStringLiteral("Invalid project transfer"));

    const QString receiptKey =
        targetId + QLatin1Char(':') + session + QLatin1Char(':') + request.value(QLatin1String("requestId")).toString();
    const QByteArray digest =
        QCryptographicHash::hash(QJsonDocument(request).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256);
    const auto receipt = bridgeReceipts.constFind(receiptKey);
    if (receipt != bridgeReceipts.constEnd()) {
        if (receipt->digest == digest) {
            reply(receipt->reply);
            return;
        }
        return refuse(QStringLiteral("REQUEST_ID_REUSED"), QStringLiteral("Transfer identity was reused with different data"));
    }

    const QString workspace = request.value(QLatin1String("workspace")).toString();
    const bool bake = workspace == QLatin1String("bake");
    if (!bake && (hub.viewport->upAxis != 2 || hub.viewport->upSign != 1))
        return refuse(QStringLiteral("UNSUPPORTED_CAPABILITY"), QStringLiteral("Project Send currently requires a Z-up project"));
    if (!info.value(QLatin1String("available")).toBool() || !hub.canStartOperation(QStringLiteral("bridge_send")))
        return refuse(QStringLiteral("BUSY"), QStringLiteral("Finish the current operation. An independent UV document must be "
                                                             "linked before updating its native scene."));
    const QString policy = request.value(QLatin1String("conflictPolicy")).toString(QStringLiteral("reject"));
    const QJsonValue expected = request.value(QLatin1String("expectedRevision"));
    if ((policy == QLatin1String("replace") && expected.isUndefined())
        || (!expected.isUndefined()
            && (!expected.isString() || expected.toString().isEmpty()
                || expected.toString() != info.value(QLatin1String("revision")).toString())))
        return refuse(QStringLiteral("REVISION_CONFLICT"),
                      QStringLiteral("The project changed after the conflict was shown. Send again to review current changes."));
    if (!bake && targetId == bridgeProjectId && !bridgeConnectionId.isEmpty() && bridgeConnectionId != session)
        return refuse(QStringLiteral("CONFLICT"), QStringLiteral("Another Blender session owns this project's live bridge connection"));

    bridgeSendActive = true;
    auto send = std::make_shared<BridgeSend>();
    send->workspace = &hub;
    send->reply = std::move(reply);
    send->permission = std::move(permission);
    send->request = request;
    send->targetId = targetId;
    send->session = session;
    send->receiptKey = receiptKey;
    send->digest = digest;

    if (bake) {
        const QString revision = info.value(QLatin1String("revision")).toString();
        auto stillValid = [send, revision] {
            Workspace* self = send->workspace;
            if (!self || (send->permission && !send->permission()))
                return false;
            const QJsonObject now = self->bridge->projectInfo();
            return now.value(QLatin1String("id")).toString() == send->targetId
                && now.value(QLatin1String("revision")).toString() == revision && !self->bridge->bridgeSendBlocked()
                && self->canStartOperation(QStringLiteral("bridge_send"));
        };
        hub.bakeWorkspace->sendProject(request, stillValid, [send](QJsonObject answer) {
            if (answer.contains(QLatin1String("error"))) {
                if (send->permission && !send->permission())
                    answer.insert(QStringLiteral("code"), QStringLiteral("PERMISSION_DENIED"));
            } else {
                answer.insert(QStringLiteral("document"), send->request.value(QLatin1String("document")));
            }
            finishBridgeSend(send, answer);
        });
        return;
    }
    hub.uv->syncSharedUV([send](const QString& error) {
        if (send->workspace)
            send->workspace->bridge->checkBridgeSend(send, error);
    });
}

void WorkspaceBridge::checkBridgeSend(const std::shared_ptr<BridgeSend>& send, const QString& uvError)
{
    if (!send->permitted())
        return finishBridgeSend(send, errorReply(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Bridge permission was revoked")));
    if (!uvError.isEmpty())
        return finishBridgeSend(send, errorReply(QStringLiteral("CONFLICT"), uvError));
    const QJsonObject info = projectInfo();
    if (info.value(QLatin1String("id")).toString() != send->targetId)
        return finishBridgeSend(send, errorReply(QStringLiteral("TARGET_CHANGED"),
                                                 QStringLiteral("Project changed before transfer preparation")));
    if (bridgeSendBlocked() || !hub.canStartOperation(QStringLiteral("bridge_send")))
        return finishBridgeSend(send, errorReply(QStringLiteral("BUSY"),
                                                 QStringLiteral("Finish the current operation before preparing this transfer")));
    send->revision = info.value(QLatin1String("revision")).toString();
    const QJsonValue expected = send->request.value(QLatin1String("expectedRevision"));
    if (!expected.isUndefined() && expected.toString() != send->revision)
        return finishBridgeSend(send, errorReply(QStringLiteral("REVISION_CONFLICT"),
                                                 QStringLiteral("UV changed after the conflict was shown. Send again.")));

    QJsonObject document = send->request.value(QLatin1String("document")).toObject();
    document.insert(QStringLiteral("_verifyAll"), true);
    document.insert(QStringLiteral("_targetWorkspace"), send->request.value(QLatin1String("workspace")));
    hub.jobs->run([document](CancelFlag cancel) { return readBridgeTransfer(document, cancel); },
                  [send](Result& result) {
                      if (send->workspace)
                          send->workspace->bridge->applyBridgeTransfer(send, result);
                  },
                  QStringLiteral("Preparing selected Blender objects…"));
}

void WorkspaceBridge::applyBridgeTransfer(const std::shared_ptr<BridgeSend>& send, Result& result)
{
    const auto fail = [&send](const QString& code, const QString& message) {
        finishBridgeSend(send, errorReply(code, message));
    };
    if (!send->permitted())
        return fail(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Bridge permission was revoked"));
    if (!result.message.isEmpty())
        return fail(QStringLiteral("INVALID_PARAMETERS"), result.message);
    const QJsonObject info = projectInfo();
    if (info.value(QLatin1String("id")).toString() != send->targetId
        || info.value(QLatin1String("revision")).toString() != send->revision)
        return fail(QStringLiteral("REVISION_CONFLICT"), QStringLiteral("Project changed during transfer preparation"));

    const bool sameProject = bridgeProjectId == send->targetId;
    QHash<QString, QPair<Object, Object>> links = sameProject ? bridgeLinks : QHash<QString, QPair<Object, Object>>();
    QHash<QString, QJsonObject> entries = sameProject ? bridgeDocumentEntries : QHash<QString, QJsonObject>();
    std::vector<Object> current = hub.viewport->objects;
    const QJsonObject document = send->request.value(QLatin1String("document")).toObject();
    QHash<QString, QJsonObject> documentEntries;
    for (const QJsonValue& value : document.value(QLatin1String("objects")).toArray())
        documentEntries.insert(value.toObject().value(QLatin1String("id")).toString(), value.toObject());
    QSet<QString> sentIds;
    for (const Object& sent : result.objects)
        sentIds.insert(sent.id);
    int added = 0;
    int updated = 0;
    int unchanged = 0;
    bool uvOrTopologyChanged = false;
    auto findCurrent = [&current](const QString& id) -> Object* {
        for (Object& object : current) {
            if (object.id == id)
                return &object;
        }
        return nullptr;
    };

    for (Object sent : result.objects) {
        const QString name = sent.name;
        const QJsonObject entry = documentEntries.value(sent.id);
        if (hub.viewport->sceneLockedIds.contains(sent.id))
            return fail(QStringLiteral("OBJECT_LOCKED"), QStringLiteral("A selected object is locked in Tarvox: ") + name);
        const Object* existing = findCurrent(sent.id);
        if (existing) {
            if (!links.contains(sent.id))
                return fail(QStringLiteral("CONFLICT"),
                            QStringLiteral("An unrelated object has the same ID; no objects were replaced: ") + name);
            if (bool(existing->topology) != bool(sent.topology))
                return fail(QStringLiteral("CONFLICT"),
                            QStringLiteral("Object role changed. Send cannot change an existing High/Low role: ") + name);
            if (!sent.topology && links.value(sent.id).first.sha256 == sent.sha256) {
                ++unchanged;
                continue;
            }
            if (!sent.topology)
                return fail(QStringLiteral("UNSUPPORTED_CAPABILITY"),
                            QStringLiteral("Updating an existing High is not yet supported. Existing High was preserved: ") + name);
            // A linked Low: what Blender sends (sent) against what it sent last time (sourceBase), and
            // what this program has (existing) against what it had then (nativeBase).
            const Object sourceBase = links.value(sent.id).first;
            const Object nativeBase = links.value(sent.id).second;
            const bool replace = send->request.value(QLatin1String("conflictPolicy")) == QJsonValue(QStringLiteral("replace"));
            auto aspect = [](const Object& object, const QString& name) { return objectMeshJson(object, name); };
            auto agree = [&aspect](const Object& a, const Object& b) {
                return a.topology && b.topology && aspect(a, QStringLiteral("topology")) == aspect(b, QStringLiteral("topology"))
                       && a.topology->positions.size() == b.topology->positions.size();
            };
            Object merged = Object::detachedCopy(*existing);
            Object native = Object::detachedCopy(nativeBase);
            bool changed = false;
            try {
                if (!agree(sent, sourceBase)) {
                    bool edited = false;
                    for (const char* part : {"topology", "shape", "uv", "shading"})
                        edited = edited || aspect(nativeBase, QLatin1String(part)) != aspect(*existing, QLatin1String(part));
                    if (edited && !replace)
                        return fail(QStringLiteral("CONFLICT"),
                                    QStringLiteral("Topology changed in Blender and the mesh was edited in Tarvox: ") + name);
                    merged.topology = std::make_shared<Topology>(*sent.topology);
                    merged.localFrame = sent.localFrame;
                    native = Object::detachedCopy(merged);
                    uvOrTopologyChanged = true;
                    changed = true;
                } else {
                    for (const char* part : {"shape", "uv", "shading", "name"}) {
                        const QString a = QString::fromLatin1(part);
                        if (aspect(sent, a) == aspect(sourceBase, a))
                            continue;
                        if (aspect(*existing, a) != aspect(nativeBase, a) && aspect(*existing, a) != aspect(sent, a) && !replace)
                            return fail(QStringLiteral("CONFLICT"), QStringLiteral("Both applications changed ") + a
                                                                        + QStringLiteral(" for ") + name);
                        if (a != QLatin1String("name") && !agree(*existing, nativeBase))
                            return fail(QStringLiteral("CONFLICT"),
                                        QStringLiteral("Topology changed in Tarvox; send the current mesh back to Blender first: ")
                                            + name);
                        if (aspect(sent, a) != aspect(*existing, a))
                            changed = true;
                        applyObjectAspect(merged, sent, a);
                        applyObjectAspect(native, sent, a);
                        if (a == QLatin1String("uv"))
                            uvOrTopologyChanged = true;
                    }
                }
                if (changed)
                    merged.geometry = geometryFromTopology(*merged.topology, false);
            } catch (const std::exception& error) {
                // A merge the topology check refuses changes nothing.
                return fail(QStringLiteral("INVALID_PARAMETERS"), QString::fromUtf8(error.what()) + QStringLiteral(": ") + name);
            }
            if (changed) {
                *findCurrent(sent.id) = merged;
                ++updated;
            } else {
                ++unchanged;
            }
            links.insert(sent.id, qMakePair(Object::detachedCopy(sent), Object::detachedCopy(native)));
            entries.insert(sent.id, entry);
            continue;
        }
        if (links.contains(sent.id))
            return fail(QStringLiteral("CONFLICT"), QStringLiteral("The linked object was deleted in Tarvox: ") + name);
        const QString referenceId = entry.value(QLatin1String("referenceId")).toString();
        if (sent.parentId.isEmpty() && !referenceId.isEmpty()) {
            const Object* high = findCurrent(referenceId);
            if (high && !high->topology && (links.contains(referenceId) || sentIds.contains(referenceId)))
                sent.parentId = referenceId;
        }
        const Object base = sent;
        if (sent.topology && roleForName(sent.name) != QLatin1String("target"))
            makeTarget(sent, QString());
        current.push_back(sent);
        links.insert(sent.id, qMakePair(base, sent));
        entries.insert(sent.id, entry);
        ++added;
    }
    if (uvOrTopologyChanged && hub.paintWorkspace->hasDocument())
        return fail(QStringLiteral("CONFLICT"), QStringLiteral("This update changes topology or UV used by Paint. Preserve the "
                                                               "Paint document and resolve its source transfer first."));
    if (entries.size() > maxLinkedObjects)
        return fail(QStringLiteral("RESOURCE_LIMIT"), QStringLiteral("The linked project exceeds 4096 objects; no changes were applied"));
    if (bridgeSendBlocked() || !hub.canStartOperation(QStringLiteral("bridge_send")))
        return fail(QStringLiteral("BUSY"), QStringLiteral("Finish the current operation before applying this transfer"));

    // Commit: the new bridge document lists the references first, then the targets, each by id.
    QStringList ids = entries.keys();
    std::sort(ids.begin(), ids.end());
    QJsonArray references;
    QJsonArray targets;
    for (const QString& id : ids) {
        const QJsonObject entry = entries.value(id);
        (entry.value(QLatin1String("role")) == QJsonValue(QStringLiteral("target")) ? targets : references).append(entry);
    }
    for (const QJsonValue& target : targets)
        references.append(target);
    QJsonObject committed = document;
    committed.insert(QStringLiteral("objects"), references);
    committed.insert(QStringLiteral("id"),
                     bridgeDocument.isEmpty() ? QJsonValue(hub.sharedSceneId)
                                              : bridgeDocument.value(QLatin1String("id")));
    committed.insert(QStringLiteral("sourceApp"), QStringLiteral("Blender"));
    // Only an applied send keeps its objects (and with them the transfer folder's lease): a refused one
    // lets the folder go.
    lastBridgeObjects = result.objects;
    bridgeProjectId = send->targetId;
    bridgeConnectionId = send->session;
    bridgeLinks = links;
    bridgeDocumentEntries = entries;
    bridgeDocument = committed;
    bridgeSourceIds.clear();
    for (auto it = links.cbegin(); it != links.cend(); ++it)
        bridgeSourceIds.insert(it.key(), it.key());
    if (added + updated > 0) {
        // The objects already in the scene keep their selection.
        const QSet<QString> selected = hub.viewport->selectedIds;
        const QString active = hub.viewport->activeObjectId;
        hub.viewport->setObjects(std::move(current));
        hub.viewport->selectedIds = selected;
        hub.viewport->activeObjectId = active;
        ++hub.viewport->selectionGeneration;
        // A Bake document built from this scene no longer matches it.
        hub.bakeWorkspace->markRetopoLinkStale(hub.nativeSource, uvOrTopologyChanged);
        if (send->request.value(QLatin1String("workspace")) == QJsonValue(QStringLiteral("retopo")))
            hub.handoff->end(QStringLiteral("bridge-import"));
    }
    // The Retopo lab now holds the sent scene; the UV lab keeps its mark only while it holds something.
    hub.projects->retopoInitialized = true;
    if (!hub.uvSceneHasMesh && !hub.sharedUV)
        hub.projects->uvInitialized = false;
    bridgeImportState = QStringLiteral("ok");
    finishBridgeSend(send, QJsonObject{{QStringLiteral("document"), committed},
                                       {QStringLiteral("summary"), QJsonObject{{QStringLiteral("added"), added},
                                                                               {QStringLiteral("updated"), updated},
                                                                               {QStringLiteral("unchanged"), unchanged}}}});
}

void WorkspaceBridge::finishBridgeSend(const std::shared_ptr<BridgeSend>& send, QJsonObject reply)
{
    Workspace* self = send->workspace;
    if (!self)
        return;
    self->bridge->bridgeSendActive = false;
    reply.insert(QStringLiteral("project"), self->bridge->projectInfo());
    if (!reply.contains(QLatin1String("error")))
        self->bridge->storeBridgeReceipt(send->session, send->receiptKey, send->digest, reply);
    self->publish();
    if (send->reply)
        send->reply(reply);
}

void WorkspaceBridge::storeBridgeReceipt(const QString& session, const QString& key, const QByteArray& digest,
                                         const QJsonObject& reply)
{
    // Each session keeps its latest receipts; the oldest goes first, so a long session never runs
    // out of sends.
    QStringList& order = bridgeReceiptOrder[session];
    order.removeAll(key);
    order.append(key);
    bridgeReceipts.insert(key, BridgeReceipt{digest, reply});
    while (order.size() > maxSessionReceipts)
        bridgeReceipts.remove(order.takeFirst());
}

void WorkspaceBridge::acknowledgeProjectSend()
{
    const QString id = hub.projectIdProvider ? hub.projectIdProvider() : QString();
    if (id != bridgeProjectId)
        return;
    for (auto it = pendingBridgeLinks.cbegin(); it != pendingBridgeLinks.cend(); ++it)
        bridgeLinks.insert(it.key(), it.value());
    pendingBridgeLinks.clear();
}

void WorkspaceBridge::prepareBridgeExport(std::function<void(const QJsonObject& document, const QString& error)> done)
{
    if (!done)
        return;
    if (hub.isBusy() || hub.viewport->editor->hasBlockingWork() || (hub.uvBusyQuery && hub.uvBusyQuery())) {
        done({}, QStringLiteral("Finish the current operation before sending to the source application"));
        return;
    }
    QPointer<Workspace> self(&hub);
    const QString documentId = bridgeDocument.value(QLatin1String("id")).toVariant().toString();
    hub.uv->syncSharedUV([self, documentId, done](const QString& syncError) {
        if (!self)
            return;
        QString error = syncError;
        QJsonObject document;
        if (self->bridge->bridgeDocument.value(QLatin1String("id")).toVariant().toString() != documentId)
            error = QStringLiteral("Bridge document changed while synchronizing UV");
        else if (self->uvBusyQuery && self->uvBusyQuery())
            error = QStringLiteral("Finish the current UV operation before sending");
        if (error.isEmpty())
            document = self->bridge->bridgeReturnDocument(&error);
        if (error.isEmpty() && !self->bridge->bridgeProjectId.isEmpty()) {
            // What was returned becomes the merge base once the peer acknowledges it.
            self->bridge->pendingBridgeLinks.clear();
            for (const QJsonValue& value : document.value(QLatin1String("objects")).toArray()) {
                const QString id = value.toObject().value(QLatin1String("id")).toString();
                for (const Object& object : self->viewport->objects) {
                    if (object.id == id) {
                        self->bridge->pendingBridgeLinks.insert(
                            id, qMakePair(Object::detachedCopy(object), Object::detachedCopy(object)));
                    }
                }
            }
        }
        if (!error.isEmpty()) {
            document = QJsonObject();
            // Analytics carries the code only; the text stays in the local diagnostics.
            QtUi::reportErrorAnalytics(QStringLiteral("bridge_export_failed"), error);
        }
        done(document, error);
    });
}

void WorkspaceBridge::recordBridgeRoleChanges(const std::vector<Object>& working)
{
    if (bridgeDocument.isEmpty())
        return;
    const QString key = bridgeDocument.value(QLatin1String("id")).toVariant().toString() + QLatin1Char('|') + bridgeConnectionId;
    const bool sameKey = bridgeRoleChangeKey == key;
    QHash<QString, const Object*> workingById;
    for (const Object& object : working)
        workingById.insert(object.id, &object);
    QStringList changed;
    for (const Object& live : hub.viewport->objects) {
        const Object* next = workingById.value(live.id);
        if (!next || next->role == live.role)
            continue;
        if (isReservedObjectId(live.id, sameKey) || isReservedObjectId(live.parentId, sameKey)
            || isReservedObjectId(next->parentId, sameKey))
            changed.append(live.id);
    }
    if (changed.isEmpty())
        return;
    if (!sameKey) {
        bridgeRoleChangeKey = key;
        returnedRoleIds.clear();
    }
    for (const QString& id : changed)
        returnedRoleIds.insert(id);
}

} // namespace Retopo
