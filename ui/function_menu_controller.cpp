#include "ui/function_menu_controller.h"

namespace QtUi {

FunctionMenuController::FunctionMenuController(QObject* parent)
    : QObject(parent)
{
}

bool FunctionMenuController::isOpen() const
{
    for (const QPointer<QWidget>& popup : {functionWheel, settingsPopup, customMenuPopup}) {
        if (popup && popup->isVisible())
            return true;
    }
    return false;
}

void FunctionMenuController::closeWithReason(const QString& reason)
{
    for (const QPointer<QWidget>& popup : {functionWheel, settingsPopup, customMenuPopup}) {
        if (popup)
            popup->hide();
    }
    openMenuId.clear();
    ++generation;
    setProperty("lastCloseReason", reason);
}

} // namespace QtUi
