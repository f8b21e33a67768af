#include "retopo/bake_preview.h"

#include "retopo/viewport.h"

namespace Retopo {

BakePreview::BakePreview(Viewport* previewView, QObject* parent)
    : QObject(parent),
      view(previewView)
{
}

QJsonObject BakePreview::state() const
{
    return {{QStringLiteral("held"), held}, {QStringLiteral("running"), isRunning()}};
}

} // namespace Retopo
