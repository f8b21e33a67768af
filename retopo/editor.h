#pragma once

// The Retopo editor. Its tools, selection and topology operations are not built yet: it keeps the
// active tool, the mesh function settings and the flag its blocking operations set, takes the tool
// commands that concern them, and refuses topology operations and reads, which need its tools. It
// also keeps the state the view draws (component selection, hover highlight, the topology it shows),
// all empty until a tool sets it.

#include "geometry/topology.h"
#include "retopo/loop_tools.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QMatrix4x4>
#include <QObject>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QCheckBox;
class QColor;
class QPainter;
class QThreadPool;

namespace QtUi {
class IntegerEdit;
}

namespace Retopo {

class Geometry;
class Viewport;
struct Object;
struct SurfaceFilter;
struct TopologyPreviewCache;

// Whether the value is a JSON number that is finite, whole and within [low, high].
bool isJsonIntegerInRange(const QJsonValue& value, qint32 low, qint32 high);

class Editor : public QObject
{
    Q_OBJECT
public:
    // Tool ids; 0 is no tool.
    enum Tool {
        NoTool = 0, SelectTool = 1, CreateTool = 3, MoveTool = 4, ContoursTool = 5, StrokesTool = 6,
        KnifeTool = 7, RelaxTool = 8, SelectLassoTool = 9, FillHoleTool = 10, DeleteTool = 11,
        CurvesTool = 12, Curve2Tool = 13, GizmoTool = 14, LoopCutTool = 15
    };

    // The editor of the view, which is its parent.
    explicit Editor(Viewport* view);
    ~Editor() override;

    // The topology actions that change the Low (a held or running bake preview refuses them).
    static const QSet<QString>& mutatingTopologyActions();

    Viewport* viewport() const;

    bool blockingWork = false;
    // A background job, a preparation, a drag or a modal state of the editor is active.
    bool hasBlockingWork() const { return blockingWork; }
    // Blocking work or any other activity of the editor.
    bool isBusy() const { return hasBlockingWork(); }

    int activeTool = SelectTool;

    // Settings of the mesh functions (flip, decimate, inflate).
    struct FunctionSettings {
        QString flipAxis = QStringLiteral("x");     // "x", "y" or "z"
        QString flipSpace = QStringLiteral("world"); // "world" or "local"
        double decimateRatio = 0.5;                  // 0 to 1
        double inflateDistance = 0.01;               // magnitude at most 1000000
    };
    FunctionSettings functions;

    // The active tool and its settings; the view state carries it under "toolOptions".
    QJsonObject toolState() const;
    // Takes back what toolState gave: the tool when it is a known id, and the function settings.
    void restoreToolState(const QJsonObject& state);
    // The tool settings in the vocabulary of toolCommand.
    QJsonObject automationState() const;
    // "selectTool", "setting", "resetLassoIsolation" or "gizmoAction"; empty on success, else
    // "INVALID_ARGUMENT", "SCOPE_UNSUPPORTED" or "BUSY".
    QString toolCommand(const QJsonObject& command);
    // Runs the named topology action on the active object; empty on success. `result` may be null.
    QString topologyOperation(const QJsonObject& request, QJsonObject* result);
    // One page of the active object's topology or selection; `code` (may be null) receives the result code.
    QJsonObject readTopology(const QJsonObject& request, QString* code);

    // The active object when it is an editable Low (a visible, unlocked "target" with a Topology), else null.
    const Object* currentTarget() const;
    // Whether the tool can work on the scene now.
    bool toolApplies(int tool) const;

    // Input is refused while the hub prepares a lab.
    bool interactive = true;
    void setInteractive(bool on) { interactive = on; }
    // No tool exists yet, so there is no tool options panel to refresh.
    void updateToolOptionsPanel() {}
    // Which edit functions can run now: none until the tools exist.
    QJsonObject editAvailability() const { return {}; }
    // The editor's status record: empty until the tools exist.
    QJsonObject statusJson() const { return {}; }

    // ---- What the view draws of the editor ----
    // Component selection: 0 shows none.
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
    // Told when the view's snapping settings change.
    void snappingChanged() {}

    // ---- Selection bookkeeping and the target's edit (what the helpers below read and call) ----
    // The active object when its role is "target", else null.
    Object* targetObject() const;
    // Edge keys: the smaller vertex index in the upper 32 bits, the larger in the lower.
    static std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b);
    std::set<std::uint64_t> selectedEdges;
    // Each face as the ordered set of its vertex indices.
    std::set<std::set<int>> selectedFaces;
    QString selectionObjectId; // the object the selection belongs to
    int selectionAnchor = -1;  // the last placed or picked vertex
    // The vertex selection and object an explicit edge or face selection was recorded for.
    QSet<std::uint32_t> edgeSelectionVertices;
    QString edgeSelectionObjectId;
    QSet<std::uint32_t> faceSelectionVertices;
    QString faceSelectionObjectId;
    std::set<std::pair<std::uint32_t, std::uint32_t>> faceEdgeSet;
    // Per-tool remembered components (object, vertices, index); reset whenever the Topology is replaced.
    struct ToolSlot {
        QString objectId;
        std::set<int> vertices;
        int index = -1;
    };
    std::vector<ToolSlot> toolSlots;
    // Steps the Contours and Strokes tools still owe to the target.
    bool contoursStepPending = false;
    bool strokesStepPending = false;
    // The Topology an edit started from (set by the caller before it edits the target in place).
    Topology editBase;
    bool isEdgeSelected(std::uint32_t a, std::uint32_t b) const;
    // Whether the Select tool shows an explicit face selection; there is no face-only component mode
    // before the Select tool's controls exist, so faces follow their vertices.
    bool faceSelectionActive() const;
    bool isFaceSelected(const Polygon& face) const;
    void rememberSelection();
    void rebuildFaceEdgeSet();
    // Rebuilds the target's Geometry after its Topology changed.
    void editTopology(bool fastPath);

