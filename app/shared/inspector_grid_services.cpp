#include "app/shared/inspector_grid_services.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/workbench_splitter.h"

#include <QAbstractButton>
#include <QColor>
#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

namespace QtUi {

namespace Grid {

namespace {

int effectiveSpan(const QWidget* widget, const char* effective, const char* grid)
{
    const int imposed = widget->property(effective).toInt();
    return imposed > 0 ? imposed : widget->property(grid).toInt();
}

QRect pixelRect(int x0, int y0, const QRect& half)
{
    return QRect(x0 + gridHalfUnit * half.x() + 2, y0 + gridHalfUnit * half.y() + 2, gridHalfUnit * half.width() - 4,
                 gridHalfUnit * half.height() - 4);
}

QSize effectiveHalfSize(const InspectorGridLayout::Entry& entry)
{
    return entry.halfSize.isValid() ? entry.halfSize : QSize(entry.spanX * 2, entry.spanY * 2);
}

bool isSingleCellButton(QWidget* widget, const InspectorGridLayout::Entry& entry)
{
    return qobject_cast<QAbstractButton*>(widget) && entry.spanX == 1
        && !widget->property("fixedBlockCellAnchor").toBool();
}

} // namespace

bool CellMetrics::eventFilter(QObject* object, QEvent* event)
{
    if (object != watched)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
        apply();
        break;
    case QEvent::ParentChange:
    case QEvent::Polish:
    case QEvent::StyleChange:
        if (!pending) {
            pending = true;
            QTimer::singleShot(0, this, [this] {
                pending = false;
                apply();
            });
        }
        break;
    default:
        break;
    }
    return false;
}

void CellMetrics::apply()
{
    if (applying || !watched)
        return;
    applying = true;
    const int spanY = std::clamp(effectiveSpan(watched, "uiInspectorEffectiveSpanY", "uiGridSpanY"), 0, maxGridSpan);
    const int spanX = effectiveSpan(watched, "uiInspectorEffectiveSpanX", "uiGridSpanX");
    watched->setFixedHeight(std::max(0, spanY * gridHalfUnit - 4));
    if (spanX > 0)
        watched->setFixedWidth(std::min(spanX, maxGridSpan) * gridHalfUnit - 4);
    applying = false;
}

void setInspectorColumns(QWidget* widget, int columns)
{
    if (!widget)
        return;
    widget->setProperty("uiInspectorColumns", columns);
    const auto wrappers = widget->findChildren<InspectorParameterWrapper*>();
    for (InspectorParameterWrapper* wrapper : wrappers)
        updateParameterWrapper(wrapper);
    const auto layouts = widget->findChildren<QLayout*>();
    for (QLayout* layout : layouts) {
        if (qobject_cast<InspectorGridLayout*>(layout) || layout->property("uiInspectorGridDependent").toBool()) {
            layout->invalidate();
            if (QWidget* owner = layout->parentWidget())
                owner->updateGeometry();
        }
    }
    if (QLayout* own = widget->layout())
        own->invalidate();
}

void updateParameterWrapper(InspectorParameterWrapper* wrapper)
{
    if (wrapper)
        wrapper->syncVisibility();
}

void InspectorParameterWrapper::syncVisibility()
{
    const bool visible = inspectorColumnsFor(this) >= 4 && target && target->parentWidget() == this && !target->isHidden();
    if (isHidden() == visible)
        setVisible(visible);
}

bool InspectorParameterWrapper::eventFilter(QObject* object, QEvent* event)
{
    if (!target || object != target)
        return false;
    switch (event->type()) {
    case QEvent::ParentChange:
        if (target->parentWidget() != this) {
            hide();
            if (!target->property("uiInspectorSettingsLease").toBool())
                deleteLater();
        }
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        updateParameterWrapper(this);
        break;
    default:
        break;
    }
    return false;
}

bool hasCellIdentity(const QJsonObject& cell)
{
    const QJsonValue id = cell.value(QStringLiteral("id"));
    return id.isString() && !id.toString().isEmpty();
}

bool isValidGapCell(const QJsonObject& cell)
{
    if (!cell.contains(QStringLiteral("gapBefore")))
        return true;
    return cell.value(QStringLiteral("gapBefore")) == QJsonValue(true) && hasCellIdentity(cell);
}

bool isValidCompactCell(const QJsonObject& cell)
{
    if (cell.contains(QStringLiteral("compactIcon")))
        return cell.value(QStringLiteral("compactIcon")) == QJsonValue(true) && hasCellIdentity(cell)
            && !cell.contains(QStringLiteral("expandedWidthHalfUnits"));
    if (cell.contains(QStringLiteral("expandedWidthHalfUnits"))) {
        const QJsonValue width = cell.value(QStringLiteral("expandedWidthHalfUnits"));
        return width.isDouble() && width.toDouble() == 4.0 && hasCellIdentity(cell);
    }
    return true;
}

bool isValidCellRect(const QRect& r, int boardWidth, int boardHeight)
{
    const QSize size = r.size();
    const bool allowed = size == QSize(1, 1) || size == QSize(2, 2) || size == QSize(4, 2) || size == QSize(8, 4);
    if (!allowed || r.x() < 0 || r.y() < 0)
        return false;
    if (r.x() + r.width() > boardWidth || r.y() + r.height() > boardHeight)
        return false;
    return size == QSize(1, 1) || (r.x() % 2 == 0 && r.y() % 2 == 0);
}

QList<QWidget*> collectFixedCells(InspectorGridLayout* layout, const QJsonArray& cells)
{
    if (!layout)
        return {};
    QList<QWidget*> widgets;
    QHash<QString, QWidget*> byId;
    int freePositions = 0;
    for (int index = 0; index < layout->count(); ++index) {
        QLayoutItem* item = layout->itemAt(index);
        QWidget* widget = item ? item->widget() : nullptr;
        if (!widget)
            continue;
        widgets.append(widget);
        if (widget->property("fixedBlockCellAnchor").toBool())
            continue;
        ++freePositions;
        const QString id = widget->property("fixedBlockCellId").toString();
        if (!byId.contains(id))
            byId.insert(id, widget);
    }
    if (freePositions != cells.size())
        return {};
    QList<QWidget*> ordered;
    int next = 0;
    for (QWidget* widget : std::as_const(widgets)) {
        if (widget->property("fixedBlockCellAnchor").toBool()) {
            ordered.append(widget);
            continue;
        }
        QWidget* match = byId.value(cells.at(next++).toObject().value(QStringLiteral("id")).toString());
        if (!match)
            return {};
        ordered.append(match);
    }
    return ordered;
}

void InspectorGridLayout::addItem(QLayoutItem* item)
{
    if (!item)
        return;
    Entry entry;
    entry.item = item;
    entries.append(entry);
    invalidate();
}

QLayoutItem* InspectorGridLayout::itemAt(int index) const
{
    return index >= 0 && index < entries.size() ? entries.at(index).item : nullptr;
}

QLayoutItem* InspectorGridLayout::takeAt(int index)
{
    if (index < 0 || index >= entries.size())
        return nullptr;
    QLayoutItem* item = entries.takeAt(index).item;
    invalidate();
    return item;
}

Qt::Orientations InspectorGridLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

QSize InspectorGridLayout::sizeHint() const
{
    const int columns = inspectorColumnsFor(parentWidget());
    return QSize(columns * gridUnit, packCells(columns * 2).rows * gridUnit);
}

QSize InspectorGridLayout::minimumSize() const
{
    const int columns = inspectorColumnsFor(parentWidget());
    return QSize(gridUnit, packCells(columns * 2).rows * gridUnit);
}

InspectorGridLayout::PackResult InspectorGridLayout::packCells(int width) const
{
    PackResult result;
    bool authored = !entries.isEmpty();
    for (const Entry& entry : entries) {
        if (entry.halfX < 0 || entry.halfX + effectiveHalfSize(entry).width() > width) {
            authored = false;
            break;
        }
    }
    if (authored) {
        result.positioned = true;
        for (const Entry& entry : entries) {
            const QSize size = effectiveHalfSize(entry);
            result.rects.append(QRect(QPoint(entry.halfX, entry.halfY), size));
            result.rows = std::max(result.rows, (entry.halfY + size.height() + 1) / 2);
        }
        return result;
    }
    int x = 0;
    int y = 0;
    int h = 2;
    int pending = 0;
    for (const Entry& entry : entries) {
        const bool compact = entry.halfSize == QSize(1, 1);
        if (entry.gapBefore) {
            int position = x + pending;
            position += position % 2;
            if (position + 2 > width) {
                y += h;
                position = 0;
                h = 2;
            }
            x = position + 2;
            pending = 0;
        }
        const int w = std::min(effectiveHalfSize(entry).width(), width);
        if (!compact)
            x += pending;
        if (x + w > width) {
            y += h;
            x = 0;
            h = 2;
        }
        const int height = compact ? 1 : entry.spanY * 2;
        result.rects.append(QRect(x, y + (compact && pending ? 1 : 0), w, height));
        h = std::max(h, height);
        result.rows = std::max(1, (y + h) / 2);
        if (!compact || pending) {
            x += w;
            pending = 0;
        } else {
            pending = 1;
        }
    }
    return result;
}

void InspectorGridLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    QWidget* owner = parentWidget();
    if (!owner)
        return;
    owner->setProperty("uiInspectorGrid", true);
    const int columns = inspectorColumnsFor(owner);
    const PackResult packed = packCells(columns * 2);
    owner->setProperty("uiInspectorGridColumns", columns);
    owner->setProperty("uiInspectorGridRows", packed.rows);
    const int x0 = rect.left() + std::max(0, (rect.width() - columns * gridUnit) / 2);
    const int y0 = rect.top();

