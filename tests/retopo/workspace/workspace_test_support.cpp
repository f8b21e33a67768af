#include "workspace_test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

bool waitUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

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
