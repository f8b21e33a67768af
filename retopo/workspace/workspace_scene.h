#pragma once

// The Retopo scene as automation and the scene panel see it: its state and revision, the scene
// commands (folders, names, moves, selection, visibility, locks, isolation) checked against that state,
// and the actions that work directly on the scene's objects.

#include "geometry/object.h"
#include "retopo/model/scene_snapshot.h"

#include <QJsonObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace Retopo {

class Workspace;

class WorkspaceScene
{
public:
    explicit WorkspaceScene(Workspace& hub);

    // The scene revision: refreshes `snapshot` from the Retopo view's scene and returns its revision,
    // which grew by one when the scene changed since the last read.
    std::int64_t revision() const;
    // The automation snapshot of the Retopo scene ("scene_get_state"): objects, selection, folders
    // and order, the scene actions available now and a revision token that changes exactly when
    // the scene's state does. Computed on demand; refreshes the scene revision.
    QJsonObject state() const;
    mutable SceneSnapshot snapshot; // refreshed by every read of the revision

    // The scene commands of automation and the scene panel: an empty text on success, else
    // "INVALID_ARGUMENT", "STALE_REVISION", "BUSY", "SCOPE_UNSUPPORTED", "RESOURCE_LIMIT", or a code
    // of a role conversion that moving items under or out from under a High implies.
    QString command(const QJsonObject& request);
    // The direct scene path of the action handler: selection-free scene actions on the Retopo view's
    // objects (visibility, isolation, an empty Low, duplicates, deletion, display options). False
    // for a name it does not know (after repainting and publishing).
    bool objectAction(const QString& name, const QJsonObject& arguments);
    QString setObjectsVisible(const QSet<QString>& ids, bool visible, bool* changed = nullptr);
    // The scene object under the cursor when the Retopo view is visible and holds it, else -1.
    int objectUnderCursor();
    // Where the cursor is for that pick, in global coordinates; tests install one, else the real cursor.
    std::function<QPoint()> cursorPositionHook;
    // The editor's status with the scene's object, topology and busy counts.
    QJsonObject retopoSummary() const;

private:
    QString sceneRefusal(const QJsonObject& state, const QString& action) const;
    QString organizationCommand(const QString& action, const QJsonObject& request, const QStringList& keys);
    QString moveSceneItems(const QJsonObject& request, QJsonObject& working, std::vector<Object>& objects,
                           bool& objectsChanged);
    QString visibilityCommand(const QJsonObject& request);
    QString generalSceneCommand(const QString& action, const QJsonObject& request);

    Workspace& hub;
};

} // namespace Retopo
