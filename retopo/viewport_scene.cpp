#include "retopo/viewport.h"

#include "retopo/model/scene_organization.h"

namespace Retopo {

QJsonObject Viewport::sceneOrganization(const QJsonObject& source, const std::vector<Object>& list) const
{
    return normalizeSceneOrganization(source, list);
}

void Viewport::setObjects(std::vector<Object> list, bool)
{
    objects = std::move(list);
    organization = sceneOrganization(organization, objects);
    if (activeIndex >= int(objects.size()))
        activeIndex = -1;
    ++geometryGeneration;
    update();
    if (onSceneChanged)
        onSceneChanged();
}

void Viewport::invalidateGeometry()
{
    ++geometryGeneration;
    update();
}

QSet<QString> Viewport::selectedObjectIds() const
{
    if (activeIndex < 0 || activeIndex >= int(objects.size()))
        return {};
    const QString activeId = objects[std::size_t(activeIndex)].id;
    if (multiSelectionOwner != activeId || !multiSelection.contains(activeId))
        return {activeId};
    QSet<QString> selected;
    for (const Object& object : objects)
        if (multiSelection.contains(object.id))
            selected.insert(object.id);
    return selected;
}

void Viewport::setSelectedObjects(const QSet<QString>& ids, int index)
{
    multiSelection.clear();
    for (const Object& object : objects)
        if (ids.contains(object.id))
            multiSelection.insert(object.id);
    if (multiSelection.isEmpty()) {
        activeIndex = -1;
        multiSelectionOwner.clear();
        update();
        return;
    }
    if (index < 0 || index >= int(objects.size()) || !multiSelection.contains(objects[std::size_t(index)].id)) {
        index = -1;
        for (std::size_t i = 0; i < objects.size() && index < 0; ++i)
            if (multiSelection.contains(objects[i].id))
                index = int(i);
    }
    activeIndex = index;
    multiSelectionOwner = objects[std::size_t(index)].id;
    update();
}

} // namespace Retopo
