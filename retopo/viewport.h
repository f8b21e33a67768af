#pragma once

// The Retopo view. Its drawing is not built yet; it owns the Retopo editor.

#include "geometry/object.h"
#include "retopo/editor.h"

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace Retopo {

class Viewport : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    QPointer<Editor> editor;

    // ---- The scene the view shows and its organization ----
    // The scene's objects in scene order; replaced as a whole through setObjects.
    std::vector<Object> objects;
    std::int32_t upAxis = 2; // 0, 1 or 2
    std::int32_t upSign = 1; // +1 or -1
    // Raised by every replacement of the objects and every geometry invalidation.
    std::uint64_t geometryGeneration = 0;
    // The scene organization, kept normalised against `objects`.
    QJsonObject organization;
    int activeIndex = -1; // -1 for none
    QSet<QString> lockedIds;
    QSet<QString> isolatedIds;
    // Object id -> visibility saved when isolation started; not empty exactly while isolation is on.
    QHash<QString, bool> isolationVisibility;
    // Raised after lock, isolation and organization changes; cached draw data compares it.
    std::uint64_t displayGeneration = 0;
    // The multi-selection and the id of the active object it was made with: it counts only while
    // that object is still the active one.
    QSet<QString> multiSelection;
    QString multiSelectionOwner;

    // The organization normalised against an object list (the default one when it is empty).
    QJsonObject sceneOrganization(const QJsonObject& organization, const std::vector<Object>& objects) const;
    // Replaces the objects, normalises the organization against them and raises the geometry generation.
    void setObjects(std::vector<Object> objects, bool keepView = false);
    // Drops cached geometry and raises the geometry generation.
    void invalidateGeometry();
    // The selection: empty without an active object; the active object alone unless the
    // multi-selection belongs to it and contains it, then every object of the multi-selection.
    QSet<QString> selectedObjectIds() const;
    // Makes `ids` the selection with the given active object (the first selected object when the
    // index is invalid or not selected); an empty set with -1 clears the selection.
    void setSelectedObjects(const QSet<QString>& ids, int activeIndex);
};

} // namespace Retopo
