#pragma once

// Grid Fill: the preview grid over a selected boundary loop and its commit.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class GridFill : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
