// The editor's built-in regression check of its surface picking, run by the smoke run over a loaded
// Low and its High: picking against a direct ray cast, the round trip of picked points to the screen,
// warm and rebuilt frames at the same hover positions, then Create tool clicks on a temporary fixture.
// The scene and the view are put back as they were, whatever happens.

#include "retopo/editor/editor.h"

#include "geometry/topology_geometry.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/view/viewport.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <stdexcept>

namespace Retopo {

namespace {

struct SelfTestFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A left click at a view position, delivered through the editor's filter as the user's would be.
void leftClick(Editor& editor, const QPointF& position)
{
    Editor::sendLeftMouseEvent(&editor, QEvent::MouseButtonPress, position);
    Editor::sendLeftMouseEvent(&editor, QEvent::MouseButtonRelease, position);
}

std::size_t vertexCount(const Viewport& view, const QString& id)
{
    for (const Object& object : view.objects) {
        if (object.id == id && object.topology)
            return object.topology->positions.size();
    }
    return 0;
}

const Object* objectById(const Viewport& view, const QString& id)
{
    for (const Object& object : view.objects) {
        if (object.id == id)
            return &object;
    }
    return nullptr;
}

} // namespace

bool Editor::surfaceSelfTest(const QString& outputFolder, QJsonObject& report, QString& error)
{
    Viewport* view = viewport();
    const Object* target = targetObject();
    const Object* reference = target ? objectById(*view, target->parentId) : nullptr;
    if (!target || !reference || target->parentId.isEmpty()) {
        error = QStringLiteral("Surface test requires a Low with High");
        return false;
    }
    const QString folder = QDir::cleanPath(outputFolder);
    const int width = view->width(), height = view->height();

    // ---- Surface sampling ----
    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 inverseView = viewMatrix.inverted();
    QImage map(std::max(1, width), std::max(1, height), QImage::Format_ARGB32);
    map.fill(Qt::black);
    int expectedHits = 0, rawMisses = 0, displayMisses = 0, proposalMisses = 0;
    double maxScreenError = 0.0;
    QJsonArray missSamples;
    const Object referenceCopy = *reference;
    if (width > 20 && height > 20) {
        const QVector3D eye = inverseView.map(QVector3D());
        for (int y = 10; y < height - 10; y += 4) {
            for (int x = 10; x < width - 10; x += 4) {
                const double nx = 2.0 * x / width - 1.0, ny = 1.0 - 2.0 * y / height;
                const QVector3D local(float(nx / projection(0, 0)), float(ny / projection(1, 1)), view->orthographic ? 0.0f : -1.0f);
                QVector3D origin, direction;
                if (view->orthographic) {
                    origin = inverseView.map(local);
                    direction = inverseView.mapVector(QVector3D(0, 0, -1)).normalized();
                } else {
                    origin = eye;
                    direction = inverseView.mapVector(local).normalized();
                }
                float reach = 1e30f;
                QVector3D expected;
                if (!referenceCopy.geometry->raycast(origin, direction, reach, expected, false,
                                                     view->isolationFilter(&referenceCopy)))
                    continue;
                ++expectedHits;
                const QPointF pixel(x, y);
                QVector3D raw, display;
                const bool rawHit = hitSurfaceAt(pixel, raw);
                const bool displayHit = surfacePointAt(pixel, display);
                QPointF cursor = pixel;
                Topology proposed;
                std::set<std::uint32_t> proposedSelection;
                const bool proposal =
                    displayHit && createTool().buildProposal(cursor, proposed, proposedSelection, false, nullptr);
                rawMisses += rawHit ? 0 : 1;
                displayMisses += displayHit ? 0 : 1;
                proposalMisses += proposal ? 0 : 1;
                if (rawHit) {
                    const QPointF back = worldToScreen(raw);
                    maxScreenError = std::max(maxScreenError, std::hypot(back.x() - x, back.y() - y));
                }
                const QColor colour = !rawHit ? Qt::red : !displayHit ? Qt::yellow : !proposal ? Qt::magenta : Qt::green;
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 0; dx < 3; ++dx)
                        if (x + dx < map.width() && y + dy < map.height())
                            map.setPixelColor(x + dx, y + dy, colour);
                if ((!rawHit || !displayHit) && missSamples.size() < 15)
                    missSamples.append(QJsonArray{x, y});
            }
        }
    }
    map.save(folder + QStringLiteral("/surface-map.png"));
    report.insert(QStringLiteral("expectedHits"), expectedHits);
    report.insert(QStringLiteral("rawMisses"), rawMisses);
    report.insert(QStringLiteral("displayMisses"), displayMisses);
    report.insert(QStringLiteral("proposalMisses"), proposalMisses);
    report.insert(QStringLiteral("maxScreenError"), maxScreenError);
    report.insert(QStringLiteral("missSamples"), missSamples);

    // What the hover frames and the clicks change is put back on every way out.
    const std::vector<Object> savedObjects = view->objects;
    const QJsonObject savedView = view->viewState(false);
    const int savedActive = view->activeIndex;
    const QSet<QString> savedSelected = view->selectedObjectIds();
    const QString fixtureId = QStringLiteral("surface-click-fixture");
    const auto restore = [&] {
        resetState();
        view->setObjects(savedObjects);
        view->setSelectedObjects(savedSelected, savedActive);
        view->restoreViewState(savedView);
    };

