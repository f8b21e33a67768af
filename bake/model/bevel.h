#pragma once

// The bevel settings of a bake group and the JSON forms of a group's bevel and cage record.

#include <QJsonObject>
#include <QString>

namespace Bake {

// The rounded-edge effect that the Bake engine adds to normal maps, with its per-object overrides.
struct BevelSettings {
    bool enabled = false;
    bool automatic = false;
    bool taperEnds = true;
    bool selfBaseMode = false;                    // set by the self-base bake on the record it builds
    QString edgeMode = QStringLiteral("convex");  // "convex", "concave" or "both"; set by the self-base bake
    double width = 0.001;
    double smoothness = 1.0;
    double angle = 30.0;
    double blend = 1.0;
    double transition = 0.5;
    QJsonObject overrides; // object key -> {topology, edges, vertices?, painted?}, validated
};

// The nine-key JSON form; `edgeMode` and `selfBaseMode` are not part of it.
QJsonObject bevelSettingsJson(const BevelSettings& settings);
// Validates a bevel settings object; an empty object gives the defaults. Throws the reader's messages.
BevelSettings readBevelSettings(const QJsonObject& bevel);

} // namespace Bake
