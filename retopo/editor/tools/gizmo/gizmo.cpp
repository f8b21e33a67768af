// The transform gizmo of the Retopo editor: per-object frames, the 15 screen handles with their painting
// and hit test, the Ctrl+click pivot pick, the options panel and the settings JSON with its history.

#include "retopo/editor/tools/gizmo/gizmo.h"

#include "app/shared/inspector_grid.h"
#include "app/shared/translation.h"
#include "retopo/editor/editor.h"
#include "retopo/editor/tools/transform/transform_support.h"
#include "retopo/view/viewport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo::Tools {

namespace {

const std::array<QColor, 3>& gizmoAxisColors()
{
    static const std::array<QColor, 3> colors{QColor(QStringLiteral("#f16f68")), QColor(QStringLiteral("#68d997")),
                                              QColor(QStringLiteral("#6b9eff"))};
    return colors;
}

QVector3D unitAxis(int i)
{
    QVector3D axis;
    axis[i] = 1.0f;
    return axis;
}

double segmentDistance(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double length2 = ab.x() * ab.x() + ab.y() * ab.y();
    double t = 0;
    if (length2 > 0)
        t = std::clamp(((p.x() - a.x()) * ab.x() + (p.y() - a.y()) * ab.y()) / length2, 0.0, 1.0);
    const QPointF closest = a + ab * t;
    return std::hypot(p.x() - closest.x(), p.y() - closest.y());
}

QPolygonF squareAt(const QPointF& centre, double size)
{
    const double h = size / 2;
    return QPolygonF({centre + QPointF(-h, -h), centre + QPointF(h, -h), centre + QPointF(h, h),
                      centre + QPointF(-h, h)});
}

bool finiteVector(const QVector3D& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

QVector3D safeNormalized(const QVector3D& v)
{
    const double length = double(v.length());
    return length > 1e-20 && std::isfinite(length) ? v / float(length) : QVector3D();
}

// Newell normal of a polygon (not normalised).
QVector3D newellNormal(const Polygon& face, const std::vector<QVector3D>& positions)
{
    QVector3D normal;
    for (std::size_t i = 0; i < face.size(); ++i) {
        if (face[i] >= positions.size() || face[(i + 1) % face.size()] >= positions.size())
            return {};
        const QVector3D& a = positions[face[i]];
        const QVector3D& b = positions[face[(i + 1) % face.size()]];
        normal += QVector3D((a.y() - b.y()) * (a.z() + b.z()), (a.z() - b.z()) * (a.x() + b.x()),
                            (a.x() - b.x()) * (a.y() + b.y()));
    }
    return normal;
}

QQuaternion frameOrientation(const QVector3D& tangent, const QVector3D& normal)
{
    return QQuaternion::fromAxes(tangent, safeNormalized(QVector3D::crossProduct(normal, tangent)), normal).normalized();
}

} // namespace

// ---- Painting helpers, option icons, spaces and the drag plane ----

void Gizmo::paintHandles(QPainter& painter, const std::array<QColor, 3>& axisColors,
                         const std::array<QPolygonF, 15>& handles, bool withoutHighlight) const
{
    const Viewport* view = viewport();
    static const int order[] = {6, 7, 8, 10, 0, 1, 2, 3, 4, 5, 9, 11, 12, 13, 14};
    const int highlighted = editor.gizmoDragActive ? activeHandle : hovered;
    const bool cameraBusy = view->isAnimating() || view->navigationDrag != 0;
    painter.save();
    for (const int index : order) {
        const QPolygonF& polygon = handles[std::size_t(index)];
        if (polygon.isEmpty())
            continue;
        const bool lit = !withoutHighlight && !cameraBusy && index == highlighted;
        QColor color = index <= 8 ? axisColors[std::size_t(index % 3)]
            : index == 9          ? QColor(QStringLiteral("#efcf69"))
                                  : QColor(QStringLiteral("#b9c5ca"));
        if (lit)
            color = editor.gizmoDragActive && dragPivotOnly ? QColor(QStringLiteral("#d9a1ff")) : QColor(Qt::white);
        const double borderWidth = lit ? 5 : 4;
        const double lineWidth = lit ? 3 : 2;
        if (index <= 10) {
            QColor black(Qt::black);
            black.setAlpha(160);
            painter.setPen(QPen(black, borderWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(polygon);
        }
        painter.setPen(QPen(color, lineWidth));
        if (index <= 2) {
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(polygon);
            const QPointF end = polygon.last();
            QPointF u = end - polygon.first();
            const double length = std::hypot(u.x(), u.y());
            if (length > 0) {
                u /= length;
                const QPointF w(-u.y(), u.x());
                painter.setBrush(color);
                painter.drawPolygon(QPolygonF({end, end - 11 * u + 5 * w, end - 11 * u - 5 * w}));
            }
        } else if ((index >= 3 && index <= 5) || index == 9) {
            QColor fill = color;
            fill.setAlpha(180);
            painter.setBrush(fill);
            painter.drawPolygon(polygon, Qt::OddEvenFill);
        } else if (index <= 10) {
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(polygon);
        } else {
            painter.setBrush(color);
            painter.setPen(QPen(QColor(QStringLiteral("#252c30")), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPolygon(polygon, Qt::OddEvenFill);
        }
    }
    painter.restore();
}

QIcon Gizmo::optionIcon(int kind)
{
    QIcon icon;
    for (const bool on : {false, true}) {
        QPixmap pixmap(48, 48);
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(on ? QStringLiteral("#f3bd74") : QStringLiteral("#becdca")), 1.7, Qt::SolidLine,
                            Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        if (kind == 0) {
            QPainterPath shackle(QPointF(7, 11));
            shackle.lineTo(7, 7);
            shackle.cubicTo(7, 1, 17, 1, 17, 7);
            if (on)
                shackle.lineTo(17, 11);
            painter.drawPath(shackle);
            painter.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
            painter.drawLine(QPointF(12, 15), QPointF(12, 17));
        } else if (kind == 1) {
            for (const QPointF corner : {QPointF(4, 4), QPointF(20, 4), QPointF(4, 20), QPointF(20, 20)}) {
                const double sx = corner.x() < 12 ? 4 : -4, sy = corner.y() < 12 ? 4 : -4;
                painter.drawLine(corner, corner + QPointF(sx, 0));
                painter.drawLine(corner, corner + QPointF(0, sy));
            }
            painter.drawEllipse(QPointF(12, 12), 3, 3);
            painter.drawLine(QPointF(12, 6), QPointF(12, 9));
            painter.drawLine(QPointF(12, 15), QPointF(12, 18));
            painter.drawLine(QPointF(6, 12), QPointF(9, 12));
            painter.drawLine(QPointF(15, 12), QPointF(18, 12));
        } else {
            painter.drawArc(QRectF(3, 3, 18, 18), 30 * 16, 270 * 16);
            painter.drawPolyline(QPolygonF({QPointF(17, 3), QPointF(21, 5), QPointF(20, 1)}));
            painter.drawLine(QPointF(10, 16), QPointF(10, 7));
            painter.drawLine(QPointF(10, 16), QPointF(17, 16));
            painter.drawLine(QPointF(10, 16), QPointF(6, 20));
        }
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, on ? QIcon::On : QIcon::Off);
    }
    return icon;
}

void Gizmo::styleOptionButton(QAbstractButton* button, const QString& text)
{
    QtUi::Grid::ensureManaged(button);
    button->setProperty("uiGridCell", true);
    button->setProperty("uiGridSpanX", 2);
    button->setProperty("uiGridSpanY", 2);
    button->ensurePolished();
    button->setFixedSize(36, 36);
    button->setIconSize(QSize(24, 24));
    button->setToolTip(text);
    button->setAccessibleName(text);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral(
        "QAbstractButton{background:#272f30;border:1px solid #465252;border-radius:6px;}QAbstractButton:hover{"
        "background:#354142;border-color:#839590;}QAbstractButton:checked{background:#493722;border-color:#b98242;}"
        "QAbstractButton:pressed{background:#40514b;}"));
}

bool Gizmo::setSpace(int space)
{
    Object* target = editor.targetObject();
    if (space < 0 || space > 3 || space == settings.space || editor.gizmoDragActive || !target) {
        showSpace(settings.space);
        return false;
    }
    showSpace(space);
    Frame& frame = activeFrame(false);
    if (space == 0) {
        frame.orientation = QQuaternion();
    } else if (space == 1) {
        const QVector3D x = safeNormalized(target->localFrame.mapVector(QVector3D(1, 0, 0)));
        const QVector3D y0 = safeNormalized(target->localFrame.mapVector(QVector3D(0, 1, 0)));
        const QVector3D z = safeNormalized(QVector3D::crossProduct(x, y0));
        if (!z.isNull())
            frame.orientation = QQuaternion::fromAxes(x, QVector3D::crossProduct(z, x), z).normalized();
    } else if (space == 2) {
        QVector3D n(0, 0, 1);
        const Object* reference = editor.referenceObject(*target);
        if (reference && reference->geometry) {
            reference->geometry->ensureLookup(CancelFlag());
            n = reference->geometry->closestPoint(frame.position);
        }
        if (!n.isNull()) {
            const QVector3D r = std::abs(n.y()) < 0.9f ? QVector3D(0, 1, 0) : QVector3D(1, 0, 0);
            const QVector3D x = safeNormalized(QVector3D::crossProduct(r, n));
            frame.orientation = QQuaternion::fromAxes(x, QVector3D::crossProduct(n, x), n).normalized();
        }
    }
    Viewport* view = viewport();
    ++view->geometryGeneration;
    view->update();
    editor.notifyViewChanged();
    return true;
}

bool Gizmo::planeOffset(const QPointF& screen, const QVector3D& normal, const QVector3D& planePoint,
                        QVector3D& offset) const
{
    QVector3D origin, direction;
    if (!viewport()->screenToRay(screen, origin, direction))
        return false;
    const float h = QVector3D::dotProduct(normal, direction);
    if (std::abs(h) < 0.03f)
        return false;
    const float t = QVector3D::dotProduct(normal, planePoint - origin) / h;
    offset = origin + t * direction - planePoint;
    return offset.lengthSquared() > 1e-12f;
}

// ---- Frames, handles and picking ----

Gizmo::Frame& Gizmo::activeFrame(bool recenter)
{
    Object* target = editor.targetObject();
    if (!target || !target->topology)
        return frames[QString()];
    Frame& frame = frames[target->id];
    const std::set<std::uint32_t> current(editor.selectedVertices.cbegin(), editor.selectedVertices.cend());
    const bool changed = frame.selectionSet && frame.selection != current;
    if (!editor.gizmoDragActive) {
        frame.selection = current;
        frame.selectionSet = true;
    }
    if (frame.placed && !recenter && (editor.gizmoDragActive || !changed || settings.sticky))
        return frame;
    const Viewport* view = viewport();
    const std::vector<QVector3D>& positions = target->topology->positions;
    QVector3D low(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::max());
    QVector3D high = -low;
    bool any = false;
    const auto consider = [&](std::uint32_t v) {
        if (v >= positions.size() || !view->isVertexVisible(*target, v))
            return;
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], positions[v][i]);
            high[i] = std::max(high[i], positions[v][i]);
        }
        any = true;
    };
    if (current.empty())
        for (std::size_t v = 0; v < positions.size(); ++v)
            consider(std::uint32_t(v));
    else
        for (std::uint32_t v : current)
            consider(v);
    frame.position = any ? (low + high) / 2 : QVector3D();
    frame.placed = true;
    return frame;
}