    // ---- Hover frames, warm and rebuilt ----
    int mismatches = 0;
    for (int i = 0; i < 20; ++i) {
        hoverPosition = QPointF(width / 2 + 6 * i, height / 2);
        hoverValid = true;
        ++view->overlayGeneration;
        view->repaint();
        const QImage warm = view->grabFramebuffer();
        view->setObjects(view->objects);
        QImage cold = view->grabFramebuffer();
        // The rebuilt buffers arrive from a background job: wait for it by time, not by a count of frames,
        // so a loaded machine cannot turn a late upload into a reported regression.
        QElapsedTimer waited;
        waited.start();
        while (view->isBusy() && waited.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            cold = view->grabFramebuffer();
        }
        if (warm != cold) {
            if (mismatches == 0) {
                warm.save(folder + QStringLiteral("/hover-warm.png"));
                cold.save(folder + QStringLiteral("/hover-cold.png"));
            }
            ++mismatches;
        }
    }
    report.insert(QStringLiteral("hoverFrameMismatches"), mismatches);
    if (expectedHits == 0 || rawMisses > 0 || displayMisses > 0 || maxScreenError > 0.05 || mismatches > 0) {
        error = QStringLiteral("Surface picking or hover-frame regression");
        restore();
        return false;
    }

    // ---- Create tool clicks on a fixture ----
    try {
        Object fixture;
        fixture.id = fixtureId;
        fixture.role = QStringLiteral("target");
        fixture.parentId = referenceCopy.id;
        fixture.topology = makeTopology();
        fixture.geometry = geometryFromTopology(*fixture.topology, false);
        std::vector<Object> objects = view->objects;
        objects.push_back(fixture);
        view->setObjects(objects);
        view->activeIndex = int(view->objects.size()) - 1;
        resetState();
        setTool(CreateTool, true, false);
        if (createTool().methodCombo)
            createTool().methodCombo->setCurrentIndex(4); // Vertex
        view->symmetry = false;
        view->symmetrySnap = false;

        int placementClicks = 0;
        const QPointF positions[] = {{742, 22}, {722, 30}, {726, 30}, {782, 30}, {714, 34}};
        // A view that cannot hold the clicks would skip them all and pass without testing anything.
        for (const QPointF& position : positions) {
            if (position.x() >= width || position.y() >= height)
                throw SelfTestFailure("Viewport too small for the PolyPen click regression");
        }
        for (const QPointF& position : positions) {
            QVector3D point;
            if (!surfacePointAt(position, point))
                continue;
            leftClick(*this, position);
            const Object* placed = objectById(*view, fixtureId);
            if (!placed || !placed->topology || placed->topology->positions.size() != 1)
                throw SelfTestFailure("PolyPen click failed on visible High");
            const QPointF back = projectToScreen(placed->topology->positions[0]);
            if (!(std::hypot(back.x() - position.x(), back.y() - position.y()) < 0.05))
                throw SelfTestFailure("PolyPen click moved away from cursor");
            stepHistory(false);
            if (vertexCount(*view, fixtureId) != 0)
                throw SelfTestFailure("PolyPen click Undo failed");
            ++placementClicks;
        }

        QPointF corner(-1, -1);
        for (int y = 100; y < height - 80 && corner.x() < 0; y += 40) {
            for (int x = 100; x < width - 80; x += 40) {
                QVector3D point;
                if (surfacePointAt(QPointF(x, y), point) && surfacePointAt(QPointF(x + 32, y), point)
                    && surfacePointAt(QPointF(x + 32, y + 32), point) && surfacePointAt(QPointF(x, y + 32), point)) {
                    corner = QPointF(x, y);
                    break;
                }
            }
        }
        if (corner.x() < 0)
            throw SelfTestFailure("No surface patch for PolyPen quad regression");
        if (createTool().methodCombo)
            createTool().methodCombo->setCurrentIndex(0); // Tri / Quad
        for (const QPointF& offset : {QPointF(0, 0), QPointF(32, 0), QPointF(32, 32), QPointF(0, 32)})
            leftClick(*this, corner + offset);
        const Object* quad = objectById(*view, fixtureId);
        if (!quad || !quad->topology || quad->topology->positions.size() != 4 || quad->topology->faces.size() != 1
            || quad->topology->faces[0].size() != 4)
            throw SelfTestFailure("PolyPen quad creation failed");
        for (int i = 0; i < 4; ++i)
            stepHistory(false);
        if (vertexCount(*view, fixtureId) != 0)
            throw SelfTestFailure("PolyPen quad Undo failed");
        report.insert(QStringLiteral("placementClicks"), placementClicks);
        report.insert(QStringLiteral("quadClicksAndUndo"), true);
    } catch (const std::exception& failure) {
        error = QString::fromUtf8(failure.what());
        restore();
        return false;
    }
    restore();
    return true;
}

} // namespace Retopo