    // ---- Geometry helpers for the topology operations ----
    // A JSON array of exactly three finite numbers within [minimum, maximum], written to `output`.
    static bool readVector3Parameter(const QJsonObject& parameters, const QString& key, double minimum,
                                     double maximum, QVector3D& output);
    // The running state of a closest-point search over triangles.
    struct ClosestQuery {
        QVector3D point;
        double bestDistanceSquared = std::numeric_limits<double>::infinity();
        std::int64_t triangle = -1;     // the triangle whose candidates are offered
        std::int64_t bestTriangle = -1;
        std::array<QVector3D, 3> vertexNormals; // of the current triangle
        std::function<bool(const QVector3D& candidate, const QVector3D& weights)> filter; // may be empty
        QVector3D fallbackNormal;
        struct Result {
            bool found = false;
            QVector3D position;
            QVector3D normal;
        } result;
    };
    static void considerClosestCandidate(ClosestQuery& query, const std::array<double, 3>& candidate,
                                         const std::array<double, 3>& weights);
    // Whether the target's vertex, edge or face (mode "vertex", "edge", anything else) at index is selected.
    bool isComponentSelected(const QString& mode, std::uint32_t index) const;
    // Fan sum of cross products from the first corner; not normalised.
    static QVector3D polygonNormal(const Polygon& face, const std::vector<QVector3D>& positions);
    // What the lasso isolation projects through.
    struct LassoView {
        QMatrix4x4 viewProjection;
        double width = 0;
        double height = 0;
        QRectF lassoBounds;
    };
    static bool boxMayTouchRect(const QVector3D& minimum, const QVector3D& maximum, const LassoView& view,
                                QRectF* screenRect);
    // The search for the connected parts the lasso touches ("Connected" scope).
    struct LassoComponents {
        LassoView view;
        QPolygonF path;                     // the lasso, closed
        const std::vector<Vertex>* vertices = nullptr;
        const std::vector<std::uint32_t>* indices = nullptr; // three per triangle
        std::vector<int> vertexComponent;   // component of each vertex
        std::vector<char> candidate;        // per component: may be touched
        std::vector<char> marked;           // per component: touched
        int remaining = 0;                  // candidates not yet marked
    };
    static void markTriangleInLasso(std::uint32_t triangle, LassoComponents& lasso);
    // Symmetric partners of vertices, remembered per axis mask and vertex.
    struct MirrorSearch {
        std::vector<QVector3D> positions; // in the symmetry frame
        double tolerance = 1e-7;
        std::map<std::array<long long, 3>, std::vector<int>> cells; // built on first use
        std::array<std::vector<int>, 8> answers;                   // per mask: -2 unknown, -3 in progress
        static double toleranceFor(const std::vector<QVector3D>& positions);
    };
    static int mirrorPartner(MirrorSearch& search, int mask, int vertex);
    // The cut of an edge-loop insertion: the stored end points and vertex paths of the cut edges.
    struct LoopCut {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<QVector3D, QVector3D>> edgeEnds;
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<int>> edgePaths;
        double fraction = 0.5;
    };
    static QVector3D cutPointOnEdge(const Polygon& face, std::size_t corner, const LoopCut& cut);
    static std::vector<int> orderedEdgePath(int a, int b, const LoopCut& cut);
    static std::array<long long, 3> positionCellKey(double cell, const QVector3D& point);
    static bool insertFailure(QString* output, const char* message);
    static QVector3D projectAlongDirection(const Geometry* geometry, const QVector3D& origin,
                                           const QVector3D& direction, double distance);
    // Gives the target the Topology with only `vertex` selected; no history entry (the caller commits).
    void replaceTargetTopology(Topology&& topology, int vertex);
    static void createMethodIconPolygon(const QPolygonF& polygon, const QColor& fill, const QColor& point,
                                        bool highlighted, QPainter& painter);

