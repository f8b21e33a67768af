#include "app/shared/inspector_grid.h"

#include "app/shared/inspector_grid_services.h"
#include "ui/portable_settings.h"
#include "ui/settings_transaction.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QJsonObject>
#include <QSettings>
#include <QStyle>
#include <QVariant>
#include <QWheelEvent>

namespace QtUi {

namespace {

bool validSpan(int span)
{
    return span >= 1 && span <= maxGridSpan;
}

int clampColumns(int columns)
{
    return std::clamp(columns, 1, 8);
}

// Replaces `from` by `to` in the layout or one of its nested layouts; the returned item belongs to the caller.
QLayoutItem* replaceInLayout(QLayout* layout, QWidget* from, QWidget* to)
{
    if (QLayoutItem* replaced = layout->replaceWidget(from, to, Qt::FindDirectChildrenOnly))
        return replaced;
    for (int index = 0; index < layout->count(); ++index) {
        QLayoutItem* item = layout->itemAt(index);
        if (item && item->layout()) {
            if (QLayoutItem* replaced = replaceInLayout(item->layout(), from, to))
                return replaced;
        }
    }
    return nullptr;
}

} // namespace

namespace Grid {

CellMetrics::CellMetrics(QWidget* watched)
    : QObject(watched)
    , watched(watched)
{
}

CellMetrics::~CellMetrics() = default;

void ensureManaged(QWidget* widget)
{
    if (!widget || widget->property("uiGridManaged").toBool())
        return;
    widget->setProperty("uiGridManaged", true);
    auto* metrics = new CellMetrics(widget);
    widget->installEventFilter(metrics);
}

bool markField(QWidget* widget, int rows)
{
    if (!widget || !validSpan(rows))
        return false;
    ensureManaged(widget);
    widget->setProperty("uiGridField", true);
    widget->setProperty("uiGridSpanX", 0);
    widget->setProperty("uiGridSpanY", rows);
    widget->ensurePolished();
    widget->setFixedHeight(rows * gridHalfUnit - 4);
    return true;
}

bool markCell(QWidget* widget, int n)
{
    if (!widget || !validSpan(n))
        return false;
    ensureManaged(widget);
    widget->setProperty("uiGridCell", true);
    widget->setProperty("uiGridSpanX", n);
    widget->setProperty("uiGridSpanY", n);
    widget->ensurePolished();
    const int side = n * gridHalfUnit - 4;
    widget->setFixedSize(side, side);
    return true;
}

bool markAction(QWidget* widget, int rows)
{
    if (!markField(widget, rows))
        return false;
    widget->setProperty("uiGridAction", true);
    return true;
}

void configureLayout(QLayout* layout, bool roomy)
{
    if (!layout)
        return;
    const int margin = roomy ? 20 : 8;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(roomy ? 10 : 8);
    if (QWidget* owner = layout->parentWidget()) {
        owner->setProperty("uiGridUnit", gridUnit);
        owner->setProperty("uiCompositionVersion", 1);
    }
}

void configureCompactLayout(QLayout* layout)
{
    if (!layout)
        return;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
}

InspectorParameterWrapper::InspectorParameterWrapper(QWidget* parent)
    : QWidget(parent)
{
}

InspectorParameterWrapper::~InspectorParameterWrapper() = default;

bool wrapInspectorParameter(QWidget* widget)
{
    if (!widget)
        return false;
    QWidget* parent = widget->parentWidget();
    if (!parent || parent->property("uiInspectorParameterWrapper").toBool() || !parent->layout())
        return false;

    auto* wrapper = new InspectorParameterWrapper(parent);
    wrapper->setProperty("uiInspectorParameterWrapper", true);
    wrapper->setSizePolicy(widget->sizePolicy());
    QLayoutItem* replaced = replaceInLayout(parent->layout(), widget, wrapper);
    if (!replaced) {
        delete wrapper;
        return false;
    }
    delete replaced;

    const bool hiddenExplicitly = widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
    auto* box = new QVBoxLayout(wrapper);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(widget);
    if (!hiddenExplicitly)
        widget->show();

    wrapper->target = widget;
    widget->installEventFilter(wrapper);
    QPointer<InspectorParameterWrapper> guard(wrapper);
    QObject::connect(widget, &QObject::destroyed, wrapper, [guard] {
        if (!guard)
            return;
        guard->hide();
        guard->deleteLater();
    });
    updateParameterWrapper(wrapper);
    return true;
}

InspectorGridLayout::InspectorGridLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    if (parent)
        parent->setProperty("uiInspectorGrid", true);
}

InspectorGridLayout::~InspectorGridLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
    for (const QPointer<InspectorEmptySlot>& slot : std::as_const(emptySlots))
        delete slot.data();
}

