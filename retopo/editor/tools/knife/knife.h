#pragma once

// The Knife tool: the cut points, the preview cut and its commit.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Knife : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
