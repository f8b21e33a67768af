// The Strokes tool's input: a press captures the target and its selection, the drag samples the stroke on
// the reference and previews the engine's result, the release commits it as one step that stays live for
// setting changes and the reshape handles; clicks and traces select boundary for the next stroke.

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "app/shared/shortcut_state.h"
#include "app/shared/translation.h"
#include "geometry/carry_over.h"
#include "geometry/contour_section.h"
#include "geometry/object.h"
#include "retopo/view/viewport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <queue>

namespace Retopo {

namespace {

constexpr std::size_t sampleLimit = 2048;

double screenDistance(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

QSet<std::uint32_t> toQSet(const std::set<std::uint32_t>& values)
{
    return QSet<std::uint32_t>(values.begin(), values.end());
}

std::set<std::uint32_t> toStdSet(const QSet<std::uint32_t>& values)
{
    return std::set<std::uint32_t>(values.begin(), values.end());
}

std::set<int> toIntSet(const std::set<std::uint32_t>& values)
{
    std::set<int> result;
    for (std::uint32_t v : values)
        result.insert(int(v));
    return result;
}

} // namespace

void Editor::startStroke(const QPointF& position, Qt::KeyboardModifiers modifiers)
{
    Object* target = targetObject();
    strokeLive = false;
    strokeReshaping = false;
    strokeTargetId = target->id;
    strokeBaseTopology = *target->topology;
    strokeBoundarySelection = toStdSet(selectedVertices);
    strokeEdgeSelection.clear();
    // An edge selection made on the current vertex selection is taken along.
    if (edgeSelectionObjectId == selectionObjectId && edgeSelectionVertices == selectedVertices)
        for (std::uint64_t key : selectedEdges)
            strokeEdgeSelection.insert({std::uint32_t(key >> 32), std::uint32_t(key & 0xffffffffu)});
    strokeActive = strokesStepActive = true;
    strokePreviewValid = strokeFailed = strokeDragged = false;
    strokeScreenPoints.clear();
    strokeSurfacePoints.clear();
    std::vector<float> lengths;
    lengths.reserve(strokeBaseTopology.edges.size());
    for (const auto& edge : strokeBaseTopology.edges)
        if (edge[0] < strokeBaseTopology.positions.size() && edge[1] < strokeBaseTopology.positions.size())
            lengths.push_back((strokeBaseTopology.positions[edge[0]] - strokeBaseTopology.positions[edge[1]]).length());
    double radius = 0.03 * double(viewport()->sceneRadius);
    if (!lengths.empty()) {
        std::nth_element(lengths.begin(), lengths.begin() + std::ptrdiff_t(lengths.size() / 2), lengths.end());
        radius = double(lengths[lengths.size() / 2]) * 0.35;
    }
    strokeWeldRadius = std::max(radius, 1e-6);
    strokeTracing = false;
    strokeTraceStart = -1;
    strokeTracedPath.clear();
    if (selectedVertices.isEmpty() && strokesMode == 0 && modifiers == Qt::NoModifier) {
        buildBoundaryGraph();
        std::int32_t nearest = -1;
        double best = 20.0;
        for (const auto& [vertex, point] : strokeBoundaryScreen) {
            const double d = screenDistance(point, position);
            if (d <= best) {
                best = d;
                nearest = std::int32_t(vertex);
            }
        }
        strokeTraceStart = nearest;
        strokeTracing = nearest >= 0 && strokeBoundaryGraph.count(nearest);
    }
    addStrokeSample(position);
}

void Editor::addStrokeSample(const QPointF& p)
{
    if (strokeScreenPoints.size() >= sampleLimit) {
        strokeFailed = true;
        strokeMessage = QStringLiteral("Stroke is too long; split it into shorter strokes");
        strokePreviewValid = false;
        return;
    }
    if (!strokeScreenPoints.empty() && screenDistance(strokeScreenPoints.back(), p) < 2.0)
        return;
    const QPointF a = strokeScreenPoints.empty() ? p : strokeScreenPoints.back();
    const int n = std::clamp(1 + int(std::floor(screenDistance(p, a) / 4.0)), 1, 256);
    for (int i = 1; i <= n; ++i) {
        if (strokeScreenPoints.size() >= sampleLimit) {
            strokeFailed = true;
            strokeMessage = QStringLiteral("Stroke is too long; split it into shorter strokes");
            break;
        }
        const QPointF q = a + (p - a) * (double(i) / n);
        QVector3D s(0, 0, 0);
        if (!surfacePointAt(q, s))
            strokeFailed = true;
        strokeScreenPoints.push_back(q);
        strokeSurfacePoints.push_back(s);
    }
    if (strokeFailed && strokeScreenPoints.size() >= sampleLimit) {
        strokePreviewValid = false;
    } else {
        strokePreviewValid = !strokeTracing && buildStrokeTopology(strokePreviewTopology, strokePreviewSelection);
    }
    repaintOverlay();
}

void Editor::commitStroke()
{
    Object* target = targetObject();
    Viewport* view = viewport();
    editBase = strokeBaseTopology;
    *target->topology = strokePreviewTopology;
    selectedVertices = toQSet(strokePreviewSelection);
    selectedEdges.clear();
    selectedFaces.clear();
    selectionAnchor = -1;
    const bool recorded = commitEdit();
    const std::set<int> remapped = remapSelectionByPosition(strokePreviewTopology, *target->topology,
                                                            toIntSet(strokePreviewSelection),
                                                            std::max(double(pixelWorldSize()), 1e-5));
    selectedVertices.clear();
    for (int v : remapped)
        selectedVertices.insert(std::uint32_t(v));
    if (recorded && !history.empty() && history.back().objectId == target->id
        && topologyToJson(*target->topology) != topologyToJson(strokeBaseTopology)) {
        // The project's carry-over ran inside the commit; the stroke's own rule for the slots of the new
        // faces (the old face they overlap most) runs last and is what the entry keeps.
        strokeBaseTopology.carryFaceMaterials(*target->topology);
        HistoryEntry& newest = history.back();
        newest.after = TopologySnapshot(*target->topology, &newest.before);
        newest.live = true;
        newest.restoresSelection = true;
        newest.selectionBefore = toIntSet(strokeBoundarySelection);
        newest.selectionAfter = std::set<int>(remapped.begin(), remapped.end());
        strokeLive = true;
    }
    editTopology(false);
    strokePreviewTopology = *target->topology;
    strokePreviewSelection = toStdSet(selectedVertices);
    (void)view;
}

void Editor::finishStrokeStep(bool commit, bool release, const QPointF& position)
{
    if (!strokeActive)
        return;
    if (release && strokeDragged && !strokeReshaping) {
        traceBoundaryStep(position);
        addStrokeSample(position);
    }
    const bool dragged = strokeDragged;
    strokeActive = strokesStepActive = false;
    if (strokeReshaping) {
        if (!(commit && strokePreviewValid)) {
            strokeScreenPoints = strokeSavedScreenPoints;
            strokeSurfacePoints = strokeSavedSurfacePoints;
            strokeReshaping = false;
            refreshStrokePreview();
        }
        strokeGrabbedSample = -1;
        strokeReshaping = false;
    } else {
        strokeLive = false;
        const Object* target = targetObject();
        const bool sameTarget = target && target->id == strokeTargetId;
        if (commit && dragged) {
            if (strokeTracing && sameTarget) {
                if (strokeTracedPath.size() < 2)
                    setStrokesStatus(translateText(QStringLiteral("No path selected · finish on a connected boundary vertex")));
                else
                    selectBoundaryPath(strokeTracedPath);
            } else if (strokePreviewValid && sameTarget) {
                commitStroke();
            } else {
                postContourMessage(strokeMessage);
            }
        }
    }
    strokePreviewValid = strokeDragged = strokeTracing = false;
    strokeTraceStart = -1;
    strokeTracedPath.clear();
    strokeTracedEdges.clear();
    repaintOverlay();
    // The hand-back to the held tool is the event filter's (it set the flag); the step only clears it.
    strokeHandBack = false;
    if (release && !dragged && commit)
        strokesClick(position);
}

void Editor::endStrokesStep(bool commit)
{
    finishStrokeStep(commit, false, cursorPosition);
}

bool Editor::strokesKeyEvent(QEvent* event)
{
    Viewport* view = viewport();
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease)
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control)
        view->update();
    switch (type) {
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        strokeHandBack = false;
        endStrokesStep(false);
        return false;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const int physical = QtUi::physicalKeyCharacter(*key);
        if (key->key() == Qt::Key_Escape) {
            if (strokeActive) {
                endStrokesStep(false);
            } else {
                selectedVertices.clear();
                selectedEdges.clear();
                selectionAnchor = -1;
                strokeLive = false;
                repaintOverlay();
            }
            return true;
        }
        if (physical == Qt::Key_BracketLeft || physical == Qt::Key_BracketRight) {
            const int step = physical == Qt::Key_BracketLeft ? -5 : 5;
            setStrokesCounting(strokesCountMode, std::clamp(strokesBrushSpacing + step, 5, 300), strokesWorldSpacing, true);
            return true;
        }
        if (strokeActive) {
            if ((key->modifiers() & Qt::ControlModifier) && physical == Qt::Key_Z)
                endStrokesStep(false);
            return true;
        }
        return false;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const Qt::KeyboardModifiers mods = wheel->modifiers();
        if (!(mods & Qt::ControlModifier) || (mods & (Qt::AltModifier | Qt::MetaModifier)))
            return false;
        const int vertical = wheel->angleDelta().y();
        if (vertical == 0)
            return true;
        const int delta = vertical > 0 ? 1 : -1;
        const bool boundary = (strokeActive || strokeLive) ? !strokeBoundarySelection.empty() : !selectedVertices.isEmpty();
        const bool rows = strokesMode != 1 && boundary;
        QtUi::IntegerEdit* box = rows ? strokesRowsEdit : strokesSpansEdit;
        const bool wasFixed = strokesCountMode == 0;
        setStrokesCounting(0, strokesBrushSpacing, strokesWorldSpacing, false);
        if (box) {
            const int start = wasFixed ? box->value() : (rows ? strokesLastRows : strokesLastSegments);
            box->setValue(std::max(start + delta, 1));
        }
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (strokeActive) {
            if (mouse->button() == Qt::RightButton)
                endStrokesStep(false);
            return true;
        }
        if ((mouse->modifiers() & Qt::AltModifier) || mouse->button() != Qt::LeftButton || !targetObject())
            return false;
        view->setFocus(Qt::OtherFocusReason);
        strokePressPosition = cursorPosition = mouse->position();
        if (strokeLive && (mouse->modifiers() & Qt::ControlModifier) && grabStrokeHandle(mouse->position()))
            return true;
        startStroke(mouse->position(), mouse->modifiers());
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        cursorPosition = mouse->position();
        if (!strokeActive) {
            view->update();
            return false;
        }
        if (strokeReshaping) {
            reshapeStroke(mouse->position());
            return true;
        }
        if (!strokeDragged && screenDistance(mouse->position(), strokePressPosition) < QApplication::startDragDistance())
            return true;
        strokeDragged = true;
        traceBoundaryStep(mouse->position());
        addStrokeSample(mouse->position());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!strokeActive)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            finishStrokeStep(true, true, mouse->position());
        return true;
    }
    default:
        return false;
    }
}

