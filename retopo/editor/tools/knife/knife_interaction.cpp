// The Knife as the artist uses it: clicks add points (each kept as the 3D point it landed on), a path that
// cuts commits at once as one history step and the knife continues from its last point; the pointer
// previews the next piece; Backspace and Ctrl+Z take back a point or reopen the last piece; Enter
// finishes, Esc cancels. Also the pointer snapping, the overlay, the surface fit's settings lease and the
// helpers of the regression runs.

#include "retopo/editor/tools/knife/knife.h"

#include "retopo/editor/editor.h"
#include "retopo/view/viewport.h"

#include "app/shared/shortcut_state.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>

#include <cmath>

namespace Retopo::Tools {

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

std::vector<QPointF> Knife::screenPoints() const
{
    std::vector<QPointF> screen;
    screen.reserve(points.size());
    for (const Point& point : points)
        screen.push_back(point.anchored ? editor.projectToScreen(point.world) : point.screen);
    return screen;
}

QPointF Knife::snapHover(const QPointF& position, int snapMode)
{
    const Object* target = editor.targetObject();
    if (!target || !target->topology)
        return position;
    const Pick pick = pickHover(editor.knifeActive ? baseTopology : *target->topology, position, snapMode);
    if (pick.vertex < 0 && pick.edge < 0)
        return position;
    return editor.projectToScreen(pick.position);
}

void Knife::updatePreview(bool withPointerPoint)
{
    if (!editor.knifeActive)
        return;
    std::vector<QPointF> screen = screenPoints();
    if (withPointerPoint && !screen.empty() && distanceBetween(hoverPoint, screen.back()) >= 2)
        screen.push_back(hoverPoint);
    previewValid = cut(screen, previewTopology, previewSelection);
    editor.markOverlayChanged();
}

void Knife::refreshPreview(bool recompute)
{
    if (!editor.knifeActive)
        return;
    if (recompute)
        updatePreview(true);
    else
        finish(false);
}

void Knife::finish(bool commit)
{
    if (!editor.knifeActive)
        return;
    Viewport* view = viewport();
    if (commit) {
        previewValid = cut(screenPoints(), previewTopology, previewSelection);
        editor.markOverlayChanged();
        if (!previewValid) {
            if (view->messageCallback)
                view->messageCallback(message);
            return;
        }
    }
    editor.knifeActive = false;
    Object* target = editor.targetObject();
    if (commit && target && target->topology && target->id == targetId
        && !sameMesh(previewTopology, baseTopology)) {
        editor.editBase = baseTopology;
        *target->topology = previewTopology;
        editor.selectedVertices.clear();
        for (std::uint32_t v : previewSelection)
            editor.selectedVertices.insert(v);
        editor.selectionObjectId = target->id;
        editor.selectedEdges.clear();
        editor.selectionAnchor = -1;
        editor.commitEdit();
    }
    points.clear();
    pointSnapModes.clear();
    undoRecords.clear();
    previewValid = false;
    editor.markOverlayChanged();
}

namespace {

// Where a clicked knife point lands in 3D: the picked vertex or edge point, else the polygon point under
// it; false when it lands on nothing of the mesh.
bool anchorOf(const Knife& knife, const Topology& topology, const QPointF& position, int mode, QVector3D& world)
{
    const Knife::Pick pick = knife.pickHover(topology, position, mode);
    if (pick.vertex >= 0 || pick.edge >= 0) {
        world = pick.position;
        return true;
    }
    const Viewport* view = knife.viewport();
    const Object* target = knife.editor.targetObject();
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

bool Knife::event(QEvent* event)
{
    Viewport* view = viewport();
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        if (editor.knifeActive) {
            editor.knifeActive = false;
            editor.targetObject();
            points.clear();
            pointSnapModes.clear();
            undoRecords.clear();
            previewValid = false;
            view->update();
        }
        snapMode = 0;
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
            snapMode = snapModeOf(modifiers);
            hoverPoint = snapHover(pointerPosition, snapMode);
            if (editor.knifeActive)
                updatePreview(true);
            else
                view->update();
            return true;
        }
        if (!press)
            return false;
        if (key->isAutoRepeat())
            return editor.knifeActive;
        const int character = QtUi::physicalKeyCharacter(*key);
        if (key->key() == Qt::Key_Escape) {
            if (editor.knifeActive)
                finish(false);
            else
                editor.setTool(editor.baseTool >= 0 ? editor.baseTool : Editor::SelectTool, true, true);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
            || (key->key() == Qt::Key_Space && key->modifiers() == Qt::ShiftModifier)) {
            finish(points.size() >= 2);
            return true;
        }
        if (!editor.knifeActive)
            return false;
        const bool undoKey = key->key() == Qt::Key_Backspace
            || (character == 'Z' && (key->modifiers() & Qt::ControlModifier));
        if (!undoKey)
            return true;
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        if (points.size() >= 2 && !shift) {
            points.pop_back();
            if (pointSnapModes.size() > points.size())
                pointSnapModes.resize(points.size());
            updatePreview(true);
            return true;
        }
        std::vector<UndoRecord> records = undoRecords;
        const QString keptId = targetId;
        finish(false);
        if (shift || records.empty() || std::int64_t(editor.history.size()) != records.back().historySize) {
            editor.stepHistory(shift);
            return true;
        }
        const UndoRecord record = records.back();
        records.pop_back();
        editor.stepHistory(false);
        Object* target = editor.targetObject();
        if (target && target->topology && target->id == keptId) {
            targetId = keptId;
            baseTopology = *target->topology;
            baseSerial = newBaseSerial();
            points = {record.start};
            pointSnapModes = {0};
            editor.knifeActive = true;
            undoRecords = records;
            updatePreview(true);
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        pointerPosition = mouse->position();
        snapMode = snapModeOf(mouse->modifiers());
        hoverPoint = snapHover(pointerPosition, snapMode);
        hoverMarkerVisible = !(mouse->modifiers() & Qt::AltModifier);
        if (editor.knifeActive)
            updatePreview(true);
        else
            view->update();
        return true;
    }
    case QEvent::Wheel:
    case QEvent::MouseButtonRelease:
        return editor.knifeActive;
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
        if (!editor.knifeActive)
            return false;
        points.clear();
        pointSnapModes.clear();
        previewValid = false;
        view->update();
        return true;
    }
    if (mouse->button() != Qt::LeftButton)
        return editor.knifeActive;

