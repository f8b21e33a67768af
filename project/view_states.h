#pragma once

// The camera and interface state objects of the Bake viewport family, as projects store them.

#include <QJsonObject>

namespace TarvoxProject {

// The guard for a view state object taken from outside; an empty object passes.
bool isValidViewState(const QJsonObject& state);
// The seven preview settings, each the given value when valid, else its default.
QJsonObject normalizePreviewSettings(const QJsonObject& settings);

} // namespace TarvoxProject
