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

    // {"held": false, "running": false} until previews can be baked.
    QJsonObject state() const;
    bool isRunning() const { return false; }
    bool isHeld() const { return false; }
    void cancel() {}
    void selectPair() {}
    void hold(bool, bool) {}

private:
    QPointer<Viewport> view;
};

} // namespace Retopo
