// Grid Fill: a grid of quads inside selected boundary edges (an open U, a closed loop split into cap,
// sides and base, or two separate sides bridged by a new base). Each row takes the shape of the base,
// carried onto the row's chord, and is snapped onto the reference while it stays in the row's plane.

#include "retopo/ops/grid_fill.h"

#include "geometry/geometry.h"
#include "geometry/object.h"

#include <QQuaternion>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace Retopo {

namespace {

QVector3D normalisedOf(const QVector3D& v)
{
    const float length = v.length();
    if (length < 1e-5f)
        return QVector3D();
    if (std::abs(length - 1.0f) <= 1e-5f)
        return v;
    return v / length;
}

QVector3D lerp(const QVector3D& a, const QVector3D& b, double t)
{
    return a + (b - a) * float(t);
}

bool fail(QString& message, const QString& text)
{
    message = text;
    return false;
}

} // namespace

bool buildGridFill(const Topology& input, const std::set<std::uint64_t>& selectedEdges, const Object* reference,
                   const GridFillSnap& snap, std::int32_t density, std::int32_t& internalEdges, bool& bridge,
                   bool& densityAdjustable, Topology& output, QString& message, std::size_t vertexBudget,
                   bool* budgetExceeded)
{
    // The callers pass what their controls allow; a value outside those ranges is refused here too, so
    // that no caller can ask for an unbounded grid.
    if (density < 1 || density > 8)
        return fail(message, QStringLiteral("Grid Fill density must be 1 to 8"));
    if (internalEdges < -1 || internalEdges > 255)
        return fail(message, QStringLiteral("Grid Fill internal edges must be -1 to 255"));
    const auto& P = input.positions;

    // 1. Counting and checking the selection.
    std::unordered_map<std::uint64_t, int> faceCount;
    for (const Polygon& face : input.faces)
        for (std::size_t i = 0; i < face.size(); ++i)
            ++faceCount[edgeKey(face[i], face[(i + 1) % face.size()])];
    const auto countOf = [&](std::uint32_t a, std::uint32_t b) {
        const auto found = faceCount.find(edgeKey(a, b));
        return found == faceCount.end() ? 0 : found->second;
    };
    std::map<std::uint32_t, std::set<std::uint32_t>> neighbours;
    for (std::uint64_t key : selectedEdges) {
        const auto [a, b] = edgeKeyEnds(key);
        if (std::max(a, b) >= P.size() || countOf(a, b) > 1)
            return fail(message, QStringLiteral("Select an open U boundary, without interior edges"));
        neighbours[a].insert(b);
        neighbours[b].insert(a);
    }
    std::vector<std::uint32_t> ends;
    for (const auto& [vertex, list] : neighbours) {
        if (list.size() == 1)
            ends.push_back(vertex);
        else if (list.size() != 2)
            return fail(message, QStringLiteral("Grid Fill cannot follow a branching selection"));
    }
    const std::size_t edgeCount = selectedEdges.size();

    if (ends.size() == 4) {
        // 7. Bridge: two separate sides; a base is built between their last ends, then the U is filled.
        std::set<std::uint32_t> visited;
        std::vector<std::vector<std::uint32_t>> chains;
        for (std::uint32_t end : ends) {
            if (visited.count(end))
                continue;
            std::vector<std::uint32_t> chain{end};
            visited.insert(end);
            for (bool more = true; more;) {
                more = false;
                for (std::uint32_t next : neighbours[chain.back()])
                    if (!visited.count(next)) {
                        chain.push_back(next);
                        visited.insert(next);
                        more = true;
                        break;
                    }
            }
            chains.push_back(chain);
        }
        if (chains.size() != 2 || visited.size() != neighbours.size() || chains[0].size() != chains[1].size()
            || chains[0].size() < 3)
            return fail(message, QStringLiteral("Bridge Grid Fill needs two separate open sides with matching rows"));
        std::vector<std::uint32_t> a = chains[0], b = chains[1];
        const auto d2 = [&](std::uint32_t x, std::uint32_t y) { return double((P[x] - P[y]).lengthSquared()); };
        if (d2(a.front(), b.front()) + d2(a.back(), b.back()) > d2(a.front(), b.back()) + d2(a.back(), b.front()))
            std::reverse(b.begin(), b.end());
        const QVector3D u = normalisedOf(P[a.back()] - P[a.front()]);
        std::vector<double> samples;
        for (const Polygon& face : input.faces) {
            bool touches = false;
            for (std::size_t i = 0; i < face.size() && !touches; ++i)
                touches = selectedEdges.count(edgeKey(face[i], face[(i + 1) % face.size()])) > 0;
            if (!touches)
                continue;
            for (std::size_t i = 0; i < face.size(); ++i) {
                const QVector3D e = P[face[(i + 1) % face.size()]] - P[face[i]];
                if (e.lengthSquared() > 1e-12f && std::abs(QVector3D::dotProduct(normalisedOf(e), u)) < 0.5f)
                    samples.push_back(e.length());
            }
        }
        if (samples.empty())
            return fail(message, QStringLiteral("Cannot infer transverse spacing from neighbouring faces"));
        std::sort(samples.begin(), samples.end());
        const double spacing = samples[samples.size() / 2];
        const int automatic =
            int(std::clamp<long>(std::lround((P[a.back()] - P[b.back()]).length() / spacing), 1, 32));
        bridge = true;
        if (internalEdges < 0)
            internalEdges = automatic - 1;
        Topology copy = input;
        std::set<std::uint64_t> selection = selectedEdges;
        const int s = internalEdges + 1;
        std::uint32_t previous = a.back();
        for (int j = 1; j < s; ++j) {
            copy.positions.push_back(snap(lerp(P[a.back()], P[b.back()], double(j) / s)));
            const auto added = std::uint32_t(copy.positions.size() - 1);
            copy.edges.push_back({previous, added});
            selection.insert(edgeKey(previous, added));
            previous = added;
        }
        copy.edges.push_back({previous, b.back()});
        selection.insert(edgeKey(previous, b.back()));
        bool nestedBridge = false;
        std::int32_t nestedInternal = internalEdges;
        return buildGridFill(copy, selection, reference, snap, density, nestedInternal, nestedBridge,
                             densityAdjustable, output, message, vertexBudget, budgetExceeded);
    }
    if (edgeCount < 5 || (ends.size() != 0 && ends.size() != 2))
        return fail(message, QStringLiteral("Select one connected U boundary or capped U loop"));

    const bool closed = ends.empty();
    std::uint32_t first = 0, second = 0;
    std::set<std::uint64_t> cap;
    if (closed) {
        // 2. The cap: loose edges closing a U on the border, else the highest transverse run.
        std::vector<std::uint32_t> junctions;
        for (const auto& [vertex, list] : neighbours) {
            int bordered = 0;
            for (std::uint32_t other : list)
                bordered += countOf(vertex, other) == 1 ? 1 : 0;
            if (bordered == 1)
                junctions.push_back(vertex);
        }
        if (junctions.size() == 2) {
            first = junctions[0];
            second = junctions[1];
            for (std::uint64_t key : selectedEdges) {
                const auto [x, y] = edgeKeyEnds(key);
                if (countOf(x, y) == 0)
                    cap.insert(key);
            }
        } else {
            std::vector<std::uint32_t> loop{neighbours.begin()->first};
            std::uint32_t previous = loop.front(), current = *neighbours.begin()->second.begin();
            while (current != loop.front() && loop.size() <= edgeCount) {
                loop.push_back(current);
                const auto& list = neighbours[current];
                std::uint32_t next = current;
                for (std::uint32_t other : list)
                    if (other != previous) {
                        next = other;
                        break;
                    }
                previous = current;
                current = next;
            }
            if (current != loop.front() || loop.size() != edgeCount)
                return fail(message, QStringLiteral("Select one connected closed contour"));
            const std::size_t n = loop.size();
            const auto segment = [&](std::size_t i) { return P[loop[(i + 1) % n]] - P[loop[i]]; };
            std::size_t longest = 0;
            for (std::size_t i = 1; i < n; ++i)
                if (segment(i).lengthSquared() > segment(longest).lengthSquared())
                    longest = i;
            QVector3D l = normalisedOf(segment(longest));
            int axis = std::abs(l.y()) > std::abs(l.x()) ? 1 : 0;
            if (std::abs(l.z()) > std::abs(l[axis]))
                axis = 2;
            if (l[axis] < 0)
                l = -l;
            std::vector<bool> transverse(n);
            for (std::size_t i = 0; i < n; ++i)
                transverse[i] = std::abs(QVector3D::dotProduct(normalisedOf(segment(i)), l)) < 0.2f;
            double best = -1e30;
            bool found = false;
            for (std::size_t i = 0; i < n; ++i) {
                if (!transverse[i] || transverse[(i + n - 1) % n])
                    continue;
                std::size_t j = i;
                double sum = 0;
                std::size_t count = 0;
                std::set<std::uint64_t> runEdges;
                while (transverse[j % n] && count < n) {
                    sum += QVector3D::dotProduct(l, P[loop[j % n]]);
                    runEdges.insert(edgeKey(loop[j % n], loop[(j + 1) % n]));
                    ++count;
                    ++j;
                }
                const double average = sum / double(count);
                if (average > best) {
                    best = average;
                    first = loop[i];
                    second = loop[j % n];
                    cap = runEdges;
                    found = true;
                }
            }
            if (!found)
                return fail(message, QStringLiteral("Cannot identify transverse sides of this closed contour"));
        }
    } else {
        first = ends[0];
        second = ends[1];
        if (countOf(first, *neighbours[first].begin()) != 1)
            std::swap(first, second);
    }

    // 3. The chain from the first end to the second.
    std::vector<std::uint32_t> chain{first};
    for (std::uint32_t previous = first; chain.back() != second && chain.size() <= edgeCount;) {
        std::uint32_t next = chain.back();
        for (std::uint32_t other : neighbours[chain.back()])
            if (other != previous && (!closed || !cap.count(edgeKey(chain.back(), other)))) {
                next = other;
                break;
            }
        if (next == chain.back())
            break;
        previous = chain.back();
        chain.push_back(next);
    }
    if (chain.back() != second)
        return fail(message, QStringLiteral("Select only one connected boundary chain"));
    if (!closed && chain.size() != edgeCount + 1)
        return fail(message, QStringLiteral("Select only one connected chain"));
    std::vector<std::uint32_t> top;
    if (closed) {
        top.push_back(first);
        for (std::uint32_t previous = first; top.back() != second && top.size() <= edgeCount;) {
            std::uint32_t next = top.back();
            for (std::uint32_t other : neighbours[top.back()])
                if (other != previous && cap.count(edgeKey(top.back(), other))) {
                    next = other;
                    break;
                }
            if (next == top.back())
                break;
            previous = top.back();
            top.push_back(next);
        }
        if (top.back() != second || top.size() + chain.size() != edgeCount + 2)
            return fail(message, QStringLiteral("Ambiguous or disconnected closing chain"));
    }

    // 4. Sides and base.
    const auto direction = [&](std::size_t i) { return normalisedOf(P[chain[i + 1]] - P[chain[i]]); };
    std::size_t longest = 0;
    for (std::size_t i = 1; i + 1 < chain.size(); ++i)
        if ((P[chain[i + 1]] - P[chain[i]]).lengthSquared() > (P[chain[longest + 1]] - P[chain[longest]]).lengthSquared())
            longest = i;
    QVector3D l2 = direction(longest);
    if (QVector3D::dotProduct(l2, P[chain[1]] - P[chain[0]]) > 0)
        l2 = -l2;
    std::size_t baseStart = chain.size();
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        if (std::abs(QVector3D::dotProduct(direction(i), l2)) < 0.2f) {
            baseStart = i;
            break;
        }
    if (baseStart == chain.size() || baseStart == 0 || !(baseStart + 3 < chain.size()))
        return fail(message, QStringLiteral("Cannot identify the side and transverse base"));
    std::vector<std::uint32_t> side1(chain.begin(), chain.begin() + std::ptrdiff_t(baseStart + 1));
    std::reverse(side1.begin(), side1.end());
    std::size_t corner = chain.size();
    for (std::size_t b = baseStart + 1; b + 1 < chain.size(); ++b)
        if (QVector3D::dotProduct(direction(b), l2) > 0.65f) {
            corner = b;
            break;
        }
    if (corner == chain.size())
        return fail(message, QStringLiteral("Cannot identify the opposite side"));
    const std::vector<std::uint32_t> base(chain.begin() + std::ptrdiff_t(baseStart),
                                          chain.begin() + std::ptrdiff_t(corner + 1));
    std::vector<std::uint32_t> side2(chain.begin() + std::ptrdiff_t(corner), chain.end());

    // 5. Matching rows and density.
    const std::size_t n = side1.size(), m = side2.size();
    if (!(m == n || (!closed && m + 1 == n)))
        return fail(message, QStringLiteral("Sides need matching rows, or one missing end row on an open side"));
    if (closed && top.size() != base.size())
        return fail(message, QStringLiteral("Top and bottom boundaries need equal segment counts"));
    densityAdjustable = !closed;
    for (std::size_t i = 0; i + 1 < base.size() && densityAdjustable; ++i)
        densityAdjustable = countOf(base[i], base[i + 1]) == 0;
    if (!densityAdjustable && density != 1)
        return fail(message, QStringLiteral("Density is fixed by the existing boundary vertices"));
    output = input;
    std::vector<QVector3D> sidePositions2;
    if (m + 1 == n) {
        output.positions.push_back(snap(P[side2.back()] + (P[side1.back()] - P[side1[n - 2]])));
        side2.push_back(std::uint32_t(output.positions.size() - 1));
    }
    const auto& O = output.positions;
    const QVector3D N = normalisedOf((O[side1.back()] + O[side2.back()]) - (O[side1.front()] + O[side2.front()]));
    for (std::size_t j = 1; j < n; ++j)
        if (!(QVector3D::dotProduct(O[side1[j]] - O[side1[j - 1]], N) > 0)
            || !(QVector3D::dotProduct(output.positions[side2[j]] - output.positions[side2[j - 1]], N) > 0))
            return fail(message, QStringLiteral("Sides must progress in the same direction without folds"));

    // 6. The grid.
    const std::size_t columns = std::size_t(density) * (base.size() - 1) + 1;
    if (vertexBudget < output.positions.size() + n * columns) {
        if (budgetExceeded)
            *budgetExceeded = true;
        return fail(message, vertexBudget == 2147483647u ? QStringLiteral("Grid Fill exceeds the geometry index representation")
                                                         : QStringLiteral("Grid Fill exceeds the command vertex budget"));
    }
    std::vector<std::vector<std::uint32_t>> rows(1);
    std::set<std::uint64_t> subdivided;
    for (std::size_t i = 0; i + 1 < base.size(); ++i) {
        rows[0].push_back(base[i]);
        for (int k = 1; k < density; ++k) {
            output.positions.push_back(snap(lerp(output.positions[base[i]], output.positions[base[i + 1]], double(k) / density)));
            rows[0].push_back(std::uint32_t(output.positions.size() - 1));
        }
        if (density > 1)
            subdivided.insert(edgeKey(base[i], base[i + 1]));
    }
    rows[0].push_back(base.back());
    std::vector<double> s(columns, 0);
    double total = 0;
    for (std::size_t j = 1; j < columns; ++j) {
        total += (output.positions[rows[0][j]] - output.positions[rows[0][j - 1]]).length();
        s[j] = total;
    }
    if (total < 1e-8)
        return fail(message, QStringLiteral("Collapsed transverse base"));
    for (double& value : s)
        value /= total;
    const QVector3D r0 = output.positions[rows[0].front()], r1 = output.positions[rows[0].back()];
    const QVector3D C = r1 - r0;
    if (C.lengthSquared() < 1e-12f)
        return fail(message, QStringLiteral("Base endpoints coincide"));
    for (std::size_t r = 1; r < n; ++r) {
        if (closed && r == n - 1) {
            rows.push_back(top);
            continue;
        }
        const QVector3D p1 = output.positions[side1[r]], p2 = output.positions[side2[r]];
        const QVector3D R = p2 - p1;
        const QQuaternion q = QQuaternion::rotationTo(C.normalized(), R.normalized());
        const double k = R.length() / C.length();
        if (k < 0.01)
            return fail(message, QStringLiteral("Opposite sides meet or cross"));
        std::vector<std::uint32_t> row{side1[r]};
        for (std::size_t j = 1; j + 1 < columns; ++j) {
            const QVector3D d = output.positions[rows[0][j]] - lerp(r0, r1, s[j]);
            const QVector3D onChord = lerp(p1, p2, s[j]);
            QVector3D candidate = onChord + float(k) * q.rotatedVector(d);
            if (closed) {
                const double t = double(r) / double(n - 1);
                const QVector3D t0 = output.positions[top.front()], t1 = output.positions[top.back()];
                const QVector3D T = t1 - t0;
                const QQuaternion qt = QQuaternion::rotationTo(C.normalized(), T.normalized());
                const QVector3D predicted = lerp(t0, t1, s[j]) + float(T.length() / C.length()) * qt.rotatedVector(d);
                candidate += float(t) * (output.positions[top[j]] - predicted);
            }
            const float h = QVector3D::dotProduct(N, onChord);
            candidate += (h - QVector3D::dotProduct(N, candidate)) * N;
            QVector3D point = candidate;
            for (int round = 0; round < 80; ++round) {
                const QVector3D snapped = snap(point);
                if (std::abs(QVector3D::dotProduct(N, snapped) - h) < 1e-7f) {
                    point = snapped;
                    break;
                }
                point = snapped + (h - QVector3D::dotProduct(N, snapped)) * N;
            }
            output.positions.push_back(snap(point));
            row.push_back(std::uint32_t(output.positions.size() - 1));
        }
        row.push_back(side2[r]);
        rows.push_back(row);
    }
    bool reversed = false;
    for (const Polygon& face : input.faces)
        for (std::size_t i = 0; i < face.size() && !reversed; ++i)
            reversed = face[i] == side1[1] && face[(i + 1) % face.size()] == side1[0];
    const std::size_t firstNew = output.faces.size();
    for (std::size_t j = 0; j + 1 < rows.size(); ++j)
        for (std::size_t k = 0; k + 1 < columns; ++k) {
            Polygon quad{rows[j][k], rows[j][k + 1], rows[j + 1][k + 1], rows[j + 1][k]};
            if (reversed)
                std::reverse(quad.begin(), quad.end());
            if (output.faceTriangles(quad).empty())
                return fail(message, QStringLiteral("Projection creates a folded/collapsed quad at row %1, column %2; "
                                                    "adjust the boundary")
                                         .arg(j)
                                         .arg(k));
            output.faces.push_back(std::move(quad));
        }
    if (input.faces.empty() && output.faces.size() > firstNew) {
        const Polygon& quad = output.faces[firstNew];
        const QVector3D a = output.positions[quad[0]], b = output.positions[quad[1]], c = output.positions[quad[2]];
        QVector3D mean;
        for (std::uint32_t v : quad)
            mean += output.positions[v];
        mean /= float(quad.size());
        const QVector3D normal = reference && reference->geometry ? reference->geometry->closestPoint(mean) : QVector3D();
        if (QVector3D::dotProduct(QVector3D::crossProduct(b - a, c - a), normal) < 0)
            for (Polygon& face : output.faces)
                std::reverse(face.begin(), face.end());
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const auto& e : input.edges)
        if (!subdivided.count(edgeKey(e[0], e[1])))
            edges.insert({std::min(e[0], e[1]), std::max(e[0], e[1])});
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (const Polygon& face : output.faces)
        for (std::size_t i = 0; i < face.size(); ++i) {
            const std::uint32_t x = face[i], y = face[(i + 1) % face.size()];
            const std::pair<std::uint32_t, std::uint32_t> key{std::min(x, y), std::max(x, y)};
            if (++uses[key] > 2)
                return fail(message, QStringLiteral("Grid Fill would create a non-manifold edge"));
            edges.insert(key);
        }
    output.edges.clear();
    for (const auto& [x, y] : edges)
        output.edges.push_back({x, y});
    message.clear();
    return true;
}

} // namespace Retopo
