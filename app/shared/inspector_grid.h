#pragma once

#include <QComboBox>
#include <QHash>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QLayout>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLayoutItem;

namespace QtUi {

// The grid every inspector is laid out on: a cell of 40 px, counted in half units of 20 px.
constexpr int gridUnit = 40;
constexpr int gridHalfUnit = 20;
constexpr int maxGridSpan = 4096;

namespace Grid {

// Keeps a grid-managed widget at the size its spans ask for.
class CellMetrics : public QObject
{
    Q_OBJECT
public:
    explicit CellMetrics(QWidget* watched);
    ~CellMetrics() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void apply();

    QWidget* watched = nullptr;
    bool applying = false;
    bool pending = false;
};

// Paints a free cell of an inspector grid; owned by the layout that placed it.
class InspectorEmptySlot : public QWidget
{
    Q_OBJECT
public:
    explicit InspectorEmptySlot(QWidget* parent = nullptr);
    ~InspectorEmptySlot() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class InspectorGridLayout : public QLayout
{
    Q_OBJECT
public:
    struct Entry
    {
        QLayoutItem* item = nullptr;
        int spanX = 1;
        int spanY = 1;
        QSize halfSize;
        bool gapBefore = false;
        QSize savedMinimumSize;
        QSize savedMaximumSize;
        QSize savedIconSize;
        int halfX = -1;
        int halfY = -1;
    };
    struct PackResult
    {
        int rows = 1;
        QList<QRect> rects;
        bool positioned = false;
    };

    explicit InspectorGridLayout(QWidget* parent = nullptr);
    ~InspectorGridLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

    void addCellWidget(QWidget* widget, int columns);
    PackResult packCells(int widthHalfUnits) const;
    bool arrange(const QList<QWidget*>& order, const QHash<QWidget*, QSize>& halfSizes, const QSet<QWidget*>& gaps,
                 const QHash<QWidget*, QPoint>& positions, bool allowAnchors);

    QList<Entry> entries;
    // Reused in order, never removed; deleted with the layout.
    QList<QPointer<InspectorEmptySlot>> emptySlots;
};

// The icon size a managed button has at full size, even while the layout shows it shrunk.
QSize canonicalIconSize(const QAbstractButton* button);

class InspectorParameterWrapper : public QWidget
{
    Q_OBJECT
public:
    explicit InspectorParameterWrapper(QWidget* parent = nullptr);
    ~InspectorParameterWrapper() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Shown exactly while the inspector is at least four columns wide and the target is its own, visible child.
    void syncVisibility();

    QPointer<QWidget> target;
};

void ensureManaged(QWidget* widget);
bool markField(QWidget* widget, int rows);
bool markCell(QWidget* widget, int n);
bool markAction(QWidget* widget, int rows);
void configureLayout(QLayout* layout, bool roomy);
void configureCompactLayout(QLayout* layout);
bool wrapInspectorParameter(QWidget* widget);

} // namespace Grid

int inspectorColumnsFor(const QWidget* widget);

struct PreparedPreferences;

// The preferred inspector column count shared by every lab ("ui/inspectorColumns", 0..8).
class InspectorWidth : public QObject
{
    Q_OBJECT
public:
    struct Listener
    {
        QPointer<QObject> receiver;
        std::function<void(int)> callback;
    };

    static InspectorWidth* instance();

    // A change to n, prepared for the settings transaction: "BUSY", "INVALID_ARGUMENT", or accepted
    // (with no writes when n is the current count).
    PreparedPreferences prepareColumns(int n);
    // The same checks, then an immediate commit; "BACKEND_UNAVAILABLE" when the write fails.
    QString setColumns(int n);
    void addListener(QObject* receiver, std::function<void(int)> callback);
    void removeListener(QObject* receiver);
    void purgeListeners();

    int columns = 3;
    bool busy = false;
    QList<Listener> listeners;

private:
    explicit InspectorWidth(QObject* parent);
    QString refusal(int n) const;
    void tellListeners(int n);
};

// A combo box for inspectors: the wheel scrolls the inspector, never the choice.
class Choice : public QComboBox
{
    Q_OBJECT
public:
    explicit Choice(QWidget* parent = nullptr);
    ~Choice() override;

protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace QtUi
