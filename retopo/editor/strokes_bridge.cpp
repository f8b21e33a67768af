// Boundary walks of the Strokes engine and its bridges: the boundary graph of the stroke's base topology,
// side paths, the bounded enumeration of boundary paths, the two selected sides of a bridge and the
// existing boundary a strip extruded from a chain ends on.

#include "retopo/editor/strokes_patches.h"

#include "app/shared/translation.h"
#include "retopo/editor/editor.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_set>

namespace Retopo {

BoundaryAdjacency strokeBoundaryAdjacency(const Topology& topology,
                                          const std::function<bool(std::uint32_t, std::uint32_t)>& isBoundary)
{
    BoundaryAdjacency adjacency;
    const std::size_t count = topology.positions.size();
    for (const auto& e : topology.edges) {
        if (e[0] >= count || e[1] >= count || e[0] == e[1] || !isBoundary(e[0], e[1]))
            continue;
        adjacency[e[0]].push_back(e[1]);
        adjacency[e[1]].push_back(e[0]);
    }
    return adjacency;
}

std::vector<std::uint32_t> sideBoundaryPath(const BoundaryAdjacency& adjacency, const std::set<std::uint32_t>& excluded,
                                            std::int64_t from, std::int64_t to)
{
    if (to < 0 || from < 0 || to == from)
        return {};
    const auto a = std::uint32_t(from), b = std::uint32_t(to);
    std::unordered_map<std::uint32_t, std::uint32_t> predecessor{{a, a}};
    std::deque<std::uint32_t> queue{a};
    while (!queue.empty() && !predecessor.count(b)) {
        const std::uint32_t v = queue.front();
        queue.pop_front();
        const auto found = adjacency.find(v);
        if (found == adjacency.end())
            continue;
        for (std::uint32_t n : found->second) {
            if (predecessor.count(n) || excluded.count(n))
                continue;
            predecessor.emplace(n, v);
            queue.push_back(n);
        }
    }
    if (!predecessor.count(b))
        return {};
    std::vector<std::uint32_t> path{b};
    while (path.back() != a)
        path.push_back(predecessor.at(path.back()));
    std::reverse(path.begin(), path.end());
    return path;
}

void enumerateBoundaryPaths(BoundaryPathEnumeration& state, int remaining)
{
    if (++state.steps > 8192 || state.results.size() >= 128)
        return;
    if (remaining <= 0) {
        state.results.push_back(state.current);
        return;
    }
    if (state.current.empty() || !state.adjacency)
        return;
    const auto found = state.adjacency->find(state.current.back());
    if (found == state.adjacency->end())
        return;
    for (std::uint32_t c : found->second) {
        if ((state.excluded && state.excluded->count(c))
            || std::find(state.current.begin(), state.current.end(), c) != state.current.end())
            continue;
        state.current.push_back(c);
        enumerateBoundaryPaths(state, remaining - 1);
        state.current.pop_back();
    }
}

bool resolveBridgeSides(Editor& editor, const Topology& base, const std::set<std::uint32_t>& selected,
                        const std::function<bool(std::uint32_t, std::uint32_t)>& isBoundary, std::int32_t startVertex,
                        std::int32_t endVertex, bool closedStroke, std::vector<std::uint32_t>& chain,
                        bool& chainClosed, std::set<std::uint32_t>& otherSide)
{
    // Selected vertices joined by open edges (only selected ones when an edge selection exists).
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> joined;
    for (const auto& e : base.edges) {
        if (!selected.count(e[0]) || !selected.count(e[1]) || e[0] == e[1] || !isBoundary(e[0], e[1]))
            continue;
        if (!editor.strokeEdgeSelection.empty()
            && !editor.strokeEdgeSelection.count({std::min(e[0], e[1]), std::max(e[0], e[1])}))
            continue;
        joined[e[0]].push_back(e[1]);
        joined[e[1]].push_back(e[0]);
    }
    std::vector<std::set<std::uint32_t>> components;
    std::unordered_set<std::uint32_t> seen;
    for (std::uint32_t seed : selected) {
        if (seen.count(seed))
            continue;
        if (components.size() == 2)
            return true; // a third component: no bridge here
        std::set<std::uint32_t> component{seed};
        std::deque<std::uint32_t> queue{seed};
        seen.insert(seed);
        while (!queue.empty()) {
            const std::uint32_t v = queue.front();
            queue.pop_front();
            for (std::uint32_t n : joined[v])
                if (seen.insert(n).second) {
                    component.insert(n);
                    queue.push_back(n);
                }
        }
        components.push_back(std::move(component));
    }
    if (components.size() != 2 || startVertex < 0)
        return true;
    const int startSide = components[0].count(std::uint32_t(startVertex)) ? 0
        : components[1].count(std::uint32_t(startVertex))                 ? 1
                                                                          : -1;
    if (startSide < 0)
        return true;
    const std::set<std::uint32_t>& start = components[std::size_t(startSide)];
    const std::set<std::uint32_t>& other = components[std::size_t(1 - startSide)];
    bool startClosed = false, otherClosed = false;
    std::vector<std::uint32_t> startChain = editor.orderedBoundaryChain(base, start, startClosed);
    const std::vector<std::uint32_t> otherChain = editor.orderedBoundaryChain(base, other, otherClosed);
    if (startChain.empty() || otherChain.empty() || startClosed || otherClosed)
        return editor.reportStrokeFailure(
            translateText(QStringLiteral("Bridge: select two open, unbranched boundary chains")));
    if (startChain.size() != otherChain.size())
        return editor.reportStrokeFailure(
            translateText(QStringLiteral("Bridge: both selected sides need the same number of edges")));
    if (closedStroke || endVertex < 0 || !other.count(std::uint32_t(endVertex)))
        return editor.reportStrokeFailure(
            translateText(QStringLiteral("Bridge: finish the stroke on the other selected side")));
    chain = std::move(startChain);
    chainClosed = false;
    otherSide = other;
    return true;
}

bool findBridgeTarget(Editor& editor, const Topology& base, const BoundaryAdjacency& adjacency,
                      const std::vector<std::uint32_t>& chain, bool chainClosed, int startIndex, std::int32_t endVertex,
                      const std::set<std::uint32_t>& otherSide, std::vector<QVector3D>& top,
                      std::vector<std::uint32_t>& target)
{
    const int columns = int(chain.size());
    const std::set<std::uint32_t> excluded(chain.begin(), chain.end());
    std::vector<std::vector<std::uint32_t>> candidates;
    if (endVertex >= 0 && columns >= 2) {
        const auto end = std::uint32_t(endVertex);
        BoundaryPathEnumeration state;
        state.adjacency = &adjacency;
        state.excluded = &excluded;
        state.current = {end};
        if (chainClosed) {
            enumerateBoundaryPaths(state, columns - 1);
            const int shift = (columns - startIndex) % columns;
            for (std::vector<std::uint32_t>& path : state.results) {
                const auto around = adjacency.find(path.front());
                if (around == adjacency.end()
                    || std::find(around->second.begin(), around->second.end(), path.back()) == around->second.end())
                    continue;
                std::rotate(path.begin(), path.begin() + shift, path.end());
                candidates.push_back(std::move(path));
            }
        } else {
            // The part before the start column first, then every way on from the end vertex after it.
            enumerateBoundaryPaths(state, startIndex);
            BoundaryPathEnumeration extension;
            extension.adjacency = &adjacency;
            extension.excluded = &excluded;
            for (const std::vector<std::uint32_t>& prefix : state.results) {
                extension.current.assign(prefix.rbegin(), prefix.rend());
                enumerateBoundaryPaths(extension, columns - startIndex - 1);
            }
            candidates = std::move(extension.results);
        }
    }
    double best = std::numeric_limits<double>::max();
    const std::vector<std::uint32_t>* chosen = nullptr;
    for (const std::vector<std::uint32_t>& path : candidates) {
        if (int(path.size()) != columns)
            continue;
        if (!otherSide.empty() && std::set<std::uint32_t>(path.begin(), path.end()) != otherSide)
            continue;
        double score = 0;
        for (int k = 0; k < columns; ++k)
            score += double((base.positions[path[std::size_t(k)]] - top[std::size_t(k)]).lengthSquared());
        if (score < best) {
            best = score;
            chosen = &path;
        }
    }
    if (!chosen)
        return editor.reportStrokeFailure(translateText(
            QStringLiteral("Bridge needs a compatible boundary count and anchor; select the intended side")));
    target = *chosen;
    for (int k = 0; k < columns; ++k)
        top[std::size_t(k)] = base.positions[target[std::size_t(k)]];
    return true;
}

} // namespace Retopo