void Editor::refreshStrokePreview()
{
    if (strokeActive && !strokeReshaping) {
        strokePreviewValid = buildStrokeTopology(strokePreviewTopology, strokePreviewSelection);
        repaintOverlay();
        return;
    }
    if (!strokeLive || currentTool != StrokesTool)
        return;
    Object* target = targetObject();
    const bool current = target && target->id == strokeTargetId && toStdSet(selectedVertices) == strokePreviewSelection
        && !history.empty() && history.back().live && history.back().objectId == target->id;
    const QJsonObject committed = topologyToJson(strokePreviewTopology);
    if (!current || topologyToJson(*target->topology) != committed
        || topologyToJson(history.back().after.topology()) != committed) {
        strokeLive = false;
        return;
    }
    Topology P;
    std::set<std::uint32_t> Q;
    strokePreviewValid = buildStrokeTopology(P, Q);
    if (!strokePreviewValid) {
        postContourMessage(strokeMessage);
        return;
    }
    Viewport* view = viewport();
    if (view->symmetry || view->symmetrySnap) {
        Topology D;
        bool merged = false;
        symmetricEdit(D, strokeBaseTopology, P, &merged, 1);
        if (D.positions.size() > std::size_t(2147483647))
            return;
        const std::set<int> remapped =
            remapSelectionByPosition(P, D, toIntSet(Q), std::max(double(pixelWorldSize()), 1e-5));
        Q.clear();
        for (int v : remapped)
            Q.insert(std::uint32_t(v));
        P = std::move(D);
    }
    remapUvConstraints(strokeBaseTopology, P, false, false);
    strokeBaseTopology.carryFaceMaterials(P);
    *target->topology = P;
    strokePreviewTopology = P;
    selectedVertices = toQSet(Q);
    strokePreviewSelection = Q;
    HistoryEntry& newest = history.back();
    newest.after = TopologySnapshot(P, &newest.before);
    newest.selectionAfter = toIntSet(Q);
    redoHistory.clear();
    editTopology(false);
    repaintOverlay();
}

