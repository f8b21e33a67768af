#include "retopo/workspace.h"

#include "app/shared/revision.h"
#include "retopo/viewport.h"

#include <QJsonArray>

// The hub's view of its scene until the scene model (folders, placements, actions and the snapshot
// revision) takes over: the objects in scene order, no folders, no actions.

namespace Retopo {

QJsonObject Workspace::sceneState() const
{
    QJsonArray order;
    for (const Object& object : viewport->objects)
        order.append(object.id);
    const QJsonObject revisionSource{{QStringLiteral("order"), order},
                                     {QStringLiteral("sceneRevision"), QString::number(sceneRevision())}};
    return {{QStringLiteral("actions"), QJsonArray()},
            {QStringLiteral("folders"), QJsonArray()},
            {QStringLiteral("order"), order},
            {QStringLiteral("revision"), QtUi::jsonRevision(revisionSource)}};
}

} // namespace Retopo
