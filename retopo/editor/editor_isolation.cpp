// Isolation regions of the Select Lasso tool: the region a lasso makes (a screen mask, and for the
// Connected scope the whole mesh islands it touches, marked per vertex), and replacing the view's
// active regions as one undoable step.

#include "retopo/editor/editor.h"

#include "retopo/editor/tools/select/select.h"
#include "retopo/model/connected_mesh_index.h"
#include "retopo/view/viewport.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace Retopo {

namespace {

QImage lassoMask(const QPolygonF& lasso, const QSize& size)
{
    QImage mask(1024, 1024, QImage::Format_Grayscale8);
    mask.fill(0);
    if (size.width() > 0 && size.height() > 0) {
        QPainter painter(&mask);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.scale(1024.0 / size.width(), 1024.0 / size.height());
        painter.drawPolygon(lasso, Qt::OddEvenFill);
    }
    return mask;
}

// Whether the segment ab crosses any side of the closed polygon.
bool segmentCrossesPolygon(const QPointF& a, const QPointF& b, const QPolygonF& polygon)
{
    const auto orient = [](const QPointF& p, const QPointF& q, const QPointF& r) {
        return (q.x() - p.x()) * (r.y() - p.y()) - (q.y() - p.y()) * (r.x() - p.x());
    };
    const auto onSegment = [](const QPointF& p, const QPointF& q, const QPointF& r) {
        return std::min(p.x(), r.x()) <= q.x() && q.x() <= std::max(p.x(), r.x()) && std::min(p.y(), r.y()) <= q.y()
            && q.y() <= std::max(p.y(), r.y());
    };
    const int n = int(polygon.size());
    for (int i = 0; i < n; ++i) {
        const QPointF c = polygon[i], d = polygon[(i + 1) % n];
        const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
        if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
            return true;
        if ((o1 == 0 && onSegment(a, c, b)) || (o2 == 0 && onSegment(a, d, b)) || (o3 == 0 && onSegment(c, a, d))
            || (o4 == 0 && onSegment(c, b, d)))
            return true;
    }
    return false;
}

} // namespace

std::shared_ptr<IsolationRegion> Editor::surfaceIsolationRegion(const QPolygonF& lasso, const QSize& size,
                                                                const QMatrix4x4& viewProjection, bool hide)
{
    auto region = std::make_shared<IsolationRegion>();
    region->maskMatrix = viewProjection;
    region->hide = hide;
    region->mask = lassoMask(lasso, size);
    region->connected = false;
    return region;
}

