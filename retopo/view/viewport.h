#pragma once

// The Retopo view: an OpenGL view of the High references and the editable Low targets, with the
// orbit camera, the view options, picking and visibility, isolation and the scene organisation.
// The Retopo editor attaches itself to the view as a child and filters its input; the view reaches it only
// through ViewEditor.

#include "app/shared/navigation.h"
#include "geometry/geometry.h"
#include "geometry/object.h"
#include "geometry/topology.h"
#include "retopo/view/view_editor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QHash>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector3D>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QComboBox;
class QOpenGLFramebufferObject;
class QOpenGLFunctions_4_5_Core;
class QOpenGLShaderProgram;
class QPushButton;

namespace QtUi {
class CameraPointTransition;
}

namespace Retopo {

class Editor;

// One isolation region drawn by the editor: a screen mask seen through the view it was drawn in, or a
// set of marked connected parts.
struct IsolationRegion {
    QMatrix4x4 maskMatrix; // world -> clip space of the view the region was drawn in
    QImage mask;           // 1024 x 1024, 8 bits; a pixel of 128 or more is inside
    bool hide = true;      // hides what is inside; false keeps only what is inside
    bool connected = false;
    struct Marked {
        std::shared_ptr<const Geometry> geometry;
        std::vector<std::uint8_t> flags; // one per vertex, non-zero = marked
    };
    QHash<QString, Marked> markedVertices; // object id -> marked vertices
};

// The baked relief preview of a Low (retopo/view/bake_preview.h): its baked normal map and the Low's
// triangles with their atlas coordinates, shown instead of the scene while the artist holds it.
struct BakePreviewFrame;

// What the editor and the picks accept of a surface under isolation.
using IsolationFilter = SurfaceFilter;

class Viewport : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit Viewport(QWidget* parent = nullptr);
    ~Viewport() override;

    static constexpr int maxIsolationRegions = 16;
    static constexpr float pitchLimit = 1.5706963f;

    // The editor that attached itself to this view; null until one does (a view alone only shows the scene).
    QPointer<Editor> editor;
    // Called by the editor as it attaches: what the view asks of it, and the object whose lifetime bounds it.
    // The view's own controls stay stacked above the editor's panels.
    void attachEditor(ViewEditor* hooks, QObject* object);
    // The attached editor's side the view talks to, or null.
    ViewEditor* viewEditor() const { return editorObject ? editorHooks : nullptr; }

    // Scene.
    std::vector<Object> objects;
    int activeIndex = -1;
    QSet<QString> selectedIds;
    QString activeObjectId;
    QSet<QString> sceneLockedIds;
    QJsonObject organization;
    // Scene panel: raised by every restored view state, so the panel reveals the selection again.
    quint64 viewRestoreCount = 0;
    bool explicitRoles = false;
    std::vector<std::shared_ptr<const IsolationRegion>> isolationRegions;
    std::uint64_t isolationGeneration = 0;
    std::uint64_t sceneRevision = 0;
    std::uint64_t sceneGeneration = 0;
    std::uint64_t geometryGeneration = 0;
    std::uint64_t selectionGeneration = 0;
    std::uint64_t editorRevision = 0;
    std::uint64_t overlayGeneration = 0;
    std::uint64_t visibilityGeneration = 0;
    std::uint64_t selectionSerial = 0;
    // Scene isolation (the scene's "toggleIsolation"): the isolated objects and the visibility each
    // object had when isolation started; isolation is on exactly while the saved visibilities exist.
    QSet<QString> isolatedIds;
    QHash<QString, bool> isolationVisibility;
    // Raised after lock, isolation and organization changes; cached draw data compares it.
    std::uint64_t displayGeneration = 0;

