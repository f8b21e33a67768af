#pragma once

// The Contours tool: a stroke across the reference becomes a ring, a bridge or a split.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Contours : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
