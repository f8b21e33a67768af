#pragma once

#include "geometry/object.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace Retopo {

// "target" when the name ends in a Low suffix (_low, .lp, _low.001, ...), else "reference".
QString roleForName(const QString& name);

// Gives an object a role, the matching name suffix (_low or _high, replacing a _high/_low suffix it
// already has) and a parent. A target gets its Topology; anything else loses it.
void applyRole(Object& object, const QString& role, const QString& parentId);

// applyRole with the role "target".
void makeTarget(Object& object, const QString& parentId);

// Re-derives the roles of a scene from the names, except where the user set a role by hand
// (`explicitRoles`: object id -> role), and drops parent links that no longer name a reference.
void assignLowHighRoles(QList<Object>& objects, const QJsonObject& explicitRoles);

// Prepares freshly loaded objects for a scene: applies the role and parent, and makes each name
// unique (case-insensitively) against the scene and the objects loaded before it.
void adoptLoadedObjects(Result& result, const QList<Object>& sceneObjects, const QString& role,
                        const QString& parentId);

} // namespace Retopo
