// The Knife as the artist uses it: clicks add points (each kept as the 3D point it landed on), a path that
// cuts commits at once as one history step and the knife continues from its last point; the pointer
// previews the next piece; Backspace and Ctrl+Z take back a point or reopen the last piece; Enter
// finishes, Esc cancels. Also the pointer snapping and the overlay.

#include "retopo/editor/editor.h"
#include "retopo/editor/knife_base.h"
#include "retopo/view/viewport.h"

#include "app/shared/shortcut_state.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>

#include <cmath>

namespace Retopo {

namespace {

double distanceBetween(const QPointF& a, const QPointF& b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

int snapModeOf(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ControlModifier)
        return 2;
    if (modifiers & Qt::ShiftModifier)
        return 1;
    return 0;
}

bool sameMesh(const Topology& a, const Topology& b)
{
    return a.positions == b.positions && a.edges == b.edges && a.faces == b.faces;
}

} // namespace

std::vector<QPointF> Editor::knifeScreenPoints() const
{
    std::vector<QPointF> points;
    points.reserve(knifePoints.size());
    for (const KnifePoint& point : knifePoints)
        points.push_back(point.anchored ? projectToScreen(point.world) : point.screen);
    return points;
}

QPointF Editor::snapKnifeHover(const QPointF& position, int snapMode)
{
    const Object* target = targetObject();
    if (!target || !target->topology)
        return position;
    const KnifePick pick = pickKnifeHover(knifeActive ? knifeBaseTopology : *target->topology, position, snapMode);
    if (pick.vertex < 0 && pick.edge < 0)
        return position;
    return projectToScreen(pick.position);
}

void Editor::updateKnifePreview(bool withPointerPoint)
{
    if (!knifeActive)
        return;
    std::vector<QPointF> points = knifeScreenPoints();
    if (withPointerPoint && !points.empty() && distanceBetween(hoverPoint, points.back()) >= 2)
        points.push_back(hoverPoint);
    knifePreviewValid = knifeCut(points, knifePreviewTopology, knifePreviewSelection);
    markOverlayChanged();
}

void Editor::refreshKnifePreview(bool recompute)
{
    if (!knifeActive)
        return;
    if (recompute)
        updateKnifePreview(true);
    else
        finishKnife(false);
}

void Editor::finishKnife(bool commit)
{
    if (!knifeActive)
        return;
    Viewport* view = viewport();
    if (commit) {
        knifePreviewValid = knifeCut(knifeScreenPoints(), knifePreviewTopology, knifePreviewSelection);
        markOverlayChanged();
        if (!knifePreviewValid) {
            if (view->messageCallback)
                view->messageCallback(knifeMessage);
            return;
        }
    }
    knifeActive = false;
    Object* target = targetObject();
    if (commit && target && target->topology && target->id == knifeTargetId
        && !sameMesh(knifePreviewTopology, knifeBaseTopology)) {
        editBase = knifeBaseTopology;
        *target->topology = knifePreviewTopology;
        selectedVertices.clear();
        for (std::uint32_t v : knifePreviewSelection)
            selectedVertices.insert(v);
        selectionObjectId = target->id;
        selectedEdges.clear();
        selectionAnchor = -1;
        commitEdit();
    }
    knifePoints.clear();
    knifePointSnapModes.clear();
    knifeUndoRecords.clear();
    knifePreviewValid = false;
    markOverlayChanged();
}

namespace {

// Where a clicked knife point lands in 3D: the picked vertex or edge point, else the polygon point under
// it; false when it lands on nothing of the mesh.
bool anchorOf(const Editor& editor, const Topology& topology, const QPointF& position, int mode, QVector3D& world)
{
    const Editor::KnifePick pick = editor.pickKnifeHover(topology, position, mode);
    if (pick.vertex >= 0 || pick.edge >= 0) {
        world = pick.position;
        return true;
    }
    const Viewport* view = editor.viewport();
    const Object* target = editor.targetObject();
    QVector3D origin, direction;
    if (!target || !view->screenToRay(position, origin, direction))
        return false;
    // The nearest polygon under the position, through the triangles of the lifted mesh.
    bool found = false;
    double best = 1e300;
    for (const Polygon& face : topology.faces) {
        const std::vector<std::uint32_t> triangles = topology.faceTriangles(face);
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
            QVector3D corner[3];
            for (int k = 0; k < 3; ++k)
                corner[k] = view->applySurfaceOffset(*target, topology.positions[triangles[t + std::size_t(k)]]);
            const QVector3D e1 = corner[1] - corner[0], e2 = corner[2] - corner[0];
            const QVector3D p = QVector3D::crossProduct(direction, e2);
            const double det = QVector3D::dotProduct(e1, p);
            if (std::abs(det) < 1e-12)
                continue;
            const QVector3D s = origin - corner[0];
            const double u = QVector3D::dotProduct(s, p) / det;
            const QVector3D q = QVector3D::crossProduct(s, e1);
            const double v = QVector3D::dotProduct(direction, q) / det;
            const double d = QVector3D::dotProduct(e2, q) / det;
            if (u < -1e-7 || v < -1e-7 || u + v > 1 + 1e-7 || d <= 0 || d >= best)
                continue;
            best = d;
            const QVector3D a = topology.positions[triangles[t]], b = topology.positions[triangles[t + 1]],
                            c = topology.positions[triangles[t + 2]];
            world = a * float(1 - u - v) + b * float(u) + c * float(v);
            found = true;
        }
    }
    return found;
}

} // namespace

