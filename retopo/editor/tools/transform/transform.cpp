// The modal transform of the selected Low vertices (G Move, S Scale, R Rotate, G again Edge Slide),
// select all (A) and the named tool keys that automation sends.

#include "retopo/editor/editor.h"

#include "app/shared/shortcut_state.h"
#include "app/shared/translation.h"
#include "geometry/topology_geometry.h"
#include "retopo/ops/transform_rules.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>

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

// ---- Free rules ----

QVector3D transformPoint(const QVector3D& point, int mode, const QVector3D& pivot, const QVector3D& translation,
                         const QVector3D& scale, const QQuaternion& rotation)
{
    switch (mode) {
    case 0:
        return point + translation;
    case 1: {
        QVector3D d = point - pivot;
        const bool uniform = scale.x() == scale.y() && scale.y() == scale.z();
        for (int i = 0; i < 3; ++i)
            if (uniform || scale[i] != 1.0f)
                d[i] *= scale[i];
        return pivot + d;
    }
    case 2:
        return pivot + rotation.rotatedVector(point - pivot);
    default:
        return point;
    }
}

bool anchoredSnap(const Geometry& geometry, const QVector3D& moved, const QVector3D& start, QVector3D& out,
                  const SurfaceFilter& filter)
{
    const QVector3D n = geometry.closestPoint(start, nullptr, filter);
    if (n.lengthSquared() >= 0.5f) {
        const double diagonal = double((geometry.bounds.max - geometry.bounds.min).length());
        const float step = float(std::max(1e-7, diagonal * 0.5 * 1e-6));
        bool found = false;
        float best = std::numeric_limits<float>::max();
        for (const float sign : {1.0f, -1.0f}) {
            const QVector3D direction = n * sign;
            QVector3D origin = moved;
            float travelled = 0;
            for (int i = 0; i < 32; ++i) {
                float distance = std::numeric_limits<float>::max();
                QVector3D hit;
                if (!geometry.raycast(origin, direction, distance, hit, true, filter))
                    break;
                travelled += distance;
                const QVector3D hitNormal = geometry.closestPoint(hit, nullptr, filter);
                if (QVector3D::dotProduct(hitNormal, n) > 0.25f) {
                    if (travelled < best) {
                        best = travelled;
                        out = hit;
                        found = true;
                    }
                    break;
                }
                origin = hit + direction * step;
                travelled += step;
            }
        }
        if (found)
            return true;
    }
    QVector3D closest;
    const QVector3D normal = geometry.closestPoint(moved, &closest, filter);
    if (normal.isNull())
        return false;
    out = closest;
    return true;
}

bool selectedFacesValid(const Topology& topology, const std::set<std::uint32_t>& selected)
{
    const std::size_t count = topology.positions.size();
    for (const Polygon& face : topology.faces) {
        bool touched = false;
        for (std::uint32_t v : face) {
            if (v >= count)
                return false;
            touched = touched || selected.count(v) > 0;
        }
        if (touched && topology.faceTriangles(face).empty())
            return false;
    }
    return true;
}

QVector3D unprojectAtDepth(const QMatrix4x4& view, const QMatrix4x4& projection, const QSize& size,
                           const QPointF& point, const QVector3D& depthPoint)
{
    const QMatrix4x4 viewProjection = projection * view;
    const QVector4D clip = viewProjection.map(QVector4D(depthPoint, 1.0f));
    const float depth = clip.w() != 0.0f ? clip.z() / clip.w() : 0.0f;
    const double width = std::max(1, size.width()), height = std::max(1, size.height());
    const QVector4D ndc(float(2.0 * point.x() / width - 1.0), float(1.0 - 2.0 * point.y() / height), depth, 1.0f);
    const QVector4D world = viewProjection.inverted().map(ndc);
    if (world.w() == 0.0f)
        return QVector3D();
    return world.toVector3D() / world.w();
}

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

// ---- Editor members ----

Object* Editor::sceneObjectById(const QString& id) const
{
    Viewport* view = viewport();
    if (!view || id.isEmpty())
        return nullptr;
    for (Object& object : view->objects)
        if (object.id == id)
            return &object;
    return nullptr;
}

bool Editor::anchoredSnap(const Object& reference, const QVector3D& moved, const QVector3D& start,
                          QVector3D& out) const
{
    if (!reference.geometry)
        return false;
    reference.geometry->ensureLookup(CancelFlag());
    return Retopo::anchoredSnap(*reference.geometry, moved, start, out, viewport()->isolationFilter(&reference));
}

