#pragma once

// Mouse bindings of the views: which mouse combination orbits, pans or zooms in each view context.

#include <QJsonObject>
#include <QString>
#include <Qt>

namespace QtUi {

// The effective bindings of the view contexts "retopo", "uv3d", "uv2d", "bake3d" and "bake2d": the
// stored "navigation/mouseBindings" over the defaults of the current navigation preset.
QJsonObject defaultMouseBindings();

// The text of a mouse chord as the bindings store it: "Ctrl+", "Alt+", "Shift+" as held, then "Mouse" and
// the button number (left 1, middle 2, right 3, back 4, forward 5). Empty when another modifier is held or
// the button has no number, so such a press never matches a binding.
QString mouseBindingText(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

} // namespace QtUi
