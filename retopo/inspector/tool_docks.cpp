// The viewport tool docks: up to three small grids of tool copies over the edges of the Retopo view.

#include "retopo/inspector/native_workbench.h"

#include "app/shared/inspector_grid.h"
#include "retopo/view/viewport.h"

#include <QApplication>

namespace Retopo {

void NativeWorkbench::applyDocks(const std::array<QJsonObject, 3>& blocks)
{
    static const char* const names[] = {"retopoLeftToolDock", "retopoRightToolDock", "retopoBottomToolDock"};
    bool any = false;
    for (int side = 0; side < 3; ++side) {
        const QJsonObject& block = blocks[size_t(side)];
        ToolDock& dock = toolDocks[size_t(side)];
        if (block.isEmpty()) {
            delete dock.widget.data();
            dock = ToolDock{};
            continue;
        }
        any = true;
        if (!dock.widget) {
            auto* widget = new QWidget(viewport ? viewport->parentWidget() : this);
            widget->setObjectName(QLatin1String(names[side]));
            widget->setFocusPolicy(Qt::NoFocus);
            dock.grid = new QtUi::Grid::InspectorGridLayout(widget);
            dock.grid->setObjectName(widget->objectName() + QStringLiteral("Grid"));
            widget->hide();
            dock.widget = widget;
        }
        dock.visible = block.value(QStringLiteral("visible")).toBool(false);
        dock.widget->setAccessibleName(block.value(QStringLiteral("title")).toString());
        applyToolCopyInstances(dock.grid, block.value(QStringLiteral("instances")).toArray(),
                               QStringLiteral("retopoDockToolCopy"));
        dock.widget->setProperty("uiInspectorColumns", side == 2 ? std::max(1, dock.grid->count()) : 1);
        if (!dock.visible)
            dock.widget->hide();
    }
    if (any != docksActive) {
        if (any) {
            dockToolOptions = viewport ? viewport->findChild<QWidget*>(QStringLiteral("retopoToolOptions")) : nullptr;
            dockViewport = viewport.data();
            qApp->installEventFilter(this);
        } else {
            qApp->removeEventFilter(this);
            dockToolOptions = nullptr;
            dockViewport = nullptr;
        }
        docksActive = any;
    }
    placeToolDocks();
}

bool NativeWorkbench::isDockWidget(const QWidget* widget) const
{
    for (const ToolDock& dock : toolDocks)
        if (dock.widget && widget && (widget == dock.widget || dock.widget->isAncestorOf(widget)))
            return true;
    return false;
}

QList<QtUi::Grid::InspectorGridLayout*> NativeWorkbench::dockGrids() const
{
    QList<QtUi::Grid::InspectorGridLayout*> grids;
    for (const ToolDock& dock : toolDocks)
        if (dock.widget && dock.grid)
            grids.append(dock.grid);
    return grids;
}

} // namespace Retopo