    // View options (the keys of the view state).
    int material = 2;
    int upAxis = 2;
    int upSign = 1;
    bool symmetry = false;
    bool symmetryX = true, symmetryY = false, symmetryZ = false;
    bool symmetryAutoMerge = false;
    bool symmetrySnap = false;
    int symmetrySourceSide = 1;
    int symmetrySpace = 0;
    bool symmetryShowAxes = true;
    float symmetryMergePercent = 0.1f;
    bool mergeEnabled = false;
    float mergeRadius = 12.0f;
    bool surfaceOverlay = true;
    bool targetBackfaces = true;
    bool retopologyOverlay = true;
    bool vertexColor = false;
    bool highSmooth = true;
    bool lowEdges = true;
    float retopologyOffset = 0.01f;
    bool wire = false;
    bool xray = false;
    bool grid = true;
    bool orthographic = false;
    float childOffset = 5.0f;
    float opacity = 0.5f;
    bool fillAssistance = false;
    bool snapToGeometry = true;
    QString snapTarget = QStringLiteral("face");
    float snapStep = 0.0f;
    float surfaceOffset = 0.0f;

    // Camera.
    float yaw = 0.65f;
    float pitch = 0.35f;
    float distance = 5.0f;
    QVector3D pivot;
    float sceneRadius = 1.0f;
    QString orbitObjectId;
    bool orbitPointPinned = false;
    QtUi::CameraPointTransition* pivotTransition = nullptr;
    QtUi::NavigationPreferences navigation;

    // Flags the hosts set.
    bool ownerBusy = false;   // the workspace reports a running operation
    bool preparing = false;   // the hub's publication: a lab prepares this view's display
    bool inputBlocked = false;
    bool occludersPrepared = false;
    QRegion transparentRegion;

    // Callbacks (each may be empty).
    std::function<void()> viewChangedCallback;
    std::function<void(bool)> sceneResetCallback;
    std::function<void(int)> geometryChangeCallback;
    std::function<void(const QString&)> messageCallback;
    std::function<void()> sceneEditedCallback;
    // Called at the end of every paint while a benchmark watches this view.
    std::function<void()> frameCallback;

    // Rendering state and counters.
    QString renderer;
    QString error;
    QString bufferErrorMessage;
    bool glReady = false;
    bool buffersDirty = true;
    QByteArray lastFrameKey;
    QByteArray secondFrameKey;
    double frameSubmitMs = 0, pickMs = 0, uploadMs = 0, gpuMs = 0, positionUpdateMs = 0;
    double uploadWorkMs = 0; // time spent in the upload steps of the last job, without the frames between
    std::uint64_t frames = 0;
    std::int32_t drawnObjects = 0, frustumCulledObjects = 0;
    std::uint64_t retainedUploadFrames = 0, floorGridUploads = 0, fullVisibilityPasses = 0;
    std::uint64_t previewGeometryBuilds = 0;
    float gridStep = 0; // the floor grid's step in the last frame
    std::int64_t gpuGeometryBytes = 0;
    std::int64_t auxiliaryBufferBytes = 0;

    // The contour flash of scene commands and the pick flash of a double click.
    QString flashReferenceId;
    QSet<QString> flashTargetIds;
    QElapsedTimer flashTimer;
    QTimer flashRepaintTimer;

    // Click record of the mouse handlers.
    QString lastClickObjectId;
    QElapsedTimer lastClickTimer;
    int navigationDrag = 0; // 0 none, 1 orbit, 2 pan, 3 zoom, 4 pivot pick pending

