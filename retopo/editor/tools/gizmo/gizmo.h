#pragma once

// The transform gizmo: its per-object frame, handles, pivot and drag.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Gizmo : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
