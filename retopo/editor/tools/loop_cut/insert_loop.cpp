// The Loop Cut's edge-loop insertion: loops cut across a ring of quads, computed on a copy of the Low, with
// the view's symmetry and the reference snap; a refusal names the reason.

#include "retopo/editor/tools/loop_cut/loop_cut.h"

#include "geometry/object.h"
#include "geometry/triangulate.h"
#include "retopo/editor/editor.h"
#include "retopo/ops/edge_loop_cut.h"
#include "retopo/view/viewport.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <iterator>
#include <map>

namespace Retopo::Tools {

namespace {

using Side = std::pair<std::uint32_t, std::uint32_t>;

Side sideKey(std::uint32_t a, std::uint32_t b)
{
    return a < b ? Side{a, b} : Side{b, a};
}

int symmetryMask(const Viewport& view)
{
    if (!view.symmetry)
        return 0;
    return (view.symmetryX ? 1 : 0) | (view.symmetryY ? 2 : 0) | (view.symmetryZ ? 4 : 0);
}

QVector3D reflect(const QVector3D& p, int mask)
{
    return QVector3D((mask & 1) ? -p.x() : p.x(), (mask & 2) ? -p.y() : p.y(), (mask & 4) ? -p.z() : p.z());
}

QVector3D mix(const QVector3D& a, const QVector3D& b, double t)
{
    return QVector3D(float((1.0 - t) * a.x() + t * b.x()), float((1.0 - t) * a.y() + t * b.y()),
                     float((1.0 - t) * a.z() + t * b.z()));
}

} // namespace

bool LoopCut::insertLoop(const Topology& base, int cuts, int edgeIndex, float slide, bool snapToReference,
                         Topology& result, std::set<std::uint32_t>& newVertices, QString* message,
                         std::vector<Segment>* preview) const
{
    if (message)
        message->clear();
    if (preview)
        preview->clear();
    // The cut runs from mouse-move handlers: whatever goes wrong inside it (a lookup of the cut's edge
    // maps on a malformed mesh, an index outside the mesh) is a refusal, never an exception.
    try {
        if (edgeIndex < 0 || std::size_t(edgeIndex) >= base.edges.size())
            return insertFailure(message, "Cannot insert: hover an edge.");
        const std::vector<QVector3D>& positions = base.positions;
        auto pos = [&](std::uint32_t v) -> const QVector3D& { return positions.at(v); };

        // The faces of every side, as (side, face) pairs sorted by side and then by face.
        std::vector<std::pair<Side, std::uint32_t>> sideFaces;
        sideFaces.reserve(base.cornerCount());
        for (std::size_t f = 0; f < base.faces.size(); ++f) {
            const Polygon& face = base.faces[f];
            for (std::size_t k = 0; k < face.size(); ++k)
                sideFaces.push_back({sideKey(face[k], face[(k + 1) % face.size()]), std::uint32_t(f)});
        }
        std::sort(sideFaces.begin(), sideFaces.end());
        struct FaceRange {
            const std::pair<Side, std::uint32_t>* first = nullptr;
            const std::pair<Side, std::uint32_t>* last = nullptr;
            std::size_t size() const { return std::size_t(last - first); }
            bool empty() const { return first == last; }
        };
        auto facesOf = [&](const Side& key) {
            const auto range = std::equal_range(sideFaces.begin(), sideFaces.end(), std::pair<Side, std::uint32_t>{key, 0},
                                                [](const auto& x, const auto& y) { return x.first < y.first; });
            return FaceRange{sideFaces.data() + (range.first - sideFaces.begin()),
                             sideFaces.data() + (range.second - sideFaces.begin())};
        };
        const std::array<std::uint32_t, 2> hovered = base.edges[std::size_t(edgeIndex)];
        if (preview)
            preview->push_back({pos(hovered[0]), pos(hovered[1])});
        if (facesOf(sideKey(hovered[0], hovered[1])).empty())
            return insertFailure(message, "Cannot insert: this edge has no faces.");

        // The ring: every edge across the quads from the hovered one, each with its orientation.
        std::map<Side, Side> ring;
        std::deque<Side> queue;
        ring.emplace(sideKey(hovered[0], hovered[1]), Side{hovered[0], hovered[1]});
        queue.push_back({hovered[0], hovered[1]});
        while (!queue.empty()) {
            const auto [a, b] = queue.front();
            queue.pop_front();
            const Side key = sideKey(a, b);
            const FaceRange found = facesOf(key);
            if (found.size() > 2)
                return insertFailure(message, "Cannot insert: the edge belongs to more than two faces.");
            for (const auto* entry = found.first; entry != found.last; ++entry) {
                const Polygon& r = base.faces[entry->second];
                if (r.size() != 4)
                    continue; // triangles and larger polygons end the ring
                int k = -1;
                for (int i = 0; i < 4 && k < 0; ++i)
                    if (sideKey(r[std::size_t(i)], r[std::size_t((i + 1) % 4)]) == key)
                        k = i;
                if (k < 0)
                    return insertFailure(message, "Cannot insert: the loop twists or crosses itself.");
                const auto corner = [&](int i) { return r[std::size_t(((i % 4) + 4) % 4)]; };
                const Side opposite = corner(k) == a ? Side{corner(k - 1), corner(k - 2)}
                                                     : Side{corner(k - 2), corner(k - 1)};
                const Side oppositeKey = sideKey(opposite.first, opposite.second);
                const auto known = ring.find(oppositeKey);
                if (known != ring.end()) {
                    if (known->second != opposite)
                        return insertFailure(message, "Cannot insert: the loop twists or crosses itself.");
                    continue;
                }
                ring.emplace(oppositeKey, opposite);
                queue.push_back(opposite);
            }
        }

        // Symmetry: partners of vertices in the active local frame, found on demand.
        const Viewport* view = viewport();
        const int axes = view ? symmetryMask(*view) : 0;
        const QMatrix4x4 frame = view ? view->activeLocalFrame() : QMatrix4x4();
        const QMatrix4x4 inverse = frame.inverted();
        Editor::MirrorSearch search;
        if (axes != 0) {
            search.positions.reserve(positions.size());
            for (const QVector3D& p : positions)
                search.positions.push_back(inverse.map(p));
            search.tolerance = Editor::MirrorSearch::toleranceFor(search.positions);
        }
        std::vector<int> masks;
        for (int m = 1; m <= 7; ++m)
            if (axes != 0 && (m & ~axes) == 0)
                masks.push_back(m);

        bool reversedMirror = false;
        const std::map<Side, Side> snapshot = ring;
        for (int m : masks) {
            for (const auto& [key, oriented] : snapshot) {
                const int a = Editor::mirrorPartner(search, m, int(oriented.first));
                const int b = Editor::mirrorPartner(search, m, int(oriented.second));
                if (a < 0 || b < 0 || a == b)
                    continue;
                const Side mirrored{std::uint32_t(a), std::uint32_t(b)};
                const Side mirroredKey = sideKey(mirrored.first, mirrored.second);
                if (facesOf(mirroredKey).empty())
                    continue;
                const auto known = ring.find(mirroredKey);
                if (known == ring.end())
                    ring.emplace(mirroredKey, mirrored);
                else if (known->second != mirrored)
                    reversedMirror = true;
            }
        }

        // Fractions along every ring edge.
        std::vector<double> fractions;
        if (cuts >= 1) {
            const double step = 1.0 / double(cuts + 1);
            const double offset = std::clamp(double(slide) - 0.5, -0.98 * step, 0.98 * step);
            std::vector<double> all;
            for (int k = 1; k <= cuts; ++k) {
                const double t = double(k) * step + offset;
                all.push_back(t);
                if (reversedMirror)
                    all.push_back(1.0 - t);
            }
            std::sort(all.begin(), all.end());
            for (double t : all)
                if (fractions.empty() || t - fractions.back() > 1e-6)
                    fractions.push_back(t);
        }

        EdgeLoopCut cut;
        for (const auto& [key, oriented] : ring)
            cut.edgeEnds.emplace(key, std::pair{pos(oriented.first), pos(oriented.second)});

        // The faces that have ring sides, in base order, with those sides' indices.
        std::map<std::uint32_t, std::vector<std::size_t>> ringSides;
        for (const auto& [key, oriented] : ring) {
            const FaceRange found = facesOf(key);
            for (const auto* entry = found.first; entry != found.last; ++entry) {
                const std::uint32_t f = entry->second;
                const Polygon& face = base.faces[f];
                std::vector<std::size_t>& sides = ringSides[f];
                if (!sides.empty())
                    continue;
                for (std::size_t k = 0; k < face.size(); ++k)
                    if (ring.count(sideKey(face[k], face[(k + 1) % face.size()])) != 0)
                        sides.push_back(k);
            }
        }

        if (preview) {
            for (const auto& [f, sides] : ringSides) {
                const Polygon& face = base.faces[f];
                for (double t : fractions) {
                    cut.fraction = t;
                    if (face.size() == 4 && sides.size() == 2 && sides[1] - sides[0] == 2)
                        preview->push_back({cutPointOnEdge(face, sides[0], cut), cutPointOnEdge(face, sides[1], cut)});
                    else if (face.size() == 3 && sides.size() == 1)
                        preview->push_back({cutPointOnEdge(face, sides[0], cut), pos(face[(sides[0] + 2) % 3])});
                }
            }
        }

        if (double(positions.size()) + double(fractions.size()) * double(ring.size()) > 2147483647.0)
            return insertFailure(message, "Cannot insert: the cut exceeds the vertex limit.");

        result = base;
        result.faces.clear();
        result.edges.clear();
        newVertices.clear();
        for (const auto& [key, oriented] : ring) {
            std::vector<int> chain{int(oriented.first)};
            for (double t : fractions) {
                const std::uint32_t added = std::uint32_t(result.positions.size());
                result.positions.push_back(mix(pos(oriented.first), pos(oriented.second), t));
                newVertices.insert(added);
                chain.push_back(int(added));
            }
            chain.push_back(int(oriented.second));
            cut.edgePaths.emplace(key, std::move(chain));
        }

        // Faces, each base face giving a run of result faces.
        std::vector<std::pair<std::size_t, std::size_t>> runs(base.faces.size());
        for (std::size_t f = 0; f < base.faces.size(); ++f) {
            const Polygon& r = base.faces[f];
            const std::size_t first = result.faces.size();
            const auto sidesFound = ringSides.find(std::uint32_t(f));
            if (sidesFound == ringSides.end() || sidesFound->second.empty()) {
                result.faces.push_back(r);
            } else {
                const std::vector<std::size_t>& sides = sidesFound->second;
                const std::size_t n = r.size();
                auto corner = [&](std::size_t i) { return int(r[i % n]); };
                if (n == 4 && sides.size() == 2 && sides[1] - sides[0] == 2) {
                    const std::size_t k = sides[0];
                    const std::vector<int> u = orderedEdgePath(corner(k), corner(k + 1), cut);
                    const std::vector<int> o = orderedEdgePath(corner(k + 3), corner(k + 2), cut);
                    if (u.size() != o.size())
                        return insertFailure(message, "cannot cut here");
                    for (std::size_t i = 0; i + 1 < u.size(); ++i)
                        result.faces.push_back({std::uint32_t(u[i]), std::uint32_t(u[i + 1]), std::uint32_t(o[i + 1]),
                                                std::uint32_t(o[i])});
                } else if (n == 3 && sides.size() == 1) {
                    const std::size_t k = sides[0];
                    const std::vector<int> u = orderedEdgePath(corner(k), corner(k + 1), cut);
                    for (std::size_t i = 0; i + 1 < u.size(); ++i)
                        result.faces.push_back({std::uint32_t(u[i]), std::uint32_t(u[i + 1]), std::uint32_t(corner(k + 2))});
                } else {
                    Polygon polygon;
                    std::size_t next = 0;
                    for (std::size_t k = 0; k < n; ++k) {
                        if (next < sides.size() && sides[next] == k) {
                            ++next;
                            const std::vector<int> chain = orderedEdgePath(corner(k), corner(k + 1), cut);
                            for (std::size_t i = 0; i + 1 < chain.size(); ++i)
                                polygon.push_back(std::uint32_t(chain[i]));
                        } else {
                            polygon.push_back(r[k]);
                        }
                    }
                    const std::vector<std::uint32_t> triangles = result.faceTriangles(polygon);
                    if (polygon.size() < 3 || triangles.size() != 3 * (polygon.size() - 2))
                        return insertFailure(message, "Cannot insert: the loop crosses an unsupported face junction.");
                    for (std::size_t i = 0; i < triangles.size(); i += 3)
                        result.faces.push_back({triangles[i], triangles[i + 1], triangles[i + 2]});
                }
            }
            runs[f] = {first, result.faces.size()};
        }

        // Edges: the base's edges off the ring, and the pieces of every ring edge.
        std::vector<Side> edgeSet;
        edgeSet.reserve(base.edges.size() + ring.size() * (fractions.size() + 1));
        for (const auto& edge : base.edges) {
            const Side key = sideKey(edge[0], edge[1]);
            if (ring.count(key) == 0)
                edgeSet.push_back(key);
        }
        for (const auto& [key, chain] : cut.edgePaths)
            for (std::size_t i = 0; i + 1 < chain.size(); ++i)
                edgeSet.push_back(sideKey(std::uint32_t(chain[i]), std::uint32_t(chain[i + 1])));
        std::sort(edgeSet.begin(), edgeSet.end());
        edgeSet.erase(std::unique(edgeSet.begin(), edgeSet.end()), edgeSet.end());

        if (snapToReference) {
            const Object* reference = nullptr;
            if (view && view->activeIndex >= 0 && std::size_t(view->activeIndex) < view->objects.size()) {
                const QString parent = view->objects[std::size_t(view->activeIndex)].parentId;
                for (const Object& object : view->objects)
                    if (!parent.isEmpty() && object.id == parent) {
                        reference = &object;
                        break;
                    }
            }
            if (!reference || !reference->geometry || reference->geometry->vertices.empty())
                return insertFailure(message,
                                     "Cannot insert: no reference surface is available. Disable Snap to reference.");
            for (std::uint32_t v : newVertices)
                result.positions[v] = editor.snapWorldPoint(reference, result.positions[v], nullptr);
        }

        // Symmetric positions: the cut vertices of mirrored ring edges become exact mirror images.
        for (int m : masks) {
            for (const auto& [key, chain] : cut.edgePaths) {
                const int a = Editor::mirrorPartner(search, m, chain.front());
                const int b = Editor::mirrorPartner(search, m, chain.back());
                if (a < 0 || b < 0 || a == b || cut.edgePaths.count(sideKey(std::uint32_t(a), std::uint32_t(b))) == 0)
                    continue;
                const std::vector<int> other = orderedEdgePath(a, b, cut);
                if (other.size() != chain.size())
                    return insertFailure(message, "Cannot insert: symmetry produces incompatible cuts.");
                for (std::size_t i = 1; i + 1 < chain.size(); ++i) {
                    const int v = chain[i], w = other[i];
                    QVector3D local = inverse.map(result.positions.at(std::size_t(v)));
                    if (w == v) {
                        for (int axis = 0; axis < 3; ++axis)
                            if (m & (1 << axis))
                                local[axis] = 0;
                        result.positions[std::size_t(v)] = frame.map(local);
                    } else if (w > v) {
                        result.positions.at(std::size_t(w)) = frame.map(reflect(local, m));
                    }
                }
            }
        }

        // Validation of every face the cut changed, against its own plane; the faces checked here need no
        // second triangulation in the manifold check.
        std::vector<char> validated(result.faces.size(), 0), unchanged(result.faces.size(), 0);
        for (std::size_t f = 0; f < base.faces.size(); ++f) {
            const Polygon& r = base.faces[f];
            const auto [first, end] = runs[f];
            if (end - first == 1 && result.faces[first] == r) {
                unchanged[first] = 1;
                continue;
            }
            const QVector3D p0 = pos(r.at(0));
            double normal[3] = {0, 0, 0};
            for (std::size_t l = 1; l + 1 < r.size(); ++l) {
                const QVector3D e1 = pos(r[l]) - p0, e2 = pos(r[l + 1]) - p0;
                normal[0] += double(e1.y()) * e2.z() - double(e1.z()) * e2.y();
                normal[1] += double(e1.z()) * e2.x() - double(e1.x()) * e2.z();
                normal[2] += double(e1.x()) * e2.y() - double(e1.y()) * e2.x();
            }
            int d = 0;
            if (std::abs(normal[1]) > std::abs(normal[0]))
                d = 1;
            if (std::abs(normal[2]) > std::abs(normal[d]))
                d = 2;
            const double s = normal[d] >= 0 ? 1.0 : -1.0;
            const int ux = (d + 1) % 3, uy = (d + 2) % 3;
            auto project = [&](std::uint32_t v) {
                const QVector3D& p = result.positions.at(v);
                return std::pair<double, double>{double(p[ux]) - double(p0[ux]), double(p[uy]) - double(p0[uy])};
            };
            const auto sidesFound = ringSides.find(std::uint32_t(f));
            std::vector<std::uint32_t> boundary;
            std::size_t next = 0;
            for (std::size_t k = 0; k < r.size(); ++k) {
                if (sidesFound != ringSides.end() && next < sidesFound->second.size() && sidesFound->second[next] == k) {
                    ++next;
                    const std::vector<int> chain = orderedEdgePath(int(r[k]), int(r[(k + 1) % r.size()]), cut);
                    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
                        boundary.push_back(std::uint32_t(chain[i]));
                } else {
                    boundary.push_back(r[k]);
                }
            }
            double radius = 0;
            std::vector<QVector3D> flat;
            Polygon order;
            for (std::uint32_t v : boundary) {
                const auto [x, y] = project(v);
                radius = std::max(radius, x * x + y * y);
                order.push_back(std::uint32_t(flat.size()));
                flat.emplace_back(float(x), float(y), 0.0f);
            }
            if (boundary.size() < 3 || triangulatePolygon(flat, order).size() != 3 * (boundary.size() - 2))
                return insertFailure(message, "Cannot insert: the cut would create a degenerate face.");
            for (std::size_t g = first; g < end; ++g) {
                const std::vector<std::uint32_t> triangles = result.faceTriangles(result.faces[g]);
                if (triangles.empty())
                    return insertFailure(message, "Cannot insert: the cut would create a degenerate face.");
                validated[g] = 1;
                for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
                    const auto [xa, ya] = project(triangles[i]);
                    const auto [xb, yb] = project(triangles[i + 1]);
                    const auto [xc, yc] = project(triangles[i + 2]);
                    const double area = (xb - xa) * (yc - ya) - (yb - ya) * (xc - xa);
                    if (!std::isfinite(area) || !(s * area > 1e-9 * radius))
                        return insertFailure(message, "Cannot insert: the cut would create a degenerate face.");
                }
            }
        }

        // Manifold check over every result face: the first face that fails to triangulate, or that
        // gives a side its third use, decides the refusal.
        std::vector<std::pair<Side, std::uint32_t>> uses;
        uses.reserve(result.cornerCount());
        std::size_t degenerate = result.faces.size();
        for (std::size_t g = 0; g < result.faces.size(); ++g) {
            const Polygon& face = result.faces[g];
            // Faces validated above need no second triangulation; faces the cut left unchanged keep the
            // corners and positions of the base, so the cut cannot have made them degenerate.
            if (!validated[g] && !unchanged[g] && result.faceTriangles(face).empty()) {
                degenerate = g;
                break;
            }
            for (std::size_t k = 0; k < face.size(); ++k)
                uses.push_back({sideKey(face[k], face[(k + 1) % face.size()]), std::uint32_t(g)});
        }
        std::stable_sort(uses.begin(), uses.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        std::size_t overused = result.faces.size();
        for (std::size_t i = 0; i + 2 < uses.size(); ++i)
            if (uses[i].first == uses[i + 2].first)
                overused = std::min<std::size_t>(overused, uses[i + 2].second);
        if (degenerate < result.faces.size() && degenerate <= overused)
            return insertFailure(message, "Cannot insert: the cut would create a degenerate face.");
        if (overused < result.faces.size())
            return insertFailure(message, "Cannot insert: the cut would create a non-manifold edge.");
        std::vector<Side> all;
        all.reserve(edgeSet.size() + uses.size());
        all = edgeSet;
        for (const auto& [key, face] : uses)
            all.push_back(key);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        result.edges.reserve(all.size());
        for (const Side& key : all)
            result.edges.push_back({key.first, key.second});
        if (preview) {
            preview->clear();
            std::vector<Side> added;
            std::set_difference(all.begin(), all.end(), edgeSet.begin(), edgeSet.end(), std::back_inserter(added));
            for (const Side& key : added)
                preview->push_back({result.positions.at(key.first), result.positions.at(key.second)});
        }
        return true;
    } catch (const std::exception&) {
        return insertFailure(message, "cannot cut here");
    } catch (...) {
        return insertFailure(message, "cannot cut here");
    }
}

} // namespace Retopo::Tools
