#include "app/shared/workbench_splitter.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_grid_services.h"

#include <QScrollArea>
#include <QTimer>

namespace QtUi {

namespace {
constexpr int handleWidthPx = 12;
}

WorkbenchSplitter::Handle::Handle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent)
{
}

WorkbenchSplitter::WorkbenchSplitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent)
{
    setHandleWidth(handleWidthPx);
}

WorkbenchSplitter::~WorkbenchSplitter() = default;

QSplitterHandle* WorkbenchSplitter::createHandle()
{
    return new Handle(orientation(), this);
}

void WorkbenchSplitter::attachInspector(WorkbenchSplitter* splitter, QScrollArea* area, int maximumColumns)
{
    if (!splitter || !area)
        return;
    splitter->inspector = area;
    const int columns = std::clamp(maximumColumns, 1, 8);
    splitter->maxInspectorColumns = columns;
    area->setProperty("uiInspectorMaxColumns", columns);
    Grid::setInspectorColumns(area, columns);

    area->setMinimumWidth(0);
    area->setMaximumWidth(columns * gridUnit + gridUnit);
    area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    if (QWidget* content = area->widget()) {
        content->setMinimumWidth(0);
        content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    splitter->setCollapsible(0, false);
    if (splitter->count() > 1)
        splitter->setCollapsible(1, true);
    splitter->setProperty("alwaysVisibleGrip", true);
    splitter->initialInspectorWidth = (std::min(columns, 3) + 1) * gridUnit;

    QPointer<WorkbenchSplitter> guard(splitter);
    QObject::connect(splitter, &QSplitter::splitterMoved, splitter, [guard] {
        if (guard)
            applyInspectorWidth(guard, true);
    });
}

void WorkbenchSplitter::scheduleColumnSnapping()
{
    if (!inspector)
        return;
    QPointer<WorkbenchSplitter> guard(this);
    QTimer::singleShot(0, this, [guard] {
        if (guard)
            applyInspectorWidth(guard, false);
    });
}

void WorkbenchSplitter::showEvent(QShowEvent* event)
{
    QSplitter::showEvent(event);
    if (handleWidth() < handleWidthPx)
        setHandleWidth(handleWidthPx);
    if (sharedInspectorWidth) {
        savedState.clear();
        initialInspectorWidth = 0;
    } else if (!savedState.isEmpty()) {
        const QByteArray state = std::exchange(savedState, QByteArray());
        const bool restored = restoreState(state);
        if (handleWidth() < handleWidthPx)
            setHandleWidth(handleWidthPx);
        if (restored)
            initialInspectorWidth = 0;
    }
    if (initialInspectorWidth > 0 && count() == 2) {
        const int total = orientation() == Qt::Horizontal ? width() : height();
        setSizes({std::max(0, total - initialInspectorWidth - handleWidth()), initialInspectorWidth});
        initialInspectorWidth = 0;
    }
    scheduleColumnSnapping();
}

void WorkbenchSplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    scheduleColumnSnapping();
}

} // namespace QtUi
