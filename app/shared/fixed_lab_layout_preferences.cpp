#include "app/shared/fixed_lab_layout_preferences.h"

#include "app/shared/fixed_blocks.h"

#include <QJsonObject>

namespace QtUi::FixedLabLayoutPreferences {

QJsonArray parameterCatalog(const QString& lab)
{
    QJsonArray entries;
    for (const FixedParameterDescriptor& spec : fixedLayoutSpecFor(lab)) {
        entries.append(QJsonObject{{QStringLiteral("id"), spec.key},
                                   {QStringLiteral("title"), spec.label},
                                   {QStringLiteral("kind"), QStringLiteral("parameter")},
                                   {QStringLiteral("source"), spec.field},
                                   {QStringLiteral("settings"), false}});
    }
    return entries;
}

QJsonArray catalog(const QString& lab)
{
    return parameterCatalog(lab);
}

} // namespace QtUi::FixedLabLayoutPreferences
