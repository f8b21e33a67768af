#include "ui/custom_menus.h"

namespace QtUi {

QJsonObject CustomMenus::documentFor(const CustomMenus& menus)
{
    return menus.document;
}

} // namespace QtUi
