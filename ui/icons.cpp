#include "ui/icons.h"

#include <QFile>

static void initIconResources()
{
    Q_INIT_RESOURCE(tarvox_icons);
}

namespace QtUi {

void ensureIconResources()
{
    static const bool resourcesReady = (initIconResources(), true);
    Q_UNUSED(resourcesReady);
}

QByteArray loadIconSvg(const QString &name)
{
    ensureIconResources();
    QFile file(QStringLiteral(":/icons/lucide/") + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace QtUi
