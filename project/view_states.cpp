#include "project/view_states.h"

#include <QColor>
#include <QJsonArray>

#include <cmath>

namespace TarvoxProject {

namespace {

bool isIntegralIn(const QJsonValue& value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number == std::floor(number) && number >= low && number <= high;
}

bool isBoundedNumber(const QJsonValue& value, double bound)
{
    return value.isDouble() && std::isfinite(value.toDouble()) && std::abs(value.toDouble()) <= bound;
}

bool isBoundedVector(const QJsonValue& value, qsizetype size)
{
    if (!value.isArray() || value.toArray().size() != size)
        return false;
    for (const QJsonValue& element : value.toArray())
        if (!isBoundedNumber(element, 1e12))
            return false;
    return true;
}

bool isUnitNumber(const QJsonValue& value)
{
    return value.isDouble() && std::isfinite(value.toDouble()) && value.toDouble() >= 0.0 && value.toDouble() <= 1.0;
}

} // namespace

bool isValidViewState(const QJsonObject& state)
{
    if (state.isEmpty())
        return true;
    if (state.contains(QLatin1String("bevelSelection"))) {
        const QJsonValue bevel = state.value(QLatin1String("bevelSelection"));
        if (!bevel.isObject())
            return false;
        const QJsonObject selection = bevel.toObject();
        if (!isIntegralIn(selection.value(QLatin1String("mode")), 0, 4)
            || !isIntegralIn(selection.value(QLatin1String("shape")), 0, 2))
            return false;
        const QJsonValue edges = selection.value(QLatin1String("edges"));
        if (!edges.isArray() || edges.toArray().size() > 1000000)
            return false;
        for (const QJsonValue& edge : edges.toArray())
            if (!edge.isString() || edge.toString().size() > 32)
                return false;
    }
    for (const char* key : {"yaw", "pitch", "distance", "radius", "lightYaw", "lightPitch", "cageOpacity", "mapZoom"})
        if (!isBoundedNumber(state.value(QLatin1String(key)), 1e18))
            return false;
    for (const char* key : {"distance", "radius", "mapZoom"})
        if (!(state.value(QLatin1String(key)).toDouble() > 0.0))
            return false;
    return isBoundedVector(state.value(QLatin1String("pivot")), 3)
           && isBoundedVector(state.value(QLatin1String("mapPan")), 2);
}

QJsonObject normalizePreviewSettings(const QJsonObject& settings)
{
    QJsonObject result{{QStringLiteral("baseColor"), QStringLiteral("#c7c7c7")},
                       {QStringLiteral("metallic"), 0},
                       {QStringLiteral("roughness"), 0.5},
                       {QStringLiteral("grid2d"), false},
                       {QStringLiteral("grid3d"), false},
                       {QStringLiteral("lowWire"), false},
                       {QStringLiteral("mapChannel"), QStringLiteral("RGB")}};
    const QJsonValue color = settings.value(QLatin1String("baseColor"));
    if (color.isString() && color.toString().size() == 7 && color.toString().startsWith(QLatin1Char('#'))
        && QColor::isValidColorName(color.toString()))
        result.insert(QStringLiteral("baseColor"), QColor::fromString(color.toString()).name(QColor::HexRgb));
    for (const char* key : {"metallic", "roughness"})
        if (isUnitNumber(settings.value(QLatin1String(key))))
            result.insert(QLatin1String(key), settings.value(QLatin1String(key)));
    for (const char* key : {"grid2d", "grid3d", "lowWire"})
        if (settings.value(QLatin1String(key)).isBool())
            result.insert(QLatin1String(key), settings.value(QLatin1String(key)));
    const QString channel = settings.value(QLatin1String("mapChannel")).toString();
    if (channel == QLatin1String("RGB") || channel == QLatin1String("R") || channel == QLatin1String("G")
        || channel == QLatin1String("B"))
        result.insert(QStringLiteral("mapChannel"), channel);
    return result;
}

} // namespace TarvoxProject