bool Editor::projectMovedVertex(const Object& reference, const QVector3D& moved, const QVector3D& start,
                                QVector3D& out) const
{
    return anchoredSnap(reference, moved, start, out) && usablePosition(out);
}

void Editor::startTransform(int mode)
{
    Viewport* view = viewport();
    if (!currentTarget() || selectedVertices.isEmpty() || hasBlockingWork() || mode < 0 || mode > 2)
        return;
    if (currentTool == NoTool)
        setTool(SelectTool, false, false);
    Object* target = targetObject();
    if (!target || !target->topology)
        return;
    transformBefore = *target->topology;
    transformSelection.clear();
    for (std::uint32_t v : std::as_const(selectedVertices))
        if (v < transformBefore.positions.size())
            transformSelection.insert(v);
    if (transformSelection.empty())
        return;
    transformObjectId = target->id;
    transformMode = mode;
    transformAxis = -1;
    transformTyped.clear();
    transformRails.clear();
    transformModifiers = Qt::NoModifier;
    QVector3D sum;
    for (std::uint32_t v : transformSelection)
        sum += transformBefore.positions[v];
    transformPivot = sum / float(transformSelection.size());
    transformStart = transformCurrent = view->mapFromGlobal(QCursor::pos());

    transformActive = true;
    strokesStepPending = false;
    contoursStepPending = false;
    if (transformSnapCheck)
        transformSnapCheck->setChecked(view->snapToGeometry);

    transformSavedTitle = optionsTitle ? optionsTitle->text() : QString();
    transformSavedHelp = toolHint ? toolHint->text() : QString();
    transformSavedOpen = toolOptionsOpen;
    toolOptionsOpen = true;
    for (QWidget* panel : {selectPanel, createPanel, createMethodPanel, brushPanel, lassoPanel, contoursPanel,
                           strokesPanel, knifePanel, loopCutPanel, gizmoPanel})
        if (panel)
            panel->hide();
    if (transformPanel)
        transformPanel->show();
    static const char* const titles[] = {"Tool Options · Move", "Tool Options · Scale", "Tool Options · Rotate"};
    if (optionsTitle)
        optionsTitle->setText(translateText(QString::fromUtf8(titles[mode])));
    if (toolHint)
        toolHint->setText(QString::fromUtf8("G again during Move — slide along edges\nX / Y / Z — world axis (repeat "
                                            "to clear)\nType a value · Shift — fine movement\nLMB / Enter — apply · "
                                            "RMB / Esc — cancel"));
    if (toolShelf)
        for (QPushButton* button : toolShelf->findChildren<QPushButton*>()) {
            button->setAutoExclusive(false);
            button->setChecked(false);
            button->setAutoExclusive(true);
        }
    relayoutToolOptions();
    updateToolOptionsPanel();
    view->setFocus(Qt::OtherFocusReason);
    updateModalTransform();
}

