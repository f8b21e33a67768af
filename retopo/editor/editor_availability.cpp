// What the rest of the program asks the editor before it offers a tool or function: whether the tool may
// run now and which widget holds its settings; and the radius step of the bracket keys.

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "retopo/view/viewport.h"

namespace Retopo {

QWidget* Editor::isFunctionAvailable(int tool) const
{
    QWidget* host = inspectorShelfHost.data();
    if (!host || !host->isEnabled() || !operationBlocker(tool, false).isEmpty())
        return nullptr;
    return host;
}

bool Editor::isToolAvailable(int tool, bool anyTool) const
{
    const QWidget* host = inspectorShelfHost.data();
    return host && host->isEnabled() && operationBlocker(tool, anyTool).isEmpty();
}

void Editor::radiusStep(int direction, bool second)
{
    // The Create tool's radii are not stepped: the branch that would step them belongs to a tool id that
    // activation never keeps, so the keys and the workspace action only ever step the brush radius.
    Q_UNUSED(second);
    const int step = direction < 0 ? -5 : 5;
    if ((currentTool != MoveTool && currentTool != RelaxTool) || !targetObject() || !brushRadiusEdit)
        return;
    brushRadiusEdit->setValue(brushRadiusEdit->value() + step);
    Viewport* view = viewport();
    ++view->overlayGeneration;
    view->update();
}

} // namespace Retopo
