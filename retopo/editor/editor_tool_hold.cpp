// Holding a tool key to work with another tool for a moment, beside the event filter.

#include "retopo/editor/editor.h"

#include "retopo/editor/tools/brush/brush.h"
#include "retopo/view/viewport.h"

#include <QAbstractSpinBox>
#include <QCursor>
#include <QFrame>

namespace Retopo {

namespace {

bool inside(const QObject* object, const QObject* container)
{
    if (!container)
        return false;
    for (const QObject* walk = object; walk; walk = walk->parent()) {
        if (walk == container)
            return true;
    }
    return false;
}

// Typed but unconfirmed text in a focused spin box counts before the tool changes.
void commitFocusedSpinBoxes(QWidget* root)
{
    if (!root)
        return;
    for (QAbstractSpinBox* box : root->findChildren<QAbstractSpinBox*>()) {
        if (box->hasFocus())
            box->interpretText();
    }
}

} // namespace

void Editor::holdTool(int tool)
{
    const int previous = currentTool;
    const bool open = toolOptionsOpen;
    QPointer<Editor> self(this);
    setTool(tool, true, false);
    if (!self)
        return;
    baseTool = previous;
    holdPanelOpen = open;
    updateToolOptionsPanel();
    if (!self)
        return;
    Viewport* view = viewport();
    holdCursor = QPointF(view->mapFromGlobal(QCursor::pos()));
    view->update();
}

void Editor::endToolHold(int option)
{
    if (baseTool < 0)
        return;
    commitFocusedSpinBoxes(toolOptions);
    commitFocusedSpinBoxes(inspectorShelfHost.data());
    QPointer<Editor> self(this);
    const int remembered = baseTool;
    setTool(remembered, option != 0, false);
    if (!self)
        return;
    baseTool = -1;
    toolOptionsOpen = holdPanelOpen;
    updateToolOptionsPanel();
}

void Editor::interruptHold()
{
    holdCounters = {0, 0};
    for (QElapsedTimer& timer : holdTimers)
        timer.invalidate();
    if (baseTool < 0)
        return;
    brushTool().endStroke(false);
    endToolHold(0);
}

bool Editor::isHoldInteraction(const QObject* object) const
{
    if (baseTool < 0 || !object)
        return false;
    return object == viewport() || inside(object, toolOptions) || inside(object, inspectorShelfHost.data());
}

} // namespace Retopo