std::array<QPolygonF, 15> Gizmo::screenHandles(const Frame* given)
{
    std::array<QPolygonF, 15> handles;
    const Object* target = editor.targetObject();
    if (!target || !target->topology || target->topology->positions.empty())
        return handles;
    const Frame frame = given ? *given : activeFrame(false);
    const Viewport* view = viewport();
    const QPointF P = editor.worldToScreen(frame.position);
    float length = armLength;
    if (!editor.gizmoDragActive) {
        const QVector3D a = unprojectAtPivotDepth(*view, P, frame.position);
        const QVector3D b = unprojectAtPivotDepth(*view, P + QPointF(85, 0), frame.position);
        length = (b - a).length();
        if (!given)
            armLength = length;
    }
    std::array<QVector3D, 3> axes;
    for (int i = 0; i < 3; ++i)
        axes[std::size_t(i)] = frame.orientation.rotatedVector(unitAxis(i));
    for (int i = 0; i < 3; ++i) {
        const QPointF A = editor.worldToScreen(frame.position + axes[std::size_t(i)] * length);
        if (std::hypot(A.x() - P.x(), A.y() - P.y()) > 12) {
            handles[std::size_t(i)] = QPolygonF({P, A});
            handles[std::size_t(3 + i)] =
                squareAt(editor.worldToScreen(frame.position + axes[std::size_t(i)] * (0.62f * length)), 10);
        }
        QPolygonF ring;
        const QVector3D& u = axes[std::size_t((i + 1) % 3)];
        const QVector3D& v = axes[std::size_t((i + 2) % 3)];
        for (int k = 0; k <= 192; k += 2) {
            const double t = k * M_PI / 96;
            ring << editor.worldToScreen(frame.position
                                         + (float(std::sin(t)) * v + float(std::cos(t)) * u) * (0.82f * length));
        }
        handles[std::size_t(6 + i)] = ring;
    }
    handles[9] = squareAt(P, 14);
    QPolygonF viewRing;
    for (int k = 0; k <= 192; k += 2) {
        const double t = k * M_PI / 96;
        viewRing << P + 103 * QPointF(std::cos(t), std::sin(t));
    }
    handles[10] = viewRing;
    for (int i = 0; i < 4; ++i) {
        const double sx = (i & 1) ? 1 : -1, sy = (i & 2) ? 1 : -1;
        const QPointF corner = P + QPointF(95 * sx, 95 * sy);
        handles[std::size_t(11 + i)] = QPolygonF({corner, corner - QPointF(18 * sx, 0), corner - QPointF(7 * sx, 7 * sy),
                                                  corner - QPointF(0, 18 * sy)});
    }
    return handles;
}

