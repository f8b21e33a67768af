#pragma once

#include "geometry/object.h"

#include <QString>

#include <functional>

// Runs the event loop until the condition holds; false when it still fails after a generous bound
// (the bound only stops a broken test from hanging, it measures nothing).
bool waitUntil(const std::function<bool()>& condition);

// A scene object with a one-vertex geometry, visible.
Retopo::Object sceneObject(const QString& id, const QString& role = QStringLiteral("reference"));