    const int boardWidth = columns * 2;
    const int boardHeight = packed.rows * 2;
    QList<bool> occupied(qsizetype(boardWidth) * boardHeight, false);
    auto cellAt = [&](int x, int y) -> bool {
        return x < 0 || y < 0 || x >= boardWidth || y >= boardHeight || occupied.at(qsizetype(y) * boardWidth + x);
    };
    auto occupy = [&](const QRect& half) {
        for (int y = std::max(0, half.top()); y <= std::min(boardHeight - 1, half.bottom()); ++y)
            for (int x = std::max(0, half.left()); x <= std::min(boardWidth - 1, half.right()); ++x)
                occupied[qsizetype(y) * boardWidth + x] = true;
    };

    for (int index = 0; index < entries.size(); ++index) {
        const Entry& entry = entries.at(index);
        const QRect half = packed.rects.value(index);
        const QRect cell = pixelRect(x0, y0, half);
        QWidget* widget = entry.item->widget();
        if (!widget) {
            entry.item->setGeometry(cell);
            occupy(half);
            continue;
        }
        bool hiddenByWidth = false;
        const QVariant hideBelow = widget->property("uiInspectorHideBelowColumns");
        if (hideBelow.isValid()) {
            const bool show = columns >= hideBelow.toInt();
            if (widget->isHidden() == show)
                widget->setVisible(show);
            hiddenByWidth = !show;
        }
        const bool reserved =
            hiddenByWidth || (widget->isHidden() && widget->property("uiInspectorReserveWhenHidden").toBool());
        if (entry.halfSize.isValid()) {
            if (widget->property("uiInspectorEffectiveSpanX").toInt() != half.width())
                widget->setProperty("uiInspectorEffectiveSpanX", half.width());
            if (widget->property("uiInspectorEffectiveSpanY").toInt() != half.height())
                widget->setProperty("uiInspectorEffectiveSpanY", half.height());
            if (widget->property("uiInspectorCanonicalIconSize").toSize() != entry.savedIconSize)
                widget->setProperty("uiInspectorCanonicalIconSize", entry.savedIconSize);
            QSize icon = entry.savedIconSize;
            const QSize room(std::max(0, cell.width() - 4), std::max(0, cell.height() - 4));
            if (icon.width() > room.width() || icon.height() > room.height())
                icon = icon.scaled(room, Qt::KeepAspectRatio);
            if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->iconSize() != icon)
                button->setIconSize(icon);
            widget->setFixedSize(cell.size());
        }
        if (entry.spanX > 1) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                // A caption that differs from the one the layout set was changed by its owner: keep it.
                if (button->text() != button->property("uiInspectorAppliedText").toString())
                    button->setProperty("uiInspectorExpandedText", button->text());
                const QString caption =
                    entry.spanX > columns ? QString() : button->property("uiInspectorExpandedText").toString();
                button->setText(caption);
                button->setProperty("uiInspectorAppliedText", caption);
                widget->setFixedWidth(cell.width());
            }
        }
        widget->setGeometry(cell);
        if (!reserved)
            occupy(half);
    }

    int shown = 0;
    for (int y = 0; y < boardHeight; ++y) {
        for (int x = 0; x < boardWidth; ++x) {
            if (cellAt(x, y))
                continue;
            const bool down = y % 2 == 0 && !cellAt(x, y + 1);
            int width = (x % 2 == 1 || cellAt(x + 1, y)) ? 1 : 2;
            if (down && width == 2 && cellAt(x + 1, y + 1))
                width = 1;
            const QRect half(x, y, width, down ? 2 : 1);
            occupy(half);
            if (shown >= emptySlots.size())
                emptySlots.append(new InspectorEmptySlot(owner));
            InspectorEmptySlot* slot = emptySlots.at(shown);
            if (!slot) {
                // Someone deleted a slot behind the layout's back: replace it in place.
                slot = new InspectorEmptySlot(owner);
                emptySlots[shown] = slot;
            }
            slot->setGeometry(pixelRect(x0, y0, half));
            slot->show();
            ++shown;
        }
    }
    for (qsizetype index = shown; index < emptySlots.size(); ++index) {
        if (InspectorEmptySlot* slot = emptySlots.at(index))
            slot->hide();
    }
    owner->setProperty("uiInspectorEmptySlots", shown);
}

