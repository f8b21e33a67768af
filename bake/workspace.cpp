#include "bake/workspace.h"

#include "bake/model/result.h"

#include <QTimer>

namespace Bake {

Workspace::Workspace(QWidget* parent)
    : QWidget(parent),
      liveBakeTimer(new QTimer(this))
{
    liveBakeTimer->setSingleShot(true);
}

Workspace::~Workspace() = default;

void Workspace::resetPreviewCaches()
{
    previewCache.clear();
}

void Workspace::refreshDisplayMaps()
{
    if (!viewport)
        return;
    const QHash<QString, QImage>& maps = partialMaps.isEmpty() ? bakedMaps : partialMaps;
    viewport->setDisplayedMap(viewport->mapName, maps.value(viewport->mapName));
}

void Workspace::refresh(bool full)
{
    Q_UNUSED(full);
    if (viewport)
        viewport->markDirty();
    if (onStateChanged)
        onStateChanged();
}

} // namespace Bake