void Editor::updateModalTransform()
{
    Viewport* view = viewport();
    if (!transformActive)
        return;
    Object* object = sceneObjectById(transformObjectId);
    if (!object || !object->topology || object->topology->positions.size() != transformBefore.positions.size())
        return;

    QMatrix4x4 viewMatrix, projection;
    view->cameraMatrices(viewMatrix, projection);
    const QMatrix4x4 inverseView = viewMatrix.inverted();
    const QPointF P = worldToScreen(transformPivot);
    const QVector3D S = Retopo::unprojectAtDepth(viewMatrix, projection, view->size(), transformStart, transformPivot);
    const QVector3D C = Retopo::unprojectAtDepth(viewMatrix, projection, view->size(), transformCurrent, transformPivot);
    const double precision = transformModifiers.testFlag(Qt::ShiftModifier) ? 0.1 : 1.0;
    bool typedOk = false;
    const double typed = transformTyped.toDouble(&typedOk);
    const QPointF motion = transformCurrent - transformStart;

    QVector3D axisVector;
    if (transformAxis >= 0 && transformAxis <= 2)
        axisVector[transformAxis] = 1.0f;
    else if (transformMode == 2)
        axisVector = inverseView.mapVector(QVector3D(0, 0, 1)).normalized();

    double value = 0;
    QVector3D delta;
    std::map<std::uint32_t, std::uint32_t> slideTarget;
    switch (transformMode) {
    case 1: {
        const QPointF fromPivot = transformStart - P;
        double g;
        if (fromPivot.x() * fromPivot.x() + fromPivot.y() * fromPivot.y() > 144.0) {
            const QPointF now = transformCurrent - P;
            g = std::hypot(now.x(), now.y()) / std::hypot(fromPivot.x(), fromPivot.y());
        } else {
            g = motion.x() * 0.01 + 1.0;
        }
        value = typedOk ? typed : (g - 1.0) * precision + 1.0;
        break;
    }
    case 2: {
        const QPointF fromPivot = transformStart - P;
        double angle;
        if (fromPivot.x() * fromPivot.x() + fromPivot.y() * fromPivot.y() > 144.0)
            angle = (std::atan2(transformStart.y() - P.y(), transformStart.x() - P.x())
                     - std::atan2(transformCurrent.y() - P.y(), transformCurrent.x() - P.x()))
                * 180.0 / M_PI;
        else
            angle = motion.x() * 0.5;
        value = typedOk ? typed : angle * precision;
        break;
    }
    case 0:
        if (transformAxis < 0) {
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
            const QPointF A = worldToScreen(transformPivot + axisVector) - P;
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
        for (std::uint32_t v : transformSelection) {
            const auto rails = transformRails.find(v);
            if (rails == transformRails.end())
                continue;
            const QPointF V = projectToScreen(transformBefore.positions[v]);
            double best = -std::numeric_limits<double>::infinity();
            std::uint32_t chosen = 0;
            bool any = false;
            QPointF chosenVector;
            for (std::uint32_t n : rails->second) {
                const QPointF NV = projectToScreen(transformBefore.positions[n]) - V;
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
            const QPointF toStart = V - transformStart;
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
    if (transformMode == 1) {
        if (transformAxis < 0)
            scale = QVector3D(float(value), float(value), float(value));
        else
            scale[transformAxis] = float(value);
    }
    std::vector<std::pair<std::uint32_t, QVector3D>> moved;
    moved.reserve(transformSelection.size());
    for (std::uint32_t v : transformSelection) {
        const QVector3D& start = transformBefore.positions[v];
        QVector3D position = start;
        if (transformMode == 3) {
            const auto chosen = slideTarget.find(v);
            if (chosen != slideTarget.end())
                position = start + (transformBefore.positions[chosen->second] - start) * float(value);
        } else {
            position = transformPoint(start, transformMode, transformPivot, delta, scale, rotation);
        }
        if (!usablePosition(position))
            return;
        moved.emplace_back(v, position);
    }
    for (const auto& [v, position] : moved)
        object->topology->positions[v] = position;
    if (!positionPreviewCache)
        positionPreviewCache = std::make_shared<TopologyPreviewCache>();
    positionPreviewObjectId = object->id;
    object->geometry = updateGeometryFromTopology(*object->topology, *positionPreviewCache);

    if (transformStatusLabel) {
        QString name;
        if (transformMode == 3)
            name = translateText(QStringLiteral("Slide"));
        else if (transformAxis < 0)
            name = translateText(QStringLiteral("Free"));
        else
            name = QString(QLatin1Char("XYZ"[transformAxis]));
        const QString amount = !transformTyped.isEmpty() ? transformTyped : QString::number(value, 'g', 7);
        transformStatusLabel->setText(QStringLiteral("%1: %2%3")
                                          .arg(name, amount,
                                               transformMode == 2 ? QString::fromUtf8("°") : QString()));
    }
    view->invalidateGeometry();
}

bool Editor::edgeSlideKeyEvent(QEvent* event)
{
    Viewport* view = viewport();
    if (!transformActive) {
        if (event->type() == QEvent::MouseButtonPress) {
            selectAllStamp = 0;
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        const int code = QtUi::physicalKeyCharacter(*key);
        if (code != Qt::Key_A && code != Qt::Key_G && code != Qt::Key_S && code != Qt::Key_R) {
            selectAllStamp = 0;
            return false;
        }
        if (key->isAutoRepeat())
            return true;
        if (code == Qt::Key_A) {
            toggleSelectAll();
            return true;
        }
        selectAllStamp = 0;
        startTransform(code == Qt::Key_G ? 0 : code == Qt::Key_S ? 1 : 2);
        return true;
    }

    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
        finishTransform(false);
        return false;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        transformCurrent = mouse->position();
        transformModifiers = mouse->modifiers();
        updateModalTransform();
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            finishTransform(true);
        else if (mouse->button() == Qt::RightButton)
            finishTransform(false);
        return true;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = QtUi::physicalKeyCharacter(*key);
        transformModifiers = key->modifiers();
        if (code == Qt::Key_Escape) {
            finishTransform(false);
            return true;
        }
        if (code == Qt::Key_Return || code == Qt::Key_Enter) {
            // A typed value the preview could not use would otherwise apply the last mouse preview.
            bool ok = false;
            const double typed = transformTyped.toDouble(&ok);
            if (ok && (!std::isfinite(typed) || std::abs(typed) > positionLimit)) {
                if (view->messageCallback)
                    view->messageCallback(QStringLiteral("Typed value is out of range; type a smaller value"));
                return true;
            }
            finishTransform(true);
            return true;
        }
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (code == Qt::Key_G) {
            if (plain && !key->isAutoRepeat() && transformMode == 0) {
                std::map<std::uint32_t, std::vector<std::uint32_t>> rails;
                for (const auto& edge : transformBefore.edges) {
                    for (int side = 0; side < 2; ++side) {
                        const std::uint32_t end = edge[std::size_t(side)], other = edge[std::size_t(1 - side)];
                        if (transformSelection.count(end) && !transformSelection.count(other))
                            rails[end].push_back(other);
                    }
                }
                bool complete = true;
                for (std::uint32_t v : transformSelection)
                    complete = complete && rails.count(v) > 0;
                if (!complete) {
                    if (view->messageCallback)
                        view->messageCallback(
                            QStringLiteral("Slide needs an unselected neighboring vertex for each selected vertex"));
                    return true;
                }
                transformRails = std::move(rails);
                transformMode = 3;
                transformAxis = -1;
                transformTyped.clear();
                if (optionsTitle)
                    optionsTitle->setText(translateText(QString::fromUtf8("Tool Options · Edge Slide")));
                if (toolHint)
                    toolHint->setText(QString::fromUtf8("Move along neighboring edges · Shift — fine\nType 0…1 — "
                                                        "fraction of edge length\nLMB / Enter — apply · RMB / Esc — "
                                                        "cancel"));
                updateToolSummary();
                updateModalTransform();
            }
            return true;
        }
        if (code == Qt::Key_X || code == Qt::Key_Y || code == Qt::Key_Z) {
            if (transformMode != 3) {
                const int axis = code - Qt::Key_X;
                transformAxis = transformAxis == axis ? -1 : axis;
                updateModalTransform();
                view->update();
            }
            return true;
        }
        editTypedValue(transformTyped, code);
        updateModalTransform();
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

void Editor::finishTransform(bool apply)
{
    if (!transformActive)
        return;
    Viewport* view = viewport();
    Object* object = sceneObjectById(transformObjectId);
    if (object && object->topology) {
        Topology result = *object->topology;
        bool refused = !apply;
        if (result.positions.size() != transformBefore.positions.size())
            refused = true;
        if (!refused && transformMode != 3 && transformSnapCheck && transformSnapCheck->isChecked()) {
            const Object* reference = referenceObject(*object);
            if (reference && !reference->visible)
                reference = nullptr;
            const bool faceSnap = view->snapTarget == QLatin1String("face") && reference;
            for (std::uint32_t v : transformSelection) {
                const QVector3D moved = result.positions[v];
                const QVector3D start = transformBefore.positions[v];
                if (faceSnap) {
                    QVector3D snapped;
                    if (!anchoredSnap(*reference, moved, start, snapped)) {
                        if (view->messageCallback)
                            view->messageCallback(QStringLiteral(
                                "Transform canceled: no reference surface to snap the moved vertices to"));
                        refused = true;
                        break;
                    }
                    result.positions[v] = liftAlongSurfaceNormal(*reference, snapped);
                } else {
                    result.positions[v] = snapWorldPoint(reference, moved, &start);
                }
            }
        }
        if (!refused && !selectedFacesValid(result, transformSelection)) {
            if (view->messageCallback)
                view->messageCallback(QStringLiteral("Transform canceled: a selected face would collapse"));
            refused = true;
        }
        const Object* target = targetObject();
        // A transform whose object is no longer the editor's target cannot be recorded; leaving it applied
        // would be an edit that undo cannot reach, so it is put back as a cancel.
        if (!refused && (!target || target->id != object->id))
            refused = true;
        if (!refused) {
            editBase = transformBefore;
            *object->topology = std::move(result);
            commitEdit();
            view->invalidateGeometry();
            notifyViewChanged();
        } else {
            *object->topology = transformBefore;
            rebuildTargetGeometry(*object, *object->topology);
            view->invalidateGeometry();
        }
    }

    transformActive = false;
    transformRails.clear();
    transformTyped.clear();
    transformBefore = Topology();
    if (transformPanel)
        transformPanel->hide();
    const std::pair<QWidget*, bool> panels[] = {
        {selectPanel, currentTool == SelectTool},  {createMethodPanel, currentTool == CreateTool},
        {brushPanel, currentTool == MoveTool || currentTool == RelaxTool}, {contoursPanel, currentTool == ContoursTool},
        {strokesPanel, currentTool == StrokesTool}, {knifePanel, currentTool == KnifeTool},
        {lassoPanel, currentTool == SelectLassoTool}, {gizmoPanel, currentTool == GizmoTool},
        {loopCutPanel, currentTool == LoopCutTool},
    };
    for (const auto& [panel, shown] : panels)
        if (panel)
            panel->setVisible(shown);
    if (optionsTitle)
        optionsTitle->setText(transformSavedTitle);
    if (toolHint)
        toolHint->setText(transformSavedHelp);
    toolOptionsOpen = transformSavedOpen;
    if (toolShelf) {
        const QString name = toolButtonName(currentTool);
        for (QPushButton* button : toolShelf->findChildren<QPushButton*>()) {
            button->setAutoExclusive(false);
            button->setChecked(!name.isEmpty() && button->objectName() == name);
            button->setAutoExclusive(true);
        }
    }
    relayoutToolOptions();
    updateToolOptionsPanel();
    view->update();
}

void Editor::toggleSelectAll()
{
    Viewport* view = viewport();
    if (!currentTarget() || hasBlockingWork())
        return;
    if (currentTool == NoTool)
        setTool(SelectTool, false, false);
    Object* target = targetObject();
    if (!target || !target->topology)
        return;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const bool second =
        selectAllStamp != 0 && now - selectAllStamp <= QGuiApplication::styleHints()->mouseDoubleClickInterval();
    selectAllStamp = second ? 0 : now;
    selectedVertices.clear();
    selectedEdges.clear();
    highlight = Highlight();
    strokesStepPending = false;
    contoursStepPending = false;
    selectionObjectId = target->id;
    if (!second) {
        const std::size_t count = target->topology->positions.size();
        for (std::size_t v = 0; v < count; ++v)
            if (view->isVertexVisible(*target, std::uint32_t(v)))
                selectedVertices.insert(std::uint32_t(v));
        for (const auto& edge : target->topology->edges)
            if (selectedVertices.contains(edge[0]) && selectedVertices.contains(edge[1]))
                selectedEdges.insert(edgeKey(edge[0], edge[1]));
    }
    rememberSelection();
    view->update();
}

void Editor::applyToolKey(const QString& name)
{
    Viewport* view = viewport();
    static const QString toolLetters = QStringLiteral("QWEBCTDLKUV");
    static const QString transformLetters = QStringLiteral("AGSR");
    const auto keyOf = [](QChar letter) { return Qt::Key_A + (letter.toLatin1() - 'A'); };
    bool sent = false;
    if (name == QLatin1String("Ctrl+R")) {
        if (currentTarget() && !hasBlockingWork()) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier, QString(), false, 1);
            eventFilter(view, &press);
            sent = true;
        }
    } else if (name.size() == 2 && toolLetters.contains(name[0])
               && (name[1] == QLatin1Char('+') || name[1] == QLatin1Char('-'))) {
        QKeyEvent key(name[1] == QLatin1Char('+') ? QEvent::KeyPress : QEvent::KeyRelease, keyOf(name[0]),
                      Qt::NoModifier, QString(), false, 1);
        eventFilter(view, &key);
        sent = true;
    } else if (name.size() == 1 && currentTarget()) {
        QKeyEvent press(QEvent::KeyPress, keyOf(name[0]), Qt::NoModifier, QString(), false, 1);
        if (toolLetters.contains(name[0])) {
            eventFilter(view, &press);
            sent = true;
        } else if (transformLetters.contains(name[0])) {
            edgeSlideKeyEvent(&press);
            sent = true;
        }
    }
    if (sent && viewport())
        viewport()->setFocus(Qt::OtherFocusReason);
}

} // namespace Retopo
