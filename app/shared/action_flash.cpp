#include "app/shared/action_flash.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QVariant>

namespace QtUi {

namespace {
constexpr int flashMs = 650;
}

void flashActionResult(QAbstractButton* button, bool succeeded)
{
    if (!button)
        return;
    // A flash over a running one keeps the sheet saved before the first.
    if (!button->property("actionFlashBase").isValid())
        button->setProperty("actionFlashBase", button->styleSheet());
    const QString base = button->property("actionFlashBase").toString();
    const int serial = button->property("actionFlashSerial").toInt() + 1;
    button->setProperty("actionFlashSerial", serial);
    button->setProperty("actionResult", succeeded ? QStringLiteral("success") : QStringLiteral("failure"));
    const QString background = succeeded ? QStringLiteral("#315b45") : QStringLiteral("#783d3f");
    const QString border = succeeded ? QStringLiteral("#79c9a3") : QStringLiteral("#ef8989");
    button->setStyleSheet(base + QStringLiteral("QAbstractButton{background:%1;border-color:%2;}").arg(background, border));
    QPointer<QAbstractButton> guard(button);
    QTimer::singleShot(flashMs, button, [guard, serial] {
        if (guard && guard->property("actionFlashSerial").toInt() == serial)
            clearActionFlash(guard);
    });
}

void clearActionFlash(QAbstractButton* button)
{
    if (!button || !button->property("actionFlashBase").isValid())
        return;
    button->setStyleSheet(button->property("actionFlashBase").toString());
    button->setProperty("actionFlashBase", QVariant());
    button->setProperty("actionResult", QVariant());
}

} // namespace QtUi
