#pragma once

// The Loop Cut tool: the hover preview, the modal cut and the edge-loop insertion.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class LoopCut : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
