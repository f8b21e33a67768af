#include "bake/model/preview_settings.h"

#include <QColor>

#include <cmath>

namespace Bake {

bool isValidPreviewSetting(const QString& key, const QJsonValue& value)
{
    if (key == QLatin1String("mapChannel")) {
        const QString channel = value.toString();
        return value.isString()
               && (channel == QLatin1String("RGB") || channel == QLatin1String("R") || channel == QLatin1String("G")
                   || channel == QLatin1String("B"));
    }
    if (key == QLatin1String("lowWire") || key == QLatin1String("grid2d") || key == QLatin1String("grid3d"))
        return value.isBool();
    if (key == QLatin1String("baseColor")) {
        const QString color = value.toString();
        return value.isString() && color.size() == 7 && color.startsWith(QLatin1Char('#'))
               && QColor::isValidColorName(color);
    }
    if (key == QLatin1String("metallic") || key == QLatin1String("roughness") || key == QLatin1String("cageOpacity")) {
        const double number = value.toDouble();
        return value.isDouble() && std::isfinite(number) && number >= 0.0 && number <= 1.0;
    }
    return false;
}

QJsonObject defaultPreviewSettings()
{
    return QJsonObject{{QStringLiteral("baseColor"), QStringLiteral("#c7c7c7")},
                       {QStringLiteral("metallic"), 0},
                       {QStringLiteral("roughness"), 0.5},
                       {QStringLiteral("grid2d"), false},
                       {QStringLiteral("grid3d"), false},
                       {QStringLiteral("lowWire"), false},
                       {QStringLiteral("mapChannel"), QStringLiteral("RGB")}};
}

} // namespace Bake
