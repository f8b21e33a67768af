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
};

} // namespace QtUi
