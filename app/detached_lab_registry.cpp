#include "app/detached_lab_registry.h"

namespace QtUi {

void DetachedLabRegistry::detach(const QString& lab, QWidget* window)
{
    entries.insert(lab, Entry{window});
    ++changeCounter;
}

void DetachedLabRegistry::attach(const QString& lab)
{
    if (entries.remove(lab) > 0)
        ++changeCounter;
}

QWidget* DetachedLabRegistry::detachedWindow(const DetachedLabRegistry& registry, const QString& lab)
{
    const auto found = registry.entries.constFind(lab);
    return found == registry.entries.constEnd() ? nullptr : found->window.data();
}

} // namespace QtUi
