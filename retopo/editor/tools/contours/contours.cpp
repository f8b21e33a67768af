// Contour placement: the plane of a stroke cuts the reference, and the section becomes a free ring, a quad
// bridge from the selected (or a better open) loop, or a split of the quad band the stroke crosses. One
// pure step from the capture of the press: the target itself is never touched here.

#include "retopo/editor/tools/contours/contours.h"

#include "retopo/editor/editor.h"

#include "geometry/contour_section.h"
#include "geometry/object.h"
#include "retopo/view/viewport.h"
#include "app/shared/number_edits.h"

#include <QCheckBox>
#include <QComboBox>

#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace Retopo::Tools {

namespace {

constexpr int maxRing = 128;

float axisOf(const QVector3D& p, int axis)
{
    return axis == 0 ? p.x() : axis == 1 ? p.y() : p.z();
}

void setAxisOf(QVector3D& p, int axis, float value)
{
    if (axis == 0)
        p.setX(value);
    else if (axis == 1)
        p.setY(value);
    else
        p.setZ(value);
}

double dist2(const QVector3D& a, const QVector3D& b)
{
    const QVector3D d = a - b;
    return double(d.x()) * d.x() + double(d.y()) * d.y() + double(d.z()) * d.z();
}

std::map<std::uint64_t, int> faceCountsByKey(const Topology& topology)
{
    std::map<std::uint64_t, int> counts;
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            ++counts[edgeKey(face[i], face[(i + 1) % face.size()])];
    return counts;
}

} // namespace

bool Contours::closedSurfaceSection(const QVector3D& planePoint, const QVector3D& planeNormal,
                                    std::vector<QVector3D>& polyline) const
{
    polyline.clear();
    Viewport* view = viewport();
    if (view->activeIndex < 0 || std::size_t(view->activeIndex) >= view->objects.size())
        return false;
    const Object* reference = editor.referenceObject(view->objects[std::size_t(view->activeIndex)]);
    if (!reference || !reference->visible || !reference->geometry)
        return false;
    return surfaceSection(*reference->geometry, planePoint, planeNormal, view->isolationFilter(reference), polyline);
}

