// What the built-in regression run drives the editor with: synthetic pointer and key input sent straight
// to the view (so it passes the same event filter and commits as the user's), small seeds on the
// reference surface, waiting for an idle view, and putting the scene back when a check fails.

#include "retopo/editor/editor.h"

#include "geometry/object.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/tools/create/create.h"
#include "retopo/model/deletion_steps.h"
#include "retopo/view/viewport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

namespace {

int roundSaturated(double value)
{
    if (std::isnan(value))
        return 0;
    return int(std::clamp(std::round(value), double(std::numeric_limits<int>::min()),
                          double(std::numeric_limits<int>::max())));
}

void sendMouse(Viewport* view, QEvent::Type type, const QPointF& position, Qt::MouseButton button,
               Qt::MouseButtons held, Qt::KeyboardModifiers modifiers)
{
    const QPointF global = view->mapToGlobal(QPoint(roundSaturated(position.x()), roundSaturated(position.y())));
    QMouseEvent event(type, position, position, global, button, held, modifiers,
                      QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(view, &event);
}

void sendSplitKey(Viewport* view, QEvent::Type type)
{
    QKeyEvent key(type, Qt::Key_J, Qt::NoModifier, QStringLiteral("j"), false, 1);
    QCoreApplication::sendEvent(view, &key);
}

} // namespace

void Editor::sendSyntheticMouseEvent(Editor* editor, QEvent::Type type, const QPointF& position,
                                     Qt::KeyboardModifiers modifiers)
{
    if (!editor)
        return;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    sendMouse(editor->viewport(), type, position, button, held, modifiers);
}

void Editor::click(const QPointF& position, Qt::KeyboardModifiers modifiers)
{
    QPointer<Editor> self(this);
    sendSyntheticMouseEvent(this, QEvent::MouseButtonPress, position, modifiers);
    if (self)
        sendSyntheticMouseEvent(this, QEvent::MouseButtonRelease, position, modifiers);
}

void Editor::rightClick(const QPointF& position, Qt::KeyboardModifiers modifiers)
{
    QPointer<Editor> self(this);
    sendMouse(viewport(), QEvent::MouseButtonPress, position, Qt::RightButton, Qt::RightButton, modifiers);
    if (self)
        sendMouse(viewport(), QEvent::MouseButtonRelease, position, Qt::RightButton, Qt::NoButton, modifiers);
}

void Editor::mouseWithSplitKey(QEvent::Type type, const QPointF& position)
{
    QPointer<Editor> self(this);
    if (type == QEvent::MouseButtonPress)
        sendSplitKey(viewport(), QEvent::KeyPress);
    if (self)
        sendSyntheticMouseEvent(this, type, position, Qt::NoModifier);
    if (self && type == QEvent::MouseButtonRelease)
        sendSplitKey(viewport(), QEvent::KeyRelease);
}

void Editor::clickWithSplitKey(const QPointF& position)
{
    QPointer<Editor> self(this);
    sendSplitKey(viewport(), QEvent::KeyPress);
    if (self)
        sendSyntheticMouseEvent(this, QEvent::MouseButtonPress, position, Qt::NoModifier);
    if (self)
        sendSyntheticMouseEvent(this, QEvent::MouseButtonRelease, position, Qt::NoModifier);
    if (self)
        sendSplitKey(viewport(), QEvent::KeyRelease);
}

bool Editor::waitForViewportIdle()
{
    QElapsedTimer timer;
    timer.start();
    Viewport* view = viewport();
    do {
        view->grabFramebuffer();
        if (!view->isBusy())
            return true;
        QCoreApplication::processEvents();
    } while (timer.elapsed() < 30000);
    return !view->isBusy();
}

void Editor::resetTarget(int createMethod)
{
    Object* target = targetObject();
    if (!target || !target->topology)
        return;
    *target->topology = Topology();
    selectedVertices.clear();
    pointerGestureActive = false;
    editTopology(false);
    if (createTool().methodCombo)
        createTool().methodCombo->setCurrentIndex(createMethod);
}

std::set<std::pair<int, int>> Editor::edgeKeys(const Topology& topology)
{
    std::set<std::pair<int, int>> keys;
    for (const auto& edge : topology.edges)
        keys.insert({int(std::min(edge[0], edge[1])), int(std::max(edge[0], edge[1]))});
    return keys;
}

void Editor::captureScenario()
{
    Viewport* view = viewport();
    // Deep copies: the run edits the target's Topology in place.
    scenarioObjects = cloneObjectsDeep(view->objects);
    scenarioViewState = view->viewState(false);
    scenarioActiveIndex = view->activeIndex;
}

bool Editor::failScenario(const QString& message)
{
    scenarioFailure = message;
    QPointer<Editor> self(this);
    setTool(NoTool, true, true);
    if (!self)
        return false;
    Viewport* view = viewport();
    view->setObjects(cloneObjectsDeep(scenarioObjects), false);
    view->restoreViewState(scenarioViewState);
    view->activeIndex = scenarioActiveIndex;
    view->update();
    return false;
}

namespace {

// Casts the center's offsets onto the reference; false when any misses.
bool castSeed(const Editor& editor, const std::vector<QPointF>& offsets, std::vector<QVector3D>& points)
{
    points.clear();
    for (const QPointF& offset : offsets) {
        QVector3D hit;
        if (!editor.hitSurfaceAt(editor.scenarioCenter + offset, hit))
            return false;
        points.push_back(hit);
    }
    return true;
}

} // namespace

bool Editor::seedEdge(bool secondEdge)
{
    Object* target = targetObject();
    if (!target || !target->topology)
        return false;
    std::vector<QPointF> offsets{{-40, 30}, {-40, -30}};
    if (secondEdge)
        offsets.push_back({40, -30});
    std::vector<QVector3D> points;
    if (!castSeed(*this, offsets, points))
        return false;
    Topology seeded;
    seeded.positions = points;
    seeded.edges.push_back({0, 1});
    if (secondEdge)
        seeded.edges.push_back({1, 2});
    *target->topology = std::move(seeded);
    selectionAnchor = 0;
    selectedVertices.clear();
    pointerGestureActive = false;
    editTopology(false);
    return true;
}

bool Editor::seedChain(int count, bool closeTriangle)
{
    Object* target = targetObject();
    if (!target || !target->topology || count < 1 || count > 4)
        return false;
    std::vector<QVector3D> points;
    if (!castSeed(*this, {{-40, -40}, {40, -40}, {40, 40}, {-40, 40}}, points))
        return false;
    points.resize(std::size_t(count));
    Topology seeded;
    seeded.positions = points;
    for (int i = 0; i + 1 < count; ++i)
        seeded.edges.push_back({std::uint32_t(i), std::uint32_t(i + 1)});
    if (closeTriangle && count >= 3) {
        seeded.edges.push_back({0, 2});
        seeded.faces.push_back({0, 1, 2});
    }
    *target->topology = std::move(seeded);
    selectionAnchor = -1;
    selectedVertices.clear();
    pointerGestureActive = false;
    editTopology(false);
    return true;
}

} // namespace Retopo