std::vector<QPointF> Editor::strokeHandlePositions() const
{
    std::vector<QPointF> handles;
    const std::size_t n = strokeScreenPoints.size();
    if (n == 0)
        return handles;
    const std::size_t samples[] = {0, (n - 1) / 4, (n - 1) / 2, 3 * (n - 1) / 4, n - 1};
    for (std::size_t i : samples)
        handles.push_back(strokeSurfacePoints.size() == n ? worldToScreen(strokeSurfacePoints[i]) : strokeScreenPoints[i]);
    return handles;
}

bool Editor::grabStrokeHandle(const QPointF& position)
{
    const std::vector<QPointF> handles = strokeHandlePositions();
    if (handles.empty())
        return false;
    const std::size_t n = strokeScreenPoints.size();
    const std::size_t samples[] = {0, (n - 1) / 4, (n - 1) / 2, 3 * (n - 1) / 4, n - 1};
    int best = -1;
    double bestDistance = 12.0;
    for (std::size_t h = 0; h < handles.size(); ++h) {
        const double d = screenDistance(handles[h], position);
        if (d < bestDistance) {
            bestDistance = d;
            best = int(h);
        }
    }
    if (best < 0)
        return false;
    strokeDragged = strokeReshaping = strokeActive = strokesStepActive = true;
    strokeGrabbedSample = std::int32_t(samples[std::size_t(best)]);
    strokeSavedScreenPoints = strokeScreenPoints;
    strokeSavedSurfacePoints = strokeSurfacePoints;
    strokePreviewValid = true;
    return true;
}

