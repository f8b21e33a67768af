#pragma once

// Mouse bindings of the views: which mouse combination orbits, pans or zooms in each view context.

#include <QJsonObject>

namespace QtUi {

// The effective bindings of the view contexts "retopo", "uv3d", "uv2d", "bake3d" and "bake2d": the
// stored "navigation/mouseBindings" over the defaults of the current navigation preset.
QJsonObject defaultMouseBindings();

} // namespace QtUi
