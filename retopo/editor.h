#pragma once

// The Retopo editor. Its tools are not built yet: it keeps the state they will set and the view reads
// (blocking work, component selection, hover highlight, the topology it shows, the tool state), all
// empty until a tool sets it, and has no live preview, loop-cut preview or selection centre.

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QVector3D>

#include <cstdint>
#include <memory>
#include <utility>

class QPainter;

namespace Retopo {

class Geometry;
class Topology;
class Viewport;
struct Object;

class Editor : public QObject
{
    Q_OBJECT
public:
    // A Qt child of the view it edits.
    explicit Editor(Viewport* viewport);

    bool blockingWork = false;
    bool hasBlockingWork() const { return blockingWork; }

    // Selection state read by the view's drawing: 0 shows no component selection.
    int selectionMode = 0;
    QSet<std::uint32_t> selectedVertices;

    // What the editor highlights under the cursor on the active target.
    struct Highlight {
        QSet<std::uint32_t> vertices;
        QSet<std::pair<std::uint32_t, std::uint32_t>> edges;
        int face = -1;
        bool warning = false;
        bool isEmpty() const { return face < 0 && vertices.isEmpty() && edges.isEmpty(); }
    };
    Highlight highlight; // set by the tools as the cursor moves
    Highlight hoverHighlight() const { return highlight; }

    // No live drag preview exists without tools.
    bool isLivePreviewOf(const Object&) const { return false; }
    // The topology of the active object that the editor shows (set by its edits; none without tools).
    std::shared_ptr<const Topology> shownTopology;
    bool topologySnapshot(std::shared_ptr<const Topology>& out) const
    {
        out = shownTopology;
        return out != nullptr;
    }
    bool selectionCentre(QVector3D&) const { return false; }
    void paintLoopCut(QPainter&) {}
    void refreshToolAfterSceneChange() {}
    // The tool state travels in the view state under "toolOptions"; until the tools exist the editor
    // keeps what it was given.
    QJsonObject toolOptions;
    QJsonObject toolState() const { return toolOptions; }
    void restoreToolState(const QJsonObject& state) { toolOptions = state; }
    // Told when the view's snapping settings change.
    void snappingChanged() {}

    Viewport* viewport() const { return view; }

private:
    Viewport* view = nullptr;
};

} // namespace Retopo
