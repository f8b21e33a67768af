#pragma once

// The preview settings of the Bake view family: how the Low is shaded and which map channels and
// grids are shown.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace Bake {

// Whether `value` is acceptable for the preview setting `key`: "mapChannel" one of "RGB", "R",
// "G", "B"; "lowWire", "grid2d", "grid3d" a boolean; "baseColor" a 7-character "#" colour name;
// "metallic", "roughness", "cageOpacity" a finite number from 0 to 1. False for any other key.
bool isValidPreviewSetting(const QString& key, const QJsonValue& value);

// The seven preview settings with their defaults: a neutral grey dielectric, no grids, no wire.
QJsonObject defaultPreviewSettings();

} // namespace Bake
