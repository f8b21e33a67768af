#pragma once

// Grid Fill: the preview grid over a selected boundary loop and its commit.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <set>

class QEvent;
class QPainter;

namespace Retopo::Tools {

// Alt+F over a boundary selected in Edit edge mode previews the grid (buildGridFill) without touching the
// target; Ctrl+wheel changes its density (or a bridge's internal edges), Enter applies it as one history
// step, Esc, Ctrl+Z, a right click or a change of tool cancels it. The editor's gridFillActive says whether
// a fill is running.
class GridFill : public EditorTool
{
public:
    using EditorTool::EditorTool;

    // The interactive vertex budget: far below the index range, so a preview never runs away.
    static constexpr std::size_t interactiveBudget = 1u << 20;

    bool previewValid = false;
    Topology input;                // the target when the fill started
    std::set<std::uint64_t> edges; // the selected boundary (edgeKey)
    QString targetId;
    std::int32_t density = 1;
    std::int32_t internalEdges = -1;
    bool bridge = false;
    bool densityAdjustable = false;
    Topology preview;
    QString message;

    // Alt+F: starts a fill over the selected boundary, or says why it cannot.
    void start();
    // Builds the grid of the current settings into `output` within the interactive budget; false with the
    // reason in `message`.
    bool buildPreview(Topology& output);
    // Builds the preview again and shows the settings or the reason in the view's message.
    void updateHint();
    // The events of a running fill; true when the fill took the event.
    bool keyEvent(QEvent* event);
    // Applies the preview as one edit, or cancels the fill.
    void finish(bool apply);
    void paintOverlay(QPainter& painter);
    // Commits a built grid over `before` as one edit with the selection cleared (the scripted "gridFill").
    void applyResult(const Topology& before, const Topology& result);
};

} // namespace Retopo::Tools
