#include "ui/settings_transaction.h"

#include <QHash>
#include <QSettings>
#include <QVariant>

namespace QtUi {

bool preferenceCommitActive = false;

bool commitSettingsTransaction(const QJsonObject& writes)
{
    QSettings settings;
    settings.setFallbacksEnabled(false);
    QHash<QString, QVariant> previous;
    for (auto it = writes.begin(); it != writes.end(); ++it) {
        previous.insert(it.key(), settings.value(it.key()));
        settings.setValue(it.key(), it.value().toVariant());
    }
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    for (auto it = previous.begin(); it != previous.end(); ++it) {
        if (it.value().isValid())
            settings.setValue(it.key(), it.value());
        else
            settings.remove(it.key());
    }
    settings.sync();
    return false;
}

} // namespace QtUi
