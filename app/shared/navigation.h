#pragma once

// The user's navigation preferences for every 3D view, and the sanity helpers of an orbit camera.

#include <QJsonObject>
#include <QString>
#include <QVector3D>
#include <Qt>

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

// The camera gestures a mouse press can start.
enum NavigationAction { NavigationNone = 0, NavigationOrbit = 1, NavigationPan = 2, NavigationZoom = 3 };

// The action name ("orbit", "pan", "zoom" or empty) of a press under a built-in preset. A view kind
// ending in "2d" is a flat view, where the orbit gestures pan instead.
QString navigationPresetScopeBindings(const QString &preset, const QString &viewKind, Qt::MouseButton button,
                                      Qt::KeyboardModifiers modifiers);

// The gesture a press starts in a view. An empty view kind is derived from the flags ("retopo", "uv2d" or
// "uv3d"); custom bindings, when the preferences hold any, replace the preset table entirely.
int viewNavigationAction(const NavigationPreferences &preferences, Qt::MouseButton button,
                         Qt::KeyboardModifiers modifiers, bool isRetopo, bool is2D, QString viewKind = {});

// The extents of a set of points in a camera's frame, gathered by the caller, from which a view is framed.
struct CameraFramingInput {
    QVector3D right, up, back; // the camera's axes in world space
    QVector3D origin;          // the world point the coordinates are relative to
    double fx = 1.0;           // horizontal and vertical field factors, fx = aspect * fy
    double fy = 1.0;
    double epsilon = 1e-8;     // least extra depth in front of the nearest point
    bool perspective = true;
    bool hasPoints = false;
    double min[3] = {0, 0, 0}; // along right, up and back
    double max[3] = {0, 0, 0};
    // Maxima over the points of z + x/fx, z - x/fx, z + y/fy and z - y/fy.
    double maxRight = 0, maxLeft = 0, maxTop = 0, maxBottom = 0;

    // Adds one point given in the camera frame (x along right, y along up, z along back).
    void add(double x, double y, double z);
};

struct CameraFraming {
    QVector3D pivot;
    float distance = 0;
    float radius = 0;
};

// The orbit pivot, the orbit distance that shows every gathered point and their bounding radius; false,
// with `result` untouched, when no point was gathered.
bool solveCameraFraming(const CameraFramingInput &input, CameraFraming &result);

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