InspectorEmptySlot::InspectorEmptySlot(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("inspectorEmptySlot"));
    setProperty("uiInspectorReserve", true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

InspectorEmptySlot::~InspectorEmptySlot() = default;

void InspectorEmptySlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QStringLiteral("#383e3e")), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor(QStringLiteral("#292e2f")));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

QSize canonicalIconSize(const QAbstractButton* button)
{
    if (!button)
        return {};
    const QSize stored = button->property("uiInspectorCanonicalIconSize").toSize();
    return stored.isValid() ? stored : button->iconSize();
}

bool InspectorGridLayout::arrange(const QList<QWidget*>& order, const QHash<QWidget*, QSize>& halfSizes,
                                  const QSet<QWidget*>& gaps, const QHash<QWidget*, QPoint>& positions,
                                  bool allowAnchors)
{
    if (order.size() != entries.size())
        return false;
    if (!positions.isEmpty() && (positions.size() != order.size() || !gaps.isEmpty()))
        return false;
    QHash<QWidget*, int> indexOf;
    for (int index = 0; index < entries.size(); ++index) {
        QWidget* widget = entries.at(index).item->widget();
        if (!widget || indexOf.contains(widget))
            return false;
        indexOf.insert(widget, index);
    }

    QList<Entry> arranged;
    QList<Entry> restore;
    QList<QRect> accepted;
    QSet<int> used;
    int overrides = 0;
    int gapCount = 0;
    for (QWidget* widget : order) {
        const auto found = indexOf.constFind(widget);
        if (found == indexOf.constEnd() || used.contains(*found))
            return false;
        used.insert(*found);
        Entry entry = entries.at(*found);
        QPoint position(-1, -1);
        if (!positions.isEmpty()) {
            position = positions.value(widget, QPoint(-1, -1));
            const QSize size = halfSizes.contains(widget) ? halfSizes.value(widget)
                                                          : QSize(entry.spanX * 2, entry.spanY * 2);
            const bool button = qobject_cast<QAbstractButton*>(widget) && entry.spanX <= 2;
            const bool compound =
                entry.spanX == 4 && entry.spanY == 2 && widget->property("uiInspectorCompoundCell").toBool();
            if (!button && !compound)
                return false;
            if (widget->property("fixedBlockCellAnchor").toBool() && !allowAnchors)
                return false;
            const QRect target(position, size);
            if (!isValidCellRect(target, 16, 16))
                return false;
            for (const QRect& earlier : std::as_const(accepted)) {
                if (earlier.intersects(target))
                    return false;
            }
            accepted.append(target);
        }
        entry.halfX = position.x();
        entry.halfY = position.y();
        QSize halfSize;
        if (halfSizes.contains(widget)) {
            halfSize = halfSizes.value(widget);
            if ((halfSize != QSize(4, 2) && halfSize != QSize(1, 1)) || !isSingleCellButton(widget, entry))
                return false;
            ++overrides;
        }
        entry.gapBefore = false;
        if (gaps.contains(widget)) {
            if (!isSingleCellButton(widget, entry))
                return false;
            entry.gapBefore = true;
            ++gapCount;
        }
        if (halfSize != entry.halfSize) {
            if (!entry.halfSize.isValid()) {
                entry.savedMinimumSize = widget->minimumSize();
                entry.savedMaximumSize = widget->maximumSize();
                if (auto* button = qobject_cast<QAbstractButton*>(widget))
                    entry.savedIconSize = button->iconSize();
            } else if (!halfSize.isValid()) {
                restore.append(entry);
            }
            entry.halfSize = halfSize;
        }
        arranged.append(entry);
    }
    if (overrides != halfSizes.size() || gapCount != gaps.size())
        return false;

    bool changed = false;
    for (int index = 0; index < arranged.size() && !changed; ++index) {
        const Entry& now = entries.at(index);
        const Entry& next = arranged.at(index);
        changed = now.item != next.item || now.halfX != next.halfX || now.halfY != next.halfY
               || now.gapBefore != next.gapBefore || now.halfSize != next.halfSize;
    }
    if (!changed)
        return true;
    entries = arranged;
    for (const Entry& entry : std::as_const(restore)) {
        QWidget* widget = entry.item->widget();
        widget->setProperty("uiInspectorEffectiveSpanX", QVariant());
        widget->setProperty("uiInspectorEffectiveSpanY", QVariant());
        widget->setProperty("uiInspectorCanonicalIconSize", QVariant());
        widget->setMinimumSize(entry.savedMinimumSize);
        widget->setMaximumSize(entry.savedMaximumSize);
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setIconSize(entry.savedIconSize);
    }
    invalidate();
    return true;
}

} // namespace Grid

