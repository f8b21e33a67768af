#include "app/shared/half_cell_layout.h"

#include "app/shared/inspector_grid.h"

#include <QAbstractButton>
#include <QWidget>

#include <algorithm>

namespace QtUi::Grid {

namespace {

constexpr int maxHalfWidth = 16;
constexpr int maxHalfHeight = 8;
constexpr int maxHalfRows = 128;

QRect halfToPixels(const QPoint& origin, const QRect& half)
{
    return QRect(origin.x() + gridHalfUnit * half.x() + 2, origin.y() + gridHalfUnit * half.y() + 2,
                 gridHalfUnit * half.width() - 4, gridHalfUnit * half.height() - 4);
}

// A row-major occupancy board that grows downwards as rows are needed.
class Board
{
public:
    explicit Board(int columns)
        : columns(columns)
    {
    }
    bool free(const QRect& r) const
    {
        if (r.left() < 0 || r.top() < 0 || r.right() >= columns)
            return false;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (taken(x, y))
                    return false;
        return true;
    }
    bool taken(int x, int y) const
    {
        const qsizetype at = qsizetype(y) * columns + x;
        return at < cells.size() && cells.at(at);
    }
    void take(const QRect& r)
    {
        const qsizetype needed = qsizetype(r.bottom() + 1) * columns;
        if (cells.size() < needed)
            cells.resize(needed, false);
        for (int y = std::max(0, r.top()); y <= r.bottom(); ++y)
            for (int x = std::max(0, r.left()); x <= std::min(columns - 1, r.right()); ++x)
                cells[qsizetype(y) * columns + x] = true;
    }

    int columns;

private:
    QList<bool> cells;
};

} // namespace

HalfCellLayout::HalfCellLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    setProperty("uiInspectorGridDependent", true);
}

HalfCellLayout::~HalfCellLayout()
{
    while (!entries.isEmpty())
        delete entries.takeLast().item;
    for (const QPointer<InspectorEmptySlot>& slot : std::as_const(emptySlots))
        delete slot.data();
}

bool HalfCellLayout::holds(const QWidget* widget) const
{
    return std::any_of(entries.cbegin(), entries.cend(),
                       [widget](const Entry& entry) { return entry.item->widget() == widget; });
}

void HalfCellLayout::addItem(QLayoutItem* item)
{
    if (!item)
        return;
    QWidget* widget = item->widget();
    if (!widget || holds(widget)) {
        delete item;
        return;
    }
    addChildWidget(widget);
    widget->setProperty("uiGridAuthoredSpanX", 2);
    widget->setProperty("uiGridAuthoredSpanY", 2);
    widget->setProperty("uiGridAuthoredX", QVariant());
    widget->setProperty("uiGridAuthoredY", QVariant());
    entries.append({item});
    invalidate();
}

bool HalfCellLayout::addWidget(QWidget* widget, int width, int height, int x, int y)
{
    if (!widget || holds(widget) || width < 1 || width > maxHalfWidth || height < 1 || height > maxHalfHeight)
        return false;
    const bool unplaced = x == -1 && y == -1;
    if (!unplaced && (x < 0 || x > maxHalfWidth - width || y < 0 || y > maxHalfRows - height))
        return false;
    addChildWidget(widget);
    widget->setProperty("uiGridAuthoredSpanX", width);
    widget->setProperty("uiGridAuthoredSpanY", height);
    widget->setProperty("uiGridAuthoredX", unplaced ? QVariant() : QVariant(x));
    widget->setProperty("uiGridAuthoredY", unplaced ? QVariant() : QVariant(y));
    entries.append({new QWidgetItem(widget), width, height, x, y});
    invalidate();
    return true;
}

QLayoutItem* HalfCellLayout::itemAt(int index) const
{
    return index >= 0 && index < entries.size() ? entries.at(index).item : nullptr;
}

QLayoutItem* HalfCellLayout::takeAt(int index)
{
    if (index < 0 || index >= entries.size())
        return nullptr;
    QLayoutItem* item = entries.takeAt(index).item;
    invalidate();
    return item;
}

int HalfCellLayout::count() const
{
    return int(entries.size());
}

Qt::Orientations HalfCellLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

bool HalfCellLayout::hasHeightForWidth() const
{
    return true;
}

int HalfCellLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return m.top() + gridHalfUnit * pack(width).rows + m.bottom();
}

QSize HalfCellLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int width = m.left() + gridUnit * inspectorColumnsFor(parentWidget()) + m.right();
    return QSize(width, m.top() + gridHalfUnit * pack(width).rows + m.bottom());
}

