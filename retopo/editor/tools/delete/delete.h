#pragma once

// The Delete tool: the picked components it removes as the pointer passes.

#include "retopo/editor/editor_tool.h"

#include <QJsonObject>
#include <QPointF>

#include <set>
#include <vector>

class QEvent;

namespace Retopo::Tools {

class Delete : public EditorTool
{
public:
    using EditorTool::EditorTool;

    // The tool's pointer and key events: a press erases under the pointer, a drag erases along its path
    // (one gesture, one undo step), Esc returns to Select; true when consumed.
    bool event(QEvent* event);
    // Click deletion: picks at each position, selects the union and erases it.
    void deleteAtPoints(const std::vector<QPointF>& positions);
    void deleteAt(const QPointF& position) { deleteAtPoints({position}); }
    // The vertices picked alone by a click deletion, which the editor's erase removes with the selected
    // edges and faces; empty outside it.
    std::set<int> pickedVertices;
    // Filled by the last click deletion's pick ("pickMs").
    QJsonObject timings;
    // Where the drag's erase path reached.
    QPointF pathLastPos;
};

} // namespace Retopo::Tools
