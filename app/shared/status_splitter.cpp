#include "app/shared/status_splitter.h"

#include <QPointer>
#include <QSplitter>
#include <QTimer>

#include <cmath>

namespace QtUi {

namespace {
bool acceptedHalfUnits(int halfUnits)
{
    return halfUnits == 0 || (halfUnits >= 2 && halfUnits <= StatusDock::maximumHalfUnits);
}
} // namespace

StatusDock::StatusDock(QWidget* mainWidget, QWidget* statusWidget, QWidget* parent)
    : WorkbenchSplitter(Qt::Vertical, parent)
{
    setObjectName(QStringLiteral("sharedStatusSplitter"));
    setHandleWidth(12);
    setProperty("alwaysVisibleGrip", true);
    addWidget(mainWidget);
    addWidget(statusWidget);
    statusWidget->setMinimumHeight(0);
    statusWidget->setMaximumHeight(maximumHalfUnits * halfUnitPixels);
    QSizePolicy policy = statusWidget->sizePolicy();
    policy.setVerticalPolicy(QSizePolicy::Ignored);
    statusWidget->setSizePolicy(policy);
    setCollapsible(0, false);
    setStretchFactor(0, 1);
    setCollapsible(1, true);
    setStretchFactor(1, 0);
    setProperty("statusHalfUnits", statusHalfUnits);
    setSizes({600, statusHalfUnits * halfUnitPixels});
    connect(this, &QSplitter::splitterMoved, this, &StatusDock::statusDragged);
}

int StatusDock::halfUnitsForHeight(int height)
{
    if (height <= 19)
        return 0;
    const int rounded = int(std::floor(double(height) / halfUnitPixels + 0.5));
    return std::max(2, std::min(maximumHalfUnits, rounded));
}

bool StatusDock::setStatusHalfUnits(StatusDock* dock, int halfUnits)
{
    if (!dock || !acceptedHalfUnits(halfUnits))
        return false;
    dock->statusHalfUnits = halfUnits;
    dock->setProperty("statusHalfUnits", halfUnits);
    dock->applySizes();
    return true;
}

void StatusDock::applySizes()
{
    if (applyingSizes || count() != 2)
        return;
    applyingSizes = true;
    const int target = statusHalfUnits * halfUnitPixels;
    if (widget(1)->height() != target) {
        const int main = std::max(1, std::max(0, height() - handleWidth()) - target);
        setSizes({main, target});
    }
    applyingSizes = false;
}

void StatusDock::queueApply()
{
    // Any number of shows and resizes in one event loop turn give one apply.
    if (applyQueued)
        return;
    applyQueued = true;
    QPointer<StatusDock> guard(this);
    QTimer::singleShot(0, this, [guard] {
        if (!guard)
            return;
        guard->applyQueued = false;
        guard->applySizes();
    });
}

void StatusDock::showEvent(QShowEvent* event)
{
    WorkbenchSplitter::showEvent(event);
    queueApply();
}

void StatusDock::resizeEvent(QResizeEvent* event)
{
    WorkbenchSplitter::resizeEvent(event);
    queueApply();
}

void StatusDock::statusDragged()
{
    if (applyingSizes)
        return;
    const int statusHeight = count() >= 2 ? widget(1)->height() : 0;
    const int halfUnits = halfUnitsForHeight(statusHeight);
    QPointer<StatusDock> guard(this);
    if (onStatusResized)
        onStatusResized(halfUnits);
    // Without the owner's consent the status area goes back to the height it had.
    if (guard)
        guard->applySizes();
}

bool setStatusSplitterHalfUnits(QSplitter* splitter, int halfUnits)
{
    if (auto* dock = qobject_cast<StatusDock*>(splitter))
        return StatusDock::setStatusHalfUnits(dock, halfUnits);
    if (!splitter || !acceptedHalfUnits(halfUnits))
        return false;
    splitter->setProperty("statusHalfUnits", halfUnits);
    const int count = splitter->count();
    if (count > 1) {
        QList<int> sizes = splitter->sizes();
        int total = 0;
        for (int size : sizes)
            total += size;
        sizes.last() = halfUnits * StatusDock::halfUnitPixels;
        sizes.first() = std::max(0, total - sizes.last());
        splitter->setSizes(sizes);
    }
    splitter->updateGeometry();
    splitter->update();
    return true;
}

} // namespace QtUi