QSize HalfCellLayout::minimumSize() const
{
    const QMargins m = contentsMargins();
    int tallest = emptyRows;
    if (!entries.isEmpty()) {
        tallest = 0;
        for (const Entry& entry : entries)
            tallest = std::max(tallest, entry.heightHalfUnits);
    }
    return QSize(m.left() + m.right() + gridHalfUnit,
                 m.top() + m.bottom() + gridHalfUnit * std::max(minimumRows, tallest));
}

HalfCellLayout::Packing HalfCellLayout::pack(int width) const
{
    const QMargins m = contentsMargins();
    Packing packing;
    packing.columns =
        std::max(1, std::min(2 * inspectorColumnsFor(parentWidget()), (width - m.left() - m.right()) / gridHalfUnit));

    bool authored = !entries.isEmpty();
    QList<QRect> placed;
    for (const Entry& entry : entries) {
        const QRect r(entry.halfX, entry.halfY, entry.widthHalfUnits, entry.heightHalfUnits);
        if (entry.halfX < 0 || entry.halfY < 0 || r.right() >= packing.columns
            || std::any_of(placed.cbegin(), placed.cend(), [&r](const QRect& earlier) { return earlier.intersects(r); })) {
            authored = false;
            break;
        }
        placed.append(r);
    }
    if (authored) {
        packing.rects = placed;
        packing.positioned = true;
    } else {
        Board board(packing.columns);
        for (const Entry& entry : entries) {
            const int w = std::min(entry.widthHalfUnits, packing.columns);
            QRect r;
            for (int y = 0; !r.isValid(); ++y) {
                for (int x = 0; x + w <= packing.columns; ++x) {
                    const QRect candidate(x, y, w, entry.heightHalfUnits);
                    if (board.free(candidate)) {
                        r = candidate;
                        break;
                    }
                }
            }
            board.take(r);
            packing.rects.append(r);
        }
    }
    int bottom = entries.isEmpty() ? emptyRows : 0;
    for (const QRect& r : std::as_const(packing.rects))
        bottom = std::max(bottom, r.y() + r.height());
    packing.rows = std::max(minimumRows, bottom);
    return packing;
}

void HalfCellLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const Packing packing = pack(rect.width());
    const QMargins m = contentsMargins();
    const int inner = std::max(0, rect.width() - m.left() - m.right());
    const QPoint origin(rect.left() + m.left() + std::max(0, (inner - gridHalfUnit * packing.columns) / 2),
                        rect.top() + m.top());

    for (int index = 0; index < entries.size(); ++index) {
        const QRect half = packing.rects.at(index);
        const QRect cell = halfToPixels(origin, half);
        QLayoutItem* item = entries.at(index).item;
        QWidget* widget = item->widget();
        if (!widget) {
            item->setGeometry(cell);
            continue;
        }
        widget->setProperty("uiGridHalfX", half.x());
        widget->setProperty("uiGridHalfY", half.y());
        widget->setProperty("uiGridSpanX", half.width());
        widget->setProperty("uiGridSpanY", half.height());
        widget->setProperty("uiGridCell", true);
        ensureManaged(widget);
        widget->setFixedSize(cell.size());
        widget->setGeometry(cell);

        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (!button->property("uiAuthoredIconSize").toSize().isValid())
                button->setProperty("uiAuthoredIconSize", button->iconSize());
            const int side = std::max(4, std::min(cell.width(), cell.height()) - 4);
            const QSize icon = button->property("uiAuthoredIconSize").toSize().boundedTo(QSize(side, side));
            if (button->iconSize() != icon)
                button->setIconSize(icon);
            const QVariant label = button->property("uiCellDisplayLabel");
            if (label.isValid()) {
                // An icon button narrower than two cells has no room for its caption.
                const QString caption = !button->icon().isNull() && half.width() < 4 ? QString() : label.toString();
                if (button->text() != caption)
                    button->setText(caption);
            }
        }
    }
    if (QWidget* owner = parentWidget()) {
        owner->setProperty("uiHalfCellColumns", packing.columns);
        owner->setProperty("uiHalfCellRows", packing.rows);
        owner->setProperty("uiHalfCellPositioned", packing.positioned);
    }
    fillPlaceholders(packing, origin);
}

