#include "app/shared/workbench_splitter.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/inspector_grid_services.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

namespace QtUi {

namespace {
constexpr int handleWidthPx = 12;
// The grip is 32 px long and keeps this far from the handle's ends when it follows an anchor.
constexpr int gripHalfLength = 16;
constexpr int gripEndMargin = 18;

Qt::CursorShape sizeCursor(Qt::Orientation orientation)
{
    return orientation == Qt::Horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}
}

WorkbenchSplitter::Handle::Handle(Qt::Orientation orientation, QSplitter* parent)
    : QSplitterHandle(orientation, parent)
{
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_MouseTracking);
    setCursor(sizeCursor(orientation));
}

bool WorkbenchSplitter::Handle::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    switch (type) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        hovered = true;
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        hovered = false;
        break;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pressed = true;
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pressed = false;
        break;
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
    case QEvent::UngrabMouse:
        // A press whose release never arrives must not leave the grip lit.
        hovered = false;
        pressed = false;
        break;
    default:
        break;
    }
    const bool handled = QSplitterHandle::event(event);
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
    case QEvent::EnabledChange:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::UngrabMouse:
        refreshLook();
        break;
    default:
        break;
    }
    return handled;
}

void WorkbenchSplitter::Handle::refreshLook()
{
    setCursor(isEnabled() ? sizeCursor(orientation()) : Qt::ArrowCursor);
    setProperty("gripHighlighted", highlighted());
    update();
}

QPoint WorkbenchSplitter::Handle::gripCentre() const
{
    const QRect area = rect();
    QPoint centre = area.center();
    auto* owner = qobject_cast<WorkbenchSplitter*>(splitter());
    const QWidget* anchor = owner ? owner->gripAnchor.data() : nullptr;
    if (anchor && area.height() >= 2 * gripEndMargin + 1) {
        const int anchorY = anchor->mapTo(window(), anchor->rect().center()).y();
        const int y = mapFrom(window(), QPoint(0, anchorY)).y();
        centre.setY(std::clamp(y, area.top() + gripEndMargin, area.bottom() - gripEndMargin));
    }
    return centre;
}

void WorkbenchSplitter::Handle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(QStringLiteral("#181b1c")));
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(highlighted() ? QStringLiteral("#ff9b37") : QStringLiteral("#58645c")), 2, Qt::SolidLine,
             Qt::RoundCap, Qt::BevelJoin);
    painter.setPen(pen);
    const QPoint centre = gripCentre();
    if (orientation() == Qt::Vertical)
        painter.drawLine(centre.x() - gripHalfLength, centre.y(), centre.x() + gripHalfLength, centre.y());
    else
        painter.drawLine(centre.x(), centre.y() - gripHalfLength, centre.x(), centre.y() + gripHalfLength);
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

void WorkbenchSplitter::setSharedInspectorWidth(WorkbenchSplitter* splitter)
{
    if (!splitter || !splitter->inspector || splitter->sharedInspectorWidth)
        return;
    splitter->sharedInspectorWidth = true;
    InspectorWidth* width = InspectorWidth::instance();
    width->removeListener(splitter);
    QPointer<WorkbenchSplitter> guard(splitter);
    width->addListener(splitter, [guard](int) {
        if (guard && guard->sharedInspectorWidth)
            applyInspectorWidth(guard, false);
    });
    // The shared count wins over whatever this splitter would have restored at its next show.
    splitter->savedState.clear();
    splitter->initialInspectorWidth = 0;
    applyInspectorWidth(splitter, false);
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
    // A splitter snapped while hidden was measured before any layout sized it and may hold a single
    // column. The pending resize has been delivered by now, so snap at once: otherwise the first
    // frames show that narrow inspector until the event loop comes round, which takes long while a
    // project opens. The deferred pass still follows for layouts that settle later.
    if (inspector)
        applyInspectorWidth(this, false);
    scheduleColumnSnapping();
}

void WorkbenchSplitter::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    scheduleColumnSnapping();
}

} // namespace QtUi
