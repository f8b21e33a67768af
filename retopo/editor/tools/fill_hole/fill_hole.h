#pragma once

// The Fill Hole tool: the holes of the target, the hovered hole, its fill modes and the fill at the cursor.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"

#include <QMatrix4x4>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QVector3D>

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

class QEvent;
class QPainter;
class QWheelEvent;

namespace Retopo::Tools {

// A click fills the hole under the cursor (or, over empty space, adds the best quad there), a drag paints
// fills along its path, Ctrl+wheel over a hole cycles Fill, Grid Fill and Transitions, and Shift+click
// (held from Create) inserts a vertex and drags it over the surface until the release. The editor's
// fillPaintActive says whether a paint drag runs.
class FillHole : public EditorTool
{
public:
    using EditorTool::EditorTool;

    enum class Mode { Fill = 0, GridFill = 1, Transitions = 2 };
    struct Region {
        std::set<std::uint64_t> edges; // edgeKey of the hole's boundary cycle
        std::vector<Polygon> faces;    // what the ordinary fill of that boundary adds
    };
    static constexpr int regionLimit = 24;
    static constexpr std::size_t cycleEdgeLimit = 128;

    // The mode as two flags (grid: Grid Fill or Transitions; transitions: Transitions only). The grid
    // patch builder reads `transitions` for the transition layout.
    bool grid = false;
    bool transitions = false;
    int wheelRemainder = 0;
    std::vector<Region> regions;
    // What the region list was built for.
    bool regionsKeyValid = false;
    QString regionsObjectId;
    Topology regionsTopology;
    // The Grid Fill (or Transitions) layout of one hovered hole.
    int gridRegion = -1;
    std::uint64_t gridRevision = 0;
    QMatrix4x4 gridMatrix;
    bool gridAvailable = false;
    Topology gridPreview;
    // The vertex insertion drag (Shift+click); the editor's draggedVertex is the inserted vertex.
    bool insertDragActive = false;
    bool returnAfterInsertDrag = false;
    // The paint drag: where it last filled, and the object it started on.
    QPointF paintLastPos;
    QString paintObjectId;

    Mode mode() const;
    // Back to Fill with no wheel remainder; `forgetGridFill` also drops the cached layout.
    void resetMode(bool forgetGridFill);
    void refreshRegions();
    bool isRegionVisible(const Region& region);
    int hoveredRegion();
    // Ctrl+wheel over a hole: the next mode. False when the event is not such a wheel.
    bool modeWheel(QEvent* event);
    bool modeWheelEvent(QWheelEvent* event);
    bool prepareHoverGridFill(int region);
    // The fill at the cursor as one edit; false when there was nothing to fill there.
    bool applyAtCursor();
    // The best new quad under the cursor (empty when none) and the topology it belongs to, which may hold up
    // to two new vertices.
    std::vector<std::uint32_t> findCreateQuad(Topology& topology);
    struct CreateQuadSearch;
    void scoreCreateQuad(std::array<std::uint32_t, 4> quad, const Topology& topology, CreateQuadSearch& search);
    // Point visibility and, with X-ray off over a reference, the depth test of the fill hints.
    bool pointVisible(const QVector3D& point);
    // Where Shift+click inserts a vertex (the Create tool's Shift hover proposal); false during a paint drag.
    bool insertVertexAt(const QPointF& point, Topology& topology, QSet<std::uint32_t>& selection);
    // The tool's pointer and key events; true when taken.
    bool event(QEvent* event);
    // The events of a vertex insertion drag; true when taken.
    bool insertDragEvent(QEvent* event);
    // Fills at points every 6 pixels from the last paint position to `point`.
    void paintAlong(const QPointF& point);
    // The holes, the hovered hole's fill or grid, the proposed quad and the hint text.
    void paintHints(QPainter& painter);
};

} // namespace Retopo::Tools
