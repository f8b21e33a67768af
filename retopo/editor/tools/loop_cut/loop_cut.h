#pragma once

// The Loop Cut tool: the hover preview, the modal cut (from the tool or Ctrl+R) that slides and applies it,
// the edge-loop insertion itself, its overlay and its settings (cut count, snap to reference). Whether a
// modal cut runs is the editor's loopCutModalActive flag, which its busy queries read; the tool sets and
// clears it.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"

#include <QPointF>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

class QCheckBox;
class QEvent;
class QPainter;

namespace QtUi {
class IntegerEdit;
}

namespace Retopo::Tools {

class LoopCut : public EditorTool
{
public:
    using EditorTool::EditorTool;

    // A segment of the preview, in world space.
    using Segment = std::pair<QVector3D, QVector3D>;

    // Settings: the number of loops (1 to 16) and whether new vertices snap to the reference.
    int cutCount = 1;
    bool referenceSnap = true;
    // The panel's widgets (built with the options frame).
    QCheckBox* snapCheck = nullptr;
    QtUi::IntegerEdit* countEdit = nullptr;

    // The cut under the pointer and the modal cut.
    bool sliding = false;
    QPointF slideStart;
    std::set<int> savedSelection;
    Topology baseTopology;  // what every preview and the cut are computed from
    QString objectId;       // the target the base was taken from
    int hoveredEdge = -1;   // the hovered edge of the base
    bool resultValid = false;
    Topology resultTopology;
    std::set<std::uint32_t> createdVertices; // the vertices the cut created
    std::vector<Segment> pendingSegments;    // of the last computation, shown while it is refused
    std::vector<Segment> previewSegments;    // of the last cut that could be made
    QString failure;                         // why the last computation refused, else empty

    // The tool's events while no modal cut runs: hover preview, Ctrl+wheel cut count, press to start
    // sliding, Esc; true when consumed.
    bool event(QEvent* event);
    // The modal cut's events; true when consumed.
    bool modalEvent(QEvent* event);
    // The hover point of the cut and its preview; the cuts field follows the count.
    void updatePreview(const QPointF& position);
    // Starts the modal cut (Ctrl+R) from any tool; ends it applying or cancelling.
    void begin();
    void end(bool apply, bool recompute);
    // Drops a running cut and its preview without applying (the editor's tool switch).
    void cancel();
    // Floats the refusal of the last computation over the view and tells the status line.
    void showFailure();
    // Draws the preview lines over the view while the tool or the modal cut shows one.
    void paint(QPainter& painter);
    // Sets the snap setting and its check box; true when it changed.
    bool setSnap(bool on);

    // Cuts `cuts` loops across the quad ring through edge `edgeIndex` of `base` (never modified); slide
    // 0.5 spaces them evenly. False with the refusal in `message` when the cut cannot be made.
    bool insertLoop(const Topology& base, int cuts, int edgeIndex, float slide, bool snapToReference,
                    Topology& result, std::set<std::uint32_t>& newVertices, QString* message,
                    std::vector<Segment>* preview) const;
    // Stores the refusal in `output` (when given); false.
    static bool insertFailure(QString* output, const char* message);
    // The cut through the target's edge at a fixed slide with the current settings (a regression hook).
    bool insertAt(int edgeIndex, float fraction, Topology& output, std::set<std::uint32_t>& vertices);
};

} // namespace Retopo::Tools
