#pragma once

// The Delete tool: the picked components it removes as the pointer passes.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Delete : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
