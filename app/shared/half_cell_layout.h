#pragma once

// Finer inspector layouts that place items directly in half units of 20 px.

#include <QLayout>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>

namespace QtUi::Grid {

class InspectorEmptySlot;

// Packs items of any half-unit size (1..16 wide, 1..8 high) into rows as wide as the inspector's
// column count allows, and writes each item's placement into properties of its widget.
class HalfCellLayout : public QLayout
{
    Q_OBJECT
public:
    struct Entry
    {
        QLayoutItem* item = nullptr;
        int widthHalfUnits = 2;
        int heightHalfUnits = 2;
        int halfX = -1;
        int halfY = -1;
    };
    struct Packing
    {
        QList<QRect> rects; // half units, one per entry in entry order
        int columns = 1;    // half units
        int rows = 0;       // half units
        bool positioned = false;
    };

    explicit HalfCellLayout(QWidget* parent = nullptr);
    ~HalfCellLayout() override;

    void addItem(QLayoutItem* item) override;
    // Adds a widget of the given half-unit size at an authored position (x and y both -1 for none);
    // false, and nothing added, for a size or position out of range or a widget already held.
    bool addWidget(QWidget* widget, int widthHalfUnits, int heightHalfUnits, int x = -1, int y = -1);
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

    Packing pack(int width) const;
    void fillPlaceholders(const Packing& packing, const QPoint& origin);

    QList<Entry> entries;
    QList<QPointer<InspectorEmptySlot>> emptySlots;
    int emptyRows = 0;
    int minimumRows = 0;

private:
    bool holds(const QWidget* widget) const;
};

// Keeps a fixed half-unit rectangle per item and centres the item inside it.
class SlotLayout : public QLayout
{
    Q_OBJECT
public:
    struct Entry
    {
        QLayoutItem* item = nullptr;
        QRect rect; // half units
    };

    explicit SlotLayout(QWidget* parent = nullptr);
    ~SlotLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

    QList<Entry> entries;
};

} // namespace QtUi::Grid