int InspectorGridLayout::count() const
{
    return int(entries.size());
}

void InspectorGridLayout::addCellWidget(QWidget* widget, int columns)
{
    if (!widget)
        return;
    addChildWidget(widget);
    if (columns > 1) {
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const QString text = button->text();
            button->setProperty("uiInspectorExpandedText", text);
            button->setProperty("uiInspectorAppliedText", text);
            if (button->accessibleName().isEmpty())
                button->setAccessibleName(text);
        }
    }
    const bool compound = widget->property("uiInspectorCompoundCell").toBool();
    Entry entry;
    entry.item = new QWidgetItem(widget);
    entry.spanX = clampColumns(columns);
    entry.spanY = compound ? 2 : 1;
    entries.append(entry);
    invalidate();
}

} // namespace Grid

int inspectorColumnsFor(const QWidget* widget)
{
    for (const QWidget* current = widget; current; current = current->parentWidget()) {
        const QVariant value = current->property("uiInspectorColumns");
        if (value.isValid())
            return clampColumns(value.toInt());
    }
    return 8;
}

InspectorWidth::InspectorWidth(QObject* parent)
    : QObject(parent)
{
}

InspectorWidth* InspectorWidth::instance()
{
    static QPointer<InspectorWidth> current;
    if (current)
        return current;
    auto* created = new InspectorWidth(QCoreApplication::instance());
    bool ok = false;
    const int stored = QSettings().value(QStringLiteral("ui/inspectorColumns"), 3).toInt(&ok);
    if (ok && unsigned(stored) <= 8u)
        created->columns = stored;
    current = created;
    return created;
}

QString InspectorWidth::refusal(int n) const
{
    if (preferenceCommitActive)
        return QStringLiteral("BUSY");
    if (n < 0 || n > 8)
        return QStringLiteral("INVALID_ARGUMENT");
    if (busy)
        return QStringLiteral("BUSY");
    return {};
}

void InspectorWidth::tellListeners(int n)
{
    purgeListeners();
    // A listener may add or remove listeners while it runs; walk a copy.
    const QList<Listener> current = listeners;
    for (const Listener& listener : current) {
        if (listener.receiver && listener.callback)
            listener.callback(n);
    }
}

PreparedPreferences InspectorWidth::prepareColumns(int n)
{
    PreparedPreferences prepared;
    prepared.code = refusal(n);
    if (!prepared.code.isEmpty() || n == columns)
        return prepared;
    prepared.writes.insert(QStringLiteral("ui/inspectorColumns"), n);
    QPointer<InspectorWidth> self(this);
    prepared.apply = [self, n] {
        if (self)
            self->columns = n;
    };
    prepared.notify = [self, n] {
        if (self)
            self->tellListeners(n);
    };
    return prepared;
}

QString InspectorWidth::setColumns(int n)
{
    const QString code = refusal(n);
    if (!code.isEmpty())
        return code;
    busy = true;
    const bool written = commitSettingsTransaction(QJsonObject{{QStringLiteral("ui/inspectorColumns"), n}});
    busy = false;
    if (!written)
        return QStringLiteral("BACKEND_UNAVAILABLE");
    const bool changed = columns != n;
    columns = n;
    if (changed)
        tellListeners(n);
    return {};
}

void InspectorWidth::addListener(QObject* receiver, std::function<void(int)> callback)
{
    if (!receiver || !callback)
        return;
    purgeListeners();
    listeners.append({receiver, std::move(callback)});
}

void InspectorWidth::removeListener(QObject* receiver)
{
    listeners.removeIf([receiver](const Listener& listener) {
        return !listener.receiver || listener.receiver == receiver;
    });
}

void InspectorWidth::purgeListeners()
{
    listeners.removeIf([](const Listener& listener) { return !listener.receiver; });
}

Choice::Choice(QWidget* parent)
    : QComboBox(parent)
{
    Grid::markField(this, 2);
}

Choice::~Choice() = default;

void Choice::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

} // namespace QtUi
