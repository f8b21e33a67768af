#include "app/dialog_host.h"

#include "app/window.h"

#include <QDebug>

DialogHost::DialogHost(Window* owner)
    : window(owner)
{
}

void DialogHost::openServiceDialog(const QString& page)
{
    lastRequest = page;
    if (page == QLatin1String("login")) {
        lastOutcome = QStringLiteral("account");
        if (accountAction)
            accountAction();
        return;
    }
    if (!window || (serviceAvailable && !serviceAvailable())) {
        lastOutcome = QStringLiteral("refused");
        return;
    }
    if (QWidget* open = serviceDialogs.value(page)) {
        open->raise();
        open->activateWindow();
        lastOutcome = QStringLiteral("raised");
        return;
    }
    lastOutcome = QStringLiteral("unavailable");
    qWarning().noquote() << "Service page unavailable (BACKEND_UNAVAILABLE):" << page;
}

void DialogHost::openSettingsWindow(const QString& page)
{
    lastRequest = page;
    if (!window) {
        lastOutcome = QStringLiteral("refused");
        return;
    }
    lastOutcome = QStringLiteral("unavailable");
    qWarning().noquote() << "Settings page unavailable (BACKEND_UNAVAILABLE):" << page;
}

void DialogHost::openNativeDialog(const QString& name)
{
    if (name == QLatin1String("privacy"))
        openSettingsWindow(QStringLiteral("Privacy"));
    else if (name == QLatin1String("bridges"))
        openSettingsWindow(QStringLiteral("Bridges"));
    else
        openServiceDialog(name);
}