    Object* target = editor.targetObject();
    if (!editor.knifeActive) {
        if (!target || !target->topology)
            return false;
        targetId = target->id;
        baseTopology = *target->topology;
        baseSerial = newBaseSerial();
        points.clear();
        pointSnapModes.clear();
        editor.knifeActive = true;
    }
    pointerPosition = mouse->position();
    snapMode = snapModeOf(mouse->modifiers());
    hoverPoint = snapHover(pointerPosition, snapMode);
    hoverMarkerVisible = true;
    const std::vector<QPointF> current = screenPoints();
    if (current.empty() || distanceBetween(hoverPoint, current.back()) >= 2) {
        Point point;
        point.screen = hoverPoint;
        point.anchored = anchorOf(*this, baseTopology, hoverPoint, snapMode, point.world);
        points.push_back(point);
        pointSnapModes.push_back(snapMode);
    }
    updatePreview(false);
    if (points.size() < 2)
        return true;
    if (!previewValid) {
        if (view->messageCallback)
            view->messageCallback(message);
        return true;
    }
    const Point first = points.front(), last = points.back();
    std::vector<UndoRecord> records = undoRecords;
    const std::size_t historyBefore = editor.history.size();
    const QString keptId = targetId;
    finish(true);
    target = editor.targetObject();
    if (!target || !target->topology || target->id != keptId)
        return true;
    if (!sameMesh(*target->topology, baseTopology)) {
        if (historyBefore >= Editor::historyLimit) {
            std::vector<UndoRecord> shifted;
            for (UndoRecord record : records)
                if (--record.historySize > 0)
                    shifted.push_back(record);
            records = std::move(shifted);
        }
        records.push_back({first, std::int64_t(editor.history.size())});
    }
    undoRecords = records;
    targetId = keptId;
    baseTopology = *target->topology;
    baseSerial = newBaseSerial();
    // The continuation starts where the last click landed on the mesh just cut.
    Point start = last;
    points = {start};
    pointSnapModes = {0};
    editor.knifeActive = true;
    previewValid = false;
    view->update();
    return true;
}

void Knife::paintOverlay(QPainter& painter)
{
    const Object* target = editor.targetObject();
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
    const Topology& picked = editor.knifeActive ? baseTopology : *target->topology;
    if (hoverMarkerVisible && view->rect().contains(hoverPoint.toPoint())) {
        const Pick pick = pickHover(picked, hoverPoint, snapMode);
        if (pick.edge >= 0) {
            const auto& edge = picked.edges[std::size_t(pick.edge)];
            painter.setBrush(Qt::NoBrush);
            painter.setPen(pen(QColor("#ffffff"), 2));
            painter.drawLine(editor.projectToScreen(picked.positions[edge[0]]),
                             editor.projectToScreen(picked.positions[edge[1]]));
            painter.setPen(pen(QColor("#14211b"), 2));
            painter.setBrush(QColor("#ffc233"));
            painter.drawEllipse(editor.projectToScreen(pick.position), 5, 5);
        } else if (pick.vertex >= 0) {
            const QPointF at = editor.projectToScreen(pick.position);
            painter.setPen(pen(QColor("#14211b"), 2));
            painter.setBrush(QColor("#ffffff"));
            painter.drawEllipse(at, 5, 5);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(pen(QColor("#ffffff"), 1));
            painter.drawEllipse(at, 7, 7);
        }
    }
    if (editor.knifeActive) {
        const std::vector<QPointF> screen = screenPoints();
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen(QColor(previewValid ? "#ffc233" : "#ef7777"), 2));
        for (std::size_t i = 1; i < screen.size(); ++i)
            painter.drawLine(screen[i - 1], screen[i]);
        if (!screen.empty())
            painter.drawLine(screen.back(), hoverPoint);
        for (const QPointF& point : screen)
            painter.drawEllipse(point, 3, 3);
    }
    if (previewValid) {
        painter.setPen(pen(QColor("#14211b"), 1.5));
        painter.setBrush(QColor("#ffc233"));
        for (std::uint32_t v : previewSelection)
            if (v >= baseTopology.positions.size() && v < previewTopology.positions.size())
                painter.drawEllipse(editor.projectToScreen(previewTopology.positions[v]), 4, 4);
        std::set<std::pair<std::uint32_t, std::uint32_t>> before;
        for (const auto& e : baseTopology.edges)
            before.insert({std::min(e[0], e[1]), std::max(e[0], e[1])});
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen(QColor("#ffc233"), 1.5, Qt::DashLine));
        for (const auto& e : previewTopology.edges)
            if (!before.count({std::min(e[0], e[1]), std::max(e[0], e[1])}))
                painter.drawLine(editor.projectToScreen(previewTopology.positions[e[0]]),
                                 editor.projectToScreen(previewTopology.positions[e[1]]));
    }
    painter.restore();
}

