#include "workspace_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

Retopo::Object sceneObject(const QString& id, const QString& role)
{
    Retopo::Object object;
    object.id = id;
    object.name = id;
    object.role = role;
    object.geometry = Retopo::makeGeometry();
    object.geometry->addVertex(0, 0, 0);
    return object;
}
