#pragma once

// The Move and Relax brushes: the screen index, the deform kernels and the brush stroke.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Brush : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
