// The F key: one new face from the selection (a triangle or quad from three or four vertices, a face on
// the open edges next to one or two vertices), or a boundary fill for five vertices and more. After a fill
// next to an edge the selection moves to the far side of the new face, so F again continues the strip.

#include "retopo/editor/editor.h"

#include "retopo/ops/mesh_steps.h"

#include "geometry/object.h"
#include "retopo/view/viewport.h"

#include <QCheckBox>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace Retopo {

namespace {

void tell(Viewport* view, const QString& message)
{
    if (view->messageCallback)
        view->messageCallback(message);
}

double length2(const Topology& mesh, std::uint32_t a, std::uint32_t b)
{
    return double((mesh.positions[a] - mesh.positions[b]).lengthSquared());
}

} // namespace

bool Editor::edgeRingMode() const
{
    return currentTool == SelectTool && edgeMode() && !vertexMode() && edgeSelectionObjectId == selectionObjectId
        && edgeSelectionVertices == selectedVertices;
}

void Editor::selectEdgesOfSelectedVertices()
{
    if (!edgeRingMode())
        return;
    const Object* target = targetObject();
    if (!target || !target->topology)
        return;
    selectedEdges.clear();
    for (const auto& edge : target->topology->edges) {
        if (selectedVertices.contains(edge[0]) && selectedVertices.contains(edge[1]))
            selectedEdges.insert(edgeKey(edge[0], edge[1]));
    }
    rememberSelection();
    markOverlayChanged();
}

bool Editor::fillFromOpenEdges()
{
    Object* target = targetObject();
    if (!target || !target->topology || selectedVertices.isEmpty() || selectedVertices.size() > 2)
        return false;
    const Topology& mesh = *target->topology;
    const std::map<std::uint64_t, int> counts = faceCountsByEdgeKey(mesh);
    const auto facesOf = [&counts](std::uint32_t a, std::uint32_t b) {
        const auto found = counts.find(edgeKey(a, b));
        return found == counts.end() ? 0 : found->second;
    };
    // Open neighbours in edge-list order.
    std::map<std::uint32_t, std::vector<std::uint32_t>> open;
    std::vector<std::array<std::uint32_t, 2>> openEdgesOfOne;
    const std::uint32_t single = *selectedVertices.cbegin();
    for (const auto& edge : mesh.edges) {
        if (edge[0] == edge[1] || facesOf(edge[0], edge[1]) > 1)
            continue;
        open[edge[0]].push_back(edge[1]);
        open[edge[1]].push_back(edge[0]);
        if (selectedVertices.size() == 1 && (edge[0] == single || edge[1] == single))
            openEdgesOfOne.push_back(edge);
    }
    const auto neighbours = [&open](std::uint32_t v) -> const std::vector<std::uint32_t>& {
        static const std::vector<std::uint32_t> none;
        const auto found = open.find(v);
        return found == open.end() ? none : found->second;
    };
    bool found = false;
    double bestScore = std::numeric_limits<double>::infinity();
    Topology best;
    std::set<std::uint32_t> bestSelection;

    if (selectedVertices.size() == 2) {
        const std::uint32_t a = std::min(*selectedVertices.cbegin(), *std::next(selectedVertices.cbegin()));
        const std::uint32_t b = std::max(*selectedVertices.cbegin(), *std::next(selectedVertices.cbegin()));
        for (std::uint32_t w : neighbours(a)) {
            for (std::uint32_t x : neighbours(b)) {
                if (w == b || x == a)
                    continue;
                const Polygon polygon = w == x ? Polygon{a, b, x} : Polygon{a, b, x, w};
                Topology copy = mesh;
                if (!Retopo::isValidNewFace(*this, copy, polygon))
                    continue;
                double score = 4 * length2(mesh, w, x);
                for (std::size_t i = 0; i < polygon.size(); ++i)
                    score += length2(mesh, polygon[i], polygon[(i + 1) % polygon.size()]);
                if (score < bestScore) {
                    bestScore = score;
                    best = std::move(copy);
                    bestSelection = {w, x};
                    found = true;
                }
            }
        }
    } else {
        for (const auto& edge : openEdgesOfOne) {
            const std::uint32_t p = edge[0], q = edge[1];
            std::vector<Polygon> candidates;
            for (std::uint32_t x : neighbours(q)) {
                if (x == p)
                    continue;
                candidates.push_back({p, q, x});
                for (std::uint32_t y : neighbours(p)) {
                    if (y != q && y != x)
                        candidates.push_back({p, q, x, y});
                }
            }
            for (std::uint32_t z : neighbours(p)) {
                if (z != q)
                    candidates.push_back({p, q, z});
            }
            for (const Polygon& polygon : candidates) {
                double shortest = std::numeric_limits<double>::infinity(), longest = 0;
                bool sharp = false;
                const std::size_t n = polygon.size();
                for (std::size_t i = 0; i < n; ++i) {
                    const double l = std::sqrt(length2(mesh, polygon[i], polygon[(i + 1) % n]));
                    shortest = std::min(shortest, l);
                    longest = std::max(longest, l);
                    const QVector3D corner = mesh.positions[polygon[i]];
                    const QVector3D u = mesh.positions[polygon[(i + 1) % n]] - corner;
                    const QVector3D v = mesh.positions[polygon[(i + n - 1) % n]] - corner;
                    if (u.length() > 0 && v.length() > 0
                        && QVector3D::dotProduct(u.normalized(), v.normalized()) > 0.966f)
                        sharp = true;
                }
                shortest = std::max(shortest, 1e-12);
                if (n == 4 && (longest > 4 * shortest || sharp))
                    continue;
                Topology copy = mesh;
                if (!Retopo::isValidNewFace(*this, copy, polygon))
                    continue;
                const double score = longest / shortest + (n == 3 ? 10.0 : 0.0);
                if (score < bestScore) {
                    bestScore = score;
                    best = std::move(copy);
                    if (n == 4)
                        bestSelection = {polygon[2], polygon[3]};
                    else if (facesOf(p, polygon[2]) >= 1)
                        bestSelection = {q, polygon[2]};
                    else
                        bestSelection = {p, polygon[2]};
                    found = true;
                }
            }
        }
    }
    if (!found)
        return false;
    editBase = mesh;
    *target->topology = std::move(best);
    selectedVertices = QSet<std::uint32_t>(bestSelection.begin(), bestSelection.end());
    selectionAnchor = -1;
    commitEdit();
    return true;
}