bool Editor::knifeEvent(QEvent* event)
{
    Viewport* view = viewport();
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        if (knifeActive) {
            knifeActive = false;
            targetObject();
            knifePoints.clear();
            knifePointSnapModes.clear();
            knifeUndoRecords.clear();
            knifePreviewValid = false;
            view->update();
        }
        knifeSnapMode = 0;
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool press = event->type() == QEvent::KeyPress;
        if (key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control) {
            if (key->isAutoRepeat())
                return true;
            Qt::KeyboardModifiers modifiers = key->modifiers();
            const Qt::KeyboardModifier changed = key->key() == Qt::Key_Shift ? Qt::ShiftModifier : Qt::ControlModifier;
            modifiers.setFlag(changed, press);
            knifeSnapMode = snapModeOf(modifiers);
            hoverPoint = snapKnifeHover(knifePointerPosition, knifeSnapMode);
            if (knifeActive)
                updateKnifePreview(true);
            else
                view->update();
            return true;
        }
        if (!press)
            return false;
        if (key->isAutoRepeat())
            return knifeActive;
        const int character = QtUi::physicalKeyCharacter(*key);
        if (key->key() == Qt::Key_Escape) {
            if (knifeActive)
                finishKnife(false);
            else
                setTool(baseTool >= 0 ? baseTool : SelectTool, true, true);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
            || (key->key() == Qt::Key_Space && key->modifiers() == Qt::ShiftModifier)) {
            finishKnife(knifePoints.size() >= 2);
            return true;
        }
        if (!knifeActive)
            return false;
        const bool undoKey = key->key() == Qt::Key_Backspace
            || (character == 'Z' && (key->modifiers() & Qt::ControlModifier));
        if (!undoKey)
            return true;
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        if (knifePoints.size() >= 2 && !shift) {
            knifePoints.pop_back();
            if (knifePointSnapModes.size() > knifePoints.size())
                knifePointSnapModes.resize(knifePoints.size());
            updateKnifePreview(true);
            return true;
        }
        std::vector<KnifeUndoRecord> records = knifeUndoRecords;
        const QString keptId = knifeTargetId;
        finishKnife(false);
        if (shift || records.empty() || std::int64_t(history.size()) != records.back().historySize) {
            stepHistory(shift);
            return true;
        }
        const KnifeUndoRecord record = records.back();
        records.pop_back();
        stepHistory(false);
        Object* target = targetObject();
        if (target && target->topology && target->id == keptId) {
            knifeTargetId = keptId;
            knifeBaseTopology = *target->topology;
            knifeBaseSerial = newKnifeBaseSerial();
            knifePoints = {record.start};
            knifePointSnapModes = {0};
            knifeActive = true;
            knifeUndoRecords = records;
            updateKnifePreview(true);
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        knifePointerPosition = mouse->position();
        knifeSnapMode = snapModeOf(mouse->modifiers());
        hoverPoint = snapKnifeHover(knifePointerPosition, knifeSnapMode);
        hoverMarkerVisible = !(mouse->modifiers() & Qt::AltModifier);
        if (knifeActive)
            updateKnifePreview(true);
        else
            view->update();
        return true;
    }
    case QEvent::Wheel:
    case QEvent::MouseButtonRelease:
        return knifeActive;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        break;
    default:
        return false;
    }

    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->modifiers() & Qt::AltModifier)
        return false;
    if (mouse->button() == Qt::RightButton) {
        if (!knifeActive)
            return false;
        knifePoints.clear();
        knifePointSnapModes.clear();
        knifePreviewValid = false;
        view->update();
        return true;
    }
    if (mouse->button() != Qt::LeftButton)
        return knifeActive;

    Object* target = targetObject();
    if (!knifeActive) {
        if (!target || !target->topology)
            return false;
        knifeTargetId = target->id;
        knifeBaseTopology = *target->topology;
        knifeBaseSerial = newKnifeBaseSerial();
        knifePoints.clear();
        knifePointSnapModes.clear();
        knifeActive = true;
    }
    knifePointerPosition = mouse->position();
    knifeSnapMode = snapModeOf(mouse->modifiers());
    hoverPoint = snapKnifeHover(knifePointerPosition, knifeSnapMode);
    hoverMarkerVisible = true;
    const std::vector<QPointF> current = knifeScreenPoints();
    if (current.empty() || distanceBetween(hoverPoint, current.back()) >= 2) {
        KnifePoint point;
        point.screen = hoverPoint;
        point.anchored = anchorOf(*this, knifeBaseTopology, hoverPoint, knifeSnapMode, point.world);
        knifePoints.push_back(point);
        knifePointSnapModes.push_back(knifeSnapMode);
    }
    updateKnifePreview(false);
    if (knifePoints.size() < 2)
        return true;
    if (!knifePreviewValid) {
        if (view->messageCallback)
            view->messageCallback(knifeMessage);
        return true;
    }
    const KnifePoint first = knifePoints.front(), last = knifePoints.back();
    std::vector<KnifeUndoRecord> records = knifeUndoRecords;
    const std::size_t historyBefore = history.size();
    const QString keptId = knifeTargetId;
    finishKnife(true);
    target = targetObject();
    if (!target || !target->topology || target->id != keptId)
        return true;
    if (!sameMesh(*target->topology, knifeBaseTopology)) {
        if (historyBefore >= historyLimit) {
            std::vector<KnifeUndoRecord> shifted;
            for (KnifeUndoRecord record : records)
                if (--record.historySize > 0)
                    shifted.push_back(record);
            records = std::move(shifted);
        }
        records.push_back({first, std::int64_t(history.size())});
    }
    knifeUndoRecords = records;
    knifeTargetId = keptId;
    knifeBaseTopology = *target->topology;
    knifeBaseSerial = newKnifeBaseSerial();
    // The continuation starts where the last click landed on the mesh just cut.
    KnifePoint start = last;
    knifePoints = {start};
    knifePointSnapModes = {0};
    knifeActive = true;
    knifePreviewValid = false;
    view->update();
    return true;
}

