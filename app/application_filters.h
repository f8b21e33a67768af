#pragma once

// Application-wide event filters installed at start-up.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace QtUi {

// Shows every tooltip of the program as a control hint: the control's name in bold, its key binding,
// the caption of its inspector cell, its description and how to reach its settings. Tool buttons of
// the UV and Retopo labs show their own tool hint and are left alone.
class ControlHints : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The last hint shown and its widget, so a visible tooltip can be recognised as that control's hint.
    static QPointer<QWidget>& lastHintWidget();
    static QString& lastHintText();

    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace QtUi

class QAbstractSpinBox;

// Number fields: the whole number is selected when a field gains focus (by click or key), so typing
// replaces it, and the mouse wheel never changes a number (it would change values while the user
// only scrolls an inspector). Keyboard tracking is off so a value applies once typing is done.
class NumericScrubFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // A box clicked while it had no focus; its text is selected when the button goes up, after the
    // line edit has placed its cursor.
    QPointer<QAbstractSpinBox> pressedBox;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Swallows Tab and Backtab (without Control, Alt or Meta) so focus stays where the user put it,
// unless the receiver or one of its ancestors has the property "allowTabNavigation" set to true.
class TabNavigationFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs a TabNavigationFilter on the application: Tab moves focus only inside widgets that opt in.
void disableTabFocusNavigation(QObject* application);