void Editor::reshapeStroke(const QPointF& position)
{
    const QPointF delta = position - strokePressPosition;
    strokeScreenPoints = strokeSavedScreenPoints;
    strokeSurfacePoints = strokeSavedSurfacePoints;
    const std::size_t n = strokeScreenPoints.size();
    const double r = std::max(1.0, double(n - 1) / 3.0);
    const bool surfaceBased = strokeSavedSurfacePoints.size() == n;
    for (std::size_t i = 0; i < n; ++i) {
        double w = std::max(0.0, 1.0 - std::abs(double(i) - strokeGrabbedSample) / r);
        w = w * w * (3.0 - 2.0 * w);
        const QPointF base = surfaceBased ? worldToScreen(strokeSavedSurfacePoints[i]) : strokeSavedScreenPoints[i];
        strokeScreenPoints[i] = base + w * delta;
        QVector3D hit;
        if (!surfacePointAt(strokeScreenPoints[i], hit)) {
            strokePreviewValid = false;
            return;
        }
        if (strokeSurfacePoints.size() != n)
            strokeSurfacePoints.resize(n);
        strokeSurfacePoints[i] = hit;
    }
    strokePreviewValid = true;
    refreshStrokePreview();
}

void Editor::paintStrokesOverlay(QPainter& painter)
{
    Viewport* view = viewport();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    auto pen = [](const QColor& colour, double width, Qt::PenStyle style = Qt::SolidLine) {
        QPen p(colour, width, style, Qt::SquareCap, Qt::BevelJoin);
        return p;
    };
    const QColor amber(QStringLiteral("#ffc233"));
    if (strokeActive && !strokeReshaping) {
        painter.setPen(pen(strokePreviewValid || strokeTracing ? amber : QColor(QStringLiteral("#ef7777")), 2));
        for (std::size_t i = 1; i < strokeScreenPoints.size(); ++i)
            painter.drawLine(strokeScreenPoints[i - 1], strokeScreenPoints[i]);
        if (!strokeScreenPoints.empty())
            painter.drawEllipse(strokeScreenPoints.front(), 12, 12);
        if (strokePreviewValid) {
            painter.setPen(pen(amber, 1.5, Qt::DashLine));
            std::set<std::pair<std::uint32_t, std::uint32_t>> baseEdges;
            for (const auto& e : strokeBaseTopology.edges)
                baseEdges.insert({std::min(e[0], e[1]), std::max(e[0], e[1])});
            for (const auto& e : strokePreviewTopology.edges) {
                if (baseEdges.count({std::min(e[0], e[1]), std::max(e[0], e[1])}))
                    continue;
                if (e[0] >= strokePreviewTopology.positions.size() || e[1] >= strokePreviewTopology.positions.size())
                    continue;
                painter.drawLine(projectToScreen(strokePreviewTopology.positions[e[0]]),
                                 projectToScreen(strokePreviewTopology.positions[e[1]]));
            }
        }
    }
    if (strokeActive && strokeTracing && strokeTracedPath.size() >= 2) {
        painter.setPen(pen(amber, 2.5));
        painter.setBrush(amber);
        QPointF previous;
        for (std::size_t i = 0; i < strokeTracedPath.size(); ++i) {
            const auto found = strokeBoundaryScreen.find(std::uint32_t(strokeTracedPath[i]));
            if (found == strokeBoundaryScreen.end())
                continue;
            if (i > 0)
                painter.drawLine(previous, found->second);
            painter.drawEllipse(found->second, 4, 4);
            previous = found->second;
        }
        painter.setBrush(Qt::NoBrush);
    }
    if (strokeLive && !strokeScreenPoints.empty() && !view->isAnimating()
        && (strokeReshaping || (QGuiApplication::keyboardModifiers() & Qt::ControlModifier))) {
        painter.setPen(pen(QColor(QStringLiteral("#eeeeee")), 1.5));
        painter.setBrush(QColor(QStringLiteral("#263532")));
        for (const QPointF& handle : strokeHandlePositions())
            painter.drawEllipse(handle, 4, 4);
        painter.setBrush(Qt::NoBrush);
    }
    const QPoint cursor = cursorPosition.toPoint();
    if (!view->isAnimating() && strokesBoundarySnap && view->rect().contains(cursor)) {
        const Object* target = targetObject();
        QVector3D s;
        if (target && surfacePointAt(cursorPosition, s)) {
            const int v = pickVertex(cursorPosition, false);
            if (v >= 0 && std::size_t(v) < target->topology->positions.size()) {
                QVector3D position = target->topology->positions[std::size_t(v)];
                if ((position - s).length() <= std::max(strokeWeldRadius, 1e-6)
                    && isPointVisible(position, float(std::max(0.002 * view->sceneRadius, 1e-5)))) {
                    painter.setPen(pen(amber, 2));
                    painter.drawEllipse(worldToScreen(target->topology->positions[std::size_t(v)]), 7, 7);
                }
            }
        }
    }
    if (strokesCountMode == 1 && !view->isAnimating() && view->rect().contains(cursor)) {
        QColor colour(255, 194, 51);
        colour.setAlpha(150);
        painter.setPen(pen(colour, 1));
        painter.drawEllipse(cursorPosition, 0.5 * strokesBrushSpacing, 0.5 * strokesBrushSpacing);
    }
    painter.restore();
}

} // namespace Retopo
