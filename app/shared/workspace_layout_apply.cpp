#include "app/shared/workspace_layout.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSettings>

#include <cmath>

namespace QtUi {

namespace {

QString statusKey(const QString& lab)
{
    return QStringLiteral("ui/workspaces/") + lab + QStringLiteral("/statusHalfUnits");
}

bool validStatusHalfUnits(qint64 value)
{
    return value == 0 || (value >= 2 && value <= 8);
}

// A whole JSON number within the status range, or -1.
qint64 requestedStatus(const QJsonValue& value)
{
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number)
        return -1;
    const qint64 whole = qint64(number);
    return validStatusHalfUnits(whole) ? whole : -1;
}

} // namespace

WorkspaceLayout WorkspaceLayout::load(const QString& lab)
{
    WorkspaceLayout layout;
    layout.lab = lab;
    layout.interface = QJsonObject{{QStringLiteral("blocks"), QJsonArray()}};
    bool ok = false;
    const qint64 stored = QSettings().value(statusKey(lab)).toLongLong(&ok);
    layout.statusHalfUnits = ok && validStatusHalfUnits(stored) ? quint32(stored) : 0;
    return layout;
}

QString WorkspaceLayout::prepare(const WorkspaceLayout& layout, const QJsonObject& request)
{
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (it.key() == QLatin1String("interface") || it.key() == QLatin1String("inspectorColumns"))
            return QStringLiteral("BACKEND_UNAVAILABLE"); // composed interfaces are not editable yet
        if (it.key() != QLatin1String("lab") && it.key() != QLatin1String("expectedRevision")
            && it.key() != QLatin1String("statusHalfUnits"))
            return QStringLiteral("INVALID_ARGUMENT");
    }
    if (request.value(QStringLiteral("lab")).toString() != layout.lab
        || !request.value(QStringLiteral("expectedRevision")).isString()
        || requestedStatus(request.value(QStringLiteral("statusHalfUnits"))) < 0)
        return QStringLiteral("INVALID_ARGUMENT");
    if (layout.availabilityHook) {
        const QString refusal = layout.availabilityHook();
        if (!refusal.isEmpty())
            return refusal;
    }
    if (request.value(QStringLiteral("expectedRevision")).toString()
        != state(layout).value(QStringLiteral("revision")).toString())
        return QStringLiteral("STALE_REVISION");
    return {};
}

WorkspaceLayout::Result WorkspaceLayout::apply(WorkspaceLayout& layout, const QJsonObject& request)
{
    const QString refusal = prepare(layout, request);
    if (!refusal.isEmpty())
        return {refusal, {}};
    const quint32 next = quint32(requestedStatus(request.value(QStringLiteral("statusHalfUnits"))));
    if (next == layout.statusHalfUnits)
        return {QString(), state(layout)};

    QSettings settings;
    settings.setValue(statusKey(layout.lab), qint64(next));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return {QStringLiteral("BACKEND_UNAVAILABLE"), {}};
    layout.statusHalfUnits = next;
    if (layout.statusHook)
        layout.statusHook(qint32(next));
    return {QString(), state(layout)};
}

} // namespace QtUi