int Gizmo::pickHandle(const QPointF& point)
{
    const std::array<QPolygonF, 15> handles = screenHandles();
    for (const int index : {9, 3, 4, 5, 11, 12, 13, 14}) {
        const QPolygonF& polygon = handles[std::size_t(index)];
        if (!polygon.isEmpty() && polygon.boundingRect().adjusted(-3, -3, 3, 3).contains(point))
            return index;
    }
    int best = -1;
    double bestDistance = 7;
    for (const int index : {0, 1, 2, 6, 7, 8, 10}) {
        const QPolygonF& polygon = handles[std::size_t(index)];
        for (qsizetype i = 0; i + 1 < polygon.size(); ++i) {
            const double distance = segmentDistance(point, polygon[i], polygon[i + 1]);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = index;
            }
        }
    }
    return best;
}

Gizmo::Pick Gizmo::pickPivot(const QPointF& point)
{
    Pick pick;
    Object* target = editor.targetObject();
    if (!target || !target->topology)
        return pick;
    const Viewport* view = viewport();
    const Topology& topology = *target->topology;
    const Frame frame = activeFrame(false);
    QVector3D tangent = frame.orientation.rotatedVector(QVector3D(1, 0, 0));
    bool edgeTangent = false;
    const int vertex = editor.pickVertex(point, false);
    if (vertex >= 0 && std::size_t(vertex) < topology.positions.size()) {
        pick.vertices = {std::uint32_t(vertex)};
        pick.position = topology.positions[std::size_t(vertex)];
    } else if (const int edge = editor.pickEdge(point, false); edge >= 0 && std::size_t(edge) < topology.edges.size()) {
        const auto& ends = topology.edges[std::size_t(edge)];
        const QVector3D a = topology.positions[ends[0]], b = topology.positions[ends[1]];
        const QPointF sa = editor.projectToScreen(a), sb = editor.projectToScreen(b);
        const QPointF ab = sb - sa;
        const double length2 = ab.x() * ab.x() + ab.y() * ab.y();
        double s = 0;
        if (length2 > 1e-12)
            s = std::clamp(((point.x() - sa.x()) * ab.x() + (point.y() - sa.y()) * ab.y()) / length2, 0.0, 1.0);
        QMatrix4x4 viewMatrix, projection;
        view->cameraMatrices(viewMatrix, projection);
        const QMatrix4x4 matrix = projection * viewMatrix;
        const double wa = matrix.map(QVector4D(view->applySurfaceOffset(*target, a), 1)).w();
        const double wb = matrix.map(QVector4D(view->applySurfaceOffset(*target, b), 1)).w();
        const double denominator = s * wa + (1 - s) * wb;
        const double corrected = std::abs(denominator) > 1e-12 ? s * wa / denominator : s;
        pick.vertices = {ends[0], ends[1]};
        pick.position = a + float(corrected) * (b - a);
        tangent = b - a;
        edgeTangent = true;
    } else {
        // The face under the point, with the reference's visibility rules of every other pick.
        QVector3D hit;
        const int face = editor.pickFaceAt(point, &hit);
        if (face >= 0 && std::size_t(face) < topology.faces.size()) {
            const Polygon& polygon = topology.faces[std::size_t(face)];
            pick.vertices.assign(polygon.begin(), polygon.end());
            pick.position = hit;
        }
        if (pick.vertices.empty())
            return pick;
    }
    QVector3D normal;
    for (const Polygon& face : topology.faces) {
        bool all = true;
        for (std::uint32_t v : pick.vertices)
            all = all && std::find(face.begin(), face.end(), v) != face.end();
        if (all)
            normal += newellNormal(face, topology.positions);
    }
    if (normal.lengthSquared() < 1e-16f) {
        const Object* reference = editor.referenceObject(*target);
        if (reference && reference->geometry) {
            reference->geometry->ensureLookup(CancelFlag());
            normal = reference->geometry->closestPoint(pick.position);
        } else {
            normal = frame.orientation.rotatedVector(QVector3D(0, 0, 1));
        }
    }
    normal = safeNormalized(normal);
    if (normal.isNull())
        normal = QVector3D(0, 0, 1);
    if (!edgeTangent)
        tangent = frame.orientation.rotatedVector(QVector3D(1, 0, 0));
    tangent -= QVector3D::dotProduct(tangent, normal) * normal;
    if (tangent.lengthSquared() < 1e-12f) {
        const QVector3D h = std::abs(normal.y()) < 0.9f ? QVector3D(0, 1, 0) : QVector3D(1, 0, 0);
        tangent = QVector3D::crossProduct(h, normal);
    }
    pick.normal = normal;
    pick.tangent = safeNormalized(tangent);
    pick.valid = finiteVector(pick.position) && double(pick.position.length()) < 1e12;
    return pick;
}