    // GPU record of one drawn geometry: the triangle mesh for the surface and depth programs and, for a
    // target, the edge and point streams of the topology overlay.
    struct PositionAdjacency {
        std::vector<std::uint64_t> vertexTriangleOffsets;
        std::vector<std::uint32_t> vertexTriangles;
        std::vector<std::uint64_t> vertexEdgeOffsets;
        std::vector<std::uint32_t> vertexEdges;
    };
    struct MeshBuffers {
        QByteArray vertexShadow, indexShadow, edgeShadow, pointShadow;
        QByteArray faceRangeKey, componentFlagKey;
        std::shared_ptr<PositionAdjacency> adjacency;
        QString objectId;
        std::vector<std::array<std::int32_t, 2>> edgeFaces; // per edge: its first two triangles
        std::vector<std::uint32_t> edgeVertexIds;            // per edge record: its vertex
        std::vector<std::int32_t> pointTriangle;             // per point: an incident triangle
        std::vector<std::uint32_t> pointVertexIds;
        unsigned surfaceArray = 0, vertexBuffer = 0, indexBuffer = 0;
        unsigned edgeArray = 0, edgeBuffer = 0;
        unsigned pointArray = 0, pointBuffer = 0;
        unsigned edgeSelectionBuffer = 0, pointSelectionBuffer = 0;
        std::uint32_t indexCount = 0, edgeRecordCount = 0, pointCount = 0;
        std::uint32_t selectedEdgeCount = 0, selectedPointCount = 0;
        bool isReference = true;
        bool liftedNormals = false; // offset-ready
        // Per-corner colours of a reference, seen by the surface program through buffer textures:
        // corner colours, vertex positions (over the vertex buffer) and triangle indices.
        bool vertexColorsActive = false;
        unsigned colorBuffer = 0;
        unsigned colorTextures[3] = {0, 0, 0};
        std::vector<std::pair<std::uint32_t, std::uint32_t>> faceRanges;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> selectedFaceRanges;
    };
    using Buffer = MeshBuffers;
    struct UploadJob;
    struct ConnectedVisibilityCache {
        std::shared_ptr<const Geometry> geometry;
        std::shared_ptr<std::vector<std::uint8_t>> mask;
        std::uint64_t generation = 0;
        unsigned buffer = 0;
        bool stale = true;
        std::uint32_t pointCount = 0;
        int constant = 1;
    };
    struct VisibilityMasks {
        QByteArray key;
        std::vector<bool> vertices;
        std::vector<bool> edges;
    };
    // One node of the occluder tree: a box, a leaf's occluder (count 1) or an inner node's children.
    struct OccluderNode {
        QVector3D min{1e30f, 1e30f, 1e30f};
        QVector3D max{-1e30f, -1e30f, -1e30f};
        std::uint32_t first = 0, count = 0, left = 0, right = 0;
    };

    std::vector<MeshBuffers> buffers;
    std::vector<std::shared_ptr<const Geometry>> bufferGeometries;
    std::vector<int> objectBuffer;
    std::unique_ptr<UploadJob> uploadJob;

    // Queries and state of the view.
    bool isAnimating() const;
    bool isBusy() const { return buffersDirty || uploadJob != nullptr; }
    bool hasValidFramebuffer() const;
    QJsonObject diagnostics() const;
    void invalidateGeometry();
    void invalidateVisibility();
    void frameObject(int index);
    void releaseGlResources();
    bool hasBakePreviewForActive() const;
    // The active object when it is an editable Low: role "target", a Topology, shown and not locked.
    const Object* editableTarget() const;
    // Offers the latest baked relief frame and whether the preview is held (shown instead of the scene).
    void setBakePreview(std::shared_ptr<const BakePreviewFrame> frame, bool held);
    std::shared_ptr<const BakePreviewFrame> bakePreview;
    bool bakePreviewShown = false;

    // Scene.
    void setObjects(std::vector<Object> objects, bool frame = false);
    static QJsonObject defaultSceneOrganization();
    static QJsonObject sceneOrganization(QJsonObject organization, const std::vector<Object>& objects);
    static QSet<QString> sceneFolderIds(const QJsonObject& organization);
    void flashSelection();
    void setSelectedObjects(const QSet<QString>& ids, int index);
    QSet<QString> selectedObjectIds() const;
    // Refused ("INVALID_ARGUMENT") above maxIsolationRegions regions; empty on success.
    QString setIsolation(std::vector<std::shared_ptr<const IsolationRegion>> regions);

    // View state.
    QJsonObject viewState(bool withToolOptions) const;
    bool restoreViewState(const QJsonObject& state);
    bool setViewOption(const QString& key, const QJsonValue& value, bool* changed = nullptr);
    // The snap targets a view state and the "snapTarget" option accept.
    static const QStringList& snapTargets();
    void setViewPreset(int preset);
    bool setOrbitPoint(const QVector3D& point);

    // Camera.
    void cameraMatrices(QMatrix4x4& view, QMatrix4x4& projection) const;
    QVector3D viewDirection() const;
    QVector3D orbitDirection() const { return viewDirection(); }
    QPointF clipRange() const;
    QtUi::CameraPose cameraPose() const;
    bool applyCameraPose(const QtUi::CameraPose& pose);
    float mergeRadiusAt(const QVector3D& point) const;
    float mergeDistance() const;
    QMatrix4x4 activeLocalFrame() const;
    void frameObjects(bool all);
    void requestFrameAll();
    void scheduleInitialFrame();
    void animateOrbitPoint(const QVector3D& point);
    void syncCameraViewSelector();
    QComboBox* cameraViewChoice() const { return cameraView; }
    QPushButton* frameButton() const { return frameControl; }

