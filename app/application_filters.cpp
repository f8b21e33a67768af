#include "app/application_filters.h"

#include <QKeyEvent>

namespace QtUi {

bool ControlHints::eventFilter(QObject* watched, QEvent* event)
{
    return QObject::eventFilter(watched, event);
}

} // namespace QtUi

bool NumericScrubFilter::eventFilter(QObject* watched, QEvent* event)
{
    return QObject::eventFilter(watched, event);
}

bool TabNavigationFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    for (QObject* object = watched; object; object = object->parent()) {
        if (object->property("allowTabNavigation").toBool())
            return false;
    }
    event->accept();
    return true;
}
