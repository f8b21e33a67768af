#pragma once

// The Retopo editor: the controller that owns the editable Low's edits. Every edit follows one protocol
// (editBase, change the target's Topology in place, commitEdit) and lands in a 64-step history that also
// records scene hand-overs; it owns the tool shelf, the tool options frame, tool activation and the tool
// state, the component selection, the pointer tools and the topology operations. It attaches itself to its
// view, which reaches it through ViewEditor.

#include "geometry/topology.h"
#include "retopo/ops/loop_tools.h"
#include "retopo/model/topology_snapshot.h"
#include "retopo/view/view_editor.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMatrix4x4>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QPolygonF>
#include <QQuaternion>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QString>
#include <QVector3D>
#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QEvent;
class QHBoxLayout;
class QLabel;
class QSpinBox;
class QTimer;
class QVBoxLayout;
class QScrollArea;
class QToolButton;
class QFrame;
class QWidget;
class QWheelEvent;
class QColor;
class QIcon;
class QPoint;
class QPainter;
class QKeyEvent;

namespace QtUi {
class IntegerEdit;
class ToolHint;
}

namespace Retopo {

namespace Tools {
class Create;
class Select;
class Delete;
class Brush;
class Knife;
class LoopCut;
class Contours;
class Strokes;
class Gizmo;
class Transform;
class GridFill;
class FillHole;
class Inset;
}

class DeletionHistory;
class Geometry;
class Viewport;
struct DeletionStep;
struct IsolationRegion;
struct Object;
struct StrokeBaseCache;
struct TopologyPreviewCache;
class ToolInfoPopup;
struct LegendSection;

// Whether the value is a JSON number that is finite, whole and within [low, high].
bool isJsonIntegerInRange(const QJsonValue& value, qint32 low, qint32 high);

class Editor : public QObject, public FaceViewer, public ViewEditor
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

    // The interactive tools, each an object of its own (retopo/editor/tools/) that the editor owns.
    Tools::Create& createTool() const { return *createToolObject; }
    Tools::Select& selectTool() const { return *selectToolObject; }
    Tools::Delete& deleteTool() const { return *deleteToolObject; }
    Tools::Brush& brushTool() const { return *brushToolObject; }
    Tools::Knife& knifeTool() const { return *knifeToolObject; }
    Tools::LoopCut& loopCutTool() const { return *loopCutToolObject; }
    Tools::Contours& contoursTool() const { return *contoursToolObject; }
    Tools::Strokes& strokesTool() const { return *strokesToolObject; }
    Tools::Gizmo& gizmoTool() const { return *gizmoToolObject; }
    Tools::Transform& transformTool() const { return *transformToolObject; }
    Tools::GridFill& gridFillTool() const { return *gridFillToolObject; }
    Tools::FillHole& fillHoleTool() const { return *fillHoleToolObject; }
    Tools::Inset& insetTool() const { return *insetToolObject; }

    // Set by the hub while one of its own operations blocks the editor.
    bool blockingWork = false;
    // A modal gesture, preview or stroke of a tool is under way (or the hub blocks the editor).
    bool hasBlockingWork() const override;
    // Blocking work, a short interaction state, a held temporary tool or the camera animation.
    bool isBusy() const;

    int currentTool = NoTool;
    int baseTool = -1; // the tool to return to while a temporary tool is held

    // Settings of the mesh functions (flip, decimate, inflate).
    struct MeshFunctionSettings {
        QString flipAxis = QStringLiteral("x");     // "x", "y" or "z"
        QString flipSpace = QStringLiteral("world"); // "world" or "local"
        double decimateRatio = 0.5;                  // 0 to 1
        double inflateDistance = 0.01;               // magnitude at most 1000000
        QJsonObject toJson() const;
        // Empty when the value was stored, else "INVALID_ARGUMENT" (nothing changes).
        QString setValue(const QString& key, const QJsonValue& value);
    };
    MeshFunctionSettings functionSettings;

    // Every user-facing tool setting, the active tool, the options frame and an exact selection; the view
    // state carries it under "toolOptions".
    QJsonObject toolState() const override;
    // Applies a tool state leniently (missing or mistyped values take their defaults).
    void restoreToolState(const QJsonObject& state) override;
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
    // Brings the options frame up to date for the active tool.
    void updateToolOptionsPanel();
    // The mesh function settings with "available" and "disabledReason": whether whole-mesh edits can run now.
    QJsonObject editAvailability() const;
    // The editor's status record, read by automation, the workspace summary and the test host:
    // Active tool, component mode, selection counts, undo and redo availability, running gesture.
    QJsonObject statusJson() const;

    // ---- What the view draws of the editor ----
    // Component selection: 0 shows none.
    int selectionMode = 0;
    QSet<std::uint32_t> selectedVertices;
    // What the editor highlights under the cursor on the active target.
    using Highlight = HoverHighlight;
    int shownSelectionMode() const override { return selectionMode; }
    const QSet<std::uint32_t>& shownSelectedVertices() const override { return selectedVertices; }
    Highlight highlight; // set by the tools as the cursor moves
    // The vertex, edge, edge loop or face under the recorded cursor for the Select, Create and Delete tools.
    Highlight hoverHighlight() const override;
    // No live drag preview exists without tools.
    bool isLivePreviewOf(const Object&) const override { return false; }
    // The topology of the active object that the editor shows (set by its edits; none without tools).
    std::shared_ptr<const Topology> shownTopology;
    bool topologySnapshot(std::shared_ptr<const Topology>& out) const override
    {
        out = shownTopology;
        return out != nullptr;
    }
    bool selectionCentre(QVector3D&) const { return false; }
    void refreshToolAfterSceneChange() override;
    // Told when the view's snapping settings change: a shown loop tools preview is computed again.
    void snappingChanged() override;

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
    // Whether the Select tool shows an explicit face selection (face mode, made on this vertex selection).
    bool faceSelectionActive() const;
    bool isFaceSelected(const Polygon& face) const;
    // Whether the face counts as selected: with exactFaces only as one of the selected faces, else as
    // isFaceSelected says.
    bool faceCountsSelected(const Polygon& face, bool exactFaces) const;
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
    static std::array<long long, 3> positionCellKey(double cell, const QVector3D& point);
    static QVector3D projectAlongDirection(const Geometry* geometry, const QVector3D& origin,
                                           const QVector3D& direction, double distance);
    // Gives the target the Topology with only `vertex` selected; no history entry (the caller commits).
    void replaceTargetTopology(Topology&& topology, int vertex);

    // Screen mapping and picks every tool shares (retopo/editor/editor_picking.cpp): a world point's widget
    // position (far outside for a point behind the camera), a Low point where it is shown, the surface point
    // a tool places at the cursor (snapped while snapping is on), and the nearest pickable vertex within
    // the pick radius (strict: the view's own visibility tests alone decide).
    QPointF worldToScreen(const QVector3D& point) const;
    QPointF projectToScreen(const QVector3D& position) const;
    bool surfacePointAt(const QPointF& position, QVector3D& point) const;
    int pickVertex(const QPointF& position, bool strict) const;
    static constexpr double vertexPickRadius = 10.0; // px

    // ---- The position preview cache, prepared in the background after an edit; every edit's geometry
    // rebuild patches positions into it (editor_position_preview.cpp) ----
    bool warmPreviewRunning = false;
    std::shared_ptr<TopologyPreviewCache> positionPreviewCache;
    QString positionPreviewObjectId;
    void warmPositionPreview();
    // Takes a finished preview for the object whose geometry it was started from.
    void positionPreviewIntake(TopologyPreviewCache result, const QString& objectId,
                               const std::shared_ptr<Geometry>& startGeometry);

