#pragma once

#include "event_wait.h"
#include "geometry/object.h"

#include <QString>

#include <functional>


// A scene object with a one-vertex geometry, visible.
Retopo::Object sceneObject(const QString& id, const QString& role = QStringLiteral("reference"));
