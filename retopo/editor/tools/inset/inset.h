#pragma once

// The interactive inset (I) of the selected faces.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Inset : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
