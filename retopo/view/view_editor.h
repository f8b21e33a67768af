#pragma once

// What the Retopo view asks of the editor that attaches itself to it: whether edits block the camera, what
// to draw of the selection and the hover, the tool overlays, and the tool state the view state carries. The
// view sits below the editor and reaches it only through this interface.

#include <QJsonObject>
#include <QSet>
#include <QVector3D>

#include <cstdint>
#include <memory>
#include <utility>

class QPainter;

namespace Retopo {

class Topology;
struct Object;

// What the editor highlights under the cursor on the active target.
struct HoverHighlight {
    QSet<std::uint32_t> vertices;
    QSet<std::pair<std::uint32_t, std::uint32_t>> edges;
    int face = -1;
    bool warning = false; // a delete preview
    bool isEmpty() const { return face < 0 && vertices.isEmpty() && edges.isEmpty(); }
};

class ViewEditor {
public:
    virtual ~ViewEditor() = default;
    // A modal gesture, preview or stroke of a tool is under way (or the hub blocks the editor).
    virtual bool hasBlockingWork() const = 0;
    // Whether the object is drawn from a live drag preview rather than its own geometry.
    virtual bool isLivePreviewOf(const Object& object) const = 0;
    // The centre of the component selection, for orbiting around it; false without one.
    virtual bool orbitPivot(QVector3D& pivot) const = 0;
    // The scene or the pick changed under the active tool.
    virtual void refreshToolAfterSceneChange() = 0;
    // The view's snapping settings changed.
    virtual void snappingChanged() = 0;
    // The component selection the view draws: its mode (0 shows none) and the selected vertices.
    virtual int shownSelectionMode() const = 0;
    virtual const QSet<std::uint32_t>& shownSelectedVertices() const = 0;
    // The vertex, edge, edge loop or face under the cursor.
    virtual HoverHighlight hoverHighlight() const = 0;
    // The topology of the active object that the editor shows; false when it shows none.
    virtual bool topologySnapshot(std::shared_ptr<const Topology>& out) const = 0;
    // The tools' overlays, drawn over the finished frame.
    virtual void paintOverlays(QPainter& painter) = 0;
    // The tool settings the view state carries under "toolOptions", and their restore.
    virtual QJsonObject toolState() const = 0;
    virtual void restoreToolState(const QJsonObject& state) = 0;
};

} // namespace Retopo