    // ---- Mesh steps and loop tools (retopo/ops/mesh_steps*.cpp, retopo/ops/loop_tools*.cpp; the screen steps
    // in editor_screen_steps.cpp) ----
    using VertexLoop = Retopo::VertexLoop;
    using LoopToolsOptions = Retopo::LoopToolsOptions;
    using GuideOptions = Retopo::GuideOptions;
    using LoopFaceBuilder = Retopo::LoopFaceBuilder;
    using LoopPreviewChanges = Retopo::LoopPreviewChanges;
    // The side of the screen line through linePoint along direction on which the point is drawn.
    double screenSideOfLine(const QVector3D& point, const QPointF& linePoint, const QPointF& direction) const;
    // The world point under a widget position at the view depth of depthPoint; false when it cannot be
    // found or is not visible.
    bool unprojectAtDepth(const QPointF& screen, const QVector3D& depthPoint, QVector3D& output) const;
    // Tells the user that a collapse or dissolve would leave invalid or overlapping faces.
    void reportRegionFailure();
    // ---- Edit history (every change of the Low ends in commitEdit) ----
    // A saved component selection.
    struct ComponentSelection {
        std::set<int> vertices;
        std::set<std::uint64_t> edges;
        std::set<std::set<int>> faces;
        int anchor = -1;
        bool explicitEdges = false;
        bool explicitFaces = false;
    };
    // One undo record: a topology step (snapshots, or deletion steps), a scene change, an isolation
    // change or gizmo settings. The before and after images share their unchanged storage with each other
    // and with the neighbouring entries, so a long history of small edits costs little beyond one mesh.
    struct HistoryEntry {
        HistoryEntry();
        HistoryEntry(const HistoryEntry&);
        HistoryEntry(HistoryEntry&&) noexcept;
        HistoryEntry& operator=(const HistoryEntry&);
        HistoryEntry& operator=(HistoryEntry&&) noexcept;
        ~HistoryEntry();

        QString objectId;
        TopologySnapshot before;
        TopologySnapshot after;
        bool isScene = false;
        bool verifyObjects = false;
        bool checkSurfaces = false;
        bool organizationOnly = false;
        QJsonObject organizationBefore, organizationAfter;
        QHash<QString, QString> surfaceDigestsBefore, surfaceDigestsAfter;
        QSet<QString> changedObjectIds;
        std::vector<Object> objectsBefore, objectsAfter;
        int activeIndexBefore = -1, activeIndexAfter = -1;
        QSet<QString> selectedObjectsBefore, selectedObjectsAfter;
        std::set<int> loopSelectionBefore, loopSelectionAfter;
        bool isIsolation = false;
        std::vector<std::shared_ptr<const IsolationRegion>> isolationBefore, isolationAfter;
        std::uint64_t sceneRevision = 0;
        bool isGizmo = false;
        QJsonObject gizmoBefore, gizmoAfter;
        ComponentSelection componentSelectionBefore, componentSelectionAfter;
        bool restoresSelection = false;
        std::set<int> selectionBefore, selectionAfter;
        std::shared_ptr<DeletionHistory> deletionHistory;
        QString brushStepId;
        // Set by a Strokes commit: the newest entry may still be replaced in place by a live re-edit.
        bool live = false;
    };
    static constexpr std::size_t historyLimit = 64;
    std::vector<HistoryEntry> history;     // oldest first
    std::vector<HistoryEntry> redoHistory; // the next redo last
    bool gestureEditing = false;
    bool gestureHasEntry = false;
    bool uvCarrySuspended = false;
    bool keepBrushReference = false;
    bool deletionGesture = false;
    bool deletionSnapshotPending = false;
    QString deletionSnapshotObjectId;
    Topology deletionSnapshot;
    std::vector<std::uint32_t> deletionCornerOrigins;
    std::shared_ptr<Geometry> deletionGeometry;
    std::shared_ptr<DeletionStep> pendingDeletionStep;
    struct LastEditSelection {
        std::set<int> vertices;
        QString objectId;
        int kind = 0; // 0 vertices, 1 edges or loop, 2 faces
        int index = -1;
    } lastEditSelection;
    // Finishes an edit of the target's Topology begun from editBase and records it; true when a history
    // entry was recorded (or a running gesture's entry updated), false when nothing was recorded.
    bool commitEdit(const std::set<int>* loopSelection = nullptr);
    void closeDeletionGesture();
    // Appends an entry the way every writer does: 64 at most, redo emptied.
    void pushHistory(HistoryEntry entry);
    static bool topologiesEqual(const Topology& a, const Topology& b, bool withUvLayers);
    // The vertices ordered into one closed loop; empty unless the edges between them form exactly one
    // closed loop (at least three edges, two neighbours per vertex).
    static std::vector<int> orderSelectedLoop(const Topology& topology, const std::set<int>& vertices);
    // Undo (false) or redo (true) one entry, after ending any live interaction.
    void stepHistory(bool redo);
    // Live interactions that undo cancels; each does nothing when its interaction is not running (the brush
    // stroke's is brushTool().endStroke).
    void endSubtractDrag(bool keepSelection);
    // Empties both stacks and the transient state (a scene or project was loaded).
    void resetState();
    ComponentSelection selectionSnapshot() const;
    void restoreSelection(const ComponentSelection& selection);
    void setLastSelection(const std::set<int>& vertices);
    void clearComponentSelection(bool faces);
    void resetToolSlots();
    // Runs the view's change callback when it is set.
    void notifyViewChanged();

    // ---- Interactions the history ends (their tools set them) ----
    bool brushStrokeActive = false;
    bool subtractAreaActive = false;
    bool areaSelectActive = false;
    bool clickPending = false;
    QString subtractObjectId;
    ComponentSelection savedSelection;
    ComponentSelection gizmoSelection;
    // Flags the busy queries read; the tools that own them set and clear them.
    bool insetActive = false;
    int draggedVertex = -1;
    int brushAdjustMode = 0;
    bool circleStrokeActive = false;
    bool gizmoDragActive = false;
    bool curve2DraftActive = false;
    bool curvesDraftActive = false;
    bool lassoRegionPending = false;
    bool gridFillActive = false;
    bool pointerGestureActive = false;
    bool placementActive = false;
    bool loopCutModalActive = false;
    bool contourPreviewActive = false;
    bool strokesStepActive = false;
    bool knifeActive = false;
    bool transformActive = false;
    bool fillPaintActive = false;
    bool objectClickPending = false;
    bool curvesUpdatePending = false;
    bool curve2UpdatePending = false;
    bool returnAfterBrushAdjust = false;
    bool returnAfterLoopCut = false;
    bool returnAfterGizmo = false;
    bool returnAfterStrokes = false;
    bool strokesHandleDrag = false;
    bool lassoBackgroundClickPending = false;
    bool isolationActive = false;

    // ---- Scene hand-over and edit scope ----
    // Takes a new object list from the workspace, records it as a scene entry and installs it. Refused
    // with "BUSY" (the objects are dropped, nothing changes) while blocking work runs; empty on success.
    QString setScene(std::vector<Object> objects, int activeIndex, const QSet<QString>& selectedIds,
                     bool checkChanged);
    // The same for scene commands: some objects, or only the organization (fullScene false).
    QString applySceneChange(std::vector<Object> objects, const QJsonObject& organization, bool fullScene);
    void setEditingEnabled(bool enabled);
    // The floating tool shelf and options frame, and the tool panel placed in the inspector (may be absent).
    QFrame* toolShelf = nullptr;
    QFrame* toolOptions = nullptr;
    QPointer<QWidget> inspectorShelfHost;
    void refreshTargetGeometry();
    // Lays the options frame out again after its panels or texts changed, then places the tool panels.
    void relayoutToolOptions();
    // The target's geometry for its edited or restored Topology: patched from the position preview
    // cache when the connectivity is the cache's, rebuilt otherwise; complete either way (surface lookup
    // and corner normals).
    void rebuildTargetGeometry(Object& target, const Topology& topology);
    bool isPointVisible(QVector3D& point, float tolerance) const;
    std::function<void()> sceneChangedCallback;
    std::function<QString(const QJsonObject&)> toolCommandHook;
    void setSceneChangedCallback(std::function<void()> callback) { sceneChangedCallback = std::move(callback); }
    void setToolCommandHook(std::function<QString(const QJsonObject&)> hook) { toolCommandHook = std::move(hook); }

