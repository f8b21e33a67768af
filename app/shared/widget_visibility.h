#pragma once

#include <QJsonObject>

class QWidget;

namespace QtUi {

// How a widget shows on screen, for test reports: {"present": false} for no widget, else "present",
// "x", "y" (global), "width", "height", "visible", "hidden", "visibleToParent", "parentName",
// "parentVisible", "enabled" and "fullyVisibleRegion" (its visible region covers its rectangle).
QJsonObject widgetVisibilityJson(const QWidget* widget);

} // namespace QtUi