void Gizmo::setPivotFromPick(const Pick& pick)
{
    const Object* target = editor.targetObject();
    if (!pick.valid || editor.gizmoDragActive || !target)
        return;
    const QJsonObject before = settingsJson();
    Frame& frame = activeFrame(false);
    frame.position = pick.position;
    frame.orientation = frameOrientation(pick.tangent, pick.normal);
    frame.placed = true;
    showSpace(3);
    const QJsonObject after = settingsJson();
    if (after != before)
        recordHistory(target->id, before, after);
    hovered = -1;
    viewport()->update();
}

void Gizmo::paint(QPainter& painter)
{
    const Object* target = editor.targetObject();
    if (!target || !target->topology || target->topology->positions.empty())
        return;
    const Viewport* view = viewport();
    painter.save();
    painter.setOpacity(1);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing, true);

    const std::array<QPolygonF, 15> handles = screenHandles();
    bool preview = false;
    Frame previewFrame;
    const bool cursorInside = cursor.x() >= 0 && QRectF(QPointF(0, 0), QSizeF(view->size())).contains(cursor);
    if (!view->isAnimating() && !editor.gizmoDragActive && cursorInside && !altDown && pickHandle(cursor) < 0) {
        const Pick pick = pickPivot(cursor);
        if (pick.valid) {
            const Topology& topology = *target->topology;
            painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.setBrush(Qt::NoBrush);
            if (pick.vertices.size() == 1) {
                painter.drawEllipse(editor.projectToScreen(topology.positions[pick.vertices[0]]), 5, 5);
            } else if (pick.vertices.size() == 2) {
                painter.drawLine(editor.projectToScreen(topology.positions[pick.vertices[0]]),
                                 editor.projectToScreen(topology.positions[pick.vertices[1]]));
            } else {
                QPolygonF face;
                for (std::uint32_t v : pick.vertices)
                    face << editor.projectToScreen(topology.positions[v]);
                QColor fill(Qt::white);
                fill.setAlpha(25);
                painter.setBrush(fill);
                painter.drawPolygon(face);
                painter.setBrush(Qt::NoBrush);
            }
            const QPointF at = editor.projectToScreen(pick.position);
            painter.drawEllipse(at, 3, 3);
            painter.drawLine(at, editor.projectToScreen(pick.position + pick.normal * (0.4f * armLength)));
            QPointF textAt = cursor + QPointF(12, -12);
            if (ctrlDown) {
                previewFrame.position = pick.position;
                previewFrame.orientation = frameOrientation(pick.tangent, pick.normal);
                previewFrame.placed = true;
                preview = true;
                textAt = cursor + QPointF(-80, 125);
            }
            painter.drawText(textAt, translateText(QStringLiteral("Ctrl+click: pivot + orientation")));
        }
    }
    if (!preview) {
        paintHandles(painter, gizmoAxisColors(), handles, false);
    } else {
        painter.setOpacity(0.3);
        paintHandles(painter, gizmoAxisColors(), handles, false);
        painter.setOpacity(0.8);
        paintHandles(painter, gizmoAxisColors(), screenHandles(&previewFrame), true);
    }
    painter.setOpacity(1);
    painter.setPen(QColor(QStringLiteral("#f3aa55")));
    const QString label = editor.selectedVertices.isEmpty()
        ? translateText(QStringLiteral("Entire mesh"))
        : translateText(QStringLiteral("%1 selected vertices")).arg(editor.selectedVertices.size());
    painter.drawText(editor.worldToScreen(activeFrame(false).position) + QPointF(-65, 132), label);
    painter.restore();
}