    // Picking and visibility.
    bool screenToRay(const QPointF& position, QVector3D& origin, QVector3D& direction) const;
    bool pickSurfaceAt(const QPointF& position, QVector3D& hitPoint, int& objectIndex);
    bool pickObjectAt(const QPointF& position, QVector3D& hitPoint, int& objectIndex);
    bool pickOrbitPoint(const QPointF& position, QVector3D& point);
    void selectObjectAt(const QPointF& position);
    QVector3D applySurfaceOffset(const Object& object, const QVector3D& point) const;
    QVector3D surfaceNormalAt(const Object& object, const QVector3D& point) const;
    QVector3D referenceNormalAt(const Object& object, const QVector3D& point) const;
    // Fills the reference normal cache for many points at once: from 256 missing points on, the
    // closest-point queries run on a worker pool.
    void prefetchReferenceNormals(const Object& object, const std::vector<QVector3D>& points) const;
    void prepareOccluders();
    IsolationFilter isolationFilter(const Object* object) const;
    bool passesIsolationMasks(const QVector3D& point) const;
    bool isPointVisible(const QVector3D& point, const Object* object) const;
    bool isVertexVisible(const Object& object, std::uint32_t vertex) const;
    std::shared_ptr<std::vector<std::uint8_t>> connectedVisibilityMask(const Object& object) const;
    std::shared_ptr<std::vector<std::uint8_t>> isolationVertexMask(const Object& object) const
    {
        return connectedVisibilityMask(object);
    }
    static std::vector<std::uint8_t> remapRegionVertexFlags(const IsolationRegion::Marked& marked,
                                                            const Geometry& current);
    bool isPointUnoccluded(const Object& object, const QVector3D& point, bool ignoreOwnIsolation,
                           bool referenceTest);
    bool isSurfacePointVisible(const Object& object, const QVector3D& point, bool referenceTest);
    bool isVertexPickable(const Object& object, std::uint32_t vertex, bool referenceTest);
    // Which of the candidate vertices the camera sees (one bit per vertex of the object's geometry).
    std::vector<bool> visibleVertexMask(const Object& object, const std::vector<std::uint32_t>& candidates);
    // The cached vertex and edge visibility of a whole object; valid until the next call.
    const VisibilityMasks& visibilityMask(const Object& object, bool referenceTest);
    static QByteArray isolationFragmentSource(const QByteArray& source);
    static QByteArray isolationVertexSource(const QByteArray& source);

    // The occluder tree over `boxes`; and the depth-first walk of a tree with a bounded stack that
    // never overflows: `visit` is called for every leaf whose box `meets` accepts, until it returns true.
    static std::uint32_t buildOccluderNode(std::vector<OccluderNode>& nodes, std::vector<std::uint32_t>& order,
                                           const std::vector<Bounds>& boxes, std::uint32_t first,
                                           std::uint32_t last);
    static bool walkOccluders(const std::vector<OccluderNode>& nodes,
                              const std::function<bool(const OccluderNode&)>& meets,
                              const std::function<bool(std::uint32_t occluder)>& visit);

    // Identity of a geometry for caches: a number never given to another geometry, even when the
    // memory of a released one is reused.
    static std::uint64_t geometryIdentity(const std::shared_ptr<const Geometry>& geometry);

    // Bounded cache of reference surface normals.
    static constexpr int referenceNormalCacheLimit = 262144;
    int referenceNormalCacheSize() const { return int(referenceNormalCache.size()); }
    // Offset copies of the targets that occlude, and the tree over them.
    std::vector<std::shared_ptr<const Geometry>> occluders;
    std::vector<OccluderNode> occluderNodes;
    QByteArray occluderKey;