void WorkbenchSplitter::applyInspectorWidth(WorkbenchSplitter* splitter, bool userDriven)
{
    if (!splitter || splitter->count() != 2 || !splitter->inspector || splitter->applyingWidth)
        return;
    splitter->applyingWidth = true;
    const bool horizontal = splitter->orientation() == Qt::Horizontal;
    const int total = horizontal ? splitter->width() : splitter->height();
    const QWidget* first = splitter->widget(0);
    const int firstMinimum = horizontal ? first->minimumWidth() : first->minimumHeight();
    const int available = std::max(0, total - splitter->handleWidth() - firstMinimum);
    const int fitting = std::max(0, std::min(splitter->maxInspectorColumns, (available - gridUnit) / gridUnit));
    int wanted = 0;
    if (splitter->sharedInspectorWidth && !userDriven) {
        wanted = InspectorWidth::instance()->columns;
    } else {
        const QList<int> sizes = splitter->sizes();
        wanted = std::max(0, int(std::lround(double(sizes.value(1) - gridUnit) / gridUnit)));
    }
    const int columns = std::max(0, std::min({splitter->maxInspectorColumns, fitting, wanted}));
    const int pane = columns > 0 ? (columns + 1) * gridUnit : 0;
    Grid::setInspectorColumns(splitter->inspector, columns);
    splitter->inspector->setProperty("uiInspectorCompact", columns >= 1 && columns <= 3);
    if (splitter->sizes().value(1) != pane)
        splitter->setSizes({std::max(0, total - splitter->handleWidth() - pane), pane});
    splitter->applyingWidth = false;
    if (splitter->sharedInspectorWidth && userDriven) {
        // The stored choice may be refused (busy); the pane still snaps to what it shows.
        InspectorWidth::instance()->setColumns(columns);
        applyInspectorWidth(splitter, false);
    }
}

