#include "automation/local_connection.h"
#include "automation/operation_coordinator.h"

#include <QJsonArray>

namespace Automation {

QJsonObject cleanupConnectionProfiles(const QString&, const QString&)
{
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("error"), QStringLiteral("BACKEND_UNAVAILABLE")},
                       {QStringLiteral("deletionStarted"), false},
                       {QStringLiteral("profiles"), QJsonArray()}};
}

bool OperationCoordinator::complete(const QString& workId, const QString& ownerKey, const Outcome& outcome)
{
    if (workId.isEmpty() || workId != activeWorkId || ownerKey != activeOwner)
        return false;
    entries.append({workId, ownerKey, outcome});
    activeWorkId.clear();
    activeOwner.clear();
    activeWork.clear();
    return true;
}

} // namespace Automation
