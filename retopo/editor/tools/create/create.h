#pragma once

// The Create tool: the point-by-point creation with its proposal, the hold-to-place gesture and the draw clicks.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Create : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
