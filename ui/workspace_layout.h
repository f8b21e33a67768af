#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>

namespace QtUi {

// One lab's composed interface as the window keeps it.
struct WorkspaceLayout
{
    QString lab;
    quint32 statusHalfUnits = 0;
    QJsonObject interface;
    QJsonObject canonicalGroups;
    QJsonObject canonicalCatalog;
    bool fixedLayout = false;
    bool storedInterfacePresent = false;
    QVariant storedInterface;

    static QJsonObject state(const WorkspaceLayout& layout);
};

} // namespace QtUi
