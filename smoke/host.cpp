#include "smoke/host.h"

Host::Host(QObject* parent)
    : QObject(parent)
{
}

QJsonObject Host::openNativeDialog(const QString& name)
{
    static const QStringList known{QStringLiteral("privacy"), QStringLiteral("bridges"), QStringLiteral("updates"),
                                   QStringLiteral("feedback"), QStringLiteral("login")};
    if (!nativeDialogOpener)
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("Dialog service unavailable")}};
    if (!known.contains(name))
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("Unknown dialog")}};
    nativeDialogOpener(name);
    return {{QStringLiteral("ok"), true}};
}

void Host::refreshToolShortcutTooltips()
{
}

namespace ProfileJournal {

bool create(const QString&, const QString&)
{
    return false;
}

bool read(const QString&, const QString&, QJsonObject&, QString* error)
{
    if (error)
        *error = QStringLiteral("BACKEND_UNAVAILABLE");
    return false;
}

bool validate(const QJsonObject&, const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("BACKEND_UNAVAILABLE");
    return false;
}

} // namespace ProfileJournal

namespace UV {

bool NativeSmoke::run(const QString&, const QString&)
{
    return false;
}

} // namespace UV
