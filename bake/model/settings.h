#pragma once

// The Bake settings object: its defaults, its normalisation and the lights check.

#include <QJsonArray>
#include <QJsonObject>

namespace Bake {

// The default settings, with the 17 default map records.
QJsonObject settingsJson();
// The settings with the defaults filled in and every value checked; throws the first failing rule's message.
QJsonObject readSettings(const QJsonObject& settings);
// The checked lights (directions normalised); throws "Invalid Bake lights".
QJsonArray lightsFromJson(const QJsonArray& lights);

} // namespace Bake
