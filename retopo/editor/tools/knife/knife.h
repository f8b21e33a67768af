#pragma once

// The Knife tool: the cut points, the preview cut and its commit, the pointer snapping, the overlay and the
// "Auto fit to surface" setting. Whether a cut runs is the editor's knifeActive flag, which its busy queries
// read; the knife sets and clears it.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class QCheckBox;
class QEvent;
class QPainter;

namespace Retopo {
class Geometry;
}

namespace Retopo::Tools {

class Knife : public EditorTool
{
public:
    using EditorTool::EditorTool;

    struct Point {
        QPointF screen;       // where it was clicked (after snapping)
        QVector3D world;      // the mesh or surface point it resolved to, when anchored
        bool anchored = false;
    };
    // What Backspace or Ctrl+Z reopens after a committed piece: its first point and the history size after it.
    struct UndoRecord {
        Point start;
        std::int64_t historySize = 0;
    };
    // The vertex or edge point a probe snaps to (-1 for none).
    struct Pick {
        int vertex = -1;
        int edge = -1;
        double edgeParameter = 0;
        QVector3D position;
    };

    // The cut in progress: the target and the base it cuts, its points with their snap modes, the preview.
    bool previewValid = false;
    QString targetId;
    Topology baseTopology;
    std::uint64_t baseSerial = 0; // raised whenever baseTopology is replaced
    std::vector<Point> points;
    std::vector<std::int32_t> pointSnapModes;
    std::int32_t snapMode = 0; // 0 vertices and edges, 1 edge midpoints (Shift), 2 no snapping (Ctrl)
    QPointF pointerPosition;
    QPointF hoverPoint;
    bool hoverMarkerVisible = false;
    Topology previewTopology;
    std::set<std::uint32_t> previewSelection;
    QString message; // why the last cut computation refused
    std::vector<UndoRecord> undoRecords;
    // The lifted base mesh as an occlusion surface, kept while the base and the lift are unchanged.
    struct OcclusionCache {
        std::uint64_t baseSerial = ~std::uint64_t(0);
        QByteArray liftKey;
        std::shared_ptr<Geometry> geometry;
    } occlusionCache;
    // The working state of one cut computation (null outside cut()).
    struct Work;
    Work* cutWork = nullptr;
    // The panel's "Auto fit to surface" check (built with the options frame) and the count of its changes.
    QCheckBox* autoFitCheck = nullptr;
    std::uint64_t snapChanges = 0;

    // The knife's share of the view's events; true when consumed.
    bool event(QEvent* event);
    // true: recompute the preview with the pointer point; false: end the current cut uncommitted.
    void refreshPreview(bool recompute);
    void updatePreview(bool withPointerPoint);
    void finish(bool commit);
    QPointF snapHover(const QPointF& position, int snapMode);
    void paintOverlay(QPainter& painter);
    // Cuts the base along the screen polyline into `output`, selecting the new vertices; false with the
    // reason in `message`.
    bool cut(const std::vector<QPointF>& points, Topology& output, std::set<std::uint32_t>& outputSelection);
    void splitEdge(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    void addEdge(std::uint32_t a, std::uint32_t b);
    void splitPolygons();
    bool finalizePolygons();
    Pick pickElement(const Topology& topology, const QPointF& probe, int snapMode) const;
    Pick pickHover(const Topology& topology, const QPointF& probe, int snapMode) const;
    bool isPointVisible(const QVector3D& point) const;
    int resolvePoint(const QPointF& probe, int pointIndex);
    // The points' widget positions for the current camera (anchored points are projected again).
    std::vector<QPointF> screenPoints() const;
    // {"value", "ready", "token"} of the surface fit for the function settings.
    QJsonObject snapLease() const;
    // A number no other knife base of this process was given: the caches of a base are keyed by it.
    static std::uint64_t newBaseSerial();

    // Test and self-test helpers.
    void sendKey(int key);
    void sendClick(const QVector3D& point);
    void addPoint(const QVector3D& point);
    QImage renderHover(const QPointF& position);
};

} // namespace Retopo::Tools