bool Contours::place(const QVector3D& planePoint, const QVector3D& planeNormal, Topology& out,
                     std::set<int>& outSelection)
{
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    const Object* reference = target ? editor.referenceObject(*target) : nullptr;
    if (!target || !reference || !reference->geometry)
        return false;
    const Geometry& surface = *reference->geometry;
    const Topology& base = baseTopology;
    const std::size_t baseCount = base.positions.size();

    std::vector<QVector3D> section;
    if (!closedSurfaceSection(planePoint, planeNormal, section) || section.size() < 3) {
        message = QStringLiteral("No closed surface section here; draw across a closed part of the reference");
        return false;
    }

    // Every selected index is read only after it was checked against the base.
    std::set<int> selection;
    for (int v : baseSelection)
        if (v >= 0 && std::size_t(v) < baseCount)
            selection.insert(v);
    std::vector<int> loop = Editor::orderSelectedLoop(base, selection);
    if (!baseSelection.empty() && loop.empty()) {
        message = QStringLiteral("Select a complete loop, or deselect to start a new loop");
        return false;
    }

    const std::map<std::uint64_t, int> faceCounts = faceCountsByKey(base);
    auto facesOn = [&faceCounts](int a, int b) {
        const auto found = faceCounts.find(edgeKey(std::uint32_t(a), std::uint32_t(b)));
        return found == faceCounts.end() ? 0 : found->second;
    };

    if (!loop.empty() && !base.faces.empty()) {
        // A loop with faces on both sides cannot take a bridge: an open boundary loop of the same part
        // nearer the section takes its place.
        std::vector<std::vector<int>> adjacency(baseCount);
        for (const auto& edge : base.edges)
            if (edge[0] < baseCount && edge[1] < baseCount && edge[0] != edge[1]) {
                adjacency[edge[0]].push_back(int(edge[1]));
                adjacency[edge[1]].push_back(int(edge[0]));
            }
        std::vector<char> connected(baseCount, 0);
        std::vector<int> stack{loop.front()};
        connected[std::size_t(loop.front())] = 1;
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            for (int n : adjacency[std::size_t(v)])
                if (!connected[std::size_t(n)]) {
                    connected[std::size_t(n)] = 1;
                    stack.push_back(n);
                }
        }
        std::map<int, std::vector<int>> boundary;
        for (const auto& edge : base.edges) {
            if (edge[0] >= baseCount || edge[1] >= baseCount || edge[0] == edge[1])
                continue;
            if (facesOn(int(edge[0]), int(edge[1])) != 1 || !connected[std::min(edge[0], edge[1])])
                continue;
            boundary[int(edge[0])].push_back(int(edge[1]));
            boundary[int(edge[1])].push_back(int(edge[0]));
        }
        bool open = true;
        for (std::size_t i = 0; i < loop.size(); ++i)
            if (facesOn(loop[i], loop[(i + 1) % loop.size()]) >= 2)
                open = false;
        double best = open ? meanLoopDistance(loop, base.positions, section) : std::numeric_limits<double>::max();
        std::vector<int> chosen = loop;
        std::set<int> visited;
        for (const auto& [seed, unused] : boundary) {
            if (visited.count(seed))
                continue;
            std::set<int> component;
            std::vector<int> pending{seed};
            visited.insert(seed);
            while (!pending.empty()) {
                const int v = pending.back();
                pending.pop_back();
                component.insert(v);
                for (int n : boundary[v])
                    if (visited.insert(n).second)
                        pending.push_back(n);
            }
            bool qualifies = component.size() <= std::size_t(maxRing);
            for (int v : component)
                if (boundary[v].size() != 2 || !view->isVertexVisible(*target, std::uint32_t(v)))
                    qualifies = false;
            if (!qualifies)
                continue;
            std::vector<int> candidate = Editor::orderSelectedLoop(base, component);
            if (candidate.empty() || candidate.size() > std::size_t(maxRing))
                continue;
            const double score = meanLoopDistance(candidate, base.positions, section);
            if (score < best - std::max(best * 1e-5, 1e-12)) {
                best = score;
                chosen = std::move(candidate);
            }
        }
        loop = std::move(chosen);
        baseSelection = std::set<int>(loop.begin(), loop.end());
    }

    const bool follow = followSymmetry;
    const int axis = std::clamp(symmetryAxis, 0, 2);
    const int side = view->symmetrySourceSide < 0 ? -1 : 1;
    const QMatrix4x4 frame = view->activeLocalFrame();
    const QMatrix4x4 toLocal = frame.inverted();

    int n = loop.empty() ? (spansEdit ? spansEdit->value() : 16) : int(loop.size());
    if (follow && n % 2 != 0) {
        if (!loop.empty()) {
            message = QStringLiteral("Follow symmetry requires an even number of vertices in the selected ring");
            return false;
        }
        ++n;
    }
    if (n > maxRing) {
        // A ring is at most 128 vertices: the Spans box can never ask for more, so only a selected loop
        // gets here.
        message = QStringLiteral("Rings are limited to 128 vertices; select a smaller loop");
        return false;
    }

    std::vector<QVector3D> ring = resampleClosedPolyline(section, n, twist);
    if (follow && !sampleSymmetricRing(section, n, frame, axis, side, ring)) {
        message =
            QStringLiteral("Follow symmetry needs exactly two crossings of the selected plane; choose another axis or disable it");
        return false;
    }
    if (int(ring.size()) != n)
        return false;

    out = base;
    outSelection.clear();

    if (loop.empty() && !base.faces.empty()) {
        // Insertion across a quad band under the stroke.
        auto signedDistance = [&](const QVector3D& p) { return double(QVector3D::dotProduct(p - planePoint, planeNormal)); };
        std::map<std::uint64_t, QVector3D> crossing;
        std::vector<char> qualifies(base.faces.size(), 0);
        std::map<std::uint64_t, std::vector<std::size_t>> facesOfCrossed;
        for (std::size_t f = 0; f < base.faces.size(); ++f) {
            const Polygon& face = base.faces[f];
            if (face.size() != 4)
                continue;
            bool valid = true;
            for (std::uint32_t v : face)
                if (v >= baseCount)
                    valid = false;
            if (!valid)
                continue;
            int crossed[4], count = 0;
            for (int l = 0; l < 4; ++l) {
                const QVector3D& A = base.positions[face[std::size_t(l)]];
                const QVector3D& B = base.positions[face[std::size_t((l + 1) % 4)]];
                const double da = signedDistance(A), db = signedDistance(B);
                if ((da < 0) != (db < 0) && std::abs(da) > 1e-7 && std::abs(db) > 1e-7) {
                    crossing[edgeKey(face[std::size_t(l)], face[std::size_t((l + 1) % 4)])] = A + (B - A) * float(da / (da - db));
                    crossed[count++] = l;
                    if (count > 2)
                        break;
                }
            }
            if (count == 2 && crossed[1] - crossed[0] == 2) {
                qualifies[f] = 1;
                for (int c = 0; c < 2; ++c)
                    facesOfCrossed[edgeKey(face[std::size_t(crossed[c])], face[std::size_t((crossed[c] + 1) % 4)])]
                        .push_back(f);
            }
        }
        const QPointF planeScreen = editor.worldToScreen(planePoint);
        std::int64_t seed = -1;
        for (std::size_t f = 0; f < base.faces.size(); ++f) {
            if (!qualifies[f])
                continue;
            QPolygonF polygon;
            for (std::uint32_t v : base.faces[f])
                polygon << editor.worldToScreen(base.positions[v]);
            if (polygon.containsPoint(planeScreen, Qt::OddEvenFill))
                seed = std::int64_t(f);
        }
        if (seed >= 0) {
            if (follow) {
                message = QStringLiteral(
                    "Follow symmetry cannot realign an inserted section without moving existing edges; disable it for insertion");
                return false;
            }
            auto crossedEdges = [&](std::size_t f) {
                std::vector<std::pair<int, std::uint64_t>> result;
                const Polygon& face = base.faces[f];
                for (int l = 0; l < 4; ++l) {
                    const std::uint64_t key = edgeKey(face[std::size_t(l)], face[std::size_t((l + 1) % 4)]);
                    const auto found = facesOfCrossed.find(key);
                    if (found != facesOfCrossed.end()
                        && std::find(found->second.begin(), found->second.end(), f) != found->second.end())
                        result.push_back({l, key});
                }
                return result;
            };
            std::set<std::size_t> band{std::size_t(seed)};
            std::vector<std::size_t> pending{std::size_t(seed)};
            while (!pending.empty()) {
                const std::size_t f = pending.back();
                pending.pop_back();
                for (const auto& [corner, key] : crossedEdges(f))
                    for (std::size_t other : facesOfCrossed[key])
                        if (band.insert(other).second)
                            pending.push_back(other);
            }
            std::map<std::uint64_t, std::uint32_t> newVertex;
            for (std::size_t f : band)
                for (const auto& [corner, key] : crossedEdges(f)) {
                    if (newVertex.count(key))
                        continue;
                    const QVector3D X = crossing[key];
                    double best = std::numeric_limits<double>::max();
                    QVector3D nearest = X;
                    for (std::size_t i = 0; i < section.size(); ++i) {
                        const QVector3D A = section[i], B = section[(i + 1) % section.size()], AB = B - A;
                        const double t = std::clamp(double(QVector3D::dotProduct(X - A, AB))
                                                        / std::max(double(QVector3D::dotProduct(AB, AB)), 1e-12),
                                                    0.0, 1.0);
                        const QVector3D P = A + float(t) * AB;
                        const double d = dist2(X, P);
                        if (d < best) {
                            best = d;
                            nearest = P;
                        }
                    }
                    if (out.positions.size() >= std::size_t(2147483647)) {
                        message = QStringLiteral("Geometry index representation exceeded");
                        return false;
                    }
                    const auto index = std::uint32_t(out.positions.size());
                    out.positions.push_back(editor.liftAlongSurfaceNormal(*reference, nearest));
                    outSelection.insert(int(index));
                    newVertex[key] = index;
                }
            for (std::size_t f = 0; f < base.faces.size(); ++f) {
                if (band.count(f))
                    continue;
                const Polygon& face = base.faces[f];
                for (std::size_t i = 0; i < face.size(); ++i)
                    if (newVertex.count(edgeKey(face[i], face[(i + 1) % face.size()]))) {
                        message = QStringLiteral("Section reaches a triangle or unsupported junction; use Ctrl+R there");
                        return false;
                    }
            }
            std::vector<Polygon> faces;
            faces.reserve(base.faces.size() + band.size());
            for (std::size_t f = 0; f < base.faces.size(); ++f) {
                if (!band.count(f)) {
                    faces.push_back(base.faces[f]);
                    continue;
                }
                const Polygon& c = base.faces[f];
                int j = 0;
                while (j < 4 && !newVertex.count(edgeKey(c[std::size_t(j)], c[std::size_t((j + 1) % 4)])))
                    ++j;
                const std::uint32_t a = c[std::size_t(j)], b = c[std::size_t((j + 1) % 4)],
                                    cc = c[std::size_t((j + 2) % 4)], d = c[std::size_t((j + 3) % 4)];
                const auto m1 = newVertex.find(edgeKey(a, b)), m2 = newVertex.find(edgeKey(cc, d));
                if (m1 == newVertex.end() || m2 == newVertex.end()) {
                    message = QStringLiteral("Section splits a face it cannot cross; draw across the band");
                    return false;
                }
                const Polygon first{a, m1->second, m2->second, d}, second{m1->second, b, cc, m2->second};
                if (out.faceTriangles(first).empty() || out.faceTriangles(second).empty()) {
                    // A split that folds a face has no fix the artist can make here but another stroke.
                    message = QStringLiteral("Section would fold a split face; draw the stroke elsewhere");
                    return false;
                }
                faces.push_back(first);
                faces.push_back(second);
            }
            std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
            auto addEdge = [&edges](std::uint32_t a, std::uint32_t b) {
                if (a != b)
                    edges.insert({std::min(a, b), std::max(a, b)});
            };
            for (const auto& edge : base.edges) {
                const auto split = newVertex.find(edgeKey(edge[0], edge[1]));
                if (split != newVertex.end()) {
                    addEdge(edge[0], split->second);
                    addEdge(split->second, edge[1]);
                } else {
                    addEdge(edge[0], edge[1]);
                }
            }
            for (const Polygon& face : faces)
                for (std::size_t i = 0; i < face.size(); ++i)
                    addEdge(face[i], face[(i + 1) % face.size()]);
            out.faces = std::move(faces);
            out.edges.clear();
            out.edges.reserve(edges.size());
            for (const auto& [a, b] : edges)
                out.edges.push_back({a, b});
            message.clear();
            return true;
        }
    }

    if (!loop.empty()) {
        for (std::size_t i = 0; i < loop.size(); ++i)
            if (facesOn(loop[i], loop[(i + 1) % loop.size()]) > 1) {
                message = QStringLiteral("The selected loop already has faces on both sides");
                return false;
            }
        double bestCost = std::numeric_limits<double>::max();
        int bestShift = 0, bestDirection = 1;
        for (int d : {1, -1})
            for (int s = 0; s < n; ++s) {
                double cost = 0;
                for (int i = 0; i < n; ++i)
                    cost += dist2(base.positions[std::size_t(loop[std::size_t(i)])],
                                  ring[std::size_t(((n + s + d * i) % n + n) % n)]);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestShift = s;
                    bestDirection = d;
                }
            }
        std::vector<QVector3D> aligned(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            aligned[std::size_t(i)] = ring[std::size_t(((n + bestShift + bestDirection * i) % n + n) % n)];
        ring = std::move(aligned);
    }

    const int rings = loop.empty() ? 1 : (cutsEdit ? cutsEdit->value() : 0) + 1;
    if (double(out.positions.size()) + double(rings) * n >= 2147483648.0) {
        message = QStringLiteral("Geometry index representation exceeded");
        return false;
    }
    const QVector3D extent = surface.bounds.max - surface.bounds.min;
    const double onPlaneTolerance = std::max(1e-7, 0.5 * 1e-6 * double(extent.length()));
    const SurfaceFilter filter = view->isolationFilter(reference);
    std::vector<int> previous = loop;
    for (int r = 1; r <= rings; ++r) {
        const float t = float(r) / float(rings);
        std::vector<int> current(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            const QVector3D& R = ring[std::size_t(k)];
            const bool onPlane = follow && std::abs(double(axisOf(toLocal.map(R), axis))) < onPlaneTolerance;
            QVector3D position = R;
            if (r < rings) {
                const QVector3D blend = (1.0f - t) * base.positions[std::size_t(loop[std::size_t(k)])] + t * R;
                QVector3D closest;
                if (surface.closestPoint(blend, &closest, filter).isNull()) {
                    message = QStringLiteral("No visible reference surface for this section");
                    return false;
                }
                position = closest;
            }
            position = editor.liftAlongSurfaceNormal(*reference, position);
            if (onPlane) {
                QVector3D local = toLocal.map(position);
                setAxisOf(local, axis, 0.0f);
                position = frame.map(local);
            }
            current[std::size_t(k)] = int(out.positions.size());
            out.positions.push_back(position);
        }
        if (follow) {
            for (int k = 0; k < n; ++k) {
                const QVector3D local = toLocal.map(ring[std::size_t(k)]);
                const float c = axisOf(local, axis);
                if (!(std::abs(c) >= 1e-6f) || side * c < 0)
                    continue;
                QVector3D mirrorLocal = local;
                setAxisOf(mirrorLocal, axis, -c);
                const QVector3D mirror = frame.map(mirrorLocal);
                int a = 0;
                double best = std::numeric_limits<double>::max();
                for (int j = 0; j < n; ++j) {
                    const double d = dist2(ring[std::size_t(j)], mirror);
                    if (d < best) {
                        best = d;
                        a = j;
                    }
                }
                if (a == k)
                    continue;
                QVector3D moved = toLocal.map(out.positions[std::size_t(current[std::size_t(k)])]);
                setAxisOf(moved, axis, -axisOf(moved, axis));
                out.positions[std::size_t(current[std::size_t(a)])] = frame.map(moved);
            }
        }
        for (int k = 0; k < n; ++k) {
            const int next = (k + 1) % n;
            const std::uint32_t ck = std::uint32_t(current[std::size_t(k)]), cn = std::uint32_t(current[std::size_t(next)]);
            out.edges.push_back({std::min(ck, cn), std::max(ck, cn)});
            if (previous.empty())
                continue;
            const std::uint32_t pk = std::uint32_t(previous[std::size_t(k)]), pn = std::uint32_t(previous[std::size_t(next)]);
            Polygon quad{pk, pn, cn, ck};
            if (out.faceTriangles(quad).empty()) {
                message = QStringLiteral("Degenerate connection; move the stroke farther from the selected loop");
                return false;
            }
            // Across the loop edge the bridge runs against the neighbouring face, so the band continues
            // that face's winding; a free loop edge takes the reference's facing instead.
            bool reverse = false;
            bool decided = false;
            if (r == 1) {
                for (const Polygon& face : base.faces) {
                    for (std::size_t i = 0; i < face.size() && !decided; ++i) {
                        const std::uint32_t a = face[i], b = face[(i + 1) % face.size()];
                        if (a == pk && b == pn) {
                            reverse = true; // the face runs pk -> pn: the quad must run pn -> pk
                            decided = true;
                        } else if (a == pn && b == pk) {
                            decided = true;
                        }
                    }
                    if (decided)
                        break;
                }
            }
            if (!decided) {
                const QVector3D& P0 = out.positions[pk];
                const QVector3D normal =
                    QVector3D::crossProduct(out.positions[pn] - P0, out.positions[ck] - P0);
                const QVector3D centroid =
                    0.25f * (P0 + out.positions[pn] + out.positions[cn] + out.positions[ck]);
                const QVector3D reference = surface.closestPoint(centroid);
                reverse = QVector3D::dotProduct(normal, reference) < 0;
            }
            if (reverse)
                quad = Polygon{ck, cn, pn, pk};
            out.faces.push_back(quad);
            out.edges.push_back({std::min(pk, ck), std::max(pk, ck)});
        }
        previous = std::move(current);
    }
    for (int v : previous)
        outSelection.insert(v);
    message.clear();
    return true;
}

} // namespace Retopo::Tools
