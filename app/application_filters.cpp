#include "app/application_filters.h"

#include "app/shared/small_widgets.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QTimer>
#include <QToolTip>

namespace QtUi {

namespace {

QString htmlLines(const QString& text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

bool isInputField(const QWidget* widget)
{
    return qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractSlider*>(widget)
        || qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget);
}

QString formLabelText(QWidget* field)
{
    QWidget* parent = field->parentWidget();
    auto* form = parent ? qobject_cast<QFormLayout*>(parent->layout()) : nullptr;
    if (!form)
        return {};
    auto* label = qobject_cast<QLabel*>(form->labelForField(field));
    return label ? label->text() : QString();
}

} // namespace

QPointer<QWidget>& ControlHints::lastHintWidget()
{
    static QPointer<QWidget> widget;
    return widget;
}

QString& ControlHints::lastHintText()
{
    static QString text;
    return text;
}

bool ControlHints::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->property("uvToolButton").toBool() || widget->property("retopoToolId").isValid())
        return false;
    auto* help = static_cast<QHelpEvent*>(event);

    QString title;
    QString binding;
    QString detail = widget->toolTip();
    QRect area = widget->rect();
    QColor titleColor(QStringLiteral("#8ae6ba"));

    // The editor inside a spin box or combo box stands for the whole field.
    if (qobject_cast<QLineEdit*>(widget) && widget->parentWidget()
        && (qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) || qobject_cast<QComboBox*>(widget->parentWidget()))) {
        widget = widget->parentWidget();
        if (detail.isEmpty())
            detail = widget->toolTip();
    }

    const QVariantMap structured = widget->property("controlHint").toMap();
    if (!structured.isEmpty()) {
        title = structured.value(QStringLiteral("title")).toString();
        binding = structured.value(QStringLiteral("binding")).toString();
        detail = structured.value(QStringLiteral("detail")).toString();
        const QColor color(structured.value(QStringLiteral("color")).toString());
        if (color.isValid())
            titleColor = color;
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        title = button->accessibleName().trimmed();
        if (title.isEmpty())
            title = button->text().trimmed();
        binding = button->shortcut().toString(QKeySequence::NativeText);
        auto* tool = qobject_cast<QToolButton*>(button);
        if (tool && tool->defaultAction()) {
            if (title.isEmpty())
                title = tool->defaultAction()->text();
            binding = tool->defaultAction()->shortcut().toString(QKeySequence::NativeText);
        }
    } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        const int index = tabs->tabAt(help->pos());
        if (index < 0)
            return false;
        title = tabs->tabText(index);
        detail = tabs->tabToolTip(index);
        area = tabs->tabRect(index);
    } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
        QAction* action = menu->actionAt(help->pos());
        if (!action || action->isSeparator())
            return false;
        title = action->text();
        detail = action->toolTip();
        area = menu->actionGeometry(action);
        binding = action->shortcut().toString(QKeySequence::NativeText);
    } else {
        const bool input = isInputField(widget);
        if (detail.isEmpty() && !input)
            return false;
        title = widget->accessibleName();
        if (input && title.isEmpty())
            title = formLabelText(widget);
    }

    if (detail.startsWith(QLatin1String("<qt>"), Qt::CaseInsensitive) || Qt::mightBeRichText(detail))
        detail = QTextDocumentFragment::fromHtml(detail).toPlainText();

    if (title.isEmpty())
        title = detail.section(QLatin1Char('\n'), 0, 0);
    if (title.isEmpty())
        return false;

    const int tab = title.indexOf(QLatin1Char('\t'));
    if (tab > 0) {
        if (binding.isEmpty())
            binding = title.mid(tab + 1).trimmed();
        if (title == detail)
            detail.clear();
        title.truncate(tab);
    }

    const QString firstLine = detail.section(QLatin1Char('\n'), 0, 0);
    if (firstLine.startsWith(title + QStringLiteral(" (")) && firstLine.endsWith(QLatin1Char(')')))
        title = firstLine;

    if (title == detail)
        detail.clear();
    else if (detail.startsWith(title + QLatin1Char('\n')))
        detail = detail.mid(title.size() + 1);

    QString card = QStringLiteral("<b style='color:") + titleColor.name() + QStringLiteral("'>") + htmlLines(title)
        + QStringLiteral("</b>");
    if (!binding.isEmpty() && !title.contains(QLatin1Char('(') + binding + QLatin1Char(')')))
        card += QStringLiteral(" &nbsp;") + htmlLines(binding);
    const QString caption = widget->property("fixedInspectorCaption").toString();
    if (!caption.isEmpty() && caption != title)
        card += QStringLiteral("<br>") + htmlLines(caption);
    if (!detail.isEmpty())
        card += QStringLiteral("<br>") + htmlLines(detail);
    const QString settings = ToolHint::iconSettingsHint(widget);
    if (!settings.isEmpty() && !detail.contains(settings))
        card += QStringLiteral("<br>") + htmlLines(settings);
    card = QStringLiteral("<qt>") + card + QStringLiteral("</qt>");

    lastHintWidget() = widget;
    lastHintText() = card;
    QToolTip::showText(help->globalPos(), card, widget, area, widget->toolTipDuration());
    return true;
}

} // namespace QtUi

namespace {

QAbstractSpinBox* enclosingSpinBox(QObject* object)
{
    for (; object; object = object->parent()) {
        if (auto* box = qobject_cast<QAbstractSpinBox*>(object))
            return box;
        if (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow())
            break;
    }
    return nullptr;
}

void selectAllLater(QAbstractSpinBox* box)
{
    QPointer<QAbstractSpinBox> guard(box);
    QTimer::singleShot(0, box, [guard] {
        if (guard && guard->hasFocus())
            guard->selectAll();
    });
}

} // namespace

bool NumericScrubFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType())
        return false;
    QAbstractSpinBox* box = enclosingSpinBox(watched);
    if (!box)
        return false;
    const QEvent::Type type = event->type();
    if (type == QEvent::Polish)
        box->setKeyboardTracking(false);
    if (!box->isEnabled() || box->isReadOnly())
        return false;
    switch (type) {
    case QEvent::Wheel:
        // Consumed here, so neither the box nor the inspector scrolling behind it sees the wheel.
        event->accept();
        return true;
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !box->hasFocus())
            pressedBox = box;
        break;
    case QEvent::FocusIn:
        box->setKeyboardTracking(false);
        selectAllLater(box);
        break;
    case QEvent::MouseButtonRelease:
        if (pressedBox && pressedBox == box) {
            pressedBox.clear();
            selectAllLater(box);
        }
        break;
    default:
        break;
    }
    return false;
}

bool TabNavigationFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab)
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    for (QObject* object = watched; object; object = object->parent()) {
        if (object->property("allowTabNavigation").toBool())
            return false;
    }
    event->accept();
    return true;
}

void disableTabFocusNavigation(QObject* application)
{
    if (application)
        application->installEventFilter(new TabNavigationFilter(application));
}
