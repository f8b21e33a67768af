// The modal transform of the selected Low vertices (G Move, S Scale, R Rotate, G again Edge Slide), and
// the rules it shares with the gizmo that need the editor's view.

#include "retopo/editor/tools/transform/transform.h"

#include "app/shared/shortcut_state.h"
#include "app/shared/translation.h"
#include "geometry/topology_geometry.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/transform/transform_support.h"
#include "retopo/ops/transform_rules.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Retopo {

namespace {

constexpr double positionLimit = 1e12;

bool finitePoint(const QVector3D& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

bool usablePosition(const QVector3D& p)
{
    return finitePoint(p) && double(p.length()) < positionLimit;
}

} // namespace

// ---- Shared with the gizmo ----

QVector3D unprojectAtPivotDepth(const Viewport& viewport, const QPointF& point, const QVector3D& pivot)
{
    QMatrix4x4 view, projection;
    viewport.cameraMatrices(view, projection);
    return unprojectAtDepth(view, projection, viewport.size(), point, pivot);
}

bool editTypedValue(QString& text, int key)
{
    if (key == Qt::Key_Backspace) {
        if (text.isEmpty())
            return false;
        text.chop(1);
        return true;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        if (text.size() >= 20)
            return false;
        text.append(QChar('0' + (key - Qt::Key_0)));
        return true;
    }
    if (key == Qt::Key_Period || key == Qt::Key_Comma) {
        if (text.contains(QLatin1Char('.')))
            return false;
        text.append(QLatin1Char('.'));
        return true;
    }
    if (key == Qt::Key_Minus) {
        if (text.startsWith(QLatin1Char('-')))
            text.remove(0, 1);
        else
            text.prepend(QLatin1Char('-'));
        return true;
    }
    return false;
}

Object* sceneObjectById(Viewport* viewport, const QString& id)
{
    if (!viewport || id.isEmpty())
        return nullptr;
    for (Object& object : viewport->objects)
        if (object.id == id)
            return &object;
    return nullptr;
}

bool anchoredSnap(const Viewport& viewport, const Object& reference, const QVector3D& moved, const QVector3D& start,
                  QVector3D& out)
{
    if (!reference.geometry)
        return false;
    reference.geometry->ensureLookup(CancelFlag());
    return anchoredSnap(*reference.geometry, moved, start, out, viewport.isolationFilter(&reference));
}

bool projectMovedVertex(const Viewport& viewport, const Object& reference, const QVector3D& moved,
                        const QVector3D& start, QVector3D& out)
{
    return anchoredSnap(viewport, reference, moved, start, out) && usablePosition(out);
}

namespace Tools {

void Transform::start(int kind)
{
    Viewport* view = viewport();
    if (!editor.currentTarget() || editor.selectedVertices.isEmpty() || editor.hasBlockingWork() || kind < 0
        || kind > 2)
        return;
    if (editor.currentTool == Editor::NoTool)
        editor.setTool(Editor::SelectTool, false, false);
    Object* target = editor.targetObject();
    if (!target || !target->topology)
        return;
    before = *target->topology;
    selection.clear();
    for (std::uint32_t v : std::as_const(editor.selectedVertices))
        if (v < before.positions.size())
            selection.insert(v);
    if (selection.empty())
        return;
    objectId = target->id;
    mode = kind;
    axis = -1;
    typedText.clear();
    slideRails.clear();
    modifiers = Qt::NoModifier;
    QVector3D sum;
    for (std::uint32_t v : selection)
        sum += before.positions[v];
    pivot = sum / float(selection.size());
    startPoint = currentPoint = view->mapFromGlobal(QCursor::pos());

    editor.transformActive = true;
    editor.strokesStepPending = false;
    editor.contoursStepPending = false;
    if (snapCheck)
        snapCheck->setChecked(view->snapToGeometry);

    savedTitle = editor.optionsTitle ? editor.optionsTitle->text() : QString();
    savedHelp = editor.toolHint ? editor.toolHint->text() : QString();
    savedOpen = editor.toolOptionsOpen;
    editor.toolOptionsOpen = true;
    for (QWidget* panel : {editor.selectPanel, editor.createPanel, editor.createMethodPanel, editor.brushPanel,
                           editor.lassoPanel, editor.contoursPanel, editor.strokesPanel, editor.knifePanel,
                           editor.loopCutPanel, editor.gizmoPanel})
        if (panel)
            panel->hide();
    if (editor.transformPanel)
        editor.transformPanel->show();
    static const char* const titles[] = {"Tool Options · Move", "Tool Options · Scale", "Tool Options · Rotate"};
    if (editor.optionsTitle)
        editor.optionsTitle->setText(translateText(QString::fromUtf8(titles[kind])));
    if (editor.toolHint)
        editor.toolHint->setText(QString::fromUtf8("G again during Move — slide along edges\nX / Y / Z — world axis "
                                                   "(repeat to clear)\nType a value · Shift — fine movement\nLMB / Enter "
                                                   "— apply · RMB / Esc — cancel"));
    if (editor.toolShelf)
        for (QPushButton* button : editor.toolShelf->findChildren<QPushButton*>()) {
            button->setAutoExclusive(false);
            button->setChecked(false);
            button->setAutoExclusive(true);
        }
    editor.relayoutToolOptions();
    editor.updateToolOptionsPanel();
    view->setFocus(Qt::OtherFocusReason);
    updatePreview();
}

void Transform::updatePreview()
{
    Viewport* view = viewport();
    if (!editor.transformActive)
        return;
    Object* object = sceneObjectById(view, objectId);
    if (!object || !object->topology || object->topology->positions.size() != before.positions.size())
        return;

    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 inverseView = viewMatrix.inverted();
    const QPointF P = editor.worldToScreen(pivot);
    const QVector3D S = Retopo::unprojectAtDepth(viewMatrix, projection, view->size(), startPoint, pivot);
    const QVector3D C = Retopo::unprojectAtDepth(viewMatrix, projection, view->size(), currentPoint, pivot);
    const double precision = modifiers.testFlag(Qt::ShiftModifier) ? 0.1 : 1.0;
    bool typedOk = false;
    const double typed = typedText.toDouble(&typedOk);
    const QPointF motion = currentPoint - startPoint;

    QVector3D axisVector;
    if (axis >= 0 && axis <= 2)
        axisVector[axis] = 1.0f;
    else if (mode == 2)
        axisVector = inverseView.mapVector(QVector3D(0, 0, 1)).normalized();

    double value = 0;
    QVector3D delta;
    std::map<std::uint32_t, std::uint32_t> slideTarget;
    switch (mode) {
    case 1: {
        const QPointF fromPivot = startPoint - P;
        double g;
        if (fromPivot.x() * fromPivot.x() + fromPivot.y() * fromPivot.y() > 144.0) {
            const QPointF now = currentPoint - P;
            g = std::hypot(now.x(), now.y()) / std::hypot(fromPivot.x(), fromPivot.y());
        } else {
            g = motion.x() * 0.01 + 1.0;
        }
        value = typedOk ? typed : (g - 1.0) * precision + 1.0;
        break;
    }
    case 2: {
        const QPointF fromPivot = startPoint - P;
        double angle;
        if (fromPivot.x() * fromPivot.x() + fromPivot.y() * fromPivot.y() > 144.0)
            angle = (std::atan2(startPoint.y() - P.y(), startPoint.x() - P.x())
                     - std::atan2(currentPoint.y() - P.y(), currentPoint.x() - P.x()))
                * 180.0 / M_PI;
        else
            angle = motion.x() * 0.5;
        value = typedOk ? typed : angle * precision;
        break;
    }
    case 0:
        if (axis < 0) {
            delta = (C - S) * float(precision);
            if (typedOk) {
                const QVector3D direction = delta.lengthSquared() > 1e-12f
                    ? delta.normalized()
                    : inverseView.mapVector(QVector3D(1, 0, 0)).normalized();
                delta = direction * float(typed);
            }
            value = double(delta.length());
            if (typedOk && typed < 0)
                value = -value;
        } else {
            const QPointF A = editor.worldToScreen(pivot + axisVector) - P;
            const double length2 = A.x() * A.x() + A.y() * A.y();
            double r;
            if (length2 > 1e-4)
                r = (motion.x() * A.x() + motion.y() * A.y()) / length2;
            else
                r = double(view->distance) * motion.x() / std::max(1, view->height());
            value = typedOk ? typed : r * precision;
            delta = axisVector * float(value);
        }
        break;
    case 3: {
        double nearest = std::numeric_limits<double>::infinity();
        double fraction = 0;
        for (std::uint32_t v : selection) {
            const auto rails = slideRails.find(v);
            if (rails == slideRails.end())
                continue;
            const QPointF V = editor.projectToScreen(before.positions[v]);
            double best = -std::numeric_limits<double>::infinity();
            std::uint32_t chosen = 0;
            bool any = false;
            QPointF chosenVector;
            for (std::uint32_t n : rails->second) {
                const QPointF NV = editor.projectToScreen(before.positions[n]) - V;
                const double length = std::hypot(NV.x(), NV.y());
                if (length < 1e-4)
                    continue;
                const double score = (NV.x() * motion.x() + NV.y() * motion.y()) / length;
                if (!any || score > best) {
                    best = score;
                    chosen = n;
                    chosenVector = NV;
                    any = true;
                }
            }
            if (!any)
                continue;
            slideTarget[v] = chosen;
            const QPointF toStart = V - startPoint;
            const double distance = toStart.x() * toStart.x() + toStart.y() * toStart.y();
            if (distance < nearest) {
                nearest = distance;
                const double length2 = chosenVector.x() * chosenVector.x() + chosenVector.y() * chosenVector.y();
                fraction = (motion.x() * chosenVector.x() + motion.y() * chosenVector.y()) / length2 * precision;
            }
        }
        value = typedOk ? typed : fraction;
        if (std::isfinite(value))
            value = std::clamp(value, 0.0, 0.999);
        break;
    }
    default:
        return;
    }
    if (!std::isfinite(value))
        return;

    const QQuaternion rotation = QQuaternion::fromAxisAndAngle(axisVector, float(value));
    QVector3D scale(1, 1, 1);
    if (mode == 1) {
        if (axis < 0)
            scale = QVector3D(float(value), float(value), float(value));
        else
            scale[axis] = float(value);
    }
    std::vector<std::pair<std::uint32_t, QVector3D>> moved;
    moved.reserve(selection.size());
    for (std::uint32_t v : selection) {
        const QVector3D& start = before.positions[v];
        QVector3D position = start;
        if (mode == 3) {
            const auto chosen = slideTarget.find(v);
            if (chosen != slideTarget.end())
                position = start + (before.positions[chosen->second] - start) * float(value);
        } else {
            position = Editor::transformPoint(start, mode, pivot, delta, scale, rotation);
        }
        if (!usablePosition(position))
            return;
        moved.emplace_back(v, position);
    }
    for (const auto& [v, position] : moved)
        object->topology->positions[v] = position;
    if (!editor.positionPreviewCache)
        editor.positionPreviewCache = std::make_shared<TopologyPreviewCache>();
    editor.positionPreviewObjectId = object->id;
    object->geometry = updateGeometryFromTopology(*object->topology, *editor.positionPreviewCache);

    if (statusLabel) {
        QString name;
        if (mode == 3)
            name = translateText(QStringLiteral("Slide"));
        else if (axis < 0)
            name = translateText(QStringLiteral("Free"));
        else
            name = QString(QLatin1Char("XYZ"[axis]));
        const QString amount = !typedText.isEmpty() ? typedText : QString::number(value, 'g', 7);
        statusLabel->setText(
            QStringLiteral("%1: %2%3").arg(name, amount, mode == 2 ? QString::fromUtf8("°") : QString()));
    }
    view->invalidateGeometry();
}

bool Transform::event(QEvent* event)
{
    Viewport* view = viewport();
    if (!editor.transformActive) {
        if (event->type() == QEvent::MouseButtonPress) {
            editor.selectAllStamp = 0;
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        const int code = QtUi::physicalKeyCharacter(*key);
        if (code != Qt::Key_A && code != Qt::Key_G && code != Qt::Key_S && code != Qt::Key_R) {
            editor.selectAllStamp = 0;
            return false;
        }
        if (key->isAutoRepeat())
            return true;
        if (code == Qt::Key_A) {
            editor.toggleSelectAll();
            return true;
        }
        editor.selectAllStamp = 0;
        start(code == Qt::Key_G ? 0 : code == Qt::Key_S ? 1 : 2);
        return true;
    }

    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        finish(false);
        return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        currentPoint = mouse->position();
        modifiers = mouse->modifiers();
        updatePreview();
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            finish(true);
        else if (mouse->button() == Qt::RightButton)
            finish(false);
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = QtUi::physicalKeyCharacter(*key);
        modifiers = key->modifiers();
        if (code == Qt::Key_Escape) {
            finish(false);
            return true;
        }
        if (code == Qt::Key_Return || code == Qt::Key_Enter) {
            // A typed value the preview could not use would otherwise apply the last mouse preview.
            bool ok = false;
            const double typed = typedText.toDouble(&ok);
            if (ok && (!std::isfinite(typed) || std::abs(typed) > positionLimit)) {
                if (view->messageCallback)
                    view->messageCallback(QStringLiteral("Typed value is out of range; type a smaller value"));
                return true;
            }
            finish(true);
            return true;
        }
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (code == Qt::Key_G) {
            if (plain && !key->isAutoRepeat() && mode == 0) {
                std::map<std::uint32_t, std::vector<std::uint32_t>> rails;
                for (const auto& edge : before.edges) {
                    for (int side = 0; side < 2; ++side) {
                        const std::uint32_t end = edge[std::size_t(side)], other = edge[std::size_t(1 - side)];
                        if (selection.count(end) && !selection.count(other))
                            rails[end].push_back(other);
                    }
                }
                bool complete = true;
                for (std::uint32_t v : selection)
                    complete = complete && rails.count(v) > 0;
                if (!complete) {
                    if (view->messageCallback)
                        view->messageCallback(
                            QStringLiteral("Slide needs an unselected neighboring vertex for each selected vertex"));
                    return true;
                }
                slideRails = std::move(rails);
                mode = 3;
                axis = -1;
                typedText.clear();
                if (editor.optionsTitle)
                    editor.optionsTitle->setText(translateText(QString::fromUtf8("Tool Options · Edge Slide")));
                if (editor.toolHint)
                    editor.toolHint->setText(QString::fromUtf8("Move along neighboring edges · Shift — fine\nType "
                                                               "0…1 — fraction of edge length\nLMB / Enter — apply · "
                                                               "RMB / Esc — cancel"));
                editor.updateToolSummary();
                updatePreview();
            }
            return true;
        }
        if (code == Qt::Key_X || code == Qt::Key_Y || code == Qt::Key_Z) {
            if (mode != 3) {
                const int pressed = code - Qt::Key_X;
                axis = axis == pressed ? -1 : pressed;
                updatePreview();
                view->update();
            }
            return true;
        }
        editTypedValue(typedText, code);
        updatePreview();
        return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

void Transform::finish(bool apply)
{
    if (!editor.transformActive)
        return;
    Viewport* view = viewport();
    Object* object = sceneObjectById(view, objectId);
    if (object && object->topology) {
        Topology result = *object->topology;
        bool refused = !apply;
        if (result.positions.size() != before.positions.size())
            refused = true;
        if (!refused && mode != 3 && snapCheck && snapCheck->isChecked()) {
            const Object* reference = editor.referenceObject(*object);
            if (reference && !reference->visible)
                reference = nullptr;
            const bool faceSnap = view->snapTarget == QLatin1String("face") && reference;
            for (std::uint32_t v : selection) {
                const QVector3D moved = result.positions[v];
                const QVector3D start = before.positions[v];
                if (faceSnap) {
                    QVector3D snapped;
                    if (!anchoredSnap(*view, *reference, moved, start, snapped)) {
                        if (view->messageCallback)
                            view->messageCallback(QStringLiteral(
                                "Transform canceled: no reference surface to snap the moved vertices to"));
                        refused = true;
                        break;
                    }
                    result.positions[v] = editor.liftAlongSurfaceNormal(*reference, snapped);
                } else {
                    result.positions[v] = editor.snapWorldPoint(reference, moved, &start);
                }
            }
        }
        if (!refused && !selectedFacesValid(result, selection)) {
            if (view->messageCallback)
                view->messageCallback(QStringLiteral("Transform canceled: a selected face would collapse"));
            refused = true;
        }
        const Object* target = editor.targetObject();
        // A transform whose object is no longer the editor's target cannot be recorded; leaving it applied
        // would be an edit that undo cannot reach, so it is put back as a cancel.
        if (!refused && (!target || target->id != object->id))
            refused = true;
        if (!refused) {
            editor.editBase = before;
            *object->topology = std::move(result);
            editor.commitEdit();
            view->invalidateGeometry();
            editor.notifyViewChanged();
        } else {
            *object->topology = before;
            editor.rebuildTargetGeometry(*object, *object->topology);
            view->invalidateGeometry();
        }
    }

    editor.transformActive = false;
    slideRails.clear();
    typedText.clear();
    before = Topology();
    if (editor.transformPanel)
        editor.transformPanel->hide();
    const int tool = editor.currentTool;
    const std::pair<QWidget*, bool> panels[] = {
        {editor.selectPanel, tool == Editor::SelectTool},
        {editor.createMethodPanel, tool == Editor::CreateTool},
        {editor.brushPanel, tool == Editor::MoveTool || tool == Editor::RelaxTool},
        {editor.contoursPanel, tool == Editor::ContoursTool},
        {editor.strokesPanel, tool == Editor::StrokesTool},
        {editor.knifePanel, tool == Editor::KnifeTool},
        {editor.lassoPanel, tool == Editor::SelectLassoTool},
        {editor.gizmoPanel, tool == Editor::GizmoTool},
        {editor.loopCutPanel, tool == Editor::LoopCutTool},
    };
    for (const auto& [panel, shown] : panels)
        if (panel)
            panel->setVisible(shown);
    if (editor.optionsTitle)
        editor.optionsTitle->setText(savedTitle);
    if (editor.toolHint)
        editor.toolHint->setText(savedHelp);
    editor.toolOptionsOpen = savedOpen;
    if (editor.toolShelf) {
        const QString name = toolButtonName(editor.currentTool);
        for (QPushButton* button : editor.toolShelf->findChildren<QPushButton*>()) {
            button->setAutoExclusive(false);
            button->setChecked(!name.isEmpty() && button->objectName() == name);
            button->setAutoExclusive(true);
        }
    }
    editor.relayoutToolOptions();
    editor.updateToolOptionsPanel();
    view->update();
}

} // namespace Tools

} // namespace Retopo