    // ---- Erase ----
    // Deletes the selected components of the target: kind 0 vertices, 1 edges, 2 faces, 3 the Delete
    // tool's picked vertices with the selected edges and faces, negative automatic.
    void eraseSelection(int kind);
    struct SelectToolMemory {
        int mode = -1;
        QString objectId;
        std::set<int> components;
    } selectToolMemory;
    struct FadeRecord {
        QString objectId;
        std::vector<QVector3D> points;
        std::int64_t createdMs = 0;
    };
    std::vector<FadeRecord> fadeRecords; // oldest first, at most 128
    QElapsedTimer fadeClock;
    // The component mode of the Select tool, as its panel's check boxes show it.
    bool vertexMode() const;
    bool edgeMode() const; // edges or loops
    bool faceMode() const;

    // ---- Automatic vertex merge ----
    bool autoMergeVertices(const Topology& base, const Topology& edited, Topology* output,
                           std::set<int>* weldedTargets) const;
    static bool weldVertex(const Topology& topology, int removed, int kept, Topology& output);

    // ---- Tool shelf, options frame and tool activation ----
    // Activates a tool: ends every running interaction, rebuilds the options and hint, follows the tool
    // with the cursor and focus. Ids are clamped to 0..15; 2, 12 and 13 activate Create.
    void setTool(int tool, bool focusViewport, bool clearSelectionOnChange);
    // The tool's title from the tool table, translated ("Create (Q)" for an id without a row).
    QString toolTitle(int tool) const;
    void refreshToolTexts(bool rebuildLegend);
    void updateToolSummary();
    void layoutToolPanels();
    bool setLassoMode(int mode, bool notify);
    bool setLassoScope(int scope, bool notify);
    QJsonObject brushPanelSettings() const;
    void applyBrushPanelSettings(const QJsonObject& settings);

    std::array<QCursor, 16> toolCursors;
    QJsonObject labKeys;
    QString toolSummaryKey;
    bool panelCollapsed = false;
    bool panelMoved = false;
    bool toolOptionsOpen = false;
    int lassoScope = 0;
    int lassoMode = 0;
    bool hoverValid = false;
    QPointF hoverPosition;
    bool ctrlHeld = false;
    int weldTargetVertex = -1;
    bool strokesStepPendingFlag = false;

    // Widgets (Qt parent ownership frees them).
    QLabel* optionsTitle = nullptr;
    QToolButton* optionsToggle = nullptr;
    QToolButton* infoButton = nullptr;
    QScrollArea* optionsScroll = nullptr;
    QWidget* optionsBody = nullptr;
    QLabel* toolHint = nullptr;
    QLabel* toolSummary = nullptr;
    QWidget* selectPanel = nullptr;
    QComboBox* selectionShapeCombo = nullptr;
    QtUi::IntegerEdit* circleRadiusEdit = nullptr;
    QCheckBox* autoPickCheck = nullptr;
    QCheckBox* vertexModeCheck = nullptr;
    QCheckBox* edgeModeCheck = nullptr;
    QCheckBox* faceModeCheck = nullptr;
    QCheckBox* selectLoopCheck = nullptr;
    QWidget* loopCutPanel = nullptr;
    QWidget* brushPanel = nullptr;
    QtUi::IntegerEdit* brushRadiusEdit = nullptr;
    QtUi::IntegerEdit* brushStrengthEdit = nullptr;
    QtUi::IntegerEdit* brushFalloffEdit = nullptr;
    QtUi::IntegerEdit* brushHardnessEdit = nullptr;
    QCheckBox* moveSnapHighCheck = nullptr;
    QCheckBox* brushSelectionCheck = nullptr;
    QCheckBox* brushBorderCheck = nullptr;
    QCheckBox* brushBoundaryLockCheck = nullptr;
    QCheckBox* brushBackfacesCheck = nullptr;
    QWidget* lassoPanel = nullptr;
    QComboBox* lassoScopeCombo = nullptr;
    QComboBox* lassoModeCombo = nullptr;
    QWidget* contoursPanel = nullptr;
    QWidget* strokesPanel = nullptr;
    QtUi::IntegerEdit* strokesSpansEdit = nullptr;
    QtUi::IntegerEdit* strokesRowsEdit = nullptr;
    QWidget* knifePanel = nullptr;
    QWidget* transformPanel = nullptr;
    QWidget* gizmoPanel = nullptr;

    // ---- Tool information: the "?" button, its popup and the compact tool card ----
    // Builds the "?" button into the options header, the popup and the 500 ms tool-text timer.
    void initToolInfo(QHBoxLayout* header);
    // The legend of a tool (negative: the active one) in the popup, or in the compact card beside anchor.
    void showToolInfo(int tool = -1, QWidget* anchor = nullptr);
    // The sections and title of a tool's legend; modal lets a running transform or Loop Cut take over.
    std::vector<LegendSection> toolLegend(int tool, bool modal, QString* title) const;
    ToolInfoPopup* infoPopup = nullptr;
    QtUi::ToolHint* compactToolHint = nullptr;
    QTimer* toolTextTimer = nullptr;

    // ---- Advanced tool settings: mirrors of the options frame in the inspector's host ----
    // Builds every section into the host's layout once (inspectorShelfHost must be set).
    void buildAdvancedToolSettings(QVBoxLayout* layout);
    QHBoxLayout* addSettingsRow(QVBoxLayout* layout, const QString& label);
    QSpinBox* addIntegerSetting(QVBoxLayout* layout, const QString& label, QSpinBox* source, const QString& key);
    QComboBox* addChoiceSetting(QVBoxLayout* layout, const QString& label, QComboBox* source, const QString& key);
    QCheckBox* addToggleSetting(QVBoxLayout* layout, const QString& label, QCheckBox* source, const QString& key);
    void addButtonSetting(QVBoxLayout* layout, const QString& label, QComboBox* source,
                          const std::vector<std::pair<int, QAbstractButton*>>& buttons, const QString& key,
                          const std::function<bool()>& enabled);
    // Moves the shelf into the inspector's shelf layout and builds the settings column into the settings
    // layout, whose widget becomes inspectorShelfHost; once (later calls do nothing).
    void buildToolShelfPanel(QVBoxLayout* shelfLayout, QVBoxLayout* settingsLayout);
    bool shelfInInspector = false;
    // After a change of the Select tool's component mode: forget the components it selected.
    void resetComponentMode();
    // Sends one Create setting as a tool command after asking the Create tool's blocker; the error text.
    QString sendToolSetting(const QString& key, const QJsonValue& value);
    // The widget that holds a tool's settings for the inspector's lease, recorded for the accent.
    QWidget* toolSettingsWidget(int tool, bool anyTool);
    // Empty when the tool may run now, else "BUSY" or "SCOPE_UNSUPPORTED".
    QString operationBlocker(int tool, bool anyTool) const;

    // ---- Repaints ----
    // Raises the view's overlay generation and schedules a repaint.
    void markOverlayChanged();
    // Drops the view's frame signature so the next frame is drawn in full.
    void forceRedraw();

