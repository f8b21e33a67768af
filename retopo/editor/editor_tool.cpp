// The base of the Retopo editor's interactive tools.

#include "retopo/editor/editor_tool.h"

#include "retopo/editor/editor.h"

namespace Retopo {

EditorTool::EditorTool(Editor& owner)
    : editor(owner)
{
}

EditorTool::~EditorTool() = default;

Viewport* EditorTool::viewport() const
{
    return editor.viewport();
}

} // namespace Retopo
