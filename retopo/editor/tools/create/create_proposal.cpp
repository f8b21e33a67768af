// The Create tool's proposal: what a click at the cursor would add to the Low (a vertex, an edge, a
// triangle or quad from the selection, an extruded quad, an edge split, a path cut), built on a copy of
// the target so that the hold-to-place gesture, the live preview and the Fill Hole hover can all ask it.

#include "retopo/editor/tools/create/create.h"

#include "geometry/object.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/view/viewport.h"

#include <QComboBox>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace Retopo::Tools {

namespace {

enum Method { TriQuad = 0, Triangle = 1, QuadPlus = 2, EdgeMethod = 3, VertexMethod = 4, Quad = 5 };

double length2(const QPointF& p)
{
    return p.x() * p.x() + p.y() * p.y();
}

double cross2(const QPointF& a, const QPointF& b)
{
    return a.x() * b.y() - a.y() * b.x();
}

bool faceHolds(const Polygon& face, std::uint32_t v)
{
    return std::find(face.begin(), face.end(), v) != face.end();
}

// Where the segment pq crosses the segment ab: the parameters along both, or false.
bool crossing(const QPointF& p, const QPointF& q, const QPointF& a, const QPointF& b, double& s, double& t)
{
    const QPointF r = q - p, e = b - a;
    const double d = cross2(r, e);
    if (std::abs(d) < 1e-12)
        return false;
    s = cross2(a - p, e) / d;
    t = cross2(a - p, r) / d;
    return t >= 0 && t <= 1;
}

} // namespace

