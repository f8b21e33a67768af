#pragma once

// What the modal transform and the gizmo share beyond the pure rules of retopo/ops/transform_rules.h: the
// rules that need the editor's view (the unprojection at the pivot's depth, the snap back onto the
// reference under the view's isolation, the scene object lookup) and the typed value entry.

#include <QPointF>
#include <QString>
#include <QVector3D>

namespace Retopo {

class Viewport;
struct Object;

QVector3D unprojectAtPivotDepth(const Viewport& viewport, const QPointF& point, const QVector3D& pivot);

// The scene object of the view with this id, or null (also for a null view or an empty id).
Object* sceneObjectById(Viewport* viewport, const QString& id);

// The moved point snapped back onto the wall of the reference it started on, within the view's isolation.
bool anchoredSnap(const Viewport& viewport, const Object& reference, const QVector3D& moved, const QVector3D& start,
                  QVector3D& out);
// A moved vertex projected onto the reference surface (the gizmo's "Project result onto surface").
bool projectMovedVertex(const Viewport& viewport, const Object& reference, const QVector3D& moved,
                        const QVector3D& start, QVector3D& out);

// A typed transform value: digits, one decimal point and a leading minus, at most 20 characters.
// Returns whether the key changed the text.
bool editTypedValue(QString& text, int key);

} // namespace Retopo
