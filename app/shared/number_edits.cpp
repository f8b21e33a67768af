#include "app/shared/number_edits.h"

#include "app/shared/inspector_grid.h"

#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QTimer>
#include <QToolButton>

namespace QtUi {

namespace {

QToolButton *arrowButton(QWidget *parent, Qt::ArrowType arrow, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
    button->setStyleSheet(QStringLiteral(
        "QToolButton{background:transparent;color:#bec6c1;border:0;border-left:1px solid #303a37;}"
        "QToolButton:hover{background:#36413b;}QToolButton:pressed{background:#43564c;}"));
    return button;
}

} // namespace

IntegerEdit::IntegerEdit(QWidget *parent, QObject *focusTarget)
    : QSpinBox(parent), focusTarget(focusTarget)
{
    Grid::markField(this, 2);
    // The value signal fires once per commit rather than for every typed digit.
    setKeyboardTracking(false);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    upButton = arrowButton(this, Qt::UpArrow, QStringLiteral("Increase value"));
    downButton = arrowButton(this, Qt::DownArrow, QStringLiteral("Decrease value"));
    connect(upButton, &QToolButton::clicked, this, [this] {
        stepUp();
        releaseFocus();
    });
    connect(downButton, &QToolButton::clicked, this, [this] {
        stepDown();
        releaseFocus();
    });
}

void IntegerEdit::resizeEvent(QResizeEvent *event)
{
    QSpinBox::resizeEvent(event);
    upButton->setGeometry(width() - 47, 1, 23, height() - 2);
    downButton->setGeometry(width() - 24, 1, 23, height() - 2);
}

void IntegerEdit::keyPressEvent(QKeyEvent *event)
{
    QSpinBox::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        releaseFocus();
}

void IntegerEdit::releaseFocus()
{
    lineEdit()->deselect();
    if (auto *target = qobject_cast<QWidget *>(focusTarget.data()))
        target->setFocus(Qt::OtherFocusReason);
    else
        clearFocus();
}

NumberEdit::NumberEdit(QWidget *parent)
    : QLineEdit(parent)
{
    if (!qobject_cast<QAbstractSpinBox *>(parent))
        Grid::markField(this, 2);
}

void NumberEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // The click that brought the focus places the caret after this handler; selecting on the next turn
    // of the event loop wins over it.
    QTimer::singleShot(0, this, [this] {
        if (hasFocus())
            selectAll();
    });
}

} // namespace QtUi
