#include "app/detached_lab_registry.h"

namespace QtUi {

void DetachedLabRegistry::detach(const QString& lab, QWidget* window)
{
    entries.insert(lab, Entry{window});
    ++changeCounter;
}

void DetachedLabRegistry::attach(const QString& lab)
{
    const auto found = entries.constFind(lab);
    if (found == entries.constEnd())
        return;
    QRect normal;
    if (QWidget* window = found->window.data()) {
        const bool framed = window->isFullScreen() || window->isMaximized() || window->isMinimized();
        normal = framed ? window->normalGeometry() : window->geometry();
    }
    entries.remove(lab);
    ++changeCounter;
    if (normal.isValid() && storeNormalRect)
        storeNormalRect(lab, normal);
    if (onReattached)
        onReattached(lab);
}

void DetachedLabRegistry::reattachAll()
{
    if (entries.isEmpty())
        return;
    entries.clear();
    ++changeCounter;
}

QWidget* DetachedLabRegistry::detachedWindow(const DetachedLabRegistry& registry, const QString& lab)
{
    const auto found = registry.entries.constFind(lab);
    return found == registry.entries.constEnd() ? nullptr : found->window.data();
}

QJsonObject DetachedLabRegistry::state(const DetachedLabRegistry& registry, const QString& lab)
{
    return QJsonObject{{QStringLiteral("lab"), lab},
                       {QStringLiteral("detached"), detachedWindow(registry, lab) != nullptr},
                       {QStringLiteral("revision"), QString::number(registry.changeCounter)}};
}

} // namespace QtUi
