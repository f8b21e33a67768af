#include "ui/icons.h"

#include <QFile>

static void initIconResources()
{
    Q_INIT_RESOURCE(tarvox_icons);
}

namespace QtUi {

QByteArray loadIconSvg(const QString &name)
{
    static const bool resourcesReady = (initIconResources(), true);
    Q_UNUSED(resourcesReady);
    QFile file(QStringLiteral(":/icons/lucide/") + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace QtUi