    // Uploads and patches.
    void uploadGeometryBuffers(const std::vector<Object>& display);
    bool updateBufferPositions(MeshBuffers& buffer, const Object& object, const Geometry& previous,
                               const Geometry& current);
    // Rewrites a target's buffer for a geometry derived from the one it was built from (fewer or as many
    // vertices, indices and edges), inside the existing vertex and index buffers.
    bool updateDerivedBuffer(MeshBuffers& buffer, const Object& object, const std::shared_ptr<const Geometry>& previous,
                             const Geometry& current);
    void releaseGpuBuffers();
    void finishUploadJob();
    // The preview geometry built from the editor's topology snapshot, and when it was built.
    std::shared_ptr<const Geometry> previewGeometry;
    std::uint64_t previewRevision = ~std::uint64_t(0);
    QString previewObjectId;
    QByteArray previewContentKey;

    // Keys the frame signature and the scene passes read; public for tests and the benchmark.
    QByteArray frameSignature() const;
    float childLift(const std::vector<Object>& display, int index) const;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void initializeGL() override;
    void paintGL() override;

private:
    struct Programs;
    struct Gesture {
        QPointF press, last;
        Qt::MouseButton button = Qt::NoButton;
        bool thresholdPassed = false;
        bool aroundSelection = false;
        QVector3D selectionCentre;
        bool pivotPick = false;
        double zoomX = 0, zoomY = 0;
        float distanceAtPress = 0;
        bool clickCandidate = false;
    };

    void buildControls();
    void cameraViewActivated(int row);
    void resetGesture();
    void runFrameCheck();
    void preparePreviewGeometry();
    std::vector<Object> displayObjects() const;
    bool recordsMatch(const std::vector<Object>& display) const;
    void paintPreparing();
    void finishPaint();
    void blit(unsigned from, const QSize& fromSize, unsigned to, const QSize& toSize);
    void drawScene(const std::vector<Object>& display);
    void drawGrid(const QMatrix4x4& view);
    void uploadBakePreview();
    void drawBakeReliefFrame();
    void releaseBakePreview();
    void drawHoverHighlight(const QMatrix4x4& view, const QMatrix4x4& projection);
    QByteArray selectionSignature() const;
    // Index ranges of the active target's faces whose vertices are all selected, and the selected flags
    // of its edge and point records (uploaded as attribute 7); cached in the record under `key`.
    void prepareSelection(MeshBuffers& record, const Object& object, const QByteArray& key);
    void uploadIsolation();
    void bindConnectedVisibility(const Object& object, MeshBuffers& record);
    bool surfaceOverlayBlocked(const QVector3D& origin, const QVector3D& direction, const QVector3D& point,
                               float maxDistance) const;
    bool stepUpload(MeshBuffers& buffer, const Object& object, const Geometry& geometry);
    bool allocateBuffer(MeshBuffers& buffer, const Object& object, const Geometry& geometry);
    void buildLineRecords(MeshBuffers& buffer, const Object& object, const Geometry& geometry);
    void deleteBuffer(MeshBuffers& buffer);
    bool ensureVertexColorBuffers(MeshBuffers& buffer, const Geometry& geometry);
    void releaseVertexColorBuffers(MeshBuffers& buffer);
    bool liftedNormalsWanted(const Object& object) const;
    const Object* parentOf(const Object& object) const;
    void releaseConnectedVisibility();

    QOpenGLFunctions_4_5_Core* gl = nullptr;
    std::unique_ptr<Programs> programs;
    unsigned matcapTextures[2] = {0, 0};
    unsigned isolationMaskTexture = 0;
    std::int64_t uploadedMaskGeneration = -1;
    std::unique_ptr<QOpenGLFramebufferObject> lowVisibilityFbo, surfaceOverlayFbo, lastFrameFbo;
    unsigned gridArray = 0, gridBuffer = 0;
    float gridKeyStep = 0;
    QVector3D gridKeyCentre;
    int gridKeyAxis = -1;
    unsigned timerQueries[2] = {0, 0};
    bool queryPending[2] = {false, false};
    int queryIndex = 0;
    unsigned pointQuadArray = 0;
    QOpenGLTextureBlitter frameBlitter;
    std::shared_ptr<const BakePreviewFrame> uploadedBakePreview;
    unsigned bakeArray = 0, bakeBuffer = 0, bakeTexture = 0;
    int bakeReliefVertices = 0, bakePlainVertices = 0;

