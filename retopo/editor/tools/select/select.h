#pragma once

// The Select tool: box, lasso, circle and path selection, the loop click, and the Select Lasso tool's
// isolation regions. The component selection it edits, and the view's isolation region list, are the editor's.

#include "retopo/editor/editor_tool.h"

#include <QMatrix4x4>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <Qt>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>

class QEvent;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace Retopo {
struct Object;
}

namespace Retopo::Tools {

class Select : public EditorTool
{
public:
    explicit Select(Editor& owner);
    ~Select() override;

    // ---- The circle brush (circle_selection.cpp) and the tool's panel rows (selection_controls.cpp) ----
    // The brush's share of the view's events while the selection shape is Circle; true when consumed.
    bool circleSelectionEvent(QEvent* event);
    // Paints the selection along the segment from -> to with the brush radius.
    void applyCircleStroke(const QPointF& from, const QPointF& to);
    // Ends a running stroke; without `keep` the selection it started from is put back.
    void endCircleStroke(bool keep);
    // Ends a running stroke that way when its object is no longer the target (which may be null).
    void endCircleStrokeOffTarget(const Object* target);
    // Whether the segment a-b comes within the radius (squared) of the stroke segment from-to.
    static bool strokeTouchesSegment(const QPointF& from, const QPointF& to, double radius2, const QPointF& a,
                                     const QPointF& b);
    // The running stroke: its button and direction, its object, the selection it started from and its last
    // point (defined with the brush, which alone reads it).
    struct CircleStroke;
    std::unique_ptr<CircleStroke> circleStroke;
    // The part of a radius step the Control+wheel has turned but not yet applied.
    double circleWheelRemainder = 0;
    QPointF pointerPosition;
    bool selectionBrushCursor = false;
    // The shape buttons with the circle radius row, and the component buttons.
    void initCircleSelection(QVBoxLayout* panelLayout);
    void initSelectionComponentButtons(QHBoxLayout* row);
    QWidget* circleRadiusRow = nullptr;

    // ---- Box and lasso areas (area_selection.cpp) ----
    // The lasso of a running area gesture (the box needs only the press point), and whether it is a lasso.
    QPolygonF lassoPath;
    bool useLasso = false;
    // The box or lasso of an area gesture in widget coordinates.
    struct SelectionArea {
        QPolygonF polygon;
        QRectF bounds; // grown by 0.01 on every side
        QPainterPath fill;
        bool hasFill = false;
    };
    static SelectionArea makeSelectionArea(const QPolygonF& polygon);
    static bool areaContainsPoint(const SelectionArea& area, const QPointF& point);
    static bool areaTouchesSegment(const SelectionArea& area, const QPointF& a, const QPointF& b);
    // Adds the pointer position to the lasso of a lasso area (a point at least every 2 px).
    void extendLasso(const QPointF& position);
    // Selects (or with Control subtracts) what the area from the press point to `position` covers.
    void applyAreaSelection(const QPointF& position, Qt::KeyboardModifiers modifiers);

    // ---- Path selection (path_selection.cpp) ----
    struct PathResult {
        bool valid = false;
        bool faceResult = false;
        std::set<int> vertices;
        std::set<std::pair<int, int>> edges;
        std::set<std::set<int>> faces;
        std::set<int> pathVertices;
        std::set<std::pair<int, int>> pathEdges;
        std::set<std::set<int>> pathFaces;
    };
    // The shortest chain of the target's components between `from` and `to`; mode 0 vertex, 1 edge, 2 face.
    PathResult shortestComponentPath(const std::set<int>& seed, const std::set<int>& from, const std::set<int>& to,
                                     int mode, bool withSelection, bool requireReach) const;
    // The shortest chain from the path start of `base` to the clicked components, and its selection.
    PathResult pathSelectionTo(const std::set<int>& base, const std::set<int>& components) const;
    void selectPathTo(const std::set<int>& base, const std::set<int>& components);
    // The last edit selection, also recorded as the start of the next path click.
    void recordLastSelection(const std::set<int>& components);

    // ---- The loop click (loop_click.cpp) ----
    // A click with Loop on: selects, adds or subtracts the edge loop under the pointer; true when consumed.
    bool loopClickEvent(QEvent* event);
    // The edge keys of the edge loop through edge `edge` (empty without it).
    std::set<std::uint64_t> edgeLoopThrough(int edge) const;
    void selectEdgeLoopAt(const QPointF& point, bool add);

    // ---- Isolation regions of the Select Lasso tool (lasso_isolation.cpp) ----
    // The lasso being drawn (the editor's lassoRegionPending says one is) and what it was started with.
    QPolygonF isolationLassoPath;
    QPointF lassoPressPos;
    QMatrix4x4 lassoViewProjection;
    bool lassoIsolateMode = false;
    bool lassoHideInside = false;
    bool lassoConnected = false;
    // Where a Control+Shift press on the background of another tool started (lassoBackgroundClickPending).
    QPointF lassoBackgroundPressPos;
    bool addIsolationRegion(QEvent* event);
};

} // namespace Retopo::Tools
