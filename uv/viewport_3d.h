#pragma once

// The UV lab's 3D view, which replays the UV service's drawing lists. Its drawing is not built yet:
// it keeps the presentation the window last gave it, its camera and its input placement.

#include "app/shared/navigation.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

class UVViewport : public QWidget
{
    Q_OBJECT
public:
    explicit UVViewport(QWidget* parent = nullptr);

    // Camera and other view events for the host.
    std::function<void(const QString& name, const QJsonObject& event)> onEvent;

    // The UV service's scene description; its "normalization" ({"center": [x, y, z], "radius": r})
    // maps the model into the view's unit frame.
    QJsonObject presentation;
    // Orbit camera in the normalised frame; invalid until the view has one.
    QtUi::CameraPose camera;
    bool applyCameraPose(const QtUi::CameraPose& pose);

    // Where the host wants the view and whether to show it.
    QJsonObject inputPlacement;
    void setInputExclusion(const QJsonObject& placement, double scale, bool show);
};
