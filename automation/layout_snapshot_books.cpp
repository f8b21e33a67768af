#include "ui/layout_snapshots.h"

#include <QJsonArray>

namespace QtUi {

QJsonObject LayoutSnapshots::emptyBook(const QString& lab)
{
    return QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("lab"), lab},
                       {QStringLiteral("snapshots"), QJsonArray()}};
}

} // namespace QtUi