    // Every event of the view and of the editor's widgets passes here first (editor_events.cpp).
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Accent of the active tool, visibility of the advanced sections, and the lab's notice when its leased
    // settings are blocked.
    void updateToolAccent();
    // Switches the options frame into (true) and out of the modal Loop Cut presentation.
    void updateToolHint(bool loopCut);
    bool leasedSettingsBlocked() const;
    bool accentUpdating = false;
    bool leaseBlockNotified = false;
    QPointer<QWidget> settingsLeaseWidget;
    int settingsLeaseTool = -1;
    std::vector<std::pair<int, QPointer<QWidget>>> advancedSections;
    std::vector<std::function<void()>> advancedRefreshers;
    bool savedOptionsOpen = false;
    QString savedOptionsTitle, savedToolHint;

    // ---- Loop tools operation (loopTools: preview, apply, cancel) ----
    // One phase of the loop tools: empty on success, else a result code. `result` may be null.
    QString loopToolsOperation(const QJsonObject& request, QJsonObject* result);
    // The same from the inspector's loop tools panel (and the editor's own re-previews).
    QString loopToolsFromInspector(const QJsonObject& request);
    // Ends the loop tools: drops the preview and the guide drawing and closes the panel state.
    void closeLoopTools();
    QJsonObject loopOptions;            // the options of the current preview
    bool loopPreviewActive = false;     // a preview is stored
    bool loopPreviewShown = false;      // the overlay draws it
    bool loopPanelOpen = false;         // the inspector's loop tools panel owns the loop tools
    bool loopFromInspector = false;     // set only for the duration of a panel or re-preview call
    std::shared_ptr<Geometry> loopPreviewGeometry;
    std::shared_ptr<Geometry> loopSourceGeometry;
    std::shared_ptr<const Topology> loopPreviewTopology;
    LoopPreviewChanges loopPreviewDiff;
    bool guideArmed = false;
    bool guideStroking = false;
    QJsonArray guideStroke;
    Topology loopResultTopology;
    Topology loopOriginalTopology;
    QString loopTargetId;
    std::set<std::uint32_t> loopSelection;
    // Installs a whole new topology on the target as one undoable step, without symmetry completion, and
    // resets the selection and index-based state; false (nothing changes) when it equals the current one.
    bool commitAutomationEdit(Object& target, Topology topology);
    // Whether two topologies have the same stored form (what topologyToJson writes), field by field.
    static bool sameStoredTopology(const Topology& a, const Topology& b);

    // The loop tools' share of the viewport's events (Escape, guide strokes, the open panel); true when
    // consumed.
    bool loopToolsEvent(QEvent* event);

    // ---- Topology operations: edge collapse and vertex merge, flip mirror / decimate / inflate, symmetry
    // topology, deletion support (retopo/editor/editor_collapse.cpp, editor_decimate.cpp, editor_symmetry.cpp,
    // editor_deletion_support.cpp, editor_operations.cpp, editor_automation_commit.cpp) ----
    // Collapses the edge to its midpoint, with its mirror copies while symmetry is on; one undo step of
    // its own. Empty on success, else "INVALID_ARGUMENT" or "SCOPE_UNSUPPORTED" (nothing changed).
    QString collapseEdge(Object& target, std::int64_t edgeIndex);
    // The collapse of the edge under the cursor (ignored without a target or while blocking work runs).
    void collapseEdgeAt(const QPointF& cursor);
    // The end of a vertex drag: folds the one selected vertex into the pending weld candidate
    // (weldTargetVertex) inside editBase and installs the result; the caller commits.
    void weldPendingVertex();
    // The scripted edit actions behind one gate; the collapse and the dissolve are routed here so far.
    QString editOperation(const QJsonObject& request, QJsonObject* result);
    // The whole-mesh functions "flipMirror", "decimate" and "inflate" of the topology command.
    QString flipDecimateInflate(const QJsonObject& request, QJsonObject* result);
    // A validated mesh function request: the action and its settings.
    struct MeshFunctionRequest {
        QString action;
        MeshFunctionSettings settings;
    };
    // Request shape, busy state and availability of a mesh function; empty when it may run now.
    QString meshFunctionGate(const QJsonObject& request, MeshFunctionRequest& parsed) const;
    // Runs the function on a copy of the topology (any thread; `progress` may stop a decimation).
    static QString runMeshFunction(const MeshFunctionRequest& request, const Topology& topology,
                                   const QMatrix4x4& localFrame, Topology& output, QJsonObject& report,
                                   const std::function<bool(double)>& progress = {});
    // Commits a function's result on the target and fills the result object.
    QString finishMeshFunction(const MeshFunctionRequest& request, Object& target, Topology&& topology,
                               const QJsonObject& report, QJsonObject* result);
    // Decimations of Lows above this many face corners run as a background job when started from the
    // window.
    static constexpr std::size_t backgroundDecimateCorners = 60000;
    // Rebuilds the symmetric side of the target, or deletes its opposite side; empty on success, else a
    // message for the user.
    QString applySymmetryTopology(bool deleteOpposite);
    // The edit before -> after completed by the view's symmetry settings in the active symmetry frame.
    void symmetricEdit(Topology& result, const Topology& before, const Topology& after, bool* changed, int mode) const;
    // The symmetric completion of the gesture in progress; false when there is nothing to draw.
    bool symmetryPreview(Topology& result) const;
    // The world size of one screen pixel at the orbit distance (the symmetry merge and snap tolerance).
    float pixelWorldSize() const;
    // Whether deletions and commits keep full reference snapshots (TARVOX_DELETE_SNAPSHOT_REFERENCE,
    // read once per process).
    static bool deleteSnapshotReference();
    // Deletes the target's faces with these indices through the face-mode erase; true when faces went.
    bool deleteFacesByIndex(const std::vector<std::uint32_t>& faces);
    // Dissolves the selected components (kind -1 automatic, 0 vertices, 1 edges, 2 faces) and commits;
    // empty on success, else "SELECTION_REQUIRED" or "SCOPE_UNSUPPORTED" (nothing changed).
    QString dissolveSelection(int kind);
    // The edge-loop dissolve between quads: true when it rewrote the topology, false (untouched) when the
    // selected edges do not qualify.
    bool dissolveEdgeLoops(Topology& topology) const;
    // ---- end of the topology operations block ----

    // ---- Tool state, automation state, availability queries and the temporary tool hold
    // (editor_tool_command.cpp, editor_availability.cpp, editor_tool_hold.cpp) ----
    // The Strokes object of the tool state as restored, so that keys this version does not read round-trip.
    QJsonObject strokesSettingsState;
    // The Strokes settings the tool command and the automation state speak of (the Strokes tool reads them).
    std::int32_t strokesCountMode = 0; // 0 fixed, 1 brush, 2 average, 3 length
    std::int32_t strokesBrushSpacing = 50;
    double strokesWorldSpacing = 0.1;
    bool strokesCircle = false;
    std::int32_t strokesStabilize = 0, strokesSmoothing = 0, strokesStartSpacing = 100, strokesEndSpacing = 100;
    std::int32_t strokesAlignment = 0, strokesHoleSpan = 0, strokesHoleOffset = 0;
    std::int32_t strokesMode = 0;         // auto, newChain, parallelStrip, pathBridge, cornerPatch
    std::int32_t strokesExtrudeMode = 1;  // parallel, bend, flex
    std::int32_t strokesParallelExtrapolation = 0; // flat, adapt
    bool strokesBoundarySnap = true;
    // Answers of the availability queries: the settings host, or null.
    QWidget* isFunctionAvailable(int tool) const;
    QWidget* isKnifeAvailable() const { return isFunctionAvailable(KnifeTool); }
    bool isToolAvailable(int tool, bool anyTool) const;
    QWidget* toolPanelFor(int tool, bool anyTool) { return toolSettingsWidget(tool, anyTool); }
    // Steps the brush radius by 5 px in the direction's sign while a brush has a target.
    void radiusStep(int direction, bool second);
    // Temporary tool hold: the panel's "open" flag and the cursor at the hold's start, and how the held
    // key is used (evaluated by the event filter).
    bool holdPanelOpen = false;
    QPointF holdCursor;
    std::array<int, 2> holdCounters{0, 0};
    std::array<QElapsedTimer, 2> holdTimers;
    void holdTool(int tool);
    void endToolHold(int option);
    void interruptHold();
    bool isHoldInteraction(const QObject* object) const;
    // The regression check of surface picking, hover frames and Create clicks; writes "surface-map.png",
    // "hover-warm.png" and "hover-cold.png" into the folder and its measurements into the report.
    bool surfaceSelfTest(const QString& outputFolder, QJsonObject& report, QString& error);