// ---- Options panel and settings ----

void Gizmo::buildOptions(QVBoxLayout* layout)
{
    if (editor.gizmoPanel)
        return;
    editor.gizmoPanel = new QWidget(layout->parentWidget());
    editor.gizmoPanel->setObjectName(QStringLiteral("retopoGizmoOptions"));
    auto* panelLayout = new QVBoxLayout(editor.gizmoPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);

    spaceCombo = new QComboBox(editor.gizmoPanel);
    QtUi::Grid::markField(spaceCombo, 2);
    spaceCombo->addItems({translateText(QStringLiteral("World axes")), translateText(QStringLiteral("Object axes")),
                          translateText(QStringLiteral("Surface axes")), translateText(QStringLiteral("Custom axes"))});
    panelLayout->addWidget(spaceCombo);

    auto* pivotRow = new QHBoxLayout();
    pivotRow->setSpacing(4);
    pivotRow->addWidget(new QLabel(translateText(QStringLiteral("Pivot")), editor.gizmoPanel));
    pivotRow->addStretch();
    lockButton = new QToolButton(editor.gizmoPanel);
    lockButton->setObjectName(QStringLiteral("retopoGizmoLock"));
    lockButton->setCheckable(true);
    lockButton->setIcon(optionIcon(0));
    styleOptionButton(lockButton, translateText(QString::fromUtf8("Keep pivot fixed — lock / unlock center")));
    auto* center = new QPushButton(editor.gizmoPanel);
    center->setObjectName(QStringLiteral("retopoGizmoCenter"));
    center->setIcon(optionIcon(1));
    styleOptionButton(center, translateText(QStringLiteral("Center pivot on selection / mesh")));
    auto* resetAxes = new QPushButton(editor.gizmoPanel);
    resetAxes->setObjectName(QStringLiteral("retopoGizmoResetAxes"));
    resetAxes->setIcon(optionIcon(2));
    styleOptionButton(resetAxes, translateText(QStringLiteral("Reset axis orientation to world axes")));
    pivotRow->addWidget(lockButton);
    pivotRow->addWidget(center);
    pivotRow->addWidget(resetAxes);
    panelLayout->addLayout(pivotRow);

    editPivotCheck = new QCheckBox(translateText(QStringLiteral("Edit pivot only (Ctrl)")), editor.gizmoPanel);
    surfaceCheck = new QCheckBox(translateText(QStringLiteral("Project result onto surface")), editor.gizmoPanel);
    panelLayout->addWidget(editPivotCheck);
    panelLayout->addWidget(surfaceCheck);
    auto* origin = new QPushButton(translateText(QStringLiteral("Pivot to world origin")), editor.gizmoPanel);
    QtUi::Grid::markField(origin, 2);
    origin->setProperty("uiGridAction", true);
    panelLayout->addWidget(origin);
    statusLabel = new QLabel(editor.gizmoPanel);
    statusLabel->setWordWrap(true);
    panelLayout->addWidget(statusLabel);
    layout->addWidget(editor.gizmoPanel);
    editor.gizmoPanel->hide();

    QObject::connect(center, &QPushButton::clicked, &editor, [this] { pivotCommand(0); });
    QObject::connect(resetAxes, &QPushButton::clicked, &editor, [this] { pivotCommand(1); });
    QObject::connect(origin, &QPushButton::clicked, &editor, [this] { pivotCommand(2); });
    QObject::connect(spaceCombo, &QComboBox::currentIndexChanged, &editor, [this](int index) {
        if (index >= 0 && index <= 3)
            setSpace(index);
        else
            showSpace(settings.space);
    });
    QObject::connect(editPivotCheck, &QCheckBox::toggled, &editor,
                     [this](bool on) { setOptions(on, settings.surface, true); });
    QObject::connect(surfaceCheck, &QCheckBox::toggled, &editor,
                     [this](bool on) { setOptions(settings.editPivot, on, true); });
    QObject::connect(lockButton, &QToolButton::toggled, &editor, [this](bool on) { setSticky(on, true); });
}

