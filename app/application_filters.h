#pragma once

// Application-wide event filters installed at start-up.

#include <QObject>

namespace QtUi {

// Hover hints of controls. The hint presentation is not built yet; the filter lets every event pass.
class ControlHints : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

protected:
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