    // ---- Screen projection, surface hits, snapping, component picking, isolation regions, object
    // activation, selection anchor and orbit pivot ----
    // The object's reference: the first object whose id is its parentId; null for none.
    const Object* referenceObject(const Object& object) const;
    // The reference surface (or, without a reference, a camera-facing plane) under a widget position.
    bool hitSurfaceAt(const QPointF& position, QVector3D& point) const;
    // The point snapped to the view's snap target (the point itself when the target misses); reference
    // may be null, and then the point is its own reference.
    QVector3D snapWorldPoint(const Object* object, const QVector3D& point, const QVector3D* reference) const;
    // The point lifted off the object's surface by the surface offset (unchanged without an offset).
    QVector3D liftAlongSurfaceNormal(const Object& object, const QVector3D& point) const;
    // The last reference ray cast, answered again for the same position, camera, surface and isolation.
    struct HitCache {
        QByteArray key;
        std::shared_ptr<const Geometry> geometry; // held so the key's identity cannot be reused
        QVector3D point;
        bool hit = false;
    };
    mutable HitCache hitCache;
    // Set by a painting or brush pass so that every projection of the pass shares one matrix.
    bool projectionCached = false;
    QMatrix4x4 cachedViewProjection;

    // The target's vertices projected for the current camera, binned into 64-pixel cells.
    struct PickCache {
        std::uint64_t targetGeometry = 0;
        std::uint64_t geometryGeneration = 0;
        std::shared_ptr<const Geometry> reference;
        QString objectId;
        QMatrix4x4 viewProjection;
        QSize size;
        float childOffset = 0;
        bool surfaceOverlay = false;
        std::size_t vertexCount = 0;
        bool valid = false;
        std::vector<QVector3D> displayed;
        std::vector<QPointF> screen;
        std::vector<std::uint32_t> front; // 32 bits to a word
        // The cells cover the widget grown by 64 pixels, the only place anything is binned.
        struct CellGrid {
            std::int32_t columns = 0, rows = 0; // cells -1 .. columns - 2 and -1 .. rows - 2
            std::vector<std::vector<std::uint32_t>> cells;
            void reset(const QSize& size);
            std::vector<std::uint32_t>* at(std::int32_t column, std::int32_t row);
            const std::vector<std::uint32_t>* at(std::int32_t column, std::int32_t row) const;
        };
        CellGrid vertexCells, edgeCells, faceCells;
        std::vector<std::uint32_t> edgeOverflow, faceOverflow;
        std::vector<std::vector<std::uint32_t>> faceTriangulation;
        bool edgesBinned = false;
        bool facesBinned = false;
        bool isFront(std::uint32_t v) const { return v < vertexCount && (front[v >> 5] >> (v & 31)) & 1u; }
    };
    mutable PickCache pickCache;
    void updatePickCache(bool withEdges, bool withFaces) const;
    // Component indices near a widget position (kind 0 vertices, 1 edges, 2 faces), sorted and unique.
    std::vector<std::uint32_t> pickCandidates(const QPointF& position, int kind) const;
    // The edge (an index into the target's edges) under the position, or -1.
    int pickEdge(const QPointF& position, bool strict) const;
    // The vertex, the two ends of the edge or the corners of the face under the position, by the
    // component mode of the active tool; empty for none.
    std::set<std::uint32_t> pickComponentsAt(const QPointF& position) const;
    // The nearest visible face under the position (-1 for none), through the pick cache's displayed
    // positions, with the reference's visibility rules; `hit` receives the point on the stored mesh.
    int pickFaceAt(const QPointF& position, QVector3D* hit = nullptr) const;
    // Screen measures of the create tool's candidate edges.
    double edgeScreenDistance2(const std::pair<std::uint32_t, std::uint32_t>& edge, const QPointF& point) const;
    double edgeProposalCost(const std::pair<std::uint32_t, std::uint32_t>& edge, const QPointF& point,
                            const std::vector<Polygon>& faces) const;
    double polygonScreenArea2(const std::vector<QVector3D>& corners) const;
    bool edgeProposalLess(const std::pair<std::uint32_t, std::uint32_t>& a,
                          const std::pair<std::uint32_t, std::uint32_t>& b, const QPointF& point,
                          const std::vector<Polygon>& faces) const;
    // The vertices a click extends the selection from: the recorded anchor, or the one component the
    // selection holds in the current mode; empty for none.
    std::set<std::uint32_t> selectionAnchorOf(const std::set<std::uint32_t>& selection) const;
    struct RecordedAnchor {
        QString objectId;
        int mode = 0; // 0 vertex, 1 edge, 2 face
        std::set<std::uint32_t> vertices;
    } recordedAnchor;
    // The point a camera orbit turns around: the selection's centre, else the active object's box centre.
    bool orbitPivot(QVector3D& pivot) const override;

    // Double-click on another object makes it the active one; true when the event was consumed.
    bool activationGesture(QEvent* event);
    struct ActivationClick {
        bool pending = false;
        QString objectId;
        QPointF position;
        QElapsedTimer timer;
    } activationClick;

    // Isolation regions: the Connected scope's region from a lasso, and replacing the view's list with undo.
    std::shared_ptr<IsolationRegion> buildIsolationRegion(const QPolygonF& lasso, const QSize& size,
                                                          const QMatrix4x4& viewProjection, bool hide,
                                                          const std::vector<Object>& objects) const;
    // The Surface scope's region: the lasso mask seen through the product, nothing per object.
    static std::shared_ptr<IsolationRegion> surfaceIsolationRegion(const QPolygonF& lasso, const QSize& size,
                                                                   const QMatrix4x4& viewProjection, bool hide);
    void applyIsolationRegions(const std::vector<std::shared_ptr<const IsolationRegion>>& regions);

    // ---- Grid patches and the fill of a selection (retopo/patch_*.cpp, retopo/fill_selection.cpp) ----
    // Grid patch over a closed boundary loop: 1 built (outputs written), 0 not applicable, -1 applicable
    // but nothing could be built. With boundary edges given the loop is exactly that edge set and the
    // stroke is only used for its length; without them the stroke closes a boundary path between the two
    // vertices. `source` may be null (then strokeBaseTopology is patched).
    int buildGridPatch(const std::vector<QVector3D>& stroke, int startVertex, int endVertex, Topology& output,
                       std::set<std::uint32_t>& outputSelection, const Topology* source,
                       const std::set<std::pair<std::uint32_t, std::uint32_t>>* boundaryEdges);
    // Where a loop point lands when dropped: the surface under its screen position (or the point itself
    // when `keepWithoutReference` and the target has no reference); false when no surface is there.
    bool dropPatchPoint(QVector3D& point, bool keepWithoutReference) const;

