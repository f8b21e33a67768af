// The grid patch over one boundary loop: the candidate loops (a hole given as an edge set, or a boundary
// path closed by a stroke), the loop checks, the layout search over spans and offsets, the transition
// patches when no grid fits, and the choice of the smallest enclosed region.

#include "retopo/editor/editor.h"
#include "retopo/editor/tools/fill_hole/fill_hole.h"
#include "retopo/ops/mesh_steps.h"
#include "retopo/editor/patch_grid.h"
#include "retopo/view/viewport.h"

#include "app/shared/translation.h"

#include <QLabel>
#include <QLineF>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

namespace Retopo {

namespace {

std::unordered_map<std::uint64_t, int> faceCountsOf(const Topology& topology)
{
    std::unordered_map<std::uint64_t, int> counts;
    for (const Polygon& face : topology.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            ++counts[edgeKey(face[i], face[(i + 1) % face.size()])];
    return counts;
}

bool boundedCross(const QPointF& a, const QPointF& b, const QPointF& c, const QPointF& d)
{
    QPointF unused;
    return QLineF(a, b).intersects(QLineF(c, d), &unused) == QLineF::BoundedIntersection;
}

// The point at arc-length fraction t of a polyline (segments shorter than 1e-15 count as 1e-15).
QVector3D polylineAt(const std::vector<QVector3D>& points, double t)
{
    if (points.size() == 1)
        return points.front();
    std::vector<double> lengths{0};
    for (std::size_t i = 1; i < points.size(); ++i)
        lengths.push_back(lengths.back() + double((points[i] - points[i - 1]).length()));
    const double wanted = std::clamp(t, 0.0, 1.0) * lengths.back();
    std::size_t i = 1;
    while (i + 1 < points.size() && lengths[i] < wanted)
        ++i;
    const double segment = std::max(lengths[i] - lengths[i - 1], 1e-15);
    const float f = float(std::clamp((wanted - lengths[i - 1]) / segment, 0.0, 1.0));
    return points[i - 1] * (1 - f) + points[i] * f;
}

double polylineLength(const std::vector<QVector3D>& points)
{
    double length = 0;
    for (std::size_t i = 1; i < points.size(); ++i)
        length += double((points[i] - points[i - 1]).length());
    return length;
}

// Two directions are not parallel when their unit vectors' dot product is below 0.75 in magnitude.
bool notParallel(const QVector3D& a, const QVector3D& b, bool bothNonZero = false)
{
    if (bothNonZero && (a.isNull() || b.isNull()))
        return false;
    return std::abs(QVector3D::dotProduct(a.normalized(), b.normalized())) < 0.75f;
}

// The samples of the new side between the stroke's ends, from the start toward the end: a rectangle
// over a U, a quad over an L, a rectangle under a straight path, else evenly spaced so that the loop is
// even. Empty when the path is too short for any of them.
std::vector<QVector3D> newSideSamples(const std::vector<std::uint32_t>& path, const Topology& source,
                                      const std::vector<QVector3D>& stroke)
{
    const std::size_t n = path.size();
    const auto P = [&](std::size_t i) { return source.positions[path[i]]; };
    const double strokeLength = polylineLength(stroke);
    double pathLength = 0;
    for (std::size_t i = 1; i < n; ++i)
        pathLength += double((P(i) - P(i - 1)).length());
    const double meanEdge = pathLength / double(std::max<std::size_t>(n - 1, 1));
    int a = int(std::clamp<long>(std::lround(strokeLength / std::max(meanEdge, 1e-8)), 1, 32));
    const auto S = [&](double t) { return polylineAt(stroke, t); };
    std::vector<std::size_t> corners;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const QVector3D in = P(i) - P(i - 1), out = P(i + 1) - P(i);
        if (!in.isNull() && !out.isNull() && QVector3D::dotProduct(in.normalized(), out.normalized()) < 0.75f)
            corners.push_back(i);
    }
    if (corners.size() == 2 && n - corners[1] == corners[0] + 1 && corners[1] - corners[0] <= 32
        && notParallel(P(1) - P(0), S(0.1) - S(0)) && notParallel(P(n - 1) - P(n - 2), S(1) - S(0.9)))
        a = int(corners[1] - corners[0]);
    const auto piece = [&](std::size_t from, std::size_t to) {
        return std::vector<QVector3D>(stroke.begin() + std::ptrdiff_t(from), stroke.begin() + std::ptrdiff_t(to + 1));
    };
    std::vector<QVector3D> samples;
    const std::vector<int> coarse = simplifyPolyline(stroke, float(std::max(0.06 * strokeLength, 1e-8)));
    if (corners.size() == 1 && coarse.size() == 3) {
        const std::size_t q = std::size_t(coarse[1]);
        const std::vector<QVector3D> A = piece(0, q), B = piece(q, stroke.size() - 1);
        const std::size_t c = corners[0], m = n - c - 1;
        const auto At = [&](double t) { return polylineAt(A, t); };
        const auto Bt = [&](double t) { return polylineAt(B, t); };
        if (c <= 32 && m <= 32 && notParallel(P(1) - P(0), At(0.1) - At(0))
            && notParallel(P(n - 1) - P(n - 2), Bt(1) - Bt(0.9)) && notParallel(At(1) - At(0.9), Bt(0.1) - Bt(0))) {
            for (std::size_t k = 1; k < m; ++k)
                samples.push_back(At(double(k) / double(m)));
            samples.push_back(stroke[q]);
            for (std::size_t k = 1; k < c; ++k)
                samples.push_back(Bt(double(k) / double(c)));
        }
    }
    if (samples.empty() && corners.empty() && n <= 33) {
        const std::vector<int> fine = simplifyPolyline(stroke, float(std::max(0.015 * strokeLength, 1e-8)));
        std::vector<std::size_t> strokeCorners{0};
        for (std::size_t i = 1; i + 1 < fine.size(); ++i) {
            const QVector3D in = (stroke[std::size_t(fine[i])] - stroke[std::size_t(fine[i - 1])]).normalized();
            const QVector3D out = (stroke[std::size_t(fine[i + 1])] - stroke[std::size_t(fine[i])]).normalized();
            if (QVector3D::dotProduct(in, out) < 0.75f)
                strokeCorners.push_back(std::size_t(fine[i]));
        }
        strokeCorners.push_back(stroke.size() - 1);
        if (strokeCorners.size() == 4) {
            const std::vector<QVector3D> A = piece(0, strokeCorners[1]), B = piece(strokeCorners[1], strokeCorners[2]),
                                         C = piece(strokeCorners[2], stroke.size() - 1);
            const auto At = [&](double t) { return polylineAt(A, t); };
            const auto Bt = [&](double t) { return polylineAt(B, t); };
            const auto Ct = [&](double t) { return polylineAt(C, t); };
            if (notParallel(P(1) - P(0), At(0.1) - At(0), true) && notParallel(P(n - 1) - P(n - 2), Ct(1) - Ct(0.9), true)
                && notParallel(At(1) - At(0.9), Bt(0.1) - Bt(0), true)
                && notParallel(Bt(1) - Bt(0.9), Ct(0.1) - Ct(0), true)) {
                // The legs follow the existing rows that leave the path across it.
                std::unordered_map<std::uint64_t, int> counts;
                for (const Polygon& face : source.faces)
                    for (std::size_t i = 0; i < face.size(); ++i)
                        ++counts[edgeKey(face[i], face[(i + 1) % face.size()])];
                const std::set<std::uint32_t> onPath(path.begin(), path.end());
                std::vector<double> lengths;
                for (std::size_t i = 0; i < n; ++i) {
                    const QVector3D T = (P(std::min(i + 1, n - 1)) - P(i == 0 ? 0 : i - 1)).normalized();
                    double bestDot = 2, bestLength = 0;
                    for (const auto& e : source.edges) {
                        const std::uint32_t v = path[i];
                        const std::uint32_t w = e[0] == v ? e[1] : e[1] == v ? e[0] : v;
                        if (w == v || onPath.count(w) || !counts.count(edgeKey(v, w)))
                            continue;
                        const QVector3D d = source.positions[w] - source.positions[v];
                        const double dot = std::abs(double(QVector3D::dotProduct(d.normalized(), T)));
                        if (dot < bestDot) {
                            bestDot = dot;
                            bestLength = d.length();
                        }
                    }
                    if (bestDot < 0.5)
                        lengths.push_back(bestLength);
                }
                std::sort(lengths.begin(), lengths.end());
                const double reference = lengths.empty() ? meanEdge : lengths[lengths.size() / 2];
                const int legs = int(std::clamp<long>(
                    std::lround(((polylineLength(A) + polylineLength(C)) / 2) / std::max(reference, 1e-8)), 1, 32));
                for (int k = 1; k <= legs; ++k)
                    samples.push_back(At(double(k) / legs));
                for (std::size_t k = 1; k <= n - 1; ++k)
                    samples.push_back(Bt(double(k) / double(n - 1)));
                for (int k = 1; k < legs; ++k)
                    samples.push_back(Ct(double(k) / legs));
            }
        }
    }
    if (samples.empty() && n >= 4) {
        const int d = int(n % 2) != a % 2 ? a : a + 1;
        for (int k = 1; k < d; ++k)
            samples.push_back(S(double(k) / d));
    }
    return samples;
}

struct LayoutCandidate {
    int span = 0, offset = 0;
    double score = 0;
    bool exact = false;
};

QVector3D unitOf(const QVector3D& v)
{
    return v.normalized();
}

// The inset ring of quads along the loop with its inner ring quadrangulated, for one inset and blend.
bool boundaryRows(const Editor& editor, const PatchLoop& loop, const Topology& base, const Topology& source,
                  double inset, double blend, Topology& patch)
{
    const std::size_t n = loop.vertices.size();
    Topology working = base;
    QVector3D centre;
    for (std::uint32_t v : loop.vertices)
        centre += base.positions[v];
    centre /= float(n);
    const std::set<std::uint32_t> onLoop(loop.vertices.begin(), loop.vertices.end());
    std::vector<std::uint32_t> inner;
    for (std::size_t i = 0; i < n; ++i) {
        const QVector3D p = base.positions[loop.vertices[i]];
        const QVector3D prev = base.positions[loop.vertices[(i + n - 1) % n]];
        const QVector3D next = base.positions[loop.vertices[(i + 1) % n]];
        QVector3D q = p + float(inset) * (centre - p) + 0.18f * ((prev + next) / 2 - p);
        QVector3D flow;
        const std::uint32_t v = loop.vertices[i];
        for (const auto& e : source.edges) {
            const std::uint32_t w = e[0] == v ? e[1] : e[1] == v ? e[0] : v;
            if (w != v && !onLoop.count(w) && w < source.positions.size() && v < source.positions.size())
                flow += unitOf(source.positions[v] - source.positions[w]);
        }
        if (!flow.isNull() && QVector3D::dotProduct(flow, centre - p) > 0) {
            const float d = (q - p).length();
            q = float(blend) * (p + d * flow.normalized()) + float(1 - blend) * q;
        }
        if (!editor.dropPatchPoint(q, loop.explicitMode)
            || !loop.screen.containsPoint(editor.worldToScreen(q), Qt::OddEvenFill))
            return false;
        working.positions.push_back(q);
        inner.push_back(std::uint32_t(working.positions.size() - 1));
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!addScreenConvexFace(editor, {loop.vertices[i], loop.vertices[(i + 1) % n], inner[(i + 1) % n], inner[i]},
                                 loop.sign, working))
            return false;
    if (!quadrangulateLoop(editor, inner, loop.sign, working))
        return false;
    patch = std::move(working);
    return true;
}

// The experimental transition rows over a four-cornered loop whose opposite sides differ by two
// vertices: rows across the loop with one three-to-one step. Every completed variant goes to `take`.
void transitionRows(const Editor& editor, const PatchLoop& loop, const Topology& base,
                    const std::function<void(Topology&&)>& take)
{
    const std::size_t n = loop.vertices.size();
    if (n > 48)
        return;
    std::vector<std::size_t> corners;
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF prev = loop.screen[qsizetype((i + n - 1) % n)], cur = loop.screen[qsizetype(i)],
                      next = loop.screen[qsizetype((i + 1) % n)];
        const QPointF a = cur - prev, b = next - cur;
        const double la = std::hypot(a.x(), a.y()), lb = std::hypot(b.x(), b.y());
        if (la * lb > 1e-8 && QPointF::dotProduct(b, a) / (la * lb) < 0.75)
            corners.push_back(i);
    }
    if (corners.size() != 4)
        return;
    const auto sideOf = [&](std::size_t from, std::size_t to) {
        std::vector<std::uint32_t> side;
        for (std::size_t i = from;; i = (i + 1) % n) {
            side.push_back(loop.vertices[i]);
            if (i == to)
                break;
        }
        return side;
    };
    const auto P = [&base](std::uint32_t v) { return base.positions[v]; };
    for (std::size_t r = 0; r < 4; ++r) {
        std::array<std::vector<std::uint32_t>, 4> sides;
        for (std::size_t k = 0; k < 4; ++k)
            sides[k] = sideOf(corners[(r + k) % 4], corners[(r + k + 1) % 4]);
        const int A = int(sides[0].size()), B = A - 2, L = int(sides[1].size());
        if (int(sides[2].size()) != B || int(sides[3].size()) != L || L < 4 || L > 13 || B < 2)
            continue;
        // Row ends: row 0 is side 0, the last row side 2 reversed, row i runs from side 3's vertex L-1-i to
        // side 1's vertex i.
        const auto leftEnd = [&](int i) { return P(sides[3][std::size_t(L - 1 - i)]); };
        const auto rightEnd = [&](int i) { return P(sides[1][std::size_t(i)]); };
        const auto middle = [&](int i) { return (leftEnd(i) + rightEnd(i)) / 2; };
        for (int z = 1; z <= L - 3; ++z)
            for (int c = 0; c == 0 || c + 1 < B - 1; ++c)
                for (double shift : {0.0, 0.2}) {
                    Topology working = base;
                    std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(L));
                    rows[0] = sides[0];
                    rows[std::size_t(L - 1)].assign(sides[2].rbegin(), sides[2].rend());
                    bool ok = true;
                    const auto drop = [&](QVector3D q, std::uint32_t& index) {
                        if (!editor.dropPatchPoint(q, loop.explicitMode)
                            || !loop.screen.containsPoint(editor.worldToScreen(q), Qt::OddEvenFill))
                            return false;
                        working.positions.push_back(q);
                        index = std::uint32_t(working.positions.size() - 1);
                        return true;
                    };
                    for (int i = 1; i <= L - 2 && ok; ++i) {
                        const int count = i <= z ? A : B, X = count - 1;
                        std::vector<std::uint32_t>& row = rows[std::size_t(i)];
                        row.push_back(sides[3][std::size_t(L - 1 - i)]);
                        const QVector3D left = leftEnd(i), right = rightEnd(i);
                        for (int k = 1; k <= X - 1 && ok; ++k) {
                            double e = double(k) / X;
                            if (i <= z) {
                                const double kk = k <= c ? k : k < c + 3 ? (k - c) / 3.0 + c : k - 2;
                                const double w = double(i) / z;
                                e = (1 - w) * e + w * (kk / (B - 1));
                            }
                            QVector3D q = left + float(e) * (right - left);
                            if (i == z && (k == c + 1 || k == c + 2))
                                q += float(shift / 2) * (middle(i - 1) - middle(i + 1));
                            std::uint32_t index = 0;
                            ok = drop(q, index);
                            row.push_back(index);
                        }
                        row.push_back(sides[1][std::size_t(i)]);
                    }
                    if (!ok)
                        continue;
                    const auto add = [&](const Polygon& face) {
                        return ok = ok && addScreenConvexFace(editor, face, loop.sign, working);
                    };
                    for (int i = 0; i + 1 < L && ok; ++i) {
                        const std::vector<std::uint32_t>& a = rows[std::size_t(i)];
                        const std::vector<std::uint32_t>& b = rows[std::size_t(i + 1)];
                        if (a.size() == b.size()) {
                            for (std::size_t j = 0; j + 1 < a.size() && ok; ++j)
                                add({a[j], a[j + 1], b[j + 1], b[j]});
                            continue;
                        }
                        const auto ai = [&](int j) { return a[std::size_t(j)]; };
                        const auto bi = [&](int j) { return b[std::size_t(j)]; };
                        for (int j = 0; j < c && ok; ++j)
                            add({ai(j), ai(j + 1), bi(j + 1), bi(j)});
                        for (int h = c + 3; h <= A - 2 && ok; ++h)
                            add({ai(h), ai(h + 1), bi(h - 1), bi(h - 2)});
                        if (!ok)
                            break;
                        const QVector3D bc = working.positions[bi(c)], bc1 = working.positions[bi(c + 1)];
                        std::uint32_t x = 0, y = 0;
                        ok = drop(((2 * bc + bc1) / 3 + working.positions[ai(c + 1)]) / 2, x)
                            && drop(((2 * bc1 + bc) / 3 + working.positions[ai(c + 2)]) / 2, y);
                        add({ai(c), ai(c + 1), x, bi(c)});
                        add({ai(c + 1), ai(c + 2), y, x});
                        add({ai(c + 2), ai(c + 3), bi(c + 1), y});
                        add({x, y, bi(c + 1), bi(c)});
                    }
                    if (ok)
                        take(std::move(working));
                }
    }
}

} // namespace

