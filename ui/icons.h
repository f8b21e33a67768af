#pragma once

// The interface's line icons, compiled in under ":/icons/lucide/", and the brand images under ":/brand/".

#include <QByteArray>
#include <QString>

namespace QtUi {

// Makes the compiled-in icons and brand images (":/brand/") readable; safe to call often.
void ensureIconResources();

// The SVG text of the named icon, or empty bytes when there is no such icon.
QByteArray loadIconSvg(const QString &name);

} // namespace QtUi
