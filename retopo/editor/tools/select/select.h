#pragma once

// The Select tool: box, lasso, circle and path selection, and the lasso isolation regions.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Select : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
