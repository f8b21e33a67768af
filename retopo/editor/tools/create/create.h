#pragma once

// The Create tool: the point-by-point creation with its proposal, the hold-to-place gesture, the draw tool's
// clicks with their Make Faces candidate, and the Create panels with their settings.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"

#include <QJsonObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QtCore/qnamespace.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QColor;
class QComboBox;
class QIcon;
class QPainter;
class QPolygonF;
class QWidget;

namespace QtUi {
class IntegerEdit;
}

namespace Retopo::Tools {

class Create : public EditorTool
{
public:
    using EditorTool::EditorTool;

    // ---- Panels and settings (create_panel.cpp) ----
    // Builds the draw tool's panel and the Create method panel into the options body, in that order.
    void buildPanels(QWidget* body);
    // The six create-method buttons that stand for the hidden method combo, and their icons.
    void buildMethodButtons(QComboBox* combo, QBoxLayout* layout);
    static QIcon methodIcon(int index);
    static void methodIconPolygon(const QPolygonF& polygon, const QColor& fill, const QColor& point, bool highlighted,
                                  QPainter& painter);
    // The Create keys of the tool state, and their lenient reader (missing or mistyped values take defaults).
    void saveState(QJsonObject& state) const;
    void restoreState(const QJsonObject& state);
    // {"value", "token", "ready", "reason"} of "polyMethod" or "polyExtrudeMode"; {} for any other key.
    QJsonObject settingStatus(const QString& key) const;

    // Controls of the draw tool's panel; null until the tool options panel builds them.
    QWidget* penPanel = nullptr;
    QCheckBox* makeFacesCheck = nullptr;
    QCheckBox* autoSelectCheck = nullptr;
    QCheckBox* keepSplitCheck = nullptr;
    QtUi::IntegerEdit* quadRadiusEdit = nullptr;     // 5 to 500 px, 80
    QtUi::IntegerEdit* triangleRadiusEdit = nullptr; // 5 to 1000 px, 160
    // The Create method panel: the method combo (0 Tri / Quad, 1 Triangle, 2 Quad+, 3 Edge, 4 Vertex, 5 Quad)
    // and the extrude mode of Quad (0 Parallel, 1 Bend, 2 Flex).
    QWidget* methodPanel = nullptr;
    QComboBox* methodCombo = nullptr;
    QWidget* extrudeRow = nullptr;
    QComboBox* extrudeModeCombo = nullptr;
    // Change counters of the method and the extrude mode (the setting status tokens).
    std::uint64_t methodChanges = 0;
    std::uint64_t extrudeModeChanges = 0;

    // ---- The proposal (create_proposal.cpp) ----
    // The target plus what a click at the cursor would build, and the vertices to select afterwards; the
    // target itself is never changed. Split mode (J held) may move the cursor onto the hovered edge. False
    // when nothing can be built.
    bool buildProposal(QPointF& cursor, Topology& proposal, std::set<std::uint32_t>& proposalSelection,
                       bool splitMode, std::pair<std::uint32_t, std::uint32_t>* usedEdge);
    // What a running placement tells the proposal: the edge it extrudes from, the vertices its previous
    // proposal reused.
    struct Continuation {
        bool sourceEdgeValid = false;
        std::pair<std::uint32_t, std::uint32_t> sourceEdge{0, 0};
        std::set<std::uint32_t> reusedVertices;
    } continuation;
    // Fill Hole held from Create: where a click would cut (a vertex on the hovered edge, or a diagonal).
    bool shiftHoverProposal(const QPointF& position, Topology& proposal, std::set<std::uint32_t>& vertices);

    // ---- The hold-to-place gesture (create_placement.cpp) ----
    // The press applies the proposal, moves drag the new vertices over the surface (or re-extrude from the
    // remembered edge), the release commits. finishPlacement is the weld search of the single moving vertex
    // while Ctrl is held (the editor's weldTargetVertex); with finish set a found weld is applied. The caller
    // ends the placement (the editor's placementActive) and commits after the finishing call.
    void beginPlacement(const QPointF& cursor, bool splitMode);
    void updatePlacement(const QPointF& cursor);
    void finishPlacement(bool ctrlHeld, bool finish);
    // Ends a running placement and gives back what its press found.
    void cancelPlacement();
    struct Placement {
        QString objectId;                          // the target of the gesture
        Topology topology;                         // the target at the press
        QSet<std::uint32_t> selection;             // the selection at the press
        bool moved = false;
        std::set<int> indices;                     // the moving vertices
        int index = -1;                            // the split vertex that follows the cursor
        bool split = false;
        bool applied = false;
        Topology appliedTopology;                  // the target right after the last application
        std::vector<std::uint32_t> affectedFaces;  // faces of the applied topology with a moving vertex
        QPointF press;                             // the cursor when the proposal was last applied
        QPointF cursor;                            // the last cursor of the gesture
        std::vector<bool> visibility;              // vertex visibility of the target at the press
        Topology weldTopology;                     // the target with the weld candidate merged in
    } placement;
    // The placement's face step through the view's camera (see Retopo::addPlacementFace); the vertex set of
    // the face it made last.
    bool addPlacementFace(Topology& topology, const Polygon& candidate);
    std::set<std::uint32_t> lastPlacementFace;

    // ---- The draw tool (2) (draw_tool.cpp, make_faces.cpp) ----
    // A click adds or reuses a vertex, joins it to the chain vertex (the editor's selectionAnchor) and closes
    // faces; J splits the edge under the cursor; Ctrl connects two existing vertices.
    void penClick(const QPointF& cursor, Qt::KeyboardModifiers modifiers);
    // The vertex a draw click or a middle press drags; -1 for none.
    int penDragVertex = -1;
    // The face proposed for a click at the cursor, in face order with -1 for the new vertex; empty for none.
    std::vector<int> makeFacesCandidate(const QPointF& cursor);
    // The Make Faces rules on the target as the view shows it.
    bool isOpenBoundaryVertex(int vertex) const;
    bool isValidFaceCandidate(const std::vector<int>& corners, const QPointF& cursor) const;

    // ---- The overlay (create_overlay.cpp) ----
    // The reused vertices of a running extrusion, the proposal under the cursor and the draw tool's guides,
    // inside the editor's overlay pass; targetEdges holds the edge keys of the target.
    void paintOverlay(QPainter& painter, const std::set<std::uint64_t>& targetEdges, Qt::KeyboardModifiers modifiers);
};

} // namespace Retopo::Tools
