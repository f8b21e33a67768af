#pragma once

// The Contours tool: a stroke across the reference cuts it with a plane, and the section becomes a ring, a
// bridge from the selected loop, or a split of the crossed quad band. The drag previews from the capture
// taken at the press; the release commits one history step, which stays live for Spans, Cuts and twist.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"

#include <QEvent>
#include <QPointF>
#include <QString>
#include <QVector3D>

#include <set>
#include <vector>

class QCheckBox;
class QComboBox;
class QPainter;

namespace QtUi {
class IntegerEdit;
}

namespace Retopo::Tools {

class Contours : public EditorTool
{
public:
    using EditorTool::EditorTool;

    // The tool's input while it is active or its drag runs (presses, moves, releases, Escape, the wheel and
    // the loss of the view); true when the event was taken.
    bool event(QEvent* event);
    // Re-previews the running drag at its current position: a slide of the picked ring, or the section
    // under a stroke.
    void slide();
    // Ends a running drag; with commit, its preview is recorded as a release would.
    void revertPreview(bool commit);
    // Follows changed Spans or Cuts: a running drag re-previews, a live contour is re-placed.
    void refreshPreview();
    // Sets Follow symmetry and its axis (0 to 2) and keeps the panel in step; true when either changed.
    bool setSymmetry(bool follow, int axis);
    // The contour of the plane from the capture of the press (baseTopology, baseSelection); false with
    // the reason in message when there is none.
    bool place(const QVector3D& planePoint, const QVector3D& planeNormal, Topology& outTopology,
               std::set<int>& outSelection);
    // The closed section of the visible reference of the active object by the plane.
    bool closedSurfaceSection(const QVector3D& planePoint, const QVector3D& planeNormal,
                              std::vector<QVector3D>& polyline) const;
    // Gives every ring of the selected contour strip the vertex count (3 to 128) as one history step.
    bool resample(int count);
    // The cross-section line of a drag and the ring edges it would add.
    void paintOverlay(QPainter& painter);
    // The contour commit shared by the release and revertPreview(true); true when recorded.
    bool commit();
    // Re-places the live contour with the current settings and twist; false when it is no longer live.
    bool replaceLive();
    // Twists the selected ring in place by one wheel step and records it.
    bool twistSelectedRing(int step);
    // Press and wheel helpers of scripted scenarios.
    bool sendMouse(QEvent::Type type, const QPointF& position, Qt::KeyboardModifiers modifiers);
    bool sendWheel(int delta);

    // The drag: a stroke (or, in slide mode, a move of the picked ring) and whether its preview holds.
    bool dragActive = false;
    bool previewValid = false;
    // The last commit is still the newest step and follows Spans, Cuts and twist.
    bool previewLive = false;
    bool slideMode = false;
    // The capture of the press and the preview built from it.
    QString targetId;
    Topology baseTopology;
    std::set<int> baseSelection;
    Topology previewTopology;
    std::set<int> previewSelection;
    QPointF pressPos, currentPos;
    QVector3D planePoint, planeNormal{0, 0, 1};
    QVector3D slideAnchor;
    double twist = 0;
    // Why the last placement failed, shown at the release.
    QString message;
    bool heldAlt = false;

    // Remembered settings.
    bool followSymmetry = false;
    int symmetryAxis = 0;

    // Panel widgets (children of the editor's contoursPanel).
    QtUi::IntegerEdit* spansEdit = nullptr;
    QtUi::IntegerEdit* cutsEdit = nullptr;
    QCheckBox* followSymmetryCheck = nullptr;
    QComboBox* symmetryAxisCombo = nullptr;
};

} // namespace Retopo::Tools
