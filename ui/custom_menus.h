#pragma once

#include <QJsonObject>
#include <QString>

namespace QtUi {

// A lab's function profile: its custom menus document and what loading it reported.
class CustomMenus
{
public:
    QString lab;
    QJsonObject document;
    QString loadError;

    static QJsonObject documentFor(const CustomMenus& menus);
    // The menu with that "id" in the profile's "menus" array, or an empty object.
    static QJsonObject menuById(const CustomMenus& menus, const QString& id);
};

} // namespace QtUi