QJsonObject Gizmo::settingsJson() const
{
    QJsonObject placed;
    for (const auto& [id, frame] : frames) {
        if (!frame.placed)
            continue;
        const QVector3D& p = frame.position;
        const QQuaternion& q = frame.orientation;
        placed.insert(id, QJsonArray{double(p.x()), double(p.y()), double(p.z()), double(q.scalar()), double(q.x()),
                                     double(q.y()), double(q.z())});
    }
    return QJsonObject{{QStringLiteral("frames"), placed},
                       {QStringLiteral("space"), settings.space},
                       {QStringLiteral("editPivot"), settings.editPivot},
                       {QStringLiteral("sticky"), settings.sticky},
                       {QStringLiteral("surface"), settings.surface}};
}

void Gizmo::applySettings(const QJsonObject& state)
{
    const QSignalBlocker blockSpace(spaceCombo);
    const QSignalBlocker blockEdit(editPivotCheck);
    const QSignalBlocker blockSurface(surfaceCheck);
    const QSignalBlocker blockLock(lockButton);
    frames.clear();
    const QJsonObject stored = state.value(QStringLiteral("frames")).toObject();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const QJsonArray values = it.value().toArray();
        if (!it.value().isArray() || values.size() != 7)
            continue;
        Frame frame;
        frame.position = QVector3D(float(values[0].toDouble()), float(values[1].toDouble()), float(values[2].toDouble()));
        if (!finiteVector(frame.position) || !(double(frame.position.length()) < 1e12))
            continue;
        QQuaternion q(float(values[3].toDouble()), float(values[4].toDouble()), float(values[5].toDouble()),
                      float(values[6].toDouble()));
        // An orientation must be a rotation: a scaled one would stretch the axes, a zero or broken one
        // would leave the gizmo without axes.
        const float length = q.length();
        q = std::isfinite(length) && length > 1e-12f ? q / length : QQuaternion();
        if (!std::isfinite(q.scalar()) || !std::isfinite(q.x()) || !std::isfinite(q.y()) || !std::isfinite(q.z()))
            q = QQuaternion();
        frame.orientation = q;
        frame.placed = true;
        frames[it.key()] = frame;
    }
    showSpace(std::clamp(state.value(QStringLiteral("space")).toInt(0), 0, 3));
    settings.sticky = state.value(QStringLiteral("sticky")).toBool(false);
    if (lockButton)
        lockButton->setChecked(settings.sticky);
    setOptions(state.value(QStringLiteral("editPivot")).toBool(false),
               state.value(QStringLiteral("surface")).toBool(false), false);
}

