#include "app/shared/navigation.h"

#include "ui/mouse_bindings.h"

#include <QSettings>

#include <cmath>
#include <limits>

namespace QtUi {

namespace {

double readSpeed(const QSettings &settings, const char *name)
{
    const double value = settings.value(QStringLiteral("navigation/") + QLatin1String(name), 1.0).toDouble();
    if (!std::isfinite(value))
        return 1.0;
    return std::clamp(value, 0.1, 3.0);
}

bool isFinite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

} // namespace

NavigationPreferences loadNavigationPreferences()
{
    NavigationPreferences preferences;
    preferences.mouseBindings = defaultMouseBindings();
    const QSettings settings;
    const QString preset = settings.value(QStringLiteral("navigation/preset"), QStringLiteral("tarvox")).toString();
    if (preset == QStringLiteral("blender") || preset == QStringLiteral("maya"))
        preferences.preset = preset;
    preferences.orbitSpeed = readSpeed(settings, "orbit");
    preferences.panSpeed = readSpeed(settings, "pan");
    preferences.wheelSpeed = readSpeed(settings, "wheel");
    preferences.dragSpeed = readSpeed(settings, "drag");
    preferences.invertWheel = settings.value(QStringLiteral("navigation/invertWheel"), false).toBool();
    preferences.invertDrag = settings.value(QStringLiteral("navigation/invertDrag"), false).toBool();
    preferences.zoomToMouse = settings.value(QStringLiteral("navigation/zoomToMouse"), false).toBool();
    preferences.retopoSelectionOrbit = settings.value(QStringLiteral("navigation/retopoSelectionOrbit"), true).toBool();
    preferences.retopoDepth = settings.value(QStringLiteral("navigation/retopoDepth"), true).toBool();
    return preferences;
}

bool CameraPose::isValid() const
{
    if (!isFinite(forward) || !isFinite(target) || !isFinite(up))
        return false;
    constexpr double largestFloat = 3.4028234663852886e38;
    if (!std::isfinite(distance) || !(distance > 0) || distance > largestFloat || !(static_cast<float>(distance) > 0))
        return false;
    const float forwardLength = forward.lengthSquared();
    const float upLength = up.lengthSquared();
    if (!std::isfinite(forwardLength) || !(forwardLength > 1e-12f) || !std::isfinite(upLength) || !(upLength > 1e-12f))
        return false;
    return QVector3D::crossProduct(forward.normalized(), up.normalized()).lengthSquared() > 1e-8f;
}

} // namespace QtUi

QVector3D projectToPlaneDirection(const QVector3D &planeNormal, const QVector3D &vector)
{
    const QVector3D normal = planeNormal.normalized();
    return (vector - QVector3D::dotProduct(vector, normal) * normal).normalized();
}