    // Fills the holes bounded by the selected boundary vertices or edges (or the given boundary edges) of
    // `topology` without new vertices: quads where triangles pair well, else triangles. False with the
    // reason in `error` (topology unchanged).
    bool fillSelection(Topology& topology, QString& error, const std::set<std::uint64_t>* boundaryEdges = nullptr,
                       bool trianglesOnly = false, const QVector3D* referenceDirection = nullptr);
    // ---- end of the grid patch and selection fill block ----
    // ---- Vertex drags, collapse and dissolve under the cursor and face detection (editor_new_faces.cpp,
    // editor_vertex_drag.cpp, editor_collapse_at.cpp) ----
    // The camera new faces are turned towards.
    QMatrix4x4 faceViewMatrix() const override;
    bool faceViewOrthographic() const override;
    // Adds the edge (a, b) unless a face holds both ends without that side or the edge exists, then
    // closes the faces it completes.
    void connectVertices(Topology& topology, std::uint32_t a, std::uint32_t b) const;
    // Appends the triangles and quads that the edge (a, b), already in the edge list, closes.
    void detectFaces(Topology& topology, std::uint32_t a, std::uint32_t b) const;
    // One step of a vertex drag: the draw tool's dragged vertex, or the selected vertices of a Ctrl drag.
    void dragSelection(const QPointF& cursor);
    // The weld candidate (weldTargetVertex) of a single dragged vertex while Ctrl is held.
    void dragWeldSearch(const QPointF& cursor, bool ctrlHeld);
    // Ctrl+right click collapses (false), Ctrl+middle click dissolves (true) the component under the cursor.
    void collapseOrDissolveAt(const QPointF& cursor, bool dissolve);
    // ---- end of the vertex drag, collapse-at and face detection block ----
    // ---- Input: the event filter and the pointer gestures, the F fill, tool command helpers, utility
    // routines and the regression run's hooks (editor_events.cpp, editor_gestures.cpp, editor_fill.cpp,
    // editor_tool_context.cpp, editor_utility.cpp, editor_test_hooks.cpp) ----
    // Key state of the filter. The tool-key tap tracking is holdCounters (last tool key, double tap armed)
    // with holdTimers (key press, tap release).
    bool altHeld = false;
    bool splitKeyHeld = false;
    bool hoverRepaintQueued = false;
    bool passingWheel = false; // the plain wheel is being handed to the view's zoom
    std::optional<QPointF> optionsGrabOffset; // while the options title is dragged
    void resetTapTracking();
    // Shows (or hides) the hover highlight of the active tool and redraws.
    void setHoverShown(bool shown);
    // Whether the watched object is one of the editor's widgets (the view, the shelf, the options frame, the
    // inspector's tool host, or inside one of them).
    bool ownsWidget(const QObject* object) const;
    // Everything the filter does with an event of the view; the other watched widgets go through
    // panelEvent.
    bool viewportEvent(QEvent* event);
    bool panelEvent(QObject* watched, QEvent* event);
    bool wheelOverViewport(QWheelEvent* event);
    bool temporaryToolKey(QKeyEvent* event);
    bool keyTableEvent(QKeyEvent* event);
    // Pointer gestures of the Select, Create and Fill Hole tools (the areas' lasso is the Select tool's).
    QPointF pressPos;
    bool clickMoved = false;
    Qt::KeyboardModifiers pressModifiers;
    bool syntheticClick = false;
    bool ctrlClickPending = false;
    bool ctrlClickMoved = false;
    std::set<int> savedClickVertices;
    std::set<std::uint64_t> savedClickEdges;
    std::vector<bool> dragVisibility;
    std::vector<float> dragEdgeLength;
    QPointF subtractPressPos;
    ComponentSelection insertSavedSelection; // of the Fill Hole tool's vertex insertion drag
    bool rightButtonEvent(QEvent* event);
    bool pointerGestureEvent(QEvent* event);
    void takeDragData();
    void makeEdgeSelectionExplicit();
    void makeFaceSelectionExplicit();
    // Fill from selection (the F key).
    void fillFace();
    bool fillFromOpenEdges();
    void selectEdgesOfSelectedVertices();
    bool edgeRingMode() const;
    // Whether the tool has something to work on in the view.
    bool toolHasContext(int tool) const;
    // Utility routines.
    static void sendLeftMouseEvent(Editor* editor, QEvent::Type type, const QPointF& position);
    // The triangles and quads an edge a-b would close, each as the path a .. b.
    static std::vector<std::vector<int>> detectFaces(const Topology& mesh, int a, int b);
    static QVector3D facesNormal(const Topology& mesh, const std::vector<int>& vertices);
    // Hooks of the built-in regression run: synthetic input sent straight to the view, and small seeds.
    QPointF scenarioCenter;
    QString scenarioFailure;
    std::vector<Object> scenarioObjects;
    QJsonObject scenarioViewState;
    int scenarioActiveIndex = -1;
    static void sendSyntheticMouseEvent(Editor* editor, QEvent::Type type, const QPointF& position,
                                        Qt::KeyboardModifiers modifiers);
    void click(const QPointF& position, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void rightClick(const QPointF& position, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void mouseWithSplitKey(QEvent::Type type, const QPointF& position);
    void clickWithSplitKey(const QPointF& position);
    bool waitForViewportIdle();
    void resetTarget(int createMethod);
    static std::set<std::pair<int, int>> edgeKeys(const Topology& topology);
    void captureScenario();
    bool failScenario(const QString& message);
    bool seedEdge(bool secondEdge);
    bool seedChain(int count, bool closeTriangle);
    // ---- end of the input block ----

    // ---- event entry points the filter calls ----
    void adjustToolPanelSpin(int direction, bool shift);
    // ---- end of the event entry points of tools built elsewhere ----
    // ---- Scripted edits and selections of the topology command, and the topology reads
    // (editor_operations.cpp, editor_edit_fills.cpp, editor_vertex_moves.cpp, editor_mirror_edits.cpp,
    // editor_selection_commands.cpp; the reads in editor.cpp) ----
    // The undirected edge (smaller index, larger index) of the edge chain and the hover highlight.
    using EdgeKey = std::pair<std::uint32_t, std::uint32_t>;
    // The "selection" and "edgeChain" actions: set, extend or reduce the component selection of the target.
    QString selectionCommand(const QJsonObject& request);
    // The "selectionPath" action: the shortest path of the mode's components ("vertex", "edge", "face") from
    // start to end, selected by the operation ("replace", "add", "remove").
    QString selectPathBetween(const QString& mode, std::uint32_t start, std::uint32_t end, const QString& operation);
    // Reads and selections refuse while this holds: blocking work, a deferred deletion or a pending
    // click, a held temporary tool, or the camera animation.
    bool selectionBusy() const;
    // The edge loop through the seed edge: straight across regular quad vertices, along open borders,
    // by direction elsewhere. Empty for a seed index outside the edge list.
    static std::set<EdgeKey> edgeChain(const Topology& topology, std::int64_t seedEdge);
    // Whether a topology is over the edit size limits of the scripted edits.
    static bool exceedsEditLimits(const Topology& topology);
    static constexpr std::size_t editVertexLimit = 8192, editEdgeLimit = 8192, editFaceLimit = 8192,
                                 editCornerLimit = 32768;
    // The edit gate: empty when the target may be edited now (its id then in `targetId`).
    QString editGate(QString& targetId);
    // Set by an edit whose new topology already brought the vertex and face ids along (a merge carries
    // the ids of the survivors); the next commitEdit keeps them unless its symmetry completion changed
    // the mesh, and clears the flag.
    bool editIdsCarried = false;
    // The commit of an edit action that built its own topology: before state, new topology, commit.
    void commitEditResult(Object& target, Topology&& result);
    // The actions behind the gate, each after its own request checks.
    QString appendFaceAction(const QJsonObject& request);
    QString fillRegionAction(const QJsonObject& request);
    QString gridAction(const QJsonObject& request);
    QString transformVerticesAction(const QJsonObject& request);
    QString slideVerticesAction(const QJsonObject& request);
    QString loopCutAction(const QJsonObject& request);
    QString mirrorAction(const QJsonObject& request, QJsonObject* result);
    // The moved point of a scripted transform: mode 0 translate, 1 scale, 2 rotate about the pivot.
    static QVector3D transformPoint(const QVector3D& point, int mode, const QVector3D& pivot, const QVector3D& delta,
                                    const QVector3D& factors, const QQuaternion& rotation);
    // Whether every face holding one of the vertices has its corners in range and still triangulates.
    static bool facesAroundTriangulate(const Topology& topology, const std::set<std::uint32_t>& vertices);
    // A unit normal from a JSON array of three finite numbers (magnitude at most 1000000, not zero).
    static bool readNormal(const QJsonValue& value, QVector3D& normal);

    // ---- Strokes tool (retopo/editor/strokes*.cpp) and what it shares with the Contours tool
    // (Tools::Contours, tools/contours/) ----
    // Shows a tool's message in the view; false, so that a refusal can return it.
    bool postContourMessage(const QString& text);

    // Strokes: one drawn stroke becomes a chain, loop or strip of quads against the selected boundary.
    bool strokeDragged = false;
    bool strokeHandBack = false;
    bool strokeReshaping = false;
    std::int32_t strokeGrabbedSample = -1;
    std::int32_t strokesLastSegments = 8;
    std::int32_t strokesLastRows = 1;
    double strokeWeldRadius = 0;
    std::vector<QPointF> strokeSavedScreenPoints;
    std::vector<QVector3D> strokeSurfacePoints;
    std::vector<QVector3D> strokeSavedSurfacePoints;
    std::vector<std::uint32_t> strokeBoundaryVertices;
    QPointF strokePressPosition;
    std::set<std::pair<std::uint32_t, std::uint32_t>> strokeEdgeSelection;
    bool strokeTracing = false;
    std::int32_t strokeTraceStart = -1;
    std::map<std::int32_t, std::vector<std::int32_t>> strokeBoundaryGraph;
    std::map<std::uint32_t, QPointF> strokeBoundaryScreen;
    std::set<std::pair<std::uint32_t, std::uint32_t>> strokeTracedEdges;
    std::vector<std::int32_t> strokeTracedPath;
    bool strokeActive = false;
    bool strokePreviewValid = false;
    bool strokeLive = false;
    bool strokeFailed = false;
    QString strokeTargetId;
    QString strokeMessage;
    std::vector<QPointF> strokeScreenPoints;
    Topology strokeBaseTopology;
    Topology strokePreviewTopology;
    std::set<std::uint32_t> strokeBoundarySelection;
    std::set<std::uint32_t> strokePreviewSelection;
    QPointF cursorPosition;
    // Panel widgets (children of strokesPanel).
    QtUi::IntegerEdit* strokesBrushSpacingBox = nullptr;
    QtUi::IntegerEdit* strokesSmoothingBox = nullptr;
    QtUi::IntegerEdit* strokesStartSpacingBox = nullptr;
    QtUi::IntegerEdit* strokesEndSpacingBox = nullptr;
    QtUi::IntegerEdit* strokesAlignmentBox = nullptr;
    QtUi::IntegerEdit* strokesStabilizeBox = nullptr;
    QtUi::IntegerEdit* strokesHoleSpanBox = nullptr;
    QtUi::IntegerEdit* strokesHoleOffsetBox = nullptr;
    QDoubleSpinBox* strokesWorldSpacingBox = nullptr;
    QComboBox* strokesModeCombo = nullptr;
    QComboBox* strokesCountCombo = nullptr;
    QComboBox* strokesExtrapolationCombo = nullptr;
    QComboBox* strokesExtrudeCombo = nullptr;
    QCheckBox* strokesSnapCheck = nullptr;
    QCheckBox* strokesCircleCheck = nullptr;
    QLabel* strokesStatusLabel = nullptr;
    void buildStrokesOptions(QVBoxLayout* layout);
    bool strokesSettingChanged(bool changed, bool refresh);
    bool setStrokesMode(int mode, bool refresh);
    bool setStrokesExtrudeMode(int mode, bool refresh);
    bool setStrokesParallelExtrapolation(int value, bool refresh);
    bool setStrokesCounting(int countMode, int brushSpacing, double worldSpacing, bool refresh);
    bool setStrokesHole(int span, int offset, bool refresh);
    bool setStrokesShape(int stabilize, int smoothing, int startSpacing, int endSpacing, bool refresh);
    bool setStrokesAlignment(int value, bool refresh);
    bool setStrokesBoundarySnap(bool on, bool refresh);
    bool setStrokesCircle(bool on, bool refresh);
    QJsonObject strokesSettingsJson() const;
    void applyStrokesSettings(const QJsonObject& settings);
    bool strokesKeyEvent(QEvent* event);
    void endStrokesStep(bool commit);
    void addStrokeSample(const QPointF& point);
    void refreshStrokePreview();
    void paintStrokesOverlay(QPainter& painter);
    bool buildStrokeTopology(Topology& outTopology, std::set<std::uint32_t>& outSelection);
    bool reportStrokeFailure(const QString& message);
    int spacingCount(double worldLength, double screenLength, int fixedCount, int maximum) const;
    std::vector<std::uint32_t> orderedBoundaryChain(const Topology& topology, const std::set<std::uint32_t>& vertices,
                                                    bool& closed) const;
    std::int32_t snapBoundaryVertex(const QPointF& position, const QVector3D& point) const;
    void buildBoundaryGraph();
    std::vector<std::int32_t> shortestBoundaryPath(std::int32_t from, std::int32_t to, bool tracedOnly) const;
    void traceBoundaryStep(const QPointF& point);
    void strokesClick(const QPointF& point);
    void selectBoundaryPath(const std::vector<std::int32_t>& path);
    void startStroke(const QPointF& position, Qt::KeyboardModifiers modifiers);
    void finishStrokeStep(bool commit, bool release, const QPointF& position);
    void commitStroke();
    bool grabStrokeHandle(const QPointF& position);
    void reshapeStroke(const QPointF& position);
    std::vector<QPointF> strokeHandlePositions() const;
    void setStrokesStatus(const QString& text);
    void repaintOverlay();
    // ---- end of the Strokes block ----
    // ---- Overlay pass, tool shelf rows, tool options panel and tool labels (editor_overlay.cpp,
    // editor_overlay_stubs.cpp, editor_tool_shelf.cpp, editor_tool_panel.cpp, editor_tool_labels.cpp) ----
    // Every two-dimensional overlay of the editor over the view, after the view's OpenGL pass; reads only.
    void paintOverlays(QPainter& painter) override;
    // Fading marks of deleted components (280 ms); prunes the expired ones.
    void paintDeletionFlashes(QPainter& painter);
    // What a Ctrl+click of the Select tool would select, under the cursor.
    void paintSelectionPreview(QPainter& painter);
    // The overlays of the tools that draw their own, called from the pass.
    void paintCurvesOverlay(QPainter& painter);
    void paintCurves2Overlay(QPainter& painter);
    // The components a click would select from the selection anchor to the picked components.
    struct SelectionPreview {
        std::set<std::uint32_t> vertices;
        std::set<std::uint64_t> edges; // edgeKey
        std::set<std::set<std::uint32_t>> faces;
        bool isEmpty() const { return vertices.empty() && edges.empty() && faces.empty(); }
    };
    bool selectionPreview(const std::set<std::uint32_t>& picked, SelectionPreview& preview) const;
    struct SelectionPreviewCache {
        bool valid = false;
        bool exists = false;
        std::set<std::uint32_t> picked;
        std::uint64_t generation = 0;
        SelectionPreview preview;
    } selectionPreviewCache;
    bool flashRepaintPending = false;
    // The Surface and Connected buttons that stand for the lasso scope combo.
    QButtonGroup* buildLassoScopeButtons(QComboBox* combo, QBoxLayout* layout);
    // The Select Lasso glyph in the shelf's 24-unit icon square, in the painter's pen colour.
    static void paintLassoToolGlyph(QPainter& painter);
    // The tool's name with its key as the user's keyboard shows it; a negative id means the active tool.
    QString toolShortcutLabel(int tool) const;
    // The key text to show for a default key: the user's assignment, "Unassigned" or "Unavailable".
    QString keyLabel(const QString& key) const;
    // The one-line description of a tool; modal lets a running transform or Loop Cut take precedence.
    QString toolDescription(int tool, bool modal) const;
    // The panel's style sheet.
    static QString toolOptionsStyleSheet();
    // ---- end of the overlay and tool panels block ----

    // ---- Select all (A) and the named tool keys (retopo/editor/editor_tool_keys.cpp); the modal transform and
    // the gizmo are tools of their own (tools/transform/, tools/gizmo/) ----
    std::int64_t selectAllStamp = 0; // ms since the epoch of the last single A, 0 for none
    void toggleSelectAll();
    void applyToolKey(const QString& name);
    // ---- end of the select all and tool keys block ----

    // ---- Flex refit and the Strokes base cache (strokes_flex.cpp, strokes_base_cache.cpp); the Curves settings
    // and the Curves 2 drafts kept per object in the tool state (curves_settings.cpp) ----
    // The Flex refit of a Bend profile point away from the start column: the profile's offset from the surface
    // point under `middle` is laid into the tangent plane there at the column's own distance `reach` from the
    // start vertex, snapped, and taken back onto the surface when it stays within 1.1 x reach. False when
    // nothing lies under `middle`; `point` keeps the Bend position when the refit does not apply.
    bool flexProfilePoint(const Object& reference, const QPointF& middle, double reach, QVector3D& point) const;
    // What the engine reads of the stroke's base, rebuilt only when the base changed.
    std::shared_ptr<StrokeBaseCache> strokeBaseCache;
    const StrokeBaseCache& strokeBaseCacheFor(const Topology& base);

    struct CurvePoint {
        QVector3D position;
        std::int32_t vertex = -1; // attached target vertex, -1 free
        bool corner = false;
        std::int32_t key = 0; // 0: not assigned yet
    };
    using Curve2Point = CurvePoint;
    struct CurveRegion {
        std::vector<CurvePoint> points;
        bool closed = false;
        std::int32_t u = 4, v = 4;
    };
    struct CurveSide {
        QString objectId;
        std::vector<QVector3D> polyline;
        std::vector<CurvePoint> points;
        std::int32_t region = -1; // -1: applied
    };
    // Limits of what a tool state may load: points per region, regions per object, Curves 2 objects, and the
    // range of stored point keys (a key outside it is read as unassigned).
    static constexpr int curveRegionPointLimit = 256;
    static constexpr int curveRegionLimit = 256;
    static constexpr int curve2ObjectLimit = 4096;
    static constexpr std::int32_t curveKeyLimit = 1 << 30;
    // The draft state of Curves; Curves 2 keeps the same set under curve2 names.
    std::vector<CurvePoint> curvePoints;
    bool curveClosed = false;
    Topology curveSourceMesh, curvePreviewMesh, curveGuardMesh;
    std::vector<CurveRegion> curveRegions;
    std::int32_t curveActiveRegion = -1;
    std::int32_t curveKeyCounter = 1;
    bool curveRegionsOk = true;
    std::vector<CurveSide> curveSides;
    bool curveSidesPending = false;
    std::size_t curveBaseSideCount = 0;
    QString curveObjectId;
    std::vector<Curve2Point> curve2Points;
    bool curve2Closed = false;
    Topology curve2SourceMesh, curve2PreviewMesh, curve2GuardMesh;
    std::vector<CurveRegion> curve2Regions;
    std::int32_t curve2ActiveRegion = -1;
    std::int32_t curve2KeyCounter = 1;
    bool curve2RegionsOk = true;
    std::vector<CurveSide> curve2Sides;
    bool curve2SidesPending = false;
    std::size_t curve2BaseSideCount = 0;
    QString curve2ObjectId;
    // The Curves 2 regions of every object, as read from the last applied tool state or stored since.
    QJsonObject curve2Objects;
    // The U and V segment values (1 to 16) and the mode index (0 draw, 1 place points) of each tool.
    std::int32_t curvesU = 4, curvesV = 4, curvesMode = 1;
    std::int32_t curve2U = 4, curve2V = 4, curve2Mode = 1;
    QJsonObject curvesSettingsJson() const;
    void applyCurvesSettings(const QJsonObject& settings);
    QJsonObject curves2SettingsJson() const;
    void applyCurves2Settings(const QJsonObject& settings);
    QJsonObject curve2RegionsJson() const;
    static QJsonObject curveRegionJson(const CurveRegion& region);
    void restoreCurve2Regions(const QString& objectId, const QJsonObject& regions);
    void clearCurveDrafts();
    void clearCurve2Drafts();
    // Gives every point without a key the next key of its tool (the counter stops at the largest int).
    void updateCurvesHint();
    void updateCurves2Hint();
    // ---- end of the Flex, Strokes base cache and Curves settings block ----
    // ---- The weld carry-over of commitEdit (editor_history.cpp, editor_collapse.cpp, editor_operations.cpp) ----
    // Set by an edit whose new topology is a merge of editBase that brought every attribute along (UVs,
    // shading, materials, ids); the next commitEdit keeps them instead of carrying them over again
    // (after a weld that carry-over matches vertices by position and loses what hung on the merged
    // vertex), unless its symmetry completion changed the mesh, and clears the flag.
    bool editAttributesCarried = false;
    // ---- end of the weld carry-over block ----

private:
    std::unique_ptr<Tools::Create> createToolObject;
    std::unique_ptr<Tools::Select> selectToolObject;
    std::unique_ptr<Tools::Delete> deleteToolObject;
    std::unique_ptr<Tools::Brush> brushToolObject;
    std::unique_ptr<Tools::Knife> knifeToolObject;
    std::unique_ptr<Tools::LoopCut> loopCutToolObject;
    std::unique_ptr<Tools::Contours> contoursToolObject;
    std::unique_ptr<Tools::Strokes> strokesToolObject;
    std::unique_ptr<Tools::Gizmo> gizmoToolObject;
    std::unique_ptr<Tools::Transform> transformToolObject;
    std::unique_ptr<Tools::GridFill> gridFillToolObject;
    std::unique_ptr<Tools::FillHole> fillHoleToolObject;
    std::unique_ptr<Tools::Inset> insetToolObject;
    void buildToolShelf();
    void buildToolOptions();
    QString composeToolHint(int tool) const;
};

// The new-face gate (Topology::isValidNewFace) turned towards the camera of the editor's view: appends the
// polygon with its missing edges when it may be a new face, oriented along the normal when one is given,
// else towards the editor's camera; false leaves the topology unchanged.
bool isValidNewFace(const Editor& editor, Topology& topology, Polygon polygon,
                    const QVector3D* referenceNormal = nullptr);

// The icons of the lasso scope buttons (Surface, or Connected).
QIcon lassoScopeIcon(bool connected);
// The English source of a displayed Retopo text (also behind a one-character mark and two spaces); empty
// when unknown.
QString sourceTextOf(const QString& text);
// The check box look of the tool settings (the options panel and the inspector's settings host).
QString settingsCheckBoxStyle();
// The label of a tool's table row, translated ("Create (Q)" for an unknown id).
QString toolLabel(int id);
// The style of the collapsible sections ("settingsDisclosure") of the tool panels.
QString settingsDisclosureStyleSheet();
// Three smoothing passes over the interior points of a stroke, of strength percent (0 leaves it alone).
std::vector<QVector3D> stabilizeStroke(std::vector<QVector3D> points, int percent);
// Where row parameter t (0..1) puts a strip's row, with start and end exponents in percent.
double rowSpacing(double t, int startPercent, int endPercent);
// The object name of a tool's shelf button from the tool table; empty for a tool without one.
QString toolButtonName(int id);

} // namespace Retopo
