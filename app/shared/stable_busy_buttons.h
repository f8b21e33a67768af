#pragma once

// Keeps the enabled look of buttons that a busy period disables, so a long operation does not make
// the whole panel flicker grey; the buttons still ignore input while they are disabled.

#include <QList>
#include <QObject>
#include <QPointer>

class QAbstractButton;
class QWidget;

namespace QtUi {

class StableBusyButtons : public QObject
{
    Q_OBJECT
public:
    // Collects every button below root (root first when it is one) that is enabled now and paints
    // in a way this object can reproduce.
    explicit StableBusyButtons(QObject* root);

    // Starts (busy) or ends a busy period of root's buttons. Call it before disabling them: only
    // buttons still enabled at the start are served, and a second start keeps the first set.
    static void setBusy(QWidget* root, bool busy);

    bool eventFilter(QObject* watched, QEvent* event) override;

    QList<QPointer<QAbstractButton>> trackedButtons;
};

} // namespace QtUi