void HalfCellLayout::fillPlaceholders(const Packing& packing, const QPoint& origin)
{
    QWidget* owner = parentWidget();
    if (!owner)
        return;
    Board board(packing.columns);
    for (int index = 0; index < entries.size() && index < packing.rects.size(); ++index) {
        const QWidget* widget = entries.at(index).item->widget();
        if (widget && widget->property("uiCellPlaceholder").toBool())
            continue;
        board.take(packing.rects.at(index));
    }
    int shown = 0;
    for (int y = 0; y < packing.rows; ++y) {
        for (int x = 0; x < packing.columns; ++x) {
            if (board.taken(x, y))
                continue;
            const bool square = y + 1 < packing.rows && board.free(QRect(x, y, 2, 2));
            const int side = square ? 2 : 1;
            const QRect half(x, y, side, side);
            board.take(half);
            if (shown >= emptySlots.size())
                emptySlots.append(nullptr);
            if (!emptySlots.at(shown))
                emptySlots[shown] = new InspectorEmptySlot(owner);
            InspectorEmptySlot* slot = emptySlots.at(shown);
            slot->setProperty("uiHalfCellReserve", true);
            slot->setProperty("uiHalfCellReserveSpan", side);
            slot->setGeometry(halfToPixels(origin, half));
            slot->show();
            ++shown;
        }
    }
    for (qsizetype index = shown; index < emptySlots.size(); ++index) {
        if (InspectorEmptySlot* slot = emptySlots.at(index))
            slot->hide();
    }
    owner->setProperty("uiHalfCellEmptySlots", shown);
}

SlotLayout::SlotLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

SlotLayout::~SlotLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

namespace {

// A minimum extent in px as whole half units, at least a full cell.
int halfUnitsFor(int pixels)
{
    const int bounded = std::clamp(pixels, 0, 81920);
    return std::max(2, (bounded + gridHalfUnit - 1) / gridHalfUnit);
}

} // namespace

void SlotLayout::addItem(QLayoutItem* item)
{
    if (!item)
        return;
    int top = 0;
    for (const Entry& entry : std::as_const(entries))
        top = std::max(top, entry.rect.y() + entry.rect.height());
    const QSize minimum = item->minimumSize();
    entries.append({item, QRect(0, top, halfUnitsFor(minimum.width()), halfUnitsFor(minimum.height()))});
    invalidate();
}

QLayoutItem* SlotLayout::itemAt(int index) const
{
    return index >= 0 && index < entries.size() ? entries.at(index).item : nullptr;
}

QLayoutItem* SlotLayout::takeAt(int index)
{
    if (index < 0 || index >= entries.size())
        return nullptr;
    QLayoutItem* item = entries.takeAt(index).item;
    invalidate();
    return item;
}

int SlotLayout::count() const
{
    return int(entries.size());
}

QSize SlotLayout::sizeHint() const
{
    int right = 0;
    int bottom = 0;
    for (const Entry& entry : entries) {
        right = std::max(right, std::clamp(entry.rect.x() + entry.rect.width(), 0, maxGridSpan));
        bottom = std::max(bottom, std::clamp(entry.rect.y() + entry.rect.height(), 0, maxGridSpan));
    }
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right() + gridHalfUnit * right, m.top() + m.bottom() + gridHalfUnit * bottom);
}

QSize SlotLayout::minimumSize() const
{
    return sizeHint();
}

Qt::Orientations SlotLayout::expandingDirections() const
{
    return {};
}

void SlotLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QMargins m = contentsMargins();
    for (const Entry& entry : std::as_const(entries)) {
        const auto bound = [](int value) { return std::clamp(value, 0, maxGridSpan); };
        const QRect slot(rect.left() + m.left() + gridHalfUnit * bound(entry.rect.x()),
                         rect.top() + m.top() + gridHalfUnit * bound(entry.rect.y()),
                         gridHalfUnit * bound(entry.rect.width()), gridHalfUnit * bound(entry.rect.height()));
        QLayoutItem* item = entry.item;
        QSize minimum = item->minimumSize();
        QSize maximum = item->maximumSize();
        if (const QWidget* widget = item->widget()) {
            minimum = widget->minimumSize();
            maximum = widget->maximumSize();
        }
        QSize wanted = item->sizeHint().expandedTo(minimum).boundedTo(maximum).boundedTo(slot.size());
        if (wanted.width() < 0)
            wanted.setWidth(slot.width());
        if (wanted.height() < 0)
            wanted.setHeight(slot.height());
        item->setGeometry(QRect(slot.x() + (slot.width() - wanted.width()) / 2,
                                slot.y() + (slot.height() - wanted.height()) / 2, wanted.width(), wanted.height()));
    }
}

} // namespace QtUi::Grid