    // ---- Make Faces candidate of the point-by-point creation mode (tool 2) ----
    // Controls of the creation panel; null until the tool options panel builds them.
    QCheckBox* makeFacesCheck = nullptr;
    QtUi::IntegerEdit* triangleRadiusEdit = nullptr; // 5 to 1000 px, 160
    QtUi::IntegerEdit* quadRadiusEdit = nullptr;     // 5 to 500 px, 80
    // The face proposed for a click at the cursor, in face order with -1 for the new vertex; empty for none.
    std::vector<int> makeFacesCandidate(const QPointF& cursor);
    bool isOpenBoundaryVertex(int vertex) const;
    bool isValidFaceCandidate(const std::vector<int>& corners, const QPointF& cursor) const;
    // The same rules on a given mesh and screen positions (one per vertex; the cursor stands for -1).
    static bool isOpenBoundaryVertex(const Topology& mesh, int vertex);
    static bool isValidFaceCandidate(const Topology& mesh, const std::vector<QPointF>& screen,
                                     const std::vector<int>& corners, const QPointF& cursor);
    static std::vector<int> makeFacesProposal(const Topology& mesh, const std::vector<QPointF>& screen, int anchor,
                                              const QPointF& cursor, double triangleRadius, double quadRadius,
                                              const std::function<bool(int)>& pickable);
    // Screen mapping and picks the creation tools share.
    QPointF worldToScreen(const QVector3D& point) const;
    QPointF projectToScreen(const QVector3D& position) const;
    bool surfacePointAt(const QPointF& position, QVector3D& point) const;
    int pickVertex(const QPointF& position, bool preferAnchor) const;
    static constexpr double vertexPickRadius = 10.0; // px

    // ---- Brush screen index and brush kernels (Move and Relax brushes) ----
    std::map<std::pair<std::int32_t, std::int32_t>, std::set<std::uint32_t>> brushScreenIndex;
    std::vector<std::uint64_t> brushScreenCells; // per vertex: x in the low 32 bits, y in the high
    QMatrix4x4 brushScreenMatrix;
    QSize brushScreenSize;
    std::vector<float> brushWeights;
    bool brushSnapToSurface = false;
    static std::int32_t brushScreenCell(double coordinate);
    // Places the vertices again (all of them unless the index is current and a changed set is given).
    void updateBrushScreenIndex(const Topology& mesh, const std::vector<std::uint32_t>* changed);
    // What the Move deform kernel reads; the caller fills it per step.
    struct BrushDeform {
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
    BrushDeform brushDeform;
    void brushDeformRange(std::size_t first, std::size_t end);
    void brushDeformChunk(int chunk);
    // Runs the kernel over every influenced vertex: in chunks on the brush pool when each vertex needs a
    // surface query and there are enough of them, else on the calling thread. Returns the chunk count.
    int runBrushDeform();
    // The dedicated pool of the deform chunks: half the ideal thread count, 1 to 8 threads.
    QThreadPool* brushPool();
    QThreadPool* brushThreadPool = nullptr;
    std::size_t brushNextIndex = 0;
    // The Move kernel's outputs in list order, one per call (the vertex and weight are not read).
    QVector3D brushNextPosition(int vertex, float weight);
    // The closest reference point under the isolation filter, lifted along its normal by the surface offset.
    std::function<QVector3D(const QVector3D&)> brushSurfaceProjector(std::shared_ptr<const Geometry> reference,
                                                                     std::shared_ptr<const SurfaceFilter> filter,
                                                                     double offset) const;
    // Phase timings of a brush step in milliseconds, recorded only while profiling.
    bool brushProfiling = false;
    QJsonObject brushTimings;
    QElapsedTimer brushTimer;
    void brushTimingProbe(const QString& phase);
    // The position preview cache, prepared in the background.
    bool warmPreviewRunning = false;
    std::shared_ptr<TopologyPreviewCache> positionPreviewCache;
    QString positionPreviewObjectId;
    void warmPositionPreview();
    // Takes a finished preview for the object whose geometry it was started from.
    void positionPreviewIntake(TopologyPreviewCache result, const QString& objectId,
                               const std::shared_ptr<Geometry>& startGeometry);

    // ---- Mesh steps and loop tools (retopo/mesh_steps*.cpp, retopo/loop_tools*.cpp) ----
    using VertexLoop = Retopo::VertexLoop;
    using LoopToolsOptions = Retopo::LoopToolsOptions;
    using GuideOptions = Retopo::GuideOptions;
    using LoopFaceBuilder = Retopo::LoopFaceBuilder;
    using LoopPreviewChanges = Retopo::LoopPreviewChanges;
    // The vertex set of the face the last placement step made.
    std::set<std::uint32_t> lastPlacementFace;
    // The placement's face step through the view's camera (see Retopo::addPlacementFace).
    bool addPlacementFace(Topology& topology, const Polygon& candidate);
    // The side of the screen line through linePoint along direction on which the point is drawn.
    double screenSideOfLine(const QVector3D& point, const QPointF& linePoint, const QPointF& direction) const;
    // The world point under a widget position at the view depth of depthPoint; false when it cannot be
    // found or is not visible.
    bool unprojectAtDepth(const QPointF& screen, const QVector3D& depthPoint, QVector3D& output) const;
    // Tells the user that a collapse or dissolve would leave invalid or overlapping faces.
    void reportRegionFailure();
};

} // namespace Retopo
