#include "ui/custom_menus.h"

#include <QJsonArray>

namespace QtUi {

QJsonObject CustomMenus::menuById(const CustomMenus& menus, const QString& id)
{
    const QJsonArray list = documentFor(menus).value(QStringLiteral("menus")).toArray();
    for (const QJsonValue& menu : list) {
        if (menu.toObject().value(QStringLiteral("id")) == QJsonValue(id))
            return menu.toObject();
    }
    return {};
}

} // namespace QtUi
