#pragma once

// The Move and Relax brushes: the screen index, the deform kernels, the brush stroke, the restore reference,
// the scripted brush step, the Ctrl adjustments and the remembered settings of each brush.

#include "geometry/topology.h"
#include "retopo/editor/editor_tool.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QEvent;
class QPainter;
class QThreadPool;
class QTimer;
class QWidget;

namespace Retopo {
class Geometry;
struct SurfaceFilter;
}

namespace Retopo::Tools {

class Brush : public EditorTool
{
public:
    using EditorTool::EditorTool;

    // ---- Screen index and the deform kernels ----
    // The mesh vertices binned into 64-pixel screen cells (ordered by column, then row).
    std::map<std::pair<std::int32_t, std::int32_t>, std::set<std::uint32_t>> screenIndex;
    std::vector<std::uint64_t> screenCells; // per vertex: x in the low 32 bits, y in the high
    QMatrix4x4 screenMatrix;
    QSize screenSize;
    // The stroke-start weight of every vertex of the mesh.
    std::vector<float> vertexWeights;
    bool snapToSurface = false;
    static std::int32_t screenCell(double coordinate);
    // Places the vertices again (all of them unless the index is current and a changed set is given).
    void updateScreenIndex(const Topology& mesh, const std::vector<std::uint32_t>* changed);
    // What the Move deform kernel reads; the caller fills it per step.
    struct Deform {
        std::vector<std::uint32_t> vertices; // the influenced vertices
        double strength = 100;               // 0 to 100
        const std::vector<QVector3D>* current = nullptr;
        const std::vector<QVector3D>* start = nullptr;
        double dx = 0, dy = 0; // cursor offset since the stroke start, px
        QMatrix4x4 viewProjection, inverseView, projection;
        double width = 1, height = 1;
        std::shared_ptr<const Geometry> reference; // set only when the stroke snaps to the surface
        std::shared_ptr<const SurfaceFilter> filter;
        double surfaceOffset = 0;
        std::vector<QVector3D> output; // one per influenced vertex
        int chunks = 1;
    };
    Deform deform;
    void deformRange(std::size_t first, std::size_t end);
    void deformChunk(int chunk);
    // Runs the kernel over every influenced vertex: in chunks on the brush pool when each vertex needs a
    // surface query and there are enough of them, else on the calling thread. Returns the chunk count.
    int runDeform();
    // The dedicated pool of the deform chunks: half the ideal thread count, 1 to 8 threads (a child of the
    // editor).
    QThreadPool* pool();
    QThreadPool* threadPool = nullptr;
    std::size_t nextIndex = 0;
    // The Move kernel's outputs in list order, one per call (the vertex and weight are not read).
    QVector3D nextPosition(int vertex, float weight);
    // The closest reference point under the isolation filter, lifted along its normal by the surface offset.
    static std::function<QVector3D(const QVector3D&)> surfaceProjector(std::shared_ptr<const Geometry> reference,
                                                                     std::shared_ptr<const SurfaceFilter> filter,
                                                                     double offset);
    // Phase timings of a brush step in milliseconds, recorded only while profiling.
    bool profiling = false;
    QJsonObject timings;
    QElapsedTimer timingClock;
    void timingProbe(const QString& phase);

    // ---- The stroke (the editor's brushStrokeActive says whether one runs) ----
    // Starts a stroke at the cursor (relax: the Relax brush; restore: a blend back toward the restore
    // reference) and, for a relax or restore stroke, its 30 ms steps.
    void beginStroke(const QPointF& cursor, bool relax, bool restore);
    // The stroke start: the analysis of the stroke-start copy (the editor's editBase), the candidates under
    // the brush and their weights; a relax or restore stroke takes its first step at once.
    void influence(const QPointF& cursor, bool relax, bool restore);
    std::vector<std::uint32_t> candidatesAt(const QPointF& cursor, double radius) const;
    float weightAt(std::uint32_t vertex, const Topology& topology, const QPointF& cursor);
    // One update of the running stroke at strokeCursor: restore blend, relax pass or move, then the checks
    // and the display rebuild. A refused update leaves the mesh exactly as it was and the stroke goes on.
    void updateStroke();
    // The radius field's value in pixels (100 without the panel).
    int radiusPixels() const;
    // Ends the running stroke (nothing when none runs): commits it and moves the restore reference, or
    // puts the stroke-start copy back. The history ends a stroke this way on undo.
    void endStroke(bool commit);
    // The running stroke's keys, pointer moves and release; true when consumed.
    bool strokeEvent(QEvent* event);
    // Relax and restore strokes step every 30 ms at the last pointer position while the button is held.
    void startTickTimer();
    QTimer* tickTimer = nullptr; // a child of the editor
    QString strokeObjectId;
    bool timedStroke = false;
    bool restoreStroke = false;
    bool relaxLike = false;
    bool projectStroke = false;
    QPointF startCursor, strokeCursor;
    Topology::BrushRecord analysis;
    std::vector<std::uint32_t> affected;
    std::vector<bool> visibleVertices;
    bool maskCurrent = false;
    // The fraction of a pixel the Ctrl+wheel radius steps carry over.
    double radiusRemainder = 0;

    // ---- Restore reference: after a stroke, chosen vertices can be moved back toward their positions
    // before it for as long as the mesh is exactly what the stroke left ----
    struct RestoreReference {
        QString objectId;
        QString referenceId;
        QString latestId;
        std::weak_ptr<Topology> topology;
        std::uint64_t sceneGeneration = 0;
    };
    std::unique_ptr<RestoreReference> restoreReference;
    void dropRestoreReference() { restoreReference.reset(); }
    void updateRestoreReference(bool create);
    void validateRestoreReference();
    bool restoreReferenceValid() const;
    // The "brushRestore" action; empty on success, else the result code.
    QString restore(const QJsonObject& arguments);
    bool applyRestore(Topology& topology, const std::vector<std::pair<int, double>>& weights) const;
    // The topology before (or after) the restore reference's history entry; null when there is none.
    std::shared_ptr<const Topology> restoreSnapshot(bool before) const;
    // Commits the brush's edit while keeping the restore reference (the commit would drop it).
    void commitKeepingReference();

    // One Move or Relax brush step over explicit weighted vertices ("moveBrush", "relaxBrush"); empty on
    // success, else the result code.
    QString stepCommand(const QJsonObject& request);

    // ---- Ctrl adjustments: Ctrl+drag changes the strength (left button) or falloff (right button); the
    // editor's brushAdjustMode says which one runs ----
    bool parameterDrag(QEvent* event);
    void endParameterDrag(bool restoreValue);
    // A running adjustment ends with the value it started from (a tool change).
    void cancelParameterDrag();
    QPointF dragOrigin;
    int dragStartValue = 0;
    // The Ctrl hint: the two arrows, their badges and the strength or hardness caption.
    void paintReadout(QPainter& painter);

    // ---- Settings: what each brush keeps while the other one is active (the panel itself, its widgets and
    // its settings object, are the editor's: the tool state reads them) ----
    int moveSize = 100;
    int relaxSize = 100;
    QJsonObject moveSettings, relaxSettings;
    // Before the tool changes: the active brush keeps its radius and panel settings.
    void rememberSettings();
    // The activated tool's radius and panel settings into the panel (nothing for a tool that is no brush).
    void showSettings(int tool);
    // The settings of the Move (4) or Relax (8) brush while it is not active, edited in place.
    QWidget* buildInactivePanel(int tool);
};

} // namespace Retopo::Tools
