#include "retopo/viewport.h"

#include <QJsonValue>
#include <QStringList>

#include <cmath>

namespace Retopo {

namespace {

bool finiteIn(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number >= low && number <= high;
}

bool hasVertices(const Object& object)
{
    return object.geometry && object.geometry->vertexCount() > 0;
}

} // namespace

Viewport::Viewport(QWidget* parent)
    : QWidget(parent)
{
    editor = new Editor(this);
}

bool Viewport::isValidViewOption(const QString& key, const QJsonValue& value)
{
    static const QStringList flags{
        QStringLiteral("mergeEnabled"), QStringLiteral("snapToGeometry"), QStringLiteral("lowEdges"),
        QStringLiteral("highSmooth"),   QStringLiteral("memoryStatistics"), QStringLiteral("grid"),
        QStringLiteral("wire"),         QStringLiteral("xray"),           QStringLiteral("targetBackfaces"),
        QStringLiteral("orthographic"), QStringLiteral("retopologyOverlay"), QStringLiteral("vertexColor")};
    static const QStringList snapTargets{
        QStringLiteral("increment"), QStringLiteral("grid"),       QStringLiteral("vertex"),
        QStringLiteral("edge"),      QStringLiteral("face"),       QStringLiteral("volume"),
        QStringLiteral("edgeCenter"), QStringLiteral("edgePerpendicular"), QStringLiteral("faceCenter")};
    if (flags.contains(key))
        return value.isBool();
    if (key == QLatin1String("mergeRadius"))
        return finiteIn(value, 2.0, 200.0);
    if (key == QLatin1String("snapTarget"))
        return value.isString() && snapTargets.contains(value.toString());
    if (key == QLatin1String("snapStep") || key == QLatin1String("retopologyOffset"))
        return finiteIn(value, 0.0, 1000000.0);
    if (key == QLatin1String("opacity"))
        return finiteIn(value, 0.0, 1.0);
    if (key == QLatin1String("material"))
        return finiteIn(value, 0.0, 2.0) && value.toDouble() == std::floor(value.toDouble());
    return false;
}

bool Viewport::setViewOption(const QString& key, const QJsonValue& value)
{
    if (!isValidViewOption(key, value))
        return false;
    const bool flag = value.toBool();
    const float number = float(value.toDouble());
    Settings& s = settings;
    if (key == QLatin1String("mergeEnabled"))
        s.mergeEnabled = flag;
    else if (key == QLatin1String("snapToGeometry"))
        s.snapToGeometry = flag;
    else if (key == QLatin1String("lowEdges"))
        s.lowEdges = flag;
    else if (key == QLatin1String("highSmooth"))
        s.highSmooth = flag;
    else if (key == QLatin1String("memoryStatistics"))
        window()->setProperty("memoryStatisticsVisible", flag);
    else if (key == QLatin1String("grid"))
        s.grid = flag;
    else if (key == QLatin1String("wire"))
        s.wire = flag;
    else if (key == QLatin1String("xray"))
        s.xray = flag;
    else if (key == QLatin1String("targetBackfaces"))
        s.targetBackfaces = flag;
    else if (key == QLatin1String("orthographic"))
        s.orthographic = flag;
    else if (key == QLatin1String("retopologyOverlay"))
        s.retopologyOverlay = flag;
    else if (key == QLatin1String("vertexColor"))
        s.vertexColor = flag;
    else if (key == QLatin1String("mergeRadius"))
        s.mergeRadius = number;
    else if (key == QLatin1String("snapTarget"))
        s.snapTarget = value.toString();
    else if (key == QLatin1String("snapStep"))
        s.snapStep = number;
    else if (key == QLatin1String("retopologyOffset"))
        s.retopologyOffset = number;
    else if (key == QLatin1String("opacity"))
        s.opacity = number;
    else if (key == QLatin1String("material"))
        s.material = int(value.toDouble());
    update();
    return true;
}

bool Viewport::setOrbitPoint(float x, float y, float z)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return false;
    settings.pivot = QVector3D(x, y, z);
    settings.orbitPointPinned = true;
    settings.orbitObjectId.clear();
    update();
    return true;
}

void Viewport::setViewPreset(int preset)
{
    // Yaw and pitch of the six standard views, looking at the pivot along an axis.
    static constexpr float angles[6][2] = {{0, 0}, {90, 0}, {0, 90}, {180, 0}, {-90, 0}, {0, -90}};
    if (preset == -1) {
        settings.orthographic = false;
    } else if (preset >= 0 && preset < 6) {
        settings.yaw = angles[preset][0];
        settings.pitch = angles[preset][1];
        settings.orthographic = true;
    } else {
        return;
    }
    update();
}

void Viewport::frameObjects(bool wholeScene)
{
    Bounds bounds;
    bool any = false;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const Object& object = objects.at(i);
        // The selection is the active object until the view keeps a selection of several objects.
        if (!object.visible || !hasVertices(object) || (!wholeScene && i != activeIndex))
            continue;
        bounds.extend(object.geometry->bounds.min);
        bounds.extend(object.geometry->bounds.max);
        any = true;
    }
    if (!any)
        return;
    settings.orbitObjectId.clear();
    frameBounds(bounds);
}

void Viewport::frameObject(int index)
{
    if (index < 0 || index >= objects.size())
        return;
    const Object& object = objects.at(index);
    if (!hasVertices(object))
        return;
    settings.orbitObjectId = object.id;
    frameBounds(object.geometry->bounds);
}

void Viewport::frameBounds(const Bounds& bounds)
{
    const QVector3D centre = (bounds.min + bounds.max) * 0.5f;
    const float radius = bounds.halfDiagonal();
    if (!std::isfinite(centre.x()) || !std::isfinite(centre.y()) || !std::isfinite(centre.z())
        || !std::isfinite(radius))
        return;
    settings.pivot = centre;
    settings.orbitPointPinned = false;
    // Far enough back for the box's bounding sphere to fill most of the view.
    settings.distance = std::max(radius * 2.5f, 0.01f);
    update();
}

bool Viewport::applyCameraPose(const QtUi::CameraPose& pose)
{
    if (!pose.isValid())
        return false;
    camera = pose;
    update();
    return true;
}

QJsonObject Viewport::viewState() const
{
    return {{QStringLiteral("preparing"), preparing}, {QStringLiteral("busy"), busy}};
}

QJsonObject Viewport::diagnostics() const
{
    return {{QStringLiteral("gpuBufferBytes"), 0}};
}

} // namespace Retopo
