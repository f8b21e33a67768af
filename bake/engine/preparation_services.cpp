#include "bake/engine/preparation_services.h"

#include <QMutex>
#include <QMutexLocker>

namespace Bake {

namespace {

QMutex& servicesMutex()
{
    static QMutex mutex;
    return mutex;
}

PreparationServices& installed()
{
    static PreparationServices services;
    return services;
}

} // namespace

void installPreparationServices(const PreparationServices& services)
{
    QMutexLocker locker(&servicesMutex());
    installed() = services;
}

PreparationServices preparationServices()
{
    QMutexLocker locker(&servicesMutex());
    return installed();
}

} // namespace Bake
