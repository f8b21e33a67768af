#pragma once

// The Retopo lab's bake preview. Its baking is not built yet; it keeps whether the preview is held
// on screen and the job of a running preview bake, which the workspace's readiness tests read.

#include <QJsonObject>
#include <QObject>
#include <QPointer>

namespace Retopo {

class BakePreview : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The preview keeps its baked result on screen.
    bool held = false;
    // The running preview bake; null while none runs.
    QPointer<QObject> job;

    bool isRunning() const { return !job.isNull(); }
    QJsonObject state() const { return QJsonObject{{QStringLiteral("held"), held}}; }
};

} // namespace Retopo