QJsonObject Knife::snapLease() const
{
    const Viewport* view = viewport();
    const bool value = autoFitCheck && autoFitCheck->isChecked();
    const QJsonArray parts{QString::number(view->editorRevision), QString::number(view->isolationGeneration),
                           QString::number(snapChanges), editor.selectionObjectId, editor.currentTool, value};
    return QJsonObject{{QStringLiteral("value"), value},
                       {QStringLiteral("token"), QString::fromUtf8(QJsonDocument(parts).toJson(QJsonDocument::Compact))},
                       {QStringLiteral("ready"), editor.operationBlocker(Editor::KnifeTool, false).isEmpty()}};
}

// ---- Helpers of the regression runs ----

void Knife::sendKey(int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport(), &press);
}

void Knife::sendClick(const QVector3D& point)
{
    Viewport* view = viewport();
    const QPointF at = editor.worldToScreen(point);
    QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(view, &press);
}

void Knife::addPoint(const QVector3D& point)
{
    Object* target = editor.targetObject();
    if (!editor.knifeActive) {
        if (!target || !target->topology)
            return;
        targetId = target->id;
        baseTopology = *target->topology;
        baseSerial = newBaseSerial();
        points.clear();
        pointSnapModes.clear();
        editor.knifeActive = true;
    }
    hoverPoint = editor.worldToScreen(point);
    Point added;
    added.screen = hoverPoint;
    points.push_back(added);
    updatePreview(false);
}

QImage Knife::renderHover(const QPointF& position)
{
    Viewport* view = viewport();
    QMouseEvent move(QEvent::MouseMove, position, view->mapToGlobal(position), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    event(&move);
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintOverlay(painter);
    painter.end();
    return image;
}

} // namespace Retopo::Tools
