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

// Drag-to-scrub of number fields. The scrubbing is not built yet; the filter lets every event pass.
class NumericScrubFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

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
