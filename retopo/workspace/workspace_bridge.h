#pragma once

// The DCC bridge: scenes a DCC add-on sends to open (bridge import), objects a bridge peer pushes into
// the open project (Project Send) with the merge base of each linked object, and the Lows returned to
// the source application (bridge return).

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace Retopo {

class Workspace;

class WorkspaceBridge
{
public:
    using BridgeReply = std::function<void(const QJsonObject& reply)>;
    using BridgePermission = std::function<bool()>;

    explicit WorkspaceBridge(Workspace& hub);

    // ---- Bridge import ----
    // Opens a scene a DCC add-on sent ("Tarvox_RetopoFiles" transfer or inline mesh document) as a job;
    // the outcome lands in bridgeImportState: "pending", "ok" or the refusal or failure text.
    void importBridge(const QJsonObject& request);
    void finishBridgeImport(const QJsonObject& request, Result& result);
    QString bridgeImportState;
    bool bridgeImportPending = false;
    // Reads a "Tarvox_RetopoFiles" manifest into scene objects, in manifest order, each holding the
    // lease of its transfer folder; the first failing entry ends the read with its message and no
    // objects. "_verifyAll" hashes every file in full; "_targetWorkspace" "uv" leaves Highs whose
    // names do not read as Lows unloaded (deferred). Touches no member; may run on a pool thread.
    static Result readBridgeTransfer(const QJsonObject& manifest, const CancelFlag& cancel);
    // A bridge document of any known format; a "Tarvox_RetopoFiles" one goes to readBridgeTransfer.
    static Result readRetopoFiles(const QJsonObject& document, const CancelFlag& cancel);

    // ---- Project Send ----
    // The open project as a bridge peer sees it: its id, title, availability and revision.
    QJsonObject projectInfo() const;
    // Objects of a bridge peer into the open project. `reply` is called exactly once (at once for
    // refusals and replays). `session` is the peer's session as the caller authenticated it, and
    // `permission` tells whether the peer still holds its bridge permission; a caller without either
    // is refused ("PERMISSION_DENIED"). The request's own "sessionId" is replaced by `session`.
    void sendBridgeProject(QJsonObject request, BridgeReply reply, BridgePermission permission, const QString& session);
    // The peer took the returned Lows: what was returned becomes the merge base of the project's links.
    void acknowledgeProjectSend();

    // ---- Bridge return ----
    // Starts returning the Lows to the bridge peer: `done` gets the return document and an error text
    // (empty on success), at once when something runs.
    void prepareBridgeExport(std::function<void(const QJsonObject& document, const QString& error)> done);
    // The "Tarvox_RetopoResult" document for the source application; empty with `error` set on failure.
    QJsonObject bridgeReturnDocument(QString* error);
    // Whether the id belongs to the bridge scene (a linked, sent or listed object, or with
    // `includeReturnedRoles` one whose role change was returned).
    bool isReservedObjectId(const QString& id, bool includeReturnedRoles) const;
    // Records, for the bridge return, the bridge objects whose role a scene command changes.
    void recordBridgeRoleChanges(const std::vector<Object>& working);

    // Linked objects: what the peer sent last and what this program had then, by object id.
    QHash<QString, QPair<Object, Object>> bridgeLinks;
    QHash<QString, QPair<Object, Object>> pendingBridgeLinks; // returned, waiting for the acknowledgement
    QString bridgeProjectId;
    QJsonObject bridgeDocument;
    QHash<QString, QString> bridgeSourceIds;
    QSet<QString> returnedRoleIds;
    bool bridgeSendActive = false;
    struct BridgeReceipt {
        QByteArray digest; // SHA-256 of the request's compact JSON
        QJsonObject reply;
    };
    // Replies of successful sends by "targetId:sessionId:requestId"; each session keeps its latest 128.
    QHash<QString, BridgeReceipt> bridgeReceipts;
    QHash<QString, QStringList> bridgeReceiptOrder; // session -> receipt keys, oldest first
    QString bridgeConnectionId; // session of the live bridge connection
    QHash<QString, QJsonObject> bridgeDocumentEntries; // object id -> its last transfer entry
    QList<Object> lastBridgeObjects; // objects of the last applied send (they hold its lease)
    QString bridgeRoleChangeKey; // the bridge key `returnedRoleIds` belongs to

private:
    struct BridgeSend;
    bool bridgeSendBlocked() const;
    void checkBridgeSend(const std::shared_ptr<BridgeSend>& send, const QString& uvError);
    void applyBridgeTransfer(const std::shared_ptr<BridgeSend>& send, Result& result);
    static void finishBridgeSend(const std::shared_ptr<BridgeSend>& send, QJsonObject reply);
    void storeBridgeReceipt(const QString& session, const QString& key, const QByteArray& digest,
                            const QJsonObject& reply);

    Workspace& hub;
};

} // namespace Retopo
