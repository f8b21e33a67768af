// The Retopo view's object: construction, its child controls, tear-down of the GPU resources, the
// small state queries and the diagnostics that automation reads.

#include "retopo/view/viewport.h"
#include "retopo/view/viewport_private.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/translation.h"
#include "ui/camera_point_transition.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEasingCurve>
#include <QJsonArray>
#include <QMenu>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>

#include <mutex>

namespace Retopo {

namespace {

// The camera view choice: gives the keyboard focus back to the view when its list closes.
class CameraViewChoice : public QComboBox
{
public:
    CameraViewChoice(Viewport* view)
        : QComboBox(view)
        , viewport(view)
    {
    }

    void hidePopup() override
    {
        const bool wasVisible = view() && view()->isVisible();
        QComboBox::hidePopup();
        if (!wasVisible || !viewport || window()->windowType() == Qt::Popup)
            return;
        QPointer<Viewport> target = viewport;
        QTimer::singleShot(0, viewport, [target] {
            if (target && target->isVisible())
                target->setFocus(Qt::OtherFocusReason);
        });
    }

    QPointer<Viewport> viewport;
};

QString retopoCaption(const QString& text)
{
    const QString translated = translateText(text);
    const QString shown = QtUi::AppLanguage::translate(QStringLiteral("retopo.") + translated, translated);
    sourceTextRegistry().insert(translated, text);
    sourceTextRegistry().insert(shown, text);
    return shown;
}

QIcon frameIcon()
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(2.0);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QStringLiteral("#c2cfca")), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRect(QRectF(8, 8, 8, 8));
    const QPointF corners[4] = {{4, 4}, {20, 4}, {20, 20}, {4, 20}};
    for (const QPointF& corner : corners) {
        const double sx = corner.x() < 12 ? 1 : -1;
        const double sy = corner.y() < 12 ? 1 : -1;
        painter.drawLine(corner, corner + QPointF(4 * sx, 0));
        painter.drawLine(corner, corner + QPointF(0, 4 * sy));
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace

const std::array<CameraViewEntry, 8>& cameraViewEntries()
{
    static const std::array<CameraViewEntry, 8> entries = {{{"Perspective", -1},
                                                             {"Top", 2},
                                                             {"Bottom", 5},
                                                             {"Left", 4},
                                                             {"Right", 1},
                                                             {"Front", 0},
                                                             {"Back", 3},
                                                             {"Orthographic", -2}}};
    return entries;
}

Viewport::Viewport(QWidget* parent)
    : QOpenGLWidget(parent)
{
    organization = defaultSceneOrganization();
    pivotTransition = new QtUi::CameraPointTransition(this);
    pivotTransition->animation.setDuration(180);
    pivotTransition->animation.setEasingCurve(QEasingCurve::InOutCubic);

    QSurfaceFormat surfaceFormat = QSurfaceFormat::defaultFormat();
    surfaceFormat.setAlphaBufferSize(8);
    // Wide edge and selection lines need the line widths a forward-compatible context drops.
    surfaceFormat.setOption(QSurfaceFormat::DeprecatedFunctions);
    setFormat(surfaceFormat);
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumSize(320, 240);
    setObjectName(QStringLiteral("retopoViewport"));

    buildControls();

    flashRepaintTimer.setInterval(33);
    connect(&flashRepaintTimer, &QTimer::timeout, this, [this] {
        if ((flashReferenceId.isEmpty() && flashTargetIds.isEmpty()) || !flashTimer.isValid()
            || flashTimer.elapsed() >= 700) {
            flashReferenceId.clear();
            flashTargetIds.clear();
            flashRepaintTimer.stop();
        }
        lastFrameKey.clear();
        update();
    });
}

Viewport::~Viewport()
{
    // The editor is a child and outlives this object's own part: the base class still hides and closes the
    // widget, and those events must not reach the editor's filter, which reads the view's members.
    if (editorObject)
        QCoreApplication::instance()->removeEventFilter(editorObject);
    releaseGlResources();
    // The base class destroys the context after this object's own part is gone.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
}

void Viewport::attachEditor(ViewEditor* hooks, QObject* object)
{
    editorHooks = hooks;
    editorObject = object;
    // The editor builds its floating panels over the view as it attaches; the camera controls stay on top.
    if (cameraView)
        cameraView->raise();
    if (frameControl)
        frameControl->raise();
}

void Viewport::buildControls()
{
    auto* choice = new CameraViewChoice(this);
    cameraView = choice;
    choice->setObjectName(QStringLiteral("retopoCameraView"));
    choice->setFocusPolicy(Qt::NoFocus);
    choice->setAccessibleName(translateText(QStringLiteral("Camera view")));
    for (const CameraViewEntry& entry : cameraViewEntries())
        choice->addItem(retopoCaption(QString::fromLatin1(entry.text)), entry.data);
    if (auto* model = qobject_cast<QStandardItemModel*>(choice->model()))
        model->item(7)->setEnabled(false);
    choice->setFixedWidth(160);
    choice->setProperty("uiGridField", true);
    choice->setProperty("uiGridSpanX", 0);
    choice->setProperty("uiGridSpanY", 2);
    QtUi::Grid::ensureManaged(choice);
    choice->setStyleSheet(QStringLiteral(
        "QComboBox{min-height:0;background:#282e2d;color:#d7dfdc;border:1px solid #3a4240;border-radius:5px;"
        "padding:6px 7px;font:11px 'Segoe UI';} QComboBox QAbstractItemView{background:#202825;color:#d7dfdc;"
        "border:1px solid #46534e;selection-background-color:#354b3e;outline:0;}"
        "QComboBox{padding-right:26px;}QComboBox::drop-down{subcontrol-origin:padding;subcontrol-position:top "
        "right;width:24px;border:0;background:transparent;}QComboBox::down-arrow{image:url(:/ui/"
        "chevron-down.svg);width:12px;height:8px;}"));
    choice->ensurePolished();
    choice->setFixedHeight(36);
    connect(choice, &QComboBox::activated, this, [this](int row) { cameraViewActivated(row); });

    auto* button = new QPushButton(this);
    frameControl = button;
    button->setObjectName(QStringLiteral("retopoFrame"));
    button->setAccessibleName(translateText(QStringLiteral("Frame mesh")));
    button->setToolTip(translateText(QStringLiteral("Frame all (Shift+C)")) + QLatin1Char('\n')
                       + translateText(QStringLiteral("Right-click for framing options")));
    button->setStyleSheet(QStringLiteral("QPushButton{min-height:0;min-width:0;padding:0;}"));
    button->setProperty("uiGridCell", true);
    button->setProperty("uiGridSpanX", 2);
    button->setProperty("uiGridSpanY", 2);
    QtUi::Grid::ensureManaged(button);
    button->ensurePolished();
    button->setFixedSize(36, 36);
    button->setFocusPolicy(Qt::NoFocus);
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    button->setIcon(frameIcon());
    button->setIconSize(QSize(24, 24));
    connect(button, &QPushButton::clicked, this, [this] {
        if (!viewEditor() || !viewEditor()->hasBlockingWork())
            frameObjects(true);
    });
    connect(button, &QPushButton::customContextMenuRequested, this, [this, button](const QPoint& position) {
        QMenu menu(this);
        QAction* selected = menu.addAction(translateText(QStringLiteral("Frame selected")));
        selected->setEnabled(activeIndex >= 0 && activeIndex < int(objects.size()));
        QAction* all = menu.addAction(translateText(QStringLiteral("Frame all")));
        QAction* chosen = menu.exec(button->mapToGlobal(position));
        if (chosen && (!viewEditor() || !viewEditor()->hasBlockingWork()))
            frameObjects(chosen == all);
    });
}

bool Viewport::isAnimating() const
{
    return pivotTransition->animation.state() == QAbstractAnimation::Running || navigationDrag != 0;
}

bool Viewport::hasValidFramebuffer() const
{
    return lastFrameFbo && lastFrameFbo->isValid();
}

void Viewport::invalidateGeometry()
{
    if (sceneResetCallback)
        sceneResetCallback(false);
    if (geometryChangeCallback)
        geometryChangeCallback(0);
    ++sceneRevision;
    ++geometryGeneration;
    visibilityCache[0].clear();
    visibilityCache[1].clear();
    ++editorRevision;
    buffersDirty = true;
    update();
}

void Viewport::invalidateVisibility()
{
    clipKeyValid = false;
    occluderKey.clear();
    visibilityCache[0].clear();
    visibilityCache[1].clear();
    buffersDirty = true;
    lastFrameKey.clear();
    update();
}

void Viewport::frameObject(int index)
{
    pivotTransition->stop();
    if (index < 0 || index >= int(objects.size()))
        return;
    const Object& object = objects[size_t(index)];
    if (!object.parentId.isEmpty() || !object.geometry || object.geometry->vertices.empty())
        return;
    pivot = (object.geometry->bounds.min + object.geometry->bounds.max) * 0.5f;
    orbitObjectId = object.id;
    orbitPointPinned = false;
    lastFrameKey.clear();
    update();
    if (viewChangedCallback)
        viewChangedCallback();
}

void Viewport::releaseGlResources()
{
    if (!glReady || !context())
        return;
    makeCurrent();
    finishUploadJob();
    releaseGpuBuffers();
    releaseConnectedVisibility();
    releaseBakePreview();
    if (gridArray)
        gl->glDeleteVertexArrays(1, &gridArray);
    if (gridBuffer)
        gl->glDeleteBuffers(1, &gridBuffer);
    if (pointQuadArray)
        gl->glDeleteVertexArrays(1, &pointQuadArray);
    gridArray = gridBuffer = pointQuadArray = 0;
    gridKeyAxis = -1;
    gl->glDeleteQueries(2, timerQueries);
    timerQueries[0] = timerQueries[1] = 0;
    queryPending[0] = queryPending[1] = false;
    lowVisibilityFbo.reset();
    surfaceOverlayFbo.reset();
    highLayers.shaded.reset();
    highLayers.visibilityImage = nullptr;
    highLayers.shadedKey.clear();
    highLayers.visibilityKey.clear();
    highLayers.shadedPinned.clear();
    highLayers.visibilityPinned.clear();
    if (isolationMaskTexture)
        gl->glDeleteTextures(1, &isolationMaskTexture);
    isolationMaskTexture = 0;
    uploadedMaskGeneration = -1;
    gl->glDeleteTextures(2, matcapTextures);
    matcapTextures[0] = matcapTextures[1] = 0;
    lastFrameFbo.reset();
    frameBlitter.destroy();
    programs.reset();
    doneCurrent();
    glReady = false;
    buffersDirty = true;
}

QJsonObject Viewport::diagnostics() const
{
    int fallbacks = 0;
    if (vertexColor)
        for (const MeshBuffers& record : buffers)
            fallbacks += record.vertexColorsActive && !record.colorBuffer ? 1 : 0;
    QSet<const Geometry*> distinct;
    double cpuBytes = 0;
    double triangles = 0;
    for (const Object& object : objects) {
        if (!object.geometry)
            continue;
        triangles += double(object.geometry->indices.size() / 3);
        if (!distinct.contains(object.geometry.get())) {
            distinct.insert(object.geometry.get());
            cpuBytes += double(object.geometry->memoryBytes());
        }
    }
    QJsonObject out;
    out.insert(QStringLiteral("valid"), isValid());
    out.insert(QStringLiteral("renderer"), renderer);
    out.insert(QStringLiteral("error"), !error.isEmpty() ? error : bufferErrorMessage);
    out.insert(QStringLiteral("displayPreparing"), isBusy());
    out.insert(QStringLiteral("frames"), double(frames));
    out.insert(QStringLiteral("frameSubmitMs"), frameSubmitMs);
    out.insert(QStringLiteral("gpuMs"), gpuMs);
    out.insert(QStringLiteral("pickMs"), pickMs);
    out.insert(QStringLiteral("uploadMs"), uploadMs);
    out.insert(QStringLiteral("objects"), int(objects.size()));
    out.insert(QStringLiteral("triangles"), triangles);
    out.insert(QStringLiteral("cpuGeometryBytes"), cpuBytes);
    out.insert(QStringLiteral("gpuBufferBytes"), double(gpuGeometryBytes + auxiliaryBufferBytes));
    out.insert(QStringLiteral("drawnObjects"), drawnObjects);
    out.insert(QStringLiteral("frustumCulledObjects"), frustumCulledObjects);
    out.insert(QStringLiteral("retainedUploadFrames"), double(retainedUploadFrames));
    out.insert(QStringLiteral("floorGridUploads"), double(floorGridUploads));
    out.insert(QStringLiteral("fullVisibilityPasses"), double(fullVisibilityPasses));
    out.insert(QStringLiteral("floorGridStep"), grid ? double(gridStep) : 0.0);
    out.insert(QStringLiteral("floorGridLines"), grid ? 258 : 0);
    out.insert(QStringLiteral("bakeGpuReady"), bakePreview && bakePreview == uploadedBakePreview);
    out.insert(QStringLiteral("vertexColorFallbacks"), fallbacks);
    out.insert(QStringLiteral("bufferGlError"), property("retopoBufferGlError").toInt());
    out.insert(QStringLiteral("contourFlash"), flashReferenceId);
    out.insert(QStringLiteral("flatIndexed"), true);
    out.insert(QStringLiteral("referenceBackfaces"), false);
    return out;
}

std::uint64_t Viewport::geometryIdentity(const std::shared_ptr<const Geometry>& geometry)
{
    // Keyed by address but checked for liveness through the geometry's own weak handle: a geometry
    // born where a released one lived gets a new number, so no cache mistakes it for the old one.
    struct Entry {
        std::uint64_t number;
        std::weak_ptr<const Geometry> owner;
    };
    static std::mutex mutex;
    static std::unordered_map<const Geometry*, Entry> table;
    static std::uint64_t next = 1;
    if (!geometry)
        return 0;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = table.find(geometry.get());
    if (found != table.end() && !found->second.owner.expired())
        return found->second.number;
    if (table.size() > 4096) {
        for (auto it = table.begin(); it != table.end();)
            it = it->second.owner.expired() ? table.erase(it) : std::next(it);
    }
    Entry entry{next++, geometry};
    table[geometry.get()] = entry;
    return entry.number;
}

} // namespace Retopo
