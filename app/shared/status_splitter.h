#pragma once

#include "app/shared/workbench_splitter.h"

#include <functional>

class QSplitter;

namespace QtUi {

// A lab's main area above a small status area whose height snaps to half grid units (20 px).
class StatusDock : public WorkbenchSplitter
{
    Q_OBJECT
public:
    static constexpr int halfUnitPixels = 20;
    static constexpr int maximumHalfUnits = 8;

    StatusDock(QWidget* mainWidget, QWidget* statusWidget, QWidget* parent = nullptr);

    // Accepts 0 (collapsed) and 2..8; anything else is refused with false and changes nothing.
    static bool setStatusHalfUnits(StatusDock* dock, int halfUnits);
    // The half units a status pane of this height snaps to.
    static int halfUnitsForHeight(int height);

    int statusHalfUnits = 0;
    bool applyingSizes = false;
    bool applyQueued = false;
    // Told the half units the user chose by dragging; the owner stores them and sets them back.
    std::function<void(int)> onStatusResized;

    void applySizes();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void queueApply();
    void statusDragged();
};

// The same rule for any status splitter (its last pane is the status area): refuses (false) any
// height other than 0 and 2 to 8; otherwise stores it in the property "statusHalfUnits" and gives
// the status pane that many half units.
bool setStatusSplitterHalfUnits(QSplitter* splitter, int halfUnits);

} // namespace QtUi