bool Create::buildProposal(QPointF& cursor, Topology& proposal, std::set<std::uint32_t>& proposalSelection,
                           bool splitMode, std::pair<std::uint32_t, std::uint32_t>* usedEdge)
{
    Viewport* view = viewport();
    proposalSelection.clear();
    const Object* target = editor.targetObject();
    if (!target || !target->topology)
        return false;
    const Topology& base = *target->topology;
    if (base.positions.size() > 2147483646u)
        return false;
    proposal = base;
    const std::size_t count = base.positions.size();
    std::set<std::uint32_t> selection;
    if (editor.selectionObjectId == target->id)
        for (std::uint32_t v : editor.selectedVertices) {
            if (v >= count)
                return false; // a selection that does not fit the mesh proposes nothing
            selection.insert(v);
        }
    const int method = methodCombo ? methodCombo->currentIndex() : TriQuad;
    const int extrude = extrudeModeCombo ? extrudeModeCombo->currentIndex() : 0;
    const bool sel = !splitMode && !selection.empty();
    const bool continuing = editor.placementActive && continuation.sourceEdgeValid && !splitMode;
    const std::vector<bool> shown = view->visibilityMask(*target, sel).vertices;
    const auto visible = [&shown](std::uint32_t v) { return v < shown.size() && shown[v]; };
    const auto screenOf = [this](const Topology& t, std::uint32_t v) { return editor.projectToScreen(t.positions[v]); };

    PlacementView placementView;
    QMatrix4x4 projection;
    view->cameraMatrices(placementView.view, projection);
    placementView.toScreen = [this](const QVector3D& p) { return editor.projectToScreen(p); };
    std::set<std::uint32_t> lastFace;
    // Validates a polygon on a copy of `work` (moved in when the caller has no further use for it); an
    // accepted one becomes the proposal with its corners selected.
    const auto accept = [&](Topology copy, const Polygon& polygon) {
        if (!Retopo::addPlacementFace(copy, polygon, placementView, lastFace))
            return false;
        proposal = std::move(copy);
        proposalSelection = std::set<std::uint32_t>(polygon.begin(), polygon.end());
        return true;
    };

    // 1. Split mode moves the cursor onto the hovered edge when no vertex is under it.
    if (splitMode && editor.pickVertex(cursor, sel) < 0) {
        const int e = editor.pickEdge(cursor, sel);
        if (e >= 0) {
            const QPointF A = screenOf(base, base.edges[std::size_t(e)][0]);
            const QPointF B = screenOf(base, base.edges[std::size_t(e)][1]);
            const double l2 = length2(B - A);
            if (!(l2 > 0))
                return false;
            const double s = std::clamp(((cursor - A).x() * (B - A).x() + (cursor - A).y() * (B - A).y()) / l2, 0.0, 1.0);
            cursor = A + s * (B - A);
        }
    }
    // 2. The hovered edge of the face-building methods.
    int hoveredEdge = -1;
    if (!splitMode && sel && !continuing && (method == TriQuad || method == QuadPlus || method == Quad))
        hoveredEdge = editor.pickEdge(cursor, sel);
    // 3. The cursor vertex: the vertex under the cursor, or a new one on the surface.
    const int hoveredVertex = continuing ? -1 : editor.pickVertex(cursor, sel);
    std::uint32_t c = 0;
    bool cIsNew = false, midpointFallback = false;
    QVector3D cPosition;
    if (hoveredVertex >= 0) {
        c = std::uint32_t(hoveredVertex);
        cPosition = base.positions[c];
    } else {
        if (!editor.surfacePointAt(cursor, cPosition)) {
            if (method == Quad && sel) {
                QVector3D reference;
                if (continuing) {
                    const auto [a, b] = continuation.sourceEdge;
                    if (a >= count || b >= count)
                        return false;
                    reference = (base.positions[a] + base.positions[b]) / 2;
                } else {
                    for (std::uint32_t v : selection)
                        reference += base.positions[v];
                    reference /= float(selection.size());
                }
                if (!editor.unprojectAtDepth(cursor, reference, cPosition))
                    return false;
            } else if (hoveredEdge >= 0) {
                const auto& edge = base.edges[std::size_t(hoveredEdge)];
                cPosition = (base.positions[edge[0]] + base.positions[edge[1]]) / 2;
                midpointFallback = true;
            } else {
                return false;
            }
        }
        c = std::uint32_t(count);
        cIsNew = true;
        proposal.positions.push_back(cPosition);
    }
    const Topology withC = proposal;

    // 12. Joins s and c by an edge.
    const auto connect = [&](std::uint32_t s) {
        proposal = withC;
        if (s == c) {
            proposalSelection = {s};
            return true;
        }
        for (const Polygon& face : proposal.faces)
            if (faceHolds(face, s) && faceHolds(face, c))
                return false;
        addEdgeIfMissing(proposal, s, c);
        proposalSelection = {s, c};
        return true;
    };

    // 14 and 15: the path cut from the one selected vertex, then the final check.
    const auto finish = [&]() {
        if (selection.size() == 1 && *selection.begin() != c) {
            const std::uint32_t s = *selection.begin();
            const QPointF from = screenOf(proposal, s), to = screenOf(proposal, c);
            struct Cross {
                double t;
                std::uint32_t vertex;
            };
            std::vector<Cross> crossings{{0.0, s}, {1.0, c}};
            const std::vector<std::array<std::uint32_t, 2>> edges = proposal.edges;
            for (const auto& edge : edges) {
                const std::uint32_t a = edge[0], b = edge[1];
                if (a == s || b == s || a == c || b == c)
                    continue;
                const QPointF A = screenOf(proposal, a), B = screenOf(proposal, b);
                double t = 0, u = 0;
                if (!crossing(from, to, A, B, t, u) || !(t > 1e-5 && t < 0.99999))
                    continue;
                const QPointF at = from + t * (to - from);
                if (length2(A - at) <= 0.25) {
                    crossings.push_back({t, a});
                } else if (length2(B - at) <= 0.25) {
                    crossings.push_back({t, b});
                } else {
                    QVector3D point;
                    if (!editor.surfacePointAt(at, point))
                        return false;
                    const std::uint32_t added = std::uint32_t(proposal.positions.size());
                    proposal.positions.push_back(point);
                    splitEdgeAtVertex(proposal, a, b, added);
                    crossings.push_back({t, added});
                }
            }
            std::stable_sort(crossings.begin(), crossings.end(),
                             [](const Cross& x, const Cross& y) { return x.t < y.t; });
            for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
                const std::uint32_t p = crossings[i].vertex, q = crossings[i + 1].vertex;
                if (p == q || hasEdge(proposal, p, q))
                    continue;
                for (std::size_t f = 0; f < proposal.faces.size(); ++f) {
                    const Polygon face = proposal.faces[f];
                    const auto ip = std::find(face.begin(), face.end(), p), iq = std::find(face.begin(), face.end(), q);
                    if (ip == face.end() || iq == face.end())
                        continue;
                    // The face splits into its two walks from p to q and from q to p.
                    const std::size_t n = face.size(), from = std::size_t(ip - face.begin()),
                                      to = std::size_t(iq - face.begin());
                    Polygon first, second;
                    for (std::size_t k = from;; k = (k + 1) % n) {
                        first.push_back(face[k]);
                        if (k == to)
                            break;
                    }
                    for (std::size_t k = to;; k = (k + 1) % n) {
                        second.push_back(face[k]);
                        if (k == from)
                            break;
                    }
                    if (first.size() < 3 || second.size() < 3)
                        return false;
                    proposal.faces.erase(proposal.faces.begin() + std::ptrdiff_t(f));
                    proposal.faces.push_back(first);
                    proposal.faces.push_back(second);
                    break;
                }
                addEdgeIfMissing(proposal, p, q);
            }
        }
        for (const Polygon& face : proposal.faces)
            if (face.size() < 3 || face.size() > 4096 || proposal.faceTriangles(face).empty())
                return false;
        proposalSelection = {c};
        return true;
    };

    // 4 and 13: the dispatch.
    if (splitMode) {
        if (hoveredVertex < 0) {
            const int e = editor.pickEdge(cursor, sel);
            if (e >= 0) {
                splitEdgeAtVertex(proposal, base.edges[std::size_t(e)][0], base.edges[std::size_t(e)][1], c);
            } else {
                for (std::size_t f = 0; f < base.faces.size(); ++f) {
                    const Polygon& face = base.faces[f];
                    QPolygonF polygon;
                    bool anyVisible = false, inRange = true;
                    for (std::uint32_t v : face) {
                        if (v >= count) {
                            inRange = false;
                            break;
                        }
                        anyVisible = anyVisible || visible(v);
                        polygon << screenOf(base, v);
                    }
                    if (!inRange || !anyVisible || face.size() < 3 || !polygon.containsPoint(cursor, Qt::OddEvenFill))
                        continue;
                    proposal.faces.erase(proposal.faces.begin() + std::ptrdiff_t(f));
                    for (std::size_t i = 0; i < face.size(); ++i) {
                        proposal.faces.push_back({face[i], face[(i + 1) % face.size()], c});
                        addEdgeIfMissing(proposal, face[i], c);
                    }
                    break;
                }
            }
        }
        return finish();
    }
    if (!(sel && method != VertexMethod)) {
        if (selection.empty() && hoveredVertex < 0 && method != VertexMethod) {
            const int e = editor.pickEdge(cursor, false);
            if (e >= 0)
                splitEdgeAtVertex(proposal, base.edges[std::size_t(e)][0], base.edges[std::size_t(e)][1], c);
        }
        return finish();
    }

    // 5. Direct connection of one selected vertex.
    const bool single = selection.size() == 1;
    const std::uint32_t s = single ? *selection.begin() : 0;
    if (single && method == EdgeMethod)
        return connect(s);
    if (single && !cIsNew) {
        if (c == s)
            return connect(s);
        for (const Polygon& face : base.faces)
            if (faceHolds(face, s) && faceHolds(face, c))
                return false;
    }
    // 6. Candidate edges.
    using Pair = std::pair<std::uint32_t, std::uint32_t>;
    std::vector<Pair> candidates;
    const Polygon* selectedFace = nullptr;
    for (const Polygon& face : base.faces)
        if (std::set<std::uint32_t>(face.begin(), face.end()) == selection && face.size() == selection.size()) {
            selectedFace = &face;
            break;
        }
    if (continuing) {
        candidates.push_back(continuation.sourceEdge);
    } else if (single) {
        for (const auto& edge : base.edges)
            if ((edge[0] == s || edge[1] == s) && visible(edge[0]) && visible(edge[1])
                && countEdgeSides(base, edge[0], edge[1]) < 2)
                candidates.emplace_back(edge[0], edge[1]);
    } else if (selection.size() == 2) {
        for (const auto& edge : base.edges)
            if (selection.count(edge[0]) && selection.count(edge[1]))
                candidates.emplace_back(edge[0], edge[1]);
    } else if (selectedFace) {
        for (std::size_t i = 0; i < selectedFace->size(); ++i)
            candidates.emplace_back((*selectedFace)[i], (*selectedFace)[(i + 1) % selectedFace->size()]);
    }
    for (const Pair& candidate : candidates)
        if (candidate.first >= count || candidate.second >= count)
            return false;
    if (candidates.empty())
        return single ? connect(s) : false;
    // 7. Nearest first on screen.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Pair& x, const Pair& y) {
        return editor.edgeProposalLess(x, y, cursor, base.faces);
    });

    // 8. The Edge method from two or more selected vertices.
    if (method == EdgeMethod) {
        const auto [a, b] = candidates.front();
        const double da = length2(screenOf(base, a) - cursor), db = length2(screenOf(base, b) - cursor);
        const std::uint32_t end = da < db ? a : b;
        if (end == c)
            return false;
        proposal = withC;
        addEdgeIfMissing(proposal, end, c);
        proposalSelection = {end, c};
        return true;
    }

    // 9.1 Bridge to the hovered edge.
    if (hoveredEdge >= 0) {
        const std::uint32_t w0 = base.edges[std::size_t(hoveredEdge)][0], w1 = base.edges[std::size_t(hoveredEdge)][1];
        if (countEdgeSides(base, w0, w1) <= 1 && (hoveredVertex < 0 || std::uint32_t(hoveredVertex) == w0
                                                  || std::uint32_t(hoveredVertex) == w1)) {
            for (const auto& [a, b] : candidates) {
                if (countEdgeSides(base, a, b) > 1 || a == w0 || a == w1 || b == w0 || b == w1)
                    continue;
                if (accept(base, {a, b, w0, w1}) || accept(base, {a, b, w1, w0}))
                    return true;
            }
        }
    }

    // 10. The quad extruded from the candidate edge (a, b) under the cursor.
    const auto extrudeQuad = [&](std::uint32_t a, std::uint32_t b) {
        const QPointF A = screenOf(base, a), B = screenOf(base, b), P = cursor;
        QPointF h = (B - A) / 2;
        const QPointF M = (A + B) / 2;
        if ((extrude == 1 || extrude == 2) && length2(P - M) > 1e-8) {
            QPointF perpendicular(-h.y(), h.x());
            if (cross2(h, perpendicular) * cross2(h, P - M) < 0)
                perpendicular = -perpendicular;
            const double phi = std::atan2(cross2(perpendicular, P - M),
                                          perpendicular.x() * (P - M).x() + perpendicular.y() * (P - M).y())
                * (extrude == 2 ? 2 : 1);
            h = QPointF(h.x() * std::cos(phi) - h.y() * std::sin(phi), h.x() * std::sin(phi) + h.y() * std::cos(phi));
        }
        QPointF wanted[2] = {P + h, P - h};
        QVector3D surface[2];
        bool direct[2] = {false, false};
        for (int k = 0; k < 2; ++k) {
            direct[k] = editor.surfacePointAt(wanted[k], surface[k]);
            if (!direct[k] && !editor.unprojectAtDepth(wanted[k], cPosition, surface[k]))
                return false;
        }
        const double edgeLength = double((base.positions[a] - base.positions[b]).length());
        if (extrude == 2 && direct[0] && direct[1] && cIsNew) {
            const Object* reference = editor.referenceObject(*target);
            if (reference && reference->geometry) {
                const QVector3D n = reference->geometry->closestPoint(cPosition, nullptr, view->isolationFilter(reference));
                QVector3D d = surface[0] - surface[1];
                d -= QVector3D::dotProduct(d, n) * n;
                if (!d.isNull() && !n.isNull()) {
                    d = d.normalized() * float(edgeLength / 2);
                    for (int k = 0; k < 2; ++k) {
                        const QVector3D candidate = cPosition + (k == 0 ? d : -d);
                        const QVector3D snapped = editor.snapWorldPoint(reference, candidate, nullptr);
                        if (double((snapped - cPosition).length()) > edgeLength)
                            continue;
                        const QPointF screen = editor.projectToScreen(snapped);
                        QVector3D again;
                        if (editor.surfacePointAt(screen, again)) {
                            surface[k] = again;
                            wanted[k] = screen;
                        }
                    }
                }
            }
        }
        // Existing vertices near each wanted corner, four at most, then the new vertex.
        std::set<std::uint32_t> excluded{a, b};
        for (const Polygon& face : base.faces)
            if (faceHolds(face, a) && faceHolds(face, b))
                excluded.insert(face.begin(), face.end());
        const double reach3d = std::max(1e-5, 0.4 * edgeLength);
        struct Entry {
            double score;
            std::int64_t vertex; // -1: a new vertex
        };
        std::vector<Entry> entries[2];
        for (int k = 0; k < 2; ++k) {
            for (std::uint32_t v = 0; v < count; ++v) {
                if (excluded.count(v) || !visible(v))
                    continue;
                const double limit = continuation.reusedVertices.count(v) ? 26 : 20;
                const double d = std::sqrt(length2(screenOf(base, v) - wanted[k]));
                if (d > limit || double((base.positions[v] - surface[k]).length()) > reach3d)
                    continue;
                entries[k].push_back({d, std::int64_t(v)});
            }
            std::sort(entries[k].begin(), entries[k].end(), [](const Entry& x, const Entry& y) {
                return x.score != y.score ? x.score < y.score : x.vertex < y.vertex;
            });
            if (entries[k].size() > 4)
                entries[k].resize(4);
            entries[k].push_back({1000, -1});
        }
        struct Pairing {
            double score;
            Entry first, second;
        };
        std::vector<Pairing> pairs;
        for (const Entry& x : entries[0])
            for (const Entry& y : entries[1])
                if (x.vertex < 0 || x.vertex != y.vertex)
                    pairs.push_back({x.score + y.score, x, y});
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const Pairing& x, const Pairing& y) { return x.score < y.score; });
        for (const Pairing& pairing : pairs) {
            Topology work = base;
            std::uint32_t corner[2];
            const Entry chosen[2] = {pairing.first, pairing.second};
            for (int k = 0; k < 2; ++k) {
                if (chosen[k].vertex >= 0) {
                    corner[k] = std::uint32_t(chosen[k].vertex);
                } else {
                    corner[k] = std::uint32_t(work.positions.size());
                    work.positions.push_back(surface[k]);
                }
            }
            if (accept(std::move(work), {a, b, corner[0], corner[1]})) {
                if (usedEdge)
                    *usedEdge = {a, b};
                return true;
            }
        }
        return false;
    };

    // 9.2 Each candidate in order.
    const bool triangleSelected = selectedFace && selectedFace->size() == 3;
    if (!midpointFallback) {
        for (const auto& [a, b] : candidates) {
            if (a == c || b == c)
                continue;
            const int faces = countEdgeSides(base, a, b);
            if (triangleSelected && (method == TriQuad || method == Quad)) {
                if (faces != 1)
                    continue;
                std::uint32_t third = 0;
                for (std::uint32_t v : *selectedFace)
                    if (v != a && v != b)
                        third = v;
                const QPointF A = screenOf(base, a), B = screenOf(base, b);
                const double sideC = cross2(B - A, screenOf(withC, c) - A), sideT = cross2(B - A, screenOf(base, third) - A);
                if (!(sideC * sideT < 0))
                    continue;
                Topology work = withC;
                std::erase_if(work.faces, [&](const Polygon& face) {
                    return face.size() == 3 && std::set<std::uint32_t>(face.begin(), face.end()) == selection;
                });
                std::erase_if(work.edges, [&](const std::array<std::uint32_t, 2>& edge) {
                    return (edge[0] == a && edge[1] == b) || (edge[0] == b && edge[1] == a);
                });
                if (accept(std::move(work), {a, c, b, third}))
                    return true;
                continue;
            }
            if (faces > 1)
                continue;
            if (method == QuadPlus) {
                struct Neighbour {
                    double distance;
                    std::uint32_t vertex;
                    bool ofB;
                };
                std::vector<Neighbour> neighbours;
                for (const auto& edge : base.edges) {
                    for (int side = 0; side < 2; ++side) {
                        const std::uint32_t from = edge[std::size_t(side)], n = edge[std::size_t(1 - side)];
                        if ((from != a && from != b) || n == a || n == b || n == c || !visible(n)
                            || countEdgeSides(base, edge[0], edge[1]) >= 2)
                            continue;
                        neighbours.push_back({length2(screenOf(base, n) - cursor), n, from == b});
                    }
                }
                std::stable_sort(neighbours.begin(), neighbours.end(), [](const Neighbour& x, const Neighbour& y) {
                    return x.distance != y.distance ? x.distance < y.distance : x.vertex < y.vertex;
                });
                for (const Neighbour& n : neighbours)
                    if (n.ofB ? accept(withC, {a, b, n.vertex, c}) : accept(withC, {a, b, c, n.vertex}))
                        return true;
                if (accept(withC, {a, b, c}))
                    return true;
                continue;
            }
            if ((method == TriQuad || method == Quad) && selection.size() == 2 && hoveredVertex < 0 && !continuing) {
                const int e = editor.pickEdge(cursor, sel);
                if (e >= 0) {
                    const std::uint32_t p0 = base.edges[std::size_t(e)][0], p1 = base.edges[std::size_t(e)][1];
                    if (p0 != a && p0 != b && p1 != a && p1 != b)
                        return accept(base, {a, b, p0, p1}) || accept(base, {a, b, p1, p0});
                }
            }
            if (method == Quad) {
                if (extrudeQuad(a, b))
                    return true;
                continue;
            }
            if (accept(withC, {a, b, c}))
                return true;
        }
    }
    // 9.3 Nothing accepted.
    return single ? connect(s) : false;
}