bool Gizmo::setOptions(bool editPivot, bool surface, bool repaint)
{
    const bool changed = editPivot != settings.editPivot || surface != settings.surface;
    settings.editPivot = editPivot;
    settings.surface = surface;
    if (editPivotCheck) {
        const QSignalBlocker blocker(editPivotCheck);
        editPivotCheck->setChecked(editPivot);
    }
    if (surfaceCheck) {
        const QSignalBlocker blocker(surfaceCheck);
        surfaceCheck->setChecked(surface);
    }
    if (changed && repaint) {
        viewport()->update();
        editor.notifyViewChanged();
    }
    return changed;
}

bool Gizmo::setSticky(bool sticky, bool repaint)
{
    const bool changed = sticky != settings.sticky;
    settings.sticky = sticky;
    if (lockButton) {
        const QSignalBlocker blocker(lockButton);
        lockButton->setChecked(sticky);
    }
    if (changed && repaint) {
        viewport()->update();
        editor.notifyViewChanged();
    }
    return changed;
}

void Gizmo::showSpace(int space)
{
    settings.space = space;
    if (spaceCombo) {
        const QSignalBlocker blocker(spaceCombo);
        spaceCombo->setCurrentIndex(space);
    }
}

bool Gizmo::pivotCommand(int command)
{
    const Object* target = editor.targetObject();
    if (editor.gizmoDragActive || !target || command < 0 || command > 2)
        return false;
    const QJsonObject before = settingsJson();
    if (command == 0) {
        activeFrame(true);
    } else if (command == 1) {
        activeFrame(false).orientation = QQuaternion();
        showSpace(0);
    } else {
        Frame& frame = activeFrame(false);
        frame.position = QVector3D();
        frame.placed = true;
    }
    const QJsonObject after = settingsJson();
    if (after == before)
        return false;
    recordHistory(target->id, before, after);
    editor.notifyViewChanged();
    viewport()->update();
    return true;
}

void Gizmo::recordHistory(const QString& objectId, const QJsonObject& before, const QJsonObject& after)
{
    Editor::HistoryEntry entry;
    entry.objectId = objectId;
    entry.isGizmo = true;
    entry.gizmoBefore = before;
    entry.gizmoAfter = after;
    editor.pushHistory(std::move(entry));
}

void Gizmo::setWidgetsEnabled(bool enabled)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{spaceCombo, editPivotCheck, lockButton, surfaceCheck})
        if (widget)
            widget->setEnabled(enabled);
}

} // namespace Retopo::Tools
