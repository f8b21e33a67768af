#pragma once

// The Strokes tool: one drawn stroke becomes a chain, loop or strip of quads.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Strokes : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
