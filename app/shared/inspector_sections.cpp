#include "app/shared/inspector_sections.h"

#include <QAbstractButton>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QVBoxLayout>

namespace QtUi {

namespace {
constexpr int sectionGap = 8;
constexpr int headerSlack = 6;
} // namespace

SectionPanel::SectionPanel() = default;
SectionPanel::~SectionPanel() = default;

void SectionPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!header || !header->isChecked() || !layout())
        return;
    QPainter painter(this);
    painter.setPen(QPen(QColor(QStringLiteral("#3c4341")), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const qreal y = header->geometry().bottom() + layout()->contentsMargins().bottom() + 0.5;
    painter.drawLine(QPointF(1, y), QPointF(width() - 2, y));
}

SectionHeaderHitArea::SectionHeaderHitArea(QWidget* panel, QAbstractButton* header)
    : QObject(panel)
    , panel(panel)
    , header(header)
{
    if (panel)
        panel->installEventFilter(this);
}

SectionHeaderHitArea::~SectionHeaderHitArea() = default;

bool SectionHeaderHitArea::hits(const QPoint& point) const
{
    if (!header)
        return false;
    if (!header->isChecked())
        return true;
    return point.y() <= header->geometry().bottom() + headerSlack;
}

bool SectionHeaderHitArea::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched != panel || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease))
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !header || !header->isEnabled())
        return false;
    const QPoint point = mouse->position().toPoint();
    if (type == QEvent::MouseButtonPress) {
        pressedInside = hits(point);
        return pressedInside;
    }
    const bool click = pressedInside && hits(point);
    pressedInside = false;
    if (!click)
        return false;
    header->click();
    return true;
}

InspectorSectionSpacing::Gap::Gap()
    : QSpacerItem(0, sectionGap, QSizePolicy::Minimum, QSizePolicy::Fixed)
{
}

InspectorSectionSpacing::InspectorSectionSpacing(QVBoxLayout* box)
    : QObject(box)
    , layout(box)
{
    if (!box)
        return;
    box->setSpacing(0);
    if (QWidget* owner = box->parentWidget())
        owner->installEventFilter(this);
}

InspectorSectionSpacing::~InspectorSectionSpacing()
{
    layout.clear();
}

bool InspectorSectionSpacing::eventFilter(QObject* watched, QEvent* event)
{
    if (layout && watched == layout->parentWidget()
        && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        update();
    return false;
}

void InspectorSectionSpacing::update()
{
    if (updating || !layout)
        return;
    // Which widgets want a gap before them, and which already have one.
    QList<QWidget*> wanted;
    QList<QWidget*> present;
    QWidget* previousVisible = nullptr;
    bool gapPending = false;
    for (int index = 0; index < layout->count(); ++index) {
        QLayoutItem* item = layout->itemAt(index);
        if (dynamic_cast<Gap*>(item)) {
            gapPending = true;
            continue;
        }
        QWidget* widget = item->widget();
        if (!widget)
            continue;
        if (gapPending)
            present.append(widget);
        gapPending = false;
        if (widget->isHidden())
            continue;
        if (previousVisible && !previousVisible->property("inspectorTrailingSceneGrip").toBool())
            wanted.append(widget);
        previousVisible = widget;
    }
    int gapItems = 0;
    for (int index = 0; index < layout->count(); ++index)
        gapItems += dynamic_cast<Gap*>(layout->itemAt(index)) ? 1 : 0;
    if (wanted == present && gapItems == present.size())
        return;

    updating = true;
    for (int index = layout->count() - 1; index >= 0; --index) {
        if (dynamic_cast<Gap*>(layout->itemAt(index)))
            delete layout->takeAt(index);
    }
    for (QWidget* widget : std::as_const(wanted)) {
        const int at = layout->indexOf(widget);
        if (at >= 0)
            layout->insertItem(at, new Gap());
    }
    updating = false;
}

} // namespace QtUi
