#include "ui/portable_settings.h"

namespace QtUi {

void PortableSettings::registerCategory(const QString& id, Category category)
{
    categories.insert(id, std::move(category));
}

const PortableSettings::Category* PortableSettings::category(const QString& id) const
{
    const auto found = categories.constFind(id);
    return found == categories.constEnd() ? nullptr : &found.value();
}

QStringList PortableSettings::supportedModes(const QString& id) const
{
    const Category* entry = category(id);
    if (!entry || (entry->available && !entry->available()) || (!entry->prepare && !entry->prepareWithContext))
        return {};
    QStringList modes{QStringLiteral("replace")};
    if (entry->merge)
        modes << QStringLiteral("merge");
    return modes;
}

} // namespace QtUi
