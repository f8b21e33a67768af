#include "uv/native_workbench.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace UV {

namespace {
constexpr int halfUnitPixels = 10;
}

NativeWorkbench::NativeWorkbench(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("uvNativeWorkbench"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    statusLine = new QLabel(this);
    statusLine->setObjectName(QStringLiteral("uvStatusLine"));
    layout->addWidget(statusLine);
    relayout();
}

void NativeWorkbench::setStatusMessage(const QString& text)
{
    statusLine->setText(text);
}

QString NativeWorkbench::statusMessage() const
{
    return statusLine->text();
}

void NativeWorkbench::applyShortcutLabels(const QJsonObject& uvShortcuts)
{
    labels = uvShortcuts;
}

void NativeWorkbench::rebuild(const std::function<void()>& done)
{
    relayout();
    if (done)
        done();
}

void NativeWorkbench::relayout()
{
    relayoutPending = false;
    statusLine->setVisible(storedStatusHalfUnits > 0);
    statusLine->setFixedHeight(storedStatusHalfUnits * halfUnitPixels);
}

bool setStatusHalfUnitsOn(NativeWorkbench* workbench, int halfUnits)
{
    if (!workbench || !(halfUnits == 0 || (halfUnits >= 2 && halfUnits <= 8)))
        return false;
    workbench->storedStatusHalfUnits = halfUnits;
    workbench->setProperty("statusHalfUnits", halfUnits);
    if (!workbench->relayoutPending) {
        workbench->relayoutPending = true;
        QTimer::singleShot(0, workbench, [workbench] { workbench->relayout(); });
    }
    return true;
}

} // namespace UV

namespace QtUi {

bool setStatusHalfUnits(UV::NativeWorkbench* workbench, int halfUnits)
{
    return UV::setStatusHalfUnitsOn(workbench, halfUnits);
}

} // namespace QtUi
