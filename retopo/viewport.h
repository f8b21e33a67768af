#pragma once

// The Retopo view. Its drawing is not built yet; it owns the Retopo editor, holds the scene
// objects it shows and the orbit camera it would draw with, and reports changes through its
// callbacks.

#include "app/shared/navigation.h"
#include "geometry/object.h"
#include "retopo/editor.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace Retopo {

class Viewport : public QWidget
{
    Q_OBJECT
public:
    explicit Viewport(QWidget* parent = nullptr);

    QPointer<Editor> editor;

    // Scene objects in scene order.
    QList<Object> objects;
    // New object lists get the stored explicit roles again when this is on.
    bool explicitRoles = false;
    void setObjects(QList<Object> next);

    // Up axis (0 X, 1 Y, 2 Z) and sign of the shown scene.
    int upAxis = 2;
    int upSign = 1;

    // The hub prepares a lab and the view shows its preparing state.
    bool preparing = false;
    // A view job runs.
    bool busy = false;
    bool isBusy() const { return busy; }
    // No framebuffer exists until the view draws.
    bool hasValidFramebuffer() const { return false; }

    // The orbit camera in the view's own frame; invalid until someone gives it one.
    QtUi::CameraPose camera;
    // Takes the pose when it is valid.
    bool applyCameraPose(const QtUi::CameraPose& pose);

    // What the view shows and what it holds on the graphics card; nothing is drawn yet.
    QJsonObject viewState() const;
    QJsonObject diagnostics() const;
    // Drops picking and isolation data derived from the objects and repaints.
    void refreshDerivedData() { update(); }

    std::function<void()> onStateChanged;
    std::function<void()> onSceneChanged;
    std::function<void(const QString&)> onMessage;
};

} // namespace Retopo
