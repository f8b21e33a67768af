#pragma once

// The numeric inputs of the lab inspectors: a whole-number spin box that gives the keyboard focus back
// once a value is committed, and a number line edit that selects its whole text on focus. Both fill one
// two-row field of the inspector grid.

#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>

class QToolButton;

namespace QtUi {

class IntegerEdit : public QSpinBox
{
    Q_OBJECT
public:
    // focusTarget receives the keyboard focus after each commit; it is watched, never kept alive.
    explicit IntegerEdit(QWidget *parent = nullptr, QObject *focusTarget = nullptr);

    QPointer<QObject> focusTarget;
    QToolButton *upButton = nullptr;
    QToolButton *downButton = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Ends the edit: the caret and selection go, the focus moves to the target or is simply dropped.
    void releaseFocus();
};

class NumberEdit : public QLineEdit
{
    Q_OBJECT
public:
    // As the line edit of a spin box it keeps the box's size; anywhere else it is a two-row grid field.
    explicit NumberEdit(QWidget *parent = nullptr);

protected:
    void focusInEvent(QFocusEvent *event) override;
};

} // namespace QtUi
