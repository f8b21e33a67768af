#include "app/shared/navigation.h"

#include "ui/mouse_bindings.h"

#include <QJsonArray>

#include <QSettings>

#include <algorithm>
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

QString navigationPresetScopeBindings(const QString &preset, const QString &viewKind, Qt::MouseButton button,
                                      Qt::KeyboardModifiers modifiers)
{
    const QString orbit = QStringLiteral("orbit");
    const QString pan = QStringLiteral("pan");
    const QString zoom = QStringLiteral("zoom");
    const bool flat = viewKind.endsWith(QStringLiteral("2d"));
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    const bool middle = button == Qt::MiddleButton;
    if (modifiers.testFlag(Qt::MetaModifier))
        return {};
    // Ctrl+Shift+Alt with the left button is a Retopo editing chord, never a camera move.
    if (viewKind == QStringLiteral("retopo") && button == Qt::LeftButton && ctrl && shift && alt)
        return {};
    if (preset == QStringLiteral("blender")) {
        if (alt || !middle)
            return {};
        if (ctrl && shift)
            return {};
        if (ctrl)
            return zoom;
        if (shift)
            return pan;
        return flat ? pan : orbit;
    }
    if (preset == QStringLiteral("maya")) {
        if (middle && modifiers == Qt::ShiftModifier && !flat)
            return pan;
        if (modifiers != Qt::AltModifier)
            return {};
    }
    // Alt with the middle button is left to the 3D views' own use.
    if (middle && modifiers == Qt::AltModifier && !flat)
        return {};
    if (alt) {
        if (button == Qt::LeftButton)
            return flat ? pan : orbit;
        if (middle)
            return pan;
        if (button == Qt::RightButton)
            return zoom;
    }
    if (preset != QStringLiteral("tarvox") || !middle)
        return {};
    if (viewKind == QStringLiteral("retopo")) {
        if (ctrl)
            return {};
        return shift ? pan : orbit;
    }
    if (flat || (ctrl && shift))
        return pan;
    if (ctrl)
        return viewKind == QStringLiteral("bake3d") ? orbit : QString();
    return shift ? pan : orbit;
}

int viewNavigationAction(const NavigationPreferences &preferences, Qt::MouseButton button,
                         Qt::KeyboardModifiers modifiers, bool isRetopo, bool is2D, QString viewKind)
{
    if (viewKind.isEmpty())
        viewKind = isRetopo ? QStringLiteral("retopo") : is2D ? QStringLiteral("uv2d") : QStringLiteral("uv3d");
    QString name;
    if (preferences.mouseBindings.isEmpty()) {
        name = navigationPresetScopeBindings(preferences.preset, viewKind, button, modifiers);
    } else {
        const QString chord = mouseBindingText(button, modifiers);
        const QJsonObject scope = preferences.mouseBindings.value(viewKind).toObject();
        if (!chord.isEmpty()) {
            for (const char *action : {"orbit", "pan", "zoom"}) {
                if (scope.value(QLatin1String(action)).toArray().contains(chord)) {
                    name = QString::fromLatin1(action);
                    break;
                }
            }
        }
    }
    if (name == QStringLiteral("orbit"))
        return NavigationOrbit;
    if (name == QStringLiteral("pan"))
        return NavigationPan;
    if (name == QStringLiteral("zoom"))
        return NavigationZoom;
    return NavigationNone;
}

void CameraFramingInput::add(double x, double y, double z)
{
    const double point[3] = {x, y, z};
    const double right = z + x / fx;
    const double left = z - x / fx;
    const double top = z + y / fy;
    const double bottom = z - y / fy;
    if (!hasPoints) {
        std::copy(point, point + 3, min);
        std::copy(point, point + 3, max);
        maxRight = right;
        maxLeft = left;
        maxTop = top;
        maxBottom = bottom;
        hasPoints = true;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        min[i] = std::min(min[i], point[i]);
        max[i] = std::max(max[i], point[i]);
    }
    maxRight = std::max(maxRight, right);
    maxLeft = std::max(maxLeft, left);
    maxTop = std::max(maxTop, top);
    maxBottom = std::max(maxBottom, bottom);
}

bool solveCameraFraming(const CameraFramingInput &input, CameraFraming &result)
{
    if (!input.hasPoints)
        return false;
    const double dx = input.max[0] - input.min[0];
    const double dy = input.max[1] - input.min[1];
    const double dz = input.max[2] - input.min[2];
    const double radius = std::max(1e-6, 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz));
    const double zc = (input.min[2] + input.max[2]) / 2;
    const double least = radius * 1e-4;
    double distance = 0;
    double cx = 0;
    double cy = 0;
    if (input.perspective) {
        // The nearest point must stay in front of the near plane; the side extents give the distance at
        // which every point lies inside the field.
        const double depth = (input.max[2] - zc + 2 * std::max(least, input.epsilon)) / 0.9998;
        const double fit = std::max((input.maxRight + input.maxLeft) / 2, (input.maxTop + input.maxBottom) / 2) - zc;
        distance = std::max(depth, fit);
        cx = (input.maxRight - input.maxLeft) * input.fx / 2;
        cy = (input.maxTop - input.maxBottom) * input.fy / 2;
    } else {
        distance = std::max(dy / (2 * input.fy), dx / (2 * input.fx));
        cx = (input.min[0] + input.max[0]) / 2;
        cy = (input.min[1] + input.max[1]) / 2;
    }
    result.pivot = input.origin + input.right * float(cx) + input.up * float(cy) + input.back * float(zc);
    result.distance = float(std::max(least, distance));
    result.radius = float(radius);
    return true;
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
