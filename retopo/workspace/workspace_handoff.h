#pragma once

// The camera hand-over between labs: the camera pose of the lab being left, carried into the next lab's
// view once that lab shows the same source and is ready for it.

#include "app/shared/navigation.h"

#include <QJsonObject>
#include <QMatrix4x4>
#include <QString>

#include <memory>

class QTimer;

namespace Retopo {

class Workspace;

class WorkspaceHandoff
{
public:
    explicit WorkspaceHandoff(Workspace& hub);

    // Captures the shown lab's camera for `target` and starts waiting for that lab.
    void begin(const QString& target);
    // Applies the captured camera once the target lab is ready, or ends the hand-over with its outcome.
    void complete();
    void end(const QString& outcome);
    // {"pending", "destination", "outcome"}.
    QJsonObject state() const;
    QString viewSourceKey(const QString& lab) const;
    QMatrix4x4 labViewTransform(const QString& lab) const;
    QtUi::CameraPose captureCameraPose(const QString& lab) const;

    QString target; // the lab a pending hand-over waits for; empty when none
    QString source; // the view source key of the captured camera
    QtUi::CameraPose pose;
    quint64 switchCount = 0;
    QString outcome;
    QTimer* timer = nullptr;
    // The source key recorded when the Sculpt lab received its document, and that document.
    QString sculptSourceKey;
    std::weak_ptr<const void> sculptSourceDocument;

private:
    Workspace& hub;
};

} // namespace Retopo
