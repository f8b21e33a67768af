#pragma once

// The exchange with the UV lab through its document service: the UV model shown as editable Lows, a mesh
// file handed to the UV lab as its new scene, one UV object's mesh replaced, and the UV state captured
// for and restored from a project.

#include "geometry/cancel.h"
#include "geometry/object.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

namespace Retopo {

class Workspace;

class WorkspaceUV
{
public:
    using UVReply = std::function<void(const QJsonObject& reply, const QString& error)>;

    explicit WorkspaceUV(Workspace& hub);

    // The UV document service can be asked: the gateway exists and has its request handler.
    bool uvGatewayReady() const;
    // "Use UV model": asks the UV lab for its current mesh document and shows it as editable Lows
    // (source "@uv"), replacing the previous UV model and leaving imported objects alone.
    void useUV();
    void useUVJob(const QJsonObject& document, const QString& error);
    static Result uvModelObjectsJob(const QJsonObject& document, const CancelFlag& cancel);
    void showUVModelAsTarget(Result& result);
    // Reads a mesh file into a mesh document for the UV lab; an axis-less file takes `importUpAxis`
    // when it is 0 or more. Never throws: a failure is the result's message.
    static Result readUVMeshDocument(const QString& path, int importUpAxis, const CancelFlag& cancel,
                                     QJsonObject& document);
    // Hands a loaded document to the UV lab as its new scene; the lab's answer ends in finishUVImport.
    void importDocumentJob(Result& result, const QJsonObject& document);
    void finishUVImport(const QJsonObject& reply, const QString& error);
    // Replaces the mesh of one object of the UV lab's scene, after checking the lab's revision, its
    // locks and the object. `reply` gets {"objectId", "revision"} or an error code/text, once; never
    // after the workspace is gone.
    void replaceUVSceneMeshDocument(const QString& objectId, const QJsonObject& document,
                                    const QString& expectedRevision, UVReply reply);
    // The UV scene document with the target object's mesh replaced by the only mesh of `replacement`,
    // placed where the replacement document puts it; empty with `error` set on a refusal.
    static QJsonObject uvMeshDocumentToObjects(const QJsonObject& uvDocument, const QJsonObject& replacement,
                                               const QString& targetId, QString* error);
    // Shows the Retopo (true) or UV (false) lab of the pair and asks for the view focus.
    void releaseGpuMemory(bool retopo);
    // A fresh shared-scene identity, for a scene that no longer continues the previous one.
    void startNewSharedScene();

    // ---- The UV state of a project ----
    void captureUV(std::function<void(const QJsonObject& reply, const QString& error)> callback);
    // Hands a UV state ({"version": 1, "project": document}) to the UV lab: an empty state clears it.
    // The callback gets the service's error text, empty on success, and never runs after the
    // workspace is gone.
    void restoreUV(const QJsonObject& state, std::function<void(const QString& error)> callback);
    // Brings the UV document shared between the Retopo scene and the UV lab up to date, then calls
    // the continuation with an empty text or the failure text.
    void syncSharedUV(std::function<void(const QString& error)> continuation);

private:
    struct UVReplacement;
    void checkUVScene(const std::shared_ptr<UVReplacement>& request, const QJsonObject& state, const QString& error);
    void reimportSelectedJob(const std::shared_ptr<UVReplacement>& request, const QJsonObject& document,
                             const QString& error);
    void finishReimportSelected(const std::shared_ptr<UVReplacement>& request, const QJsonObject& reply,
                                const QString& error);
    // Ends a replacement that was refused before the UV lab changed anything.
    void refuseUVReplacement(const std::shared_ptr<UVReplacement>& request, const QString& error);

    Workspace& hub;
};

} // namespace Retopo
