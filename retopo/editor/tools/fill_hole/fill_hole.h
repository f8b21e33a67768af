#pragma once

// The Fill Hole tool: the holes of the target, the hovered hole, its fill modes and the fill at the cursor.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class FillHole : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
