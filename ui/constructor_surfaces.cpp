#include "ui/constructor_surfaces.h"

#include <QCloseEvent>

namespace QtUi {

ConstructorSurfaces::Surface::Surface(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    if (!parent)
        return;
    for (const Qt::WidgetAttribute attribute : {Qt::WA_ShowWithoutActivating, Qt::WA_DontShowOnScreen})
        if (parent->testAttribute(attribute))
            setAttribute(attribute);
}

bool ConstructorSurfaces::Surface::event(QEvent* event)
{
    if (onEvent)
        onEvent(event->type());
    return QWidget::event(event);
}

void ConstructorSurfaces::Surface::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
    if (onClose)
        onClose();
}

} // namespace QtUi
