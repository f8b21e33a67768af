#include "retopo/viewport.h"

namespace Retopo {

Viewport::Viewport(QWidget* parent)
    : QWidget(parent),
      editor(new Editor(this))
{
}

void Viewport::setObjects(QList<Object> next)
{
    objects = std::move(next);
    update();
    if (onSceneChanged)
        onSceneChanged();
}

bool Viewport::applyCameraPose(const QtUi::CameraPose& pose)
{
    if (!pose.isValid())
        return false;
    camera = pose;
    update();
    return true;
}

QJsonObject Viewport::viewState() const
{
    return {{QStringLiteral("preparing"), preparing}, {QStringLiteral("busy"), busy}};
}

QJsonObject Viewport::diagnostics() const
{
    return {{QStringLiteral("gpuBufferBytes"), 0}};
}

} // namespace Retopo
