#pragma once

// The interface's line icons, compiled in under ":/icons/lucide/".

#include <QByteArray>
#include <QString>

namespace QtUi {

// The SVG text of the named icon, or empty bytes when there is no such icon.
QByteArray loadIconSvg(const QString &name);

} // namespace QtUi