void Editor::fillFace()
{
    Viewport* view = viewport();
    Object* target = targetObject();
    if (!target || !target->topology || hasBlockingWork())
        return;
    // A selection made on another object, or naming vertices the mesh no longer has, fills nothing.
    if (selectionObjectId != target->id)
        return;
    const Topology& mesh = *target->topology;
    for (std::uint32_t v : selectedVertices) {
        if (v >= mesh.positions.size())
            return;
    }
    for (std::uint64_t key : selectedEdges) {
        const auto ends = edgeKeyEnds(key);
        if (ends.second >= mesh.positions.size())
            return;
    }
    const bool ringMode = edgeRingMode();
    const std::set<std::uint64_t> ringEdges = selectedEdges;
    if (ringMode) {
        selectedVertices.clear();
        for (std::uint64_t key : selectedEdges) {
            const auto ends = edgeKeyEnds(key);
            selectedVertices.insert(ends.first);
            selectedVertices.insert(ends.second);
        }
        rememberSelection();
    }
    if ((selectedVertices.size() == 1 || selectedVertices.size() == 2) && fillFromOpenEdges()) {
        if (ringMode)
            rememberSelection();
        selectEdgesOfSelectedVertices();
        return;
    }
    if (selectedVertices.size() <= 1) {
        tell(view, QStringLiteral("F: select vertices or a boundary to fill"));
        return;
    }
    editBase = *target->topology;
    Topology work = editBase;
    if (selectedVertices.size() == 2) {
        tell(view, QStringLiteral("F: no open adjacent edges form a valid quad"));
        return;
    }
    if (selectedVertices.size() <= 4) {
        std::vector<std::uint32_t> order(selectedVertices.begin(), selectedVertices.end());
        std::sort(order.begin(), order.end());
        bool valid = false;
        do {
            work = editBase;
            valid = Retopo::isValidNewFace(*this, work, Polygon(order.begin(), order.end()));
        } while (!valid && std::next_permutation(order.begin(), order.end()));
        if (!valid) {
            tell(view, selectedVertices.size() == 3 ? QStringLiteral("F: the selected vertices cannot form a valid triangle")
                                                    : QStringLiteral("F: the selected vertices cannot form a valid quad"));
            return;
        }
    } else {
        QString error;
        if (!fillSelection(work, error)) {
            tell(view, QStringLiteral("F: ") + error);
            return;
        }
    }
    *target->topology = std::move(work);
    selectionAnchor = -1;
    commitEdit();
    target = targetObject();
    if (!target || !target->topology)
        return;
    // In edge-ring mode the selection moves to the new face's open side nearest the cursor.
    if (ringMode && selectedVertices.size() <= 4 && target->topology->faces.size() > editBase.faces.size()) {
        const Topology& after = *target->topology;
        const Polygon& face = after.faces.back();
        const std::map<std::uint64_t, int> counts = faceCountsByEdgeKey(after);
        double bestDistance = std::numeric_limits<double>::infinity();
        std::pair<std::uint32_t, std::uint32_t> best{0, 0};
        bool found = false;
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
            const std::uint64_t key = edgeKey(a, b);
            const auto count = counts.find(key);
            if (ringEdges.count(key) || count == counts.end() || count->second != 1)
                continue;
            const QPointF sa = worldToScreen(view->applySurfaceOffset(*target, after.positions[a]));
            const QPointF sb = worldToScreen(view->applySurfaceOffset(*target, after.positions[b]));
            const QPointF middle = (sa + sb) / 2.0;
            const double d = std::hypot(middle.x() - hoverPosition.x(), middle.y() - hoverPosition.y());
            if (d < bestDistance) {
                bestDistance = d;
                best = {a, b};
                found = true;
            }
        }
        if (found) {
            selectedVertices = {best.first, best.second};
            rememberSelection();
        }
    }
    selectEdgesOfSelectedVertices();
}

} // namespace Retopo
