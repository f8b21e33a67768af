#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>

#include "ui/portable_settings.h"

#include <functional>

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

    // Called after a change was committed: the new status height, the new interface document.
    std::function<void(qint32)> statusHook;
    std::function<void(const QJsonObject&)> interfaceHook;
    // Asked while a change is prepared: a refusal code, empty when the lab accepts a change.
    std::function<QString()> availabilityHook;

    struct Result
    {
        QString code; // empty on success
        QJsonObject state;
    };

    static QJsonObject state(const WorkspaceLayout& layout);

    // Reads "ui/workspaces/<lab>/statusHalfUnits" (0 when missing or out of range).
    static WorkspaceLayout load(const QString& lab);

    // Checks a request {lab, expectedRevision, statusHalfUnits[, inspectorColumns]} and prepares its
    // settings writes; `apply` and `notify` refer to `layout`, which must outlive them.
    static PreparedPreferences preparePreferences(WorkspaceLayout& layout, const QJsonObject& request);
    // The refusal code of a request, or empty.
    static QString prepare(const WorkspaceLayout& layout, const QJsonObject& request);

    // Prepares, commits the settings as one transaction, then applies and notifies; returns the new state.
    static Result apply(WorkspaceLayout& layout, const QJsonObject& request);
};

} // namespace QtUi
