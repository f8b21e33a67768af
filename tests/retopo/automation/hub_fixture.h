#pragma once

// A lab hub showing the Retopo lab with a sized view over a small scene: the High "high" and its
// editable Low "low", the Low active.

#include "geometry/object.h"
#include "paint/workspace.h"
#include "retopo/view/bake_preview.h"
#include "retopo/view/viewport.h"
#include "retopo/workspace/workspace.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace HubFixture {

inline std::shared_ptr<Retopo::Geometry> box(float low, float high)
{
    auto geometry = Retopo::makeGeometry();
    geometry->addVertex(low, low, low);
    geometry->addVertex(high, high, high);
    geometry->bounds.extend(QVector3D(low, low, low));
    geometry->bounds.extend(QVector3D(high, high, high));
    return geometry;
}

inline Retopo::Object object(const QString& id, const QString& parentId = {})
{
    Retopo::Object result;
    result.id = id;
    result.name = id;
    result.parentId = parentId;
    result.geometry = box(-1.0f, 1.0f);
    if (!parentId.isEmpty()) {
        result.role = QStringLiteral("target");
        result.topology = Retopo::makeTopology();
    }
    return result;
}

struct Hub {
    Retopo::Workspace hub;
    Retopo::Viewport* view = hub.viewport;
    Retopo::BakePreview* preview = hub.bakePreview;
    int publications = 0;

    Hub()
    {
        view->resize(320, 240);
        view->objects = {object(QStringLiteral("high")), object(QStringLiteral("low"), QStringLiteral("high"))};
        view->activeIndex = 1;
        hub.switchLab(QStringLiteral("retopo"));
        hub.statePublishedHook = [this](const QJsonObject&) { ++publications; };
    }
};

// A preview job in flight, as far as the hub's gates can tell: a job watcher without a bake behind it.
inline void startPreviewJob(Hub& f)
{
    f.preview->job = new QFutureWatcher<Retopo::BakePreview::Output>(f.preview);
}

} // namespace HubFixture