namespace FixedBlockPreview {

void styleCell(QWidget* widget, const QJsonObject& cell)
{
    if (!widget)
        return;
    const QString frame = cell.value(QStringLiteral("frame")).toString();
    const QColor color(cell.value(QStringLiteral("color")).toString());
    const bool hasColor = cell.contains(QStringLiteral("color")) && color.isValid();
    QString fragment;
    if (frame == QLatin1String("none")) {
        fragment = QStringLiteral("background:transparent;border:1px solid transparent;");
    } else if (frame == QLatin1String("outline")) {
        fragment = QStringLiteral("background:transparent;border:1px solid %1;")
                       .arg(hasColor ? color.name() : QStringLiteral("#94a09f"));
    } else if (frame == QLatin1String("filled")) {
        const QColor base = hasColor ? color : QColor(QStringLiteral("#8ae6ba"));
        fragment = QStringLiteral("background:%1;border:1px solid %2;").arg(base.darker(350).name(), base.name());
    } else if (hasColor) {
        fragment = QStringLiteral("border-color:%1;").arg(color.name());
    }
    if (hasColor)
        fragment += QStringLiteral("color:%1;").arg(color.name());

    const QString selector = qobject_cast<QToolButton*>(widget) ? QStringLiteral("QToolButton")
                                                                 : QStringLiteral("QPushButton");
    const QString rule =
        fragment.isEmpty()
            ? QString()
            : QStringLiteral("\n%1:enabled:!checked:!pressed:!focus:!hover{%2}%1[fixedPreviewCellSelected=true]"
                             ":enabled:!checked:!pressed:!focus:!hover{border-color:%3;}")
                  .arg(selector, fragment, QStringLiteral("#8ae6ba"));
    const QString previous = widget->property("fixedInspectorIdleStyle").toString();
    QString sheet = widget->styleSheet();
    if (!previous.isEmpty()) {
        const qsizetype at = sheet.lastIndexOf(previous);
        if (at >= 0)
            sheet.remove(at, previous.size());
    }
    sheet += rule;
    if (sheet != widget->styleSheet())
        widget->setStyleSheet(sheet);
    if (rule != previous)
        widget->setProperty("fixedInspectorIdleStyle", rule);
}

} // namespace FixedBlockPreview

} // namespace QtUi
