#pragma once

// The user's navigation preferences for every 3D view, and the sanity helpers of an orbit camera.

#include <QJsonObject>
#include <QString>
#include <QVector3D>

namespace QtUi {

struct NavigationPreferences {
    QString preset = QStringLiteral("tarvox"); // "tarvox", "blender" or "maya"
    QJsonObject mouseBindings;                 // per view context: orbit, pan, zoom
    double orbitSpeed = 1.0;                   // speed factors, 0.1 to 3
    double panSpeed = 1.0;
    double wheelSpeed = 1.0;
    double dragSpeed = 1.0;
    bool invertWheel = false;
    bool invertDrag = false;
    bool zoomToMouse = false;
    bool retopoSelectionOrbit = true;
    bool retopoDepth = true;
};

NavigationPreferences loadNavigationPreferences();

struct CameraPose {
    QVector3D forward;   // viewing direction
    QVector3D target;    // the point orbited
    QVector3D up;
    double distance = 0; // from target to eye
    bool orthographic = false;

    // Finite, with a usable distance and forward and up of length that are not parallel.
    bool isValid() const;
};

} // namespace QtUi

// The unit direction of vector's component in the plane with the given normal; zero when the vector
// is parallel to the normal.
QVector3D projectToPlaneDirection(const QVector3D &planeNormal, const QVector3D &vector);