bool Create::shiftHoverProposal(const QPointF& position, Topology& proposal, std::set<std::uint32_t>& vertices)
{
    Viewport* view = viewport();
    const Object* target = editor.targetObject();
    if (editor.currentTool != Editor::FillHoleTool || editor.baseTool != Editor::CreateTool || !target
        || !target->topology || editor.draggedVertex >= 0 || editor.hasBlockingWork() || view->isAnimating())
        return false;
    const Topology& base = *target->topology;
    QPointF cursor = position;
    const int v = editor.pickVertex(position, false);
    if (v < 0) {
        const int e = editor.pickEdge(position, false);
        if (e < 0)
            return false;
        const std::uint32_t a = base.edges[std::size_t(e)][0], b = base.edges[std::size_t(e)][1];
        const QSet<std::uint32_t> saved = editor.selectedVertices;
        editor.selectedVertices.clear();
        const bool built = buildProposal(cursor, proposal, vertices, true, nullptr);
        editor.selectedVertices = saved;
        if (!built || proposal.positions.size() != base.positions.size() + 1)
            return false;
        for (const auto& edge : proposal.edges)
            if ((edge[0] == a && edge[1] == b) || (edge[0] == b && edge[1] == a))
                return false;
        return true;
    }
    if (editor.selectionObjectId != target->id || editor.selectedVertices.size() != 1)
        return false;
    const std::uint32_t s = *editor.selectedVertices.begin(), w = std::uint32_t(v);
    if (s == w || s >= base.positions.size() || w >= base.positions.size() || hasEdge(base, s, w))
        return false;
    std::size_t cutFace = base.faces.size();
    for (std::size_t f = 0; f < base.faces.size(); ++f) {
        const Polygon& face = base.faces[f];
        const auto is = std::find(face.begin(), face.end(), s), iw = std::find(face.begin(), face.end(), w);
        if (is == face.end() || iw == face.end())
            continue;
        if (cutFace != base.faces.size())
            return false; // two faces hold both
        const std::size_t n = face.size();
        const std::size_t gap = std::size_t(std::abs(std::ptrdiff_t(is - face.begin()) - std::ptrdiff_t(iw - face.begin())));
        if (gap <= 1 || gap == n - 1)
            return false; // neighbouring corners
        cutFace = f;
    }
    if (cutFace == base.faces.size())
        return false;
    QPolygonF polygon;
    std::vector<QVector3D> corners;
    for (std::uint32_t corner : base.faces[cutFace]) {
        polygon << editor.projectToScreen(base.positions[corner]);
        corners.push_back(base.positions[corner]);
    }
    if (!polygon.containsPoint(position, Qt::OddEvenFill))
        return false;
    if (!buildProposal(cursor, proposal, vertices, true, nullptr))
        return false;
    if (proposal.positions != base.positions || proposal.faces.size() != base.faces.size() + 1
        || proposal.edges.size() != base.edges.size() + 1)
        return false;
    for (std::size_t f = 0, g = 0; f < base.faces.size(); ++f) {
        if (f == cutFace)
            continue;
        if (proposal.faces[g++] != base.faces[f])
            return false;
    }
    const auto cornersOf = [&proposal](const Polygon& face) {
        std::vector<QVector3D> points;
        for (std::uint32_t corner : face)
            points.push_back(proposal.positions[corner]);
        return points;
    };
    const double A = editor.polygonScreenArea2(corners);
    const double B = editor.polygonScreenArea2(cornersOf(proposal.faces[proposal.faces.size() - 2]));
    const double C = editor.polygonScreenArea2(cornersOf(proposal.faces.back()));
    return A > 0 && std::abs(B + C - A) <= A * 1e-6;
}

} // namespace Retopo::Tools
