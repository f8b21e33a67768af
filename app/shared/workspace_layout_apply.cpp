#include "app/shared/workspace_layout.h"

#include "app/shared/inspector_grid.h"
#include "ui/settings_transaction.h"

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

namespace {

// A whole JSON number in 0..8, or -1.
int requestedColumns(const QJsonValue& value)
{
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || number < 0 || number > 8)
        return -1;
    return int(number);
}

} // namespace

PreparedPreferences WorkspaceLayout::preparePreferences(WorkspaceLayout& layout, const QJsonObject& request)
{
    PreparedPreferences prepared;
    InspectorWidth* width = InspectorWidth::instance();
    if (width->busy || preferenceCommitActive) {
        prepared.code = QStringLiteral("BUSY");
        return prepared;
    }
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (it.key() == QLatin1String("interface")) {
            prepared.code = QStringLiteral("BACKEND_UNAVAILABLE"); // composed interfaces are not editable yet
            return prepared;
        }
        if (it.key() != QLatin1String("lab") && it.key() != QLatin1String("expectedRevision")
            && it.key() != QLatin1String("statusHalfUnits") && it.key() != QLatin1String("inspectorColumns")) {
            prepared.code = QStringLiteral("INVALID_ARGUMENT");
            return prepared;
        }
    }
    if (request.value(QStringLiteral("lab")).toString() != layout.lab
        || !request.value(QStringLiteral("expectedRevision")).isString()
        || requestedStatus(request.value(QStringLiteral("statusHalfUnits"))) < 0) {
        prepared.code = QStringLiteral("INVALID_ARGUMENT");
        return prepared;
    }
    const bool hasColumns = request.contains(QStringLiteral("inspectorColumns"));
    const int columns = hasColumns ? requestedColumns(request.value(QStringLiteral("inspectorColumns"))) : width->columns;
    if (columns < 0) {
        prepared.code = QStringLiteral("INVALID_ARGUMENT");
        return prepared;
    }
    if (layout.availabilityHook) {
        const QString refusal = layout.availabilityHook();
        if (!refusal.isEmpty()) {
            prepared.code = refusal;
            return prepared;
        }
    }
    if (request.value(QStringLiteral("expectedRevision")).toString()
        != state(layout).value(QStringLiteral("revision")).toString()) {
        prepared.code = QStringLiteral("STALE_REVISION");
        return prepared;
    }
    const quint32 status = quint32(requestedStatus(request.value(QStringLiteral("statusHalfUnits"))));
    if (status == layout.statusHalfUnits && columns == width->columns)
        return prepared;

    PreparedPreferences columnChange = width->prepareColumns(columns);
    if (!columnChange.code.isEmpty()) {
        prepared.code = columnChange.code;
        return prepared;
    }
    const bool statusChanged = status != layout.statusHalfUnits;
    if (statusChanged || !layout.fixedLayout)
        prepared.writes.insert(statusKey(layout.lab), qint64(status));
    for (auto it = columnChange.writes.begin(); it != columnChange.writes.end(); ++it)
        prepared.writes.insert(it.key(), it.value());
    // The record is owned by the window and outlives the prepared change, which runs at once.
    WorkspaceLayout* record = &layout;
    prepared.apply = [record, status, statusChanged, columnApply = columnChange.apply] {
        if (columnApply)
            columnApply();
        if (statusChanged)
            record->statusHalfUnits = status;
    };
    prepared.notify = [record, status, columnNotify = columnChange.notify] {
        if (columnNotify)
            columnNotify();
        if (record->statusHook)
            record->statusHook(qint32(status));
    };
    return prepared;
}

QString WorkspaceLayout::prepare(const WorkspaceLayout& layout, const QJsonObject& request)
{
    // Only the refusal is wanted here; nothing prepared is run.
    WorkspaceLayout copy = layout;
    return preparePreferences(copy, request).code;
}

WorkspaceLayout::Result WorkspaceLayout::apply(WorkspaceLayout& layout, const QJsonObject& request)
{
    const PreparedPreferences prepared = preparePreferences(layout, request);
    if (!prepared.code.isEmpty())
        return {prepared.code, {}};
    if (prepared.writes.isEmpty() && !prepared.apply)
        return {QString(), state(layout)};
    InspectorWidth* width = InspectorWidth::instance();
    width->busy = true;
    const bool committed = commitSettingsTransaction(prepared.writes);
    width->busy = false;
    if (!committed)
        return {QStringLiteral("BACKEND_UNAVAILABLE"), {}};
    if (prepared.apply)
        prepared.apply();
    if (prepared.notify)
        prepared.notify();
    return {QString(), state(layout)};
}

} // namespace QtUi
