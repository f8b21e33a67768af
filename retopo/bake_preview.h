#pragma once

// The Retopo lab's relief preview of a Low baked against its High. Its baking is not built yet: it
// never holds a preview and never runs a job, and it keeps the callbacks the hub installs.

#include "app/shared/interface_helpers.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace Retopo {

class Viewport;

class BakePreview : public QObject
{
    Q_OBJECT
public:
    BakePreview(Viewport* view, QObject* parent);

    std::function<bool()> canPreview;
    std::function<void(const QString&)> statusChanged;
    std::function<quint64()> beginOperation;
    std::function<void(quint64 token, int kind, const QString& text)> reportOperation;

    // The preview keeps its baked result on screen; previews cannot be baked yet, so nothing here
    // sets it, and no preview job ever starts.
    bool held = false;
    // The running preview bake; null while none runs.
    QPointer<QObject> job;

    // {"held", "running"}.
    QJsonObject state() const;
    bool isRunning() const { return !job.isNull(); }
    bool isHeld() const { return held; }
    void cancel() {}
    void selectPair() {}
    // Releasing drops a held preview; holding needs previews that can be baked.
    void hold(bool on, bool) { if (!on) held = false; }

private:
    QPointer<Viewport> view;
};

} // namespace Retopo