    struct HoverCache {
        std::weak_ptr<const Geometry> geometry;
        QByteArray key;
        std::uint32_t faceFirst = 0, faceCount = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edgeRanges, pointRanges;
    } hoverCache;
    QComboBox* cameraView = nullptr;
    QPushButton* frameControl = nullptr;

    bool framePending = false;
    bool frameScheduled = false;
    QSize frameSize;
    Gesture gesture;

    mutable QHash<QString, ConnectedVisibilityCache> connectedVisibility;
    mutable std::unordered_map<QByteArray, QVector3D> referenceNormalCache;
    QHash<QString, std::pair<std::shared_ptr<const Geometry>, float>> offsetOccluders;
    QHash<std::uint64_t, IsolationFilter> occluderFilters;
    QHash<QString, VisibilityMasks> visibilityCache[2];
    mutable QPointF clipCache;
    mutable std::array<float, 12> clipKey{};
    mutable bool clipKeyValid = false;
    mutable const Geometry* clipPreview = nullptr;
    mutable std::uint64_t clipSceneRevision = 0, clipEditorRevision = 0;

    // Retained High layers, for interaction speed on a large High: while only the Low changes, a frame
    // takes the references' shaded image from the previous frames instead of drawing the High again,
    // and draws the Low visibility image again only where the Low lies now or lay in the last frame,
    // with only the pieces of the High that reach there.
public:
    bool retainHighLayers = true; // off: every frame draws the references in full
    std::uint64_t shadedHighReuses = 0, visibilityHighReuses = 0;

private:
    struct HighChunks {
        std::shared_ptr<const Geometry> geometry;
        std::vector<Bounds> boxes; // per run of a fixed number of triangles, in index order
    };
    struct HighLayers {
        QByteArray shadedKey, visibilityKey;
        // The keyed geometries, held so that an address in a key names one geometry while it is kept.
        std::vector<std::shared_ptr<const Geometry>> shadedPinned, visibilityPinned;
        std::unique_ptr<QOpenGLFramebufferObject> shaded;
        const QOpenGLFramebufferObject* visibilityImage = nullptr; // the Low visibility image the key is for
        QRect visibilityArea;                                       // where the Low lay in it
        std::vector<HighChunks> chunks;
        bool shadedUnavailable = false;
    } highLayers;
    QByteArray highLayerKey(const std::vector<Object>& display, const std::vector<bool>& inFrustum,
                            const QMatrix4x4& view, const QMatrix4x4& projection, const QSize& pixels,
                            float depthRange) const;
    std::vector<std::shared_ptr<const Geometry>> highLayerGeometries(const std::vector<Object>& display) const;
    QRect lowScreenArea(const std::vector<Object>& display, const std::vector<size_t>& targets,
                        const QMatrix4x4& mvp, const QSize& pixels) const;
    QRect visibilityRedrawArea(const std::vector<Object>& display, const std::vector<size_t>& targets,
                               const QByteArray& key, const QMatrix4x4& mvp, const QSize& pixels);
    void drawReferenceVisibility(const std::vector<Object>& display, const std::vector<size_t>& references,
                                 const QRect& area, const QMatrix4x4& mvp, const QSize& pixels);
    bool reuseShadedHigh(const QByteArray& key, const QSize& pixels);
    void keepShadedHigh(const std::vector<Object>& display, const QByteArray& key, const QSize& pixels);
    const std::vector<Bounds>& highChunkBoxes(const std::shared_ptr<const Geometry>& geometry);

    ViewEditor* editorHooks = nullptr;
    QPointer<QObject> editorObject;
};

} // namespace Retopo

// The test of a box against the view frustum of a model-view-projection matrix: inside when the box
// is empty or its corners are not all beyond one side plane (near and far are not tested).
bool intersectsFrustum(const Retopo::Bounds& bounds, const QMatrix4x4& mvp);

namespace Retopo {
// One English status text of the lab in the interface language: a direct translation, a known
// message template with its values kept, or a known prefix before a translated rest.
QString translateStatusText(const QString& text);
}