int Editor::buildGridPatch(const std::vector<QVector3D>& stroke, int startVertex, int endVertex, Topology& output,
                           std::set<std::uint32_t>& outputSelection, const Topology* sourceTopology,
                           const std::set<std::pair<std::uint32_t, std::uint32_t>>* boundaryEdges)
{
    const Topology& source = sourceTopology ? *sourceTopology : strokeBaseTopology;
    const bool explicitMode = boundaryEdges != nullptr;
    Viewport* view = viewport();

    // Boundary neighbours.
    std::map<std::uint32_t, std::vector<std::uint32_t>> neighbours;
    std::vector<std::vector<std::uint32_t>> paths;
    if (explicitMode) {
        for (const auto& [a, b] : *boundaryEdges) {
            neighbours[a].push_back(b);
            neighbours[b].push_back(a);
        }
        if (neighbours.size() < 3 || neighbours.size() > 96)
            return -1;
        for (const auto& [vertex, list] : neighbours)
            if (list.size() != 2 || vertex >= source.positions.size())
                return -1;
        std::vector<std::uint32_t> walk{neighbours.begin()->first};
        std::uint32_t previous = walk.front(), current = neighbours.begin()->second[0];
        while (current != walk.front() && walk.size() <= neighbours.size()) {
            walk.push_back(current);
            const auto& list = neighbours[current];
            const std::uint32_t next = list[0] == previous ? list[1] : list[0];
            previous = current;
            current = next;
        }
        if (walk.size() != neighbours.size())
            return -1;
        paths = {{walk[0], walk[1]}, walk};
    } else {
        const auto counts = faceCountsOf(source);
        for (const auto& e : source.edges) {
            const auto found = counts.find(edgeKey(e[0], e[1]));
            if (found == counts.end() || found->second != 1)
                continue;
            neighbours[e[0]].push_back(e[1]);
            neighbours[e[1]].push_back(e[0]);
        }
        if (startVertex < 0 || endVertex < 0 || startVertex == endVertex)
            return 0;
        paths = collectBoundaryPaths(neighbours, std::uint32_t(startVertex), std::uint32_t(endVertex));
        if (paths.empty())
            return 0;
    }

    // The path the stroke traces (explicit mode: the first edge of the walk, which closes the loop).
    int excluded = explicitMode ? 0 : -1;
    if (!explicitMode && stroke.size() >= 2) {
        std::vector<double> strokeLengths{0};
        for (std::size_t i = 1; i < stroke.size(); ++i)
            strokeLengths.push_back(strokeLengths.back() + double((stroke[i] - stroke[i - 1]).length()));
        const auto pointAt = [](const std::vector<QVector3D>& points, const std::vector<double>& lengths, double t) {
            if (points.size() == 1)
                return points.front();
            const double wanted = std::clamp(t, 0.0, 1.0) * lengths.back();
            std::size_t i = 1;
            while (i + 1 < points.size() && lengths[i] < wanted)
                ++i;
            const double segment = std::max(lengths[i] - lengths[i - 1], 1e-15);
            const float f = float(std::clamp((wanted - lengths[i - 1]) / segment, 0.0, 1.0));
            return points[i - 1] * (1 - f) + points[i] * f;
        };
        for (std::size_t p = 0; p < paths.size() && excluded < 0; ++p) {
            std::vector<QVector3D> points;
            std::vector<double> lengths{0};
            for (std::uint32_t v : paths[p]) {
                points.push_back(source.positions[v]);
                if (points.size() > 1)
                    lengths.push_back(lengths.back() + double((points.back() - points[points.size() - 2]).length()));
            }
            bool follows = true;
            for (int i = 0; i <= 24 && follows; ++i) {
                const double t = i / 24.0;
                const QPointF a = worldToScreen(pointAt(stroke, strokeLengths, t));
                const QPointF b = worldToScreen(pointAt(points, lengths, t));
                follows = std::hypot(a.x() - b.x(), a.y() - b.y()) <= 14.0;
            }
            if (follows)
                excluded = int(p);
        }
    }

    const Object* target = targetObject();
    bool applicable = false;
    double bestArea = std::numeric_limits<double>::max();
    Topology bestTopology;
    std::set<std::uint32_t> bestSide;
    std::size_t bestSideEdges = 0;
    QString bestLabel;
    bool found = false;
    const bool forced = !explicitMode && (strokesHoleSpan != 0 || strokesHoleOffset != 0);

    for (std::size_t p = 0; p < paths.size(); ++p) {
        if (int(p) == excluded || paths[p].size() < (explicitMode ? 3u : 2u))
            continue;
        Topology working = source;
        std::vector<std::uint32_t> loopVertices = paths[p];
        std::vector<std::uint32_t> side;
        if (excluded < 0) {
            // The stroke closes the loop: its samples become new vertices, dropped onto the surface.
            if (stroke.size() < 2)
                continue;
            const std::vector<QVector3D> samples = newSideSamples(paths[p], source, stroke);
            bool dropped = true;
            side.push_back(std::uint32_t(endVertex));
            for (auto sample = samples.rbegin(); sample != samples.rend() && dropped; ++sample) {
                QVector3D point;
                dropped = surfacePointAt(worldToScreen(*sample), point);
                if (dropped) {
                    working.positions.push_back(point);
                    const auto index = std::uint32_t(working.positions.size() - 1);
                    loopVertices.push_back(index);
                    side.push_back(index);
                }
            }
            side.push_back(std::uint32_t(startVertex));
            if (!dropped || samples.empty())
                continue;
        } else {
            side.assign(paths[std::size_t(excluded)].rbegin(), paths[std::size_t(excluded)].rend());
            for (std::size_t i = 1; i + 1 < side.size(); ++i)
                loopVertices.push_back(side[i]);
        }

        // Loop checks.
        const std::size_t n = loopVertices.size();
        if (n < (explicitMode ? 3u : 4u) || n > 96
            || std::set<std::uint32_t>(loopVertices.begin(), loopVertices.end()).size() != n)
            continue;
        if (!explicitMode) {
            const float tolerance = std::max(0.002f * view->sceneRadius, 0.00001f);
            bool visible = target != nullptr;
            for (std::size_t i = 0; i < n && visible; ++i) {
                QVector3D position = working.positions[loopVertices[i]];
                visible = view->isPointVisible(position, target) && isPointVisible(position, tolerance);
            }
            if (!visible)
                continue;
        }
        PatchLoop loop;
        loop.vertices = loopVertices;
        loop.explicitMode = explicitMode;
        for (std::uint32_t v : loopVertices)
            loop.screen << worldToScreen(working.positions[v]);
        bool simple = true;
        for (std::size_t i = 0; i < n && simple; ++i)
            for (std::size_t j = i + 2; j < n && simple; ++j) {
                if (i == 0 && j == n - 1)
                    continue;
                simple = !boundedCross(loop.screen[qsizetype(i)], loop.screen[qsizetype((i + 1) % n)],
                                       loop.screen[qsizetype(j)], loop.screen[qsizetype((j + 1) % n)]);
            }
        double area = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const QPointF& a = loop.screen[qsizetype(i)];
            const QPointF& b = loop.screen[qsizetype((i + 1) % n)];
            area += a.x() * b.y() - a.y() * b.x();
        }
        if (!simple || std::abs(area) < 1)
            continue;
        loop.sign = area > 0 ? 1 : -1;
        {
            Topology scratch = working;
            if (!Retopo::isValidNewFace(*this, scratch, Polygon(loopVertices.begin(), loopVertices.end())))
                continue;
        }
        if (!explicitMode) {
            bool covers = false;
            for (const Polygon& face : source.faces) {
                QPointF centroid;
                for (std::uint32_t v : face)
                    centroid += worldToScreen(source.positions[v]);
                if (!face.empty() && loop.screen.containsPoint(centroid / double(face.size()), Qt::OddEvenFill)) {
                    covers = true;
                    break;
                }
            }
            if (covers)
                continue;
        }
        applicable = true;
        const Topology& base = working;

        // Corners and layouts.
        std::vector<bool> corner(n, false);
        int cornerCount = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const QVector3D in = base.positions[loopVertices[i]] - base.positions[loopVertices[(i + n - 1) % n]];
            const QVector3D out = base.positions[loopVertices[(i + 1) % n]] - base.positions[loopVertices[i]];
            if (!in.isNull() && !out.isNull() && QVector3D::dotProduct(in.normalized(), out.normalized()) < 0.75f) {
                corner[i] = true;
                ++cornerCount;
            }
        }
        const int n2 = int(n + n % 2), half = n2 / 2;
        std::vector<LayoutCandidate> candidates;
        for (int s = 1; s <= half - 1; ++s) {
            if (!explicitMode && strokesHoleSpan != 0 && s != strokesHoleSpan)
                continue;
            for (int o = 0; o < int(n); ++o) {
                const std::vector<std::uint32_t> r = rotateLoop(loopVertices, o);
                const auto P = [&](int i) { return base.positions[r[std::size_t(((i % n2) + n2) % n2)]]; };
                double cornerTerm = 0;
                for (int c : {0, s, half, s + half}) {
                    const QVector3D next = P(c + 1) - P(c), prev = P(c - 1) - P(c);
                    if (!next.isNull() && !prev.isNull())
                        cornerTerm += std::abs(double(QVector3D::dotProduct(next.normalized(), prev.normalized())));
                }
                const double u = (double((P(0) - P(s)).length()) + double((P(half) - P(s + half)).length())) / s;
                const double v = (double((P(s) - P(half)).length()) + double((P(s + half) - P(0)).length())) / (half - s);
                LayoutCandidate candidate;
                candidate.span = s;
                candidate.offset = o;
                candidate.score = std::max(u, v) / std::max(std::min(u, v), 1e-10) + 4 * cornerTerm;
                candidate.exact = n % 2 == 0 && cornerCount == 4 && corner[std::size_t(o)]
                    && corner[std::size_t((o + s) % int(n))] && corner[std::size_t((o + half) % int(n))]
                    && corner[std::size_t((o + s + half) % int(n))];
                candidates.push_back(candidate);
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const LayoutCandidate& a, const LayoutCandidate& b) {
            if (a.exact != b.exact)
                return a.exact;
            return a.score < b.score;
        });
        Topology patch;
        double quality = 1e100;
        bool bestExact = false, haveGrid = false;
        int bestSpan = 0, bestOffset = 0;
        int tried = 0;
        for (const LayoutCandidate& candidate : candidates) {
            if (tried >= 32)
                break;
            if (!candidate.exact && bestExact)
                break;
            ++tried;
            Topology grid;
            if (!buildRegularGrid(*this, candidate.span, candidate.offset, loop, base, grid))
                continue;
            const double q = patchQuality(grid, source, loopVertices);
            if (q < quality) {
                quality = q;
                patch = std::move(grid);
                bestExact = candidate.exact;
                bestSpan = candidate.span;
                bestOffset = candidate.offset;
                haveGrid = true;
            }
        }
        QString label;
        bool havePatch = haveGrid;
        if (haveGrid) {
            const int offsetSetting = explicitMode ? 0 : strokesHoleOffset;
            if (offsetSetting != 0) {
                Topology grid;
                const int offset = (((bestOffset + offsetSetting) % int(n)) + int(n)) % int(n);
                if (!buildRegularGrid(*this, bestSpan, offset, loop, base, grid))
                    continue;
                quality = patchQuality(grid, source, loopVertices);
                patch = std::move(grid);
            }
            label = QStringLiteral("Grid · Span %1 · Offset %2").arg(bestSpan).arg(offsetSetting);
        } else {
            if (forced)
                continue;
            Topology fill = base;
            if (quadrangulateLoop(*this, loopVertices, loop.sign, fill)) {
                quality = patchQuality(fill, source, loopVertices);
                patch = std::move(fill);
                havePatch = true;
            }
            label = QStringLiteral("Transition patch (no valid regular grid)");
        }
        if (!forced && !bestExact && (!havePatch || quality > 5)) {
            for (double inset : {0.25, 0.4, 0.55})
                for (double blend : {0.0, 0.65}) {
                    Topology rows;
                    if (!boundaryRows(*this, loop, base, source, inset, blend, rows))
                        continue;
                    const double q = patchQuality(rows, source, loopVertices);
                    if (q < quality) {
                        quality = q;
                        patch = std::move(rows);
                        havePatch = true;
                        label = QStringLiteral("Transition patch · boundary-following rows");
                    }
                }
        }
        // The Fill Hole tool's "Transitions (test)" mode also offers the experimental transition rows; a
        // variant wins within a factor 1.25 and then counts as that much better, so a later one must beat it.
        if (explicitMode && fillHoleTool().transitions && !bestExact && n <= 48)
            transitionRows(*this, loop, base, [&](Topology&& rows) {
                const double q = patchQuality(rows, source, loopVertices);
                if (q < 1.25 * quality) {
                    quality = q / 1.25;
                    patch = std::move(rows);
                    havePatch = true;
                    label = QStringLiteral("Transition rows (experimental)");
                }
            });
        if (!havePatch)
            continue;
        const double absArea = std::abs(area);
        if (absArea < bestArea) {
            bestArea = absArea;
            bestTopology = std::move(patch);
            bestSide = std::set<std::uint32_t>(side.begin(), side.end());
            bestSideEdges = side.size() - 1;
            bestLabel = label;
            found = true;
        }
    }

    if (!found) {
        if (!applicable)
            return 0;
        if (!explicitMode) {
            strokeMessage = QStringLiteral(
                "No valid grid for this boundary / Span / Offset. Try Auto Span and Offset 0, or divide the hole.");
            if (strokesStatusLabel)
                strokesStatusLabel->setText(strokeMessage);
        }
        return -1;
    }
    if (!explicitMode) {
        strokesLastSegments = std::int32_t(bestSideEdges);
        strokesLastRows = 1;
        bool triangle = false;
        for (std::size_t f = source.faces.size(); f < bestTopology.faces.size(); ++f)
            triangle = triangle || bestTopology.faces[f].size() == 3;
        if (strokesStatusLabel)
            strokesStatusLabel->setText(bestLabel
                                        + translateText(triangle ? QStringLiteral(" · one triangle")
                                                                 : QStringLiteral(" · quads")));
    }
    output = std::move(bestTopology);
    outputSelection = std::move(bestSide);
    return 1;
}

} // namespace Retopo