std::shared_ptr<IsolationRegion> Editor::buildIsolationRegion(const QPolygonF& lasso, const QSize& size,
                                                              const QMatrix4x4& viewProjection, bool hide,
                                                              const std::vector<Object>& objects) const
{
    auto region = surfaceIsolationRegion(lasso, size, viewProjection, hide);
    region->connected = true;
    QPolygonF closed = lasso;
    if (!closed.isEmpty() && closed.first() != closed.last())
        closed << closed.first();
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addPolygon(closed);
    path.closeSubpath();

    LassoComponents work;
    work.view.viewProjection = viewProjection;
    work.view.width = size.width();
    work.view.height = size.height();
    work.view.lassoBounds = closed.boundingRect();
    work.path = closed;
    const QRectF bounds = work.view.lassoBounds;

    const auto project = [&](const QVector3D& p, QPointF& screen) {
        const QVector4D clip = viewProjection.map(QVector4D(p, 1.0f));
        if (!(clip.w() > 0) || -clip.w() > clip.z())
            return false;
        screen = QPointF(work.view.width * (clip.x() / clip.w() + 1.0) * 0.5,
                         work.view.height * (1.0 - clip.y() / clip.w()) * 0.5);
        return true;
    };

    for (const Object& object : objects) {
        if (!object.geometry)
            continue;
        const Geometry& geometry = *object.geometry;
        std::vector<std::uint8_t> mask(geometry.vertices.size(), 0);
        if (object.visible && !geometry.vertices.empty()
            && boxMayTouchRect(geometry.bounds.min, geometry.bounds.max, work.view, nullptr)) {
            const auto index = connectedMeshIndex(geometry);
            const std::uint32_t islands = index->componentCount();
            // Per island its box and one representative vertex.
            std::vector<Bounds> boxes(islands);
            std::vector<std::int64_t> representative(islands, -1);
            work.vertexComponent.assign(geometry.vertices.size(), -1);
            for (std::size_t v = 0; v < geometry.vertices.size(); ++v) {
                const std::uint32_t island = index->vertexComponent(std::uint32_t(v));
                if (island == ConnectedMeshIndex::noComponent)
                    continue;
                work.vertexComponent[v] = int(island);
                boxes[island].extend(geometry.vertices[v].position);
                if (representative[island] < 0)
                    representative[island] = std::int64_t(v);
            }
            work.vertices = &geometry.vertices;
            work.indices = &geometry.indices;
            work.candidate.assign(islands, 0);
            work.marked.assign(islands, 0);
            work.remaining = 0;
            for (std::uint32_t island = 0; island < islands; ++island) {
                if (representative[island] < 0)
                    continue;
                const Bounds& box = boxes[island];
                bool anyUnclipped = false, anyClipped = false;
                double left = 0, right = 0, top = 0, bottom = 0;
                for (int corner = 0; corner < 8; ++corner) {
                    const QVector3D p((corner & 1) ? box.max.x() : box.min.x(), (corner & 2) ? box.max.y() : box.min.y(),
                                      (corner & 4) ? box.max.z() : box.min.z());
                    QPointF s;
                    if (!project(p, s)) {
                        anyClipped = true;
                        continue;
                    }
                    if (!anyUnclipped) {
                        left = right = s.x();
                        top = bottom = s.y();
                    } else {
                        left = std::min(left, s.x());
                        right = std::max(right, s.x());
                        top = std::min(top, s.y());
                        bottom = std::max(bottom, s.y());
                    }
                    anyUnclipped = true;
                }
                if (!anyUnclipped)
                    continue;
                if (!anyClipped) {
                    const QRectF rect(QPointF(left - 1e-4, top - 1e-4), QPointF(right + 1e-4, bottom + 1e-4));
                    if (!rect.intersects(bounds))
                        continue;
                    if (path.contains(rect)) {
                        work.marked[island] = 1;
                        continue;
                    }
                }
                QPointF s;
                if (project(geometry.vertices[std::size_t(representative[island])].position, s) && bounds.contains(s)
                    && path.contains(s)) {
                    work.marked[island] = 1;
                    continue;
                }
                work.candidate[island] = 1;
                ++work.remaining;
            }
            // Islands still undecided: their triangles through the hierarchy, then their edges.
            if (work.remaining > 0) {
                const std::shared_ptr<const SurfaceLookup> lookup = geometry.lookup();
                if (!lookup->nodes.empty()) {
                    std::vector<std::uint32_t> stack{0};
                    while (!stack.empty() && work.remaining > 0) {
                        const std::uint32_t node = stack.back();
                        stack.pop_back();
                        if (node >= lookup->nodes.size())
                            continue;
                        const Node& n = lookup->nodes[node];
                        if (!boxMayTouchRect(n.min, n.max, work.view, nullptr))
                            continue;
                        if (n.count == 0) {
                            stack.push_back(n.right);
                            stack.push_back(n.left);
                            continue;
                        }
                        for (std::uint32_t slot = n.first;
                             slot < n.first + n.count && slot < lookup->order.size() && work.remaining > 0; ++slot)
                            markTriangleInLasso(lookup->order[slot], work);
                    }
                } else {
                    for (std::size_t t = 0; t < geometry.triangleCount() && work.remaining > 0; ++t)
                        markTriangleInLasso(std::uint32_t(t), work);
                }
            }
            for (std::size_t e = 0; e + 1 < geometry.edges.size() && work.remaining > 0; e += 2) {
                const std::uint32_t a = geometry.edges[e], b = geometry.edges[e + 1];
                if (a >= geometry.vertices.size() || b >= geometry.vertices.size())
                    continue;
                const int island = work.vertexComponent[a];
                if (island < 0 || !work.candidate[std::size_t(island)] || work.marked[std::size_t(island)])
                    continue;
                QVector4D ca = viewProjection.map(QVector4D(geometry.vertices[a].position, 1.0f));
                QVector4D cb = viewProjection.map(QVector4D(geometry.vertices[b].position, 1.0f));
                const double da = double(ca.z()) + ca.w(), db = double(cb.z()) + cb.w();
                if (da < 0 && db < 0)
                    continue;
                if (da < 0)
                    ca = ca + (cb - ca) * float(da / (da - db));
                else if (db < 0)
                    cb = cb + (ca - cb) * float(db / (db - da));
                if (!(ca.w() > 0) || !(cb.w() > 0))
                    continue;
                const QPointF sa(work.view.width * (ca.x() / ca.w() + 1.0) * 0.5,
                                 work.view.height * (1.0 - ca.y() / ca.w()) * 0.5);
                const QPointF sb(work.view.width * (cb.x() / cb.w() + 1.0) * 0.5,
                                 work.view.height * (1.0 - cb.y() / cb.w()) * 0.5);
                if (path.contains(sa) || path.contains(sb) || segmentCrossesPolygon(sa, sb, closed)) {
                    // Only an island that becomes covered is decided here.
                    work.marked[std::size_t(island)] = 1;
                    --work.remaining;
                }
            }
            for (std::size_t v = 0; v < mask.size(); ++v) {
                const int island = work.vertexComponent[v];
                mask[v] = island >= 0 && work.marked[std::size_t(island)] ? 1 : 0;
            }
            work.vertices = nullptr;
            work.indices = nullptr;
        }
        region->markedVertices.insert(object.id, IsolationRegion::Marked{object.geometry, std::move(mask)});
    }
    return region;
}

void Editor::applyIsolationRegions(const std::vector<std::shared_ptr<const IsolationRegion>>& regions)
{
    Viewport* view = viewport();
    if (regions == view->isolationRegions)
        return;
    HistoryEntry entry;
    entry.isIsolation = true;
    entry.isolationBefore = view->isolationRegions;
    entry.isolationAfter = regions;
    entry.sceneRevision = view->sceneRevision;
    pushHistory(std::move(entry));

    clearComponentSelection(true);
    rememberSelection();
    faceEdgeSet.clear();
    selectionAnchor = -1;
    setLastSelection({});
    resetToolSlots();
    strokesStepPending = false;
    contoursStepPending = false;
    selectTool().selectionBrushCursor = false;
    hitCache = HitCache();

    view->setIsolation(regions);
    if (view->messageCallback)
        view->messageCallback(regions.empty()
                                  ? QStringLiteral("All isolation-hidden geometry restored")
                                  : QStringLiteral("Select Lasso: geometry isolated. Ctrl+Shift+click background to reset"));
}

} // namespace Retopo