void Editor::paintKnifeOverlay(QPainter& painter)
{
    const Object* target = targetObject();
    if (!target || !target->topology)
        return;
    Viewport* view = viewport();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto pen = [](const QColor& colour, double width, Qt::PenStyle style = Qt::SolidLine) {
        QPen p(colour, width, style);
        p.setCapStyle(Qt::SquareCap);
        p.setJoinStyle(Qt::BevelJoin);
        return p;
    };
    const Topology& picked = knifeActive ? knifeBaseTopology : *target->topology;
    if (hoverMarkerVisible && view->rect().contains(hoverPoint.toPoint())) {
        const KnifePick pick = pickKnifeHover(picked, hoverPoint, knifeSnapMode);
        if (pick.edge >= 0) {
            const auto& edge = picked.edges[std::size_t(pick.edge)];
            painter.setBrush(Qt::NoBrush);
            painter.setPen(pen(QColor("#ffffff"), 2));
            painter.drawLine(projectToScreen(picked.positions[edge[0]]), projectToScreen(picked.positions[edge[1]]));
            painter.setPen(pen(QColor("#14211b"), 2));
            painter.setBrush(QColor("#ffc233"));
            painter.drawEllipse(projectToScreen(pick.position), 5, 5);
        } else if (pick.vertex >= 0) {
            const QPointF at = projectToScreen(pick.position);
            painter.setPen(pen(QColor("#14211b"), 2));
            painter.setBrush(QColor("#ffffff"));
            painter.drawEllipse(at, 5, 5);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(pen(QColor("#ffffff"), 1));
            painter.drawEllipse(at, 7, 7);
        }
    }
    if (knifeActive) {
        const std::vector<QPointF> points = knifeScreenPoints();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen(QColor(knifePreviewValid ? "#ffc233" : "#ef7777"), 2));
        for (std::size_t i = 1; i < points.size(); ++i)
            painter.drawLine(points[i - 1], points[i]);
        if (!points.empty())
            painter.drawLine(points.back(), hoverPoint);
        for (const QPointF& point : points)
            painter.drawEllipse(point, 3, 3);
    }
    if (knifePreviewValid) {
        painter.setPen(pen(QColor("#14211b"), 1.5));
        painter.setBrush(QColor("#ffc233"));
        for (std::uint32_t v : knifePreviewSelection)
            if (v >= knifeBaseTopology.positions.size() && v < knifePreviewTopology.positions.size())
                painter.drawEllipse(projectToScreen(knifePreviewTopology.positions[v]), 4, 4);
        std::set<std::pair<std::uint32_t, std::uint32_t>> before;
        for (const auto& e : knifeBaseTopology.edges)
            before.insert({std::min(e[0], e[1]), std::max(e[0], e[1])});
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen(QColor("#ffc233"), 1.5, Qt::DashLine));
        for (const auto& e : knifePreviewTopology.edges)
            if (!before.count({std::min(e[0], e[1]), std::max(e[0], e[1])}))
                painter.drawLine(projectToScreen(knifePreviewTopology.positions[e[0]]),
                                 projectToScreen(knifePreviewTopology.positions[e[1]]));
    }
    painter.restore();
}

// ---- Helpers of the regression runs ----

void Editor::sendKnifeKey(int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport(), &press);
}

void Editor::sendKnifeClick(const QVector3D& point)
{
    Viewport* view = viewport();
    const QPointF at = worldToScreen(point);
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(view, &press);
}

void Editor::addKnifePoint(const QVector3D& point)
{
    Object* target = targetObject();
    if (!knifeActive) {
        if (!target || !target->topology)
            return;
        knifeTargetId = target->id;
        knifeBaseTopology = *target->topology;
        knifeBaseSerial = newKnifeBaseSerial();
        knifePoints.clear();
        knifePointSnapModes.clear();
        knifeActive = true;
    }
    hoverPoint = worldToScreen(point);
    KnifePoint added;
    added.screen = hoverPoint;
    knifePoints.push_back(added);
    updateKnifePreview(false);
}

QImage Editor::renderKnifeHover(const QPointF& position)
{
    Viewport* view = viewport();
    QMouseEvent move(QEvent::MouseMove, position, view->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    knifeEvent(&move);
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintKnifeOverlay(painter);
    painter.end();
    return image;
}

} // namespace Retopo
