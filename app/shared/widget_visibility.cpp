#include "app/shared/widget_visibility.h"

#include <QRegion>
#include <QWidget>

namespace QtUi {

QJsonObject widgetVisibilityJson(const QWidget* widget)
{
    if (!widget)
        return {{QStringLiteral("present"), false}};
    const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
    const QWidget* parent = widget->parentWidget();
    return {{QStringLiteral("present"), true},
            {QStringLiteral("x"), topLeft.x()},
            {QStringLiteral("y"), topLeft.y()},
            {QStringLiteral("width"), widget->width()},
            {QStringLiteral("height"), widget->height()},
            {QStringLiteral("visible"), widget->isVisible()},
            {QStringLiteral("hidden"), widget->isHidden()},
            {QStringLiteral("visibleToParent"), parent ? widget->isVisibleTo(parent) : false},
            {QStringLiteral("parentName"), parent ? parent->objectName() : QString()},
            {QStringLiteral("parentVisible"), parent ? parent->isVisible() : false},
            {QStringLiteral("enabled"), widget->isEnabled()},
            {QStringLiteral("fullyVisibleRegion"), widget->visibleRegion().contains(widget->rect())}};
}

} // namespace QtUi
