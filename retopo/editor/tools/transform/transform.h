#pragma once

// The modal transform (G / S / R and Edge Slide) of the selected vertices.

#include "retopo/editor/editor_tool.h"

namespace Retopo::Tools {

class Transform : public EditorTool
{
public:
    using EditorTool::EditorTool;
};

} // namespace Retopo::Tools
