// Small routines of the editor that other parts call: whether a widget belongs to the editor, a synthetic
// left-button event for the surface self-test, the face cycle search of the face detection, the averaged
// normal of the faces around a vertex set, and the message and overlay repaint of the Contours and Strokes
// tools.

#include "retopo/editor/editor.h"

#include "retopo/view/viewport.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointingDevice>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Retopo {

namespace {

// Half away from zero, saturated to the int range.
int roundSaturated(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    return int(std::clamp(rounded, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// One step of the search: extends the path from v towards b through the mesh's edges in list order.
void faceCycleSearch(const Topology& mesh, int a, int b, int v, std::vector<int>& path,
                     std::vector<std::vector<int>>& results)
{
    if (path.size() >= 5)
        return;
    if (v == b) {
        if (path.size() >= 3)
            results.push_back(path);
        return;
    }
    for (const auto& edge : mesh.edges) {
        int u = -1;
        if (int(edge[0]) == v)
            u = int(edge[1]);
        else if (int(edge[1]) == v)
            u = int(edge[0]);
        else
            continue;
        if ((v == a && u == b) || std::find(path.begin(), path.end(), u) != path.end())
            continue;
        path.push_back(u);
        faceCycleSearch(mesh, a, b, u, path, results);
        path.pop_back();
    }
}

} // namespace

bool Editor::postContourMessage(const QString& text)
{
    Viewport* view = viewport();
    if (view && view->messageCallback)
        view->messageCallback(text);
    return false;
}

void Editor::repaintOverlay()
{
    markOverlayChanged();
}

void Editor::sendLeftMouseEvent(Editor* editor, QEvent::Type type, const QPointF& position)
{
    if (!editor)
        return;
    Viewport* view = editor->viewport();
    const QPoint rounded(roundSaturated(position.x()), roundSaturated(position.y()));
    const QPointF global = view->mapToGlobal(rounded);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, position, global, Qt::LeftButton, held, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(view, &event);
}

std::vector<std::vector<int>> Editor::detectFaces(const Topology& mesh, int a, int b)
{
    std::vector<std::vector<int>> results;
    std::vector<int> path{a};
    faceCycleSearch(mesh, a, b, a, path, results);
    return results;
}

QVector3D Editor::facesNormal(const Topology& mesh, const std::vector<int>& vertices)
{
    const std::set<int> set(vertices.begin(), vertices.end());
    double sum[3] = {0, 0, 0};
    for (const Polygon& face : mesh.faces) {
        if (face.size() < 3
            || std::none_of(face.begin(), face.end(), [&set](std::uint32_t v) { return set.count(int(v)) != 0; }))
            continue;
        for (std::uint32_t v : face) {
            if (v >= mesh.positions.size())
                return {};
            const QVector3D& p = mesh.positions[v];
            if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
                return {};
        }
        const QVector3D& origin = mesh.positions[face[0]];
        for (std::size_t i = 1; i + 1 < face.size(); ++i) {
            const QVector3D& p1 = mesh.positions[face[i]];
            const QVector3D& p2 = mesh.positions[face[i + 1]];
            const double ux = double(p1.x()) - origin.x(), uy = double(p1.y()) - origin.y(), uz = double(p1.z()) - origin.z();
            const double vx = double(p2.x()) - origin.x(), vy = double(p2.y()) - origin.y(), vz = double(p2.z()) - origin.z();
            sum[0] += uy * vz - uz * vy;
            sum[1] += uz * vx - ux * vz;
            sum[2] += ux * vy - uy * vx;
        }
    }
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    if (!(length > 0) || !std::isfinite(length))
        return {};
    return QVector3D(float(sum[0] / length), float(sum[1] / length), float(sum[2] / length));
}

} // namespace Retopo
