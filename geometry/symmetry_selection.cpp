#include "geometry/symmetry.h"
#include "geometry/symmetry_detail.h"

#include <algorithm>

namespace Retopo {

using namespace SymmetryDetail;

namespace {

struct Candidate {
    std::uint32_t vertex = 0;
    QVector3D mirror;
    float best = 0.0f;
    std::int64_t match = -1;
    PointGrid::CellKey matchKey;
};

// Same answers as PointGrid::nearest, found from the other side: the candidates go into a grid (each
// in the 27 cells around its own) and one pass over the vertices offers each vertex to the candidates
// of its cell. At equal distance the greater cell key wins, then the greater index, as in nearest.
void matchByVertexPass(const std::vector<QVector3D>& local, float tolerance, std::vector<Candidate>& candidates,
                       const std::vector<std::size_t>& pending)
{
    std::unordered_map<PointGrid::CellKey, std::vector<std::size_t>, PointGrid::CellKeyHash> cells;
    cells.reserve(pending.size() * 27);
    for (std::size_t c : pending) {
        const PointGrid::CellKey k = PointGrid::cellKey(candidates[c].mirror, tolerance);
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dz = -1; dz <= 1; ++dz)
                    cells[PointGrid::CellKey{k.x + dx, k.y + dy, k.z + dz}].push_back(c);
    }
    for (std::size_t v = 0; v < local.size(); ++v) {
        const PointGrid::CellKey key = PointGrid::cellKey(local[v], tolerance);
        const auto cell = cells.find(key);
        if (cell == cells.end())
            continue;
        for (std::size_t c : cell->second) {
            Candidate& candidate = candidates[c];
            const float d2 = symmetryDistanceSquared(local[v], candidate.mirror);
            bool take = d2 < candidate.best;
            if (!take && d2 == candidate.best)
                take = candidate.match < 0 || key > candidate.matchKey ||
                       (key == candidate.matchKey && std::int64_t(v) > candidate.match);
            if (take) {
                candidate.best = d2;
                candidate.match = std::int64_t(v);
                candidate.matchKey = key;
            }
        }
    }
}

} // namespace

void mirrorDeletionSelection(const Topology& topology, const QMatrix4x4& frame, int axisMask,
                             std::vector<bool>& vertices, std::vector<bool>& edges, std::vector<bool>& faces)
{
    axisMask &= 7;
    const QMatrix4x4 toLocal = frame.inverted();
    std::vector<QVector3D> local;
    local.reserve(topology.positions.size());
    for (const QVector3D& p : topology.positions)
        local.push_back(toLocal.map(p));
    const float tolerance = symmetryTolerance(local);
    const float toleranceSquared = tolerance * tolerance;

    const std::vector<bool> selectedVertices = vertices;
    const std::vector<bool> selectedEdges = edges;
    const std::vector<bool> selectedFaces = faces;

    std::vector<std::int64_t> candidateOf(local.size(), -1);
    std::vector<bool> marked(local.size(), false);

    forEachCombination(axisMask, [&](int combination) {
        std::vector<Candidate> candidates;
        std::fill(candidateOf.begin(), candidateOf.end(), -1);
        auto addCandidate = [&](std::uint32_t v) {
            if (candidateOf[v] >= 0)
                return;
            candidateOf[v] = std::int64_t(candidates.size());
            Candidate candidate;
            candidate.vertex = v;
            candidate.mirror = mirrorPosition(local[v], combination);
            candidate.best = toleranceSquared;
            if (symmetryDistanceSquared(candidate.mirror, local[v]) <= toleranceSquared)
                candidate.match = v;
            candidates.push_back(candidate);
        };
        for (std::size_t v = 0; v < local.size(); ++v)
            if (selectedVertices[v])
                addCandidate(std::uint32_t(v));
        for (std::size_t f = 0; f < topology.faces.size(); ++f)
            if (selectedFaces[f])
                for (std::uint32_t v : topology.faces[f])
                    addCandidate(v);
        for (std::size_t e = 0; e < topology.edges.size(); ++e)
            if (selectedEdges[e]) {
                addCandidate(topology.edges[e][0]);
                addCandidate(topology.edges[e][1]);
            }

        std::vector<std::size_t> pending;
        for (std::size_t c = 0; c < candidates.size(); ++c)
            if (candidates[c].match < 0)
                pending.push_back(c);
        if (local.size() / 16 < pending.size()) {
            PointGrid grid;
            grid.build(local, tolerance);
            for (std::size_t c : pending)
                candidates[c].match = grid.nearest(candidates[c].mirror);
        } else if (!pending.empty()) {
            matchByVertexPass(local, tolerance, candidates, pending);
        }

        auto matchOf = [&](std::uint32_t v) -> std::int64_t {
            return candidateOf[v] < 0 ? -1 : candidates[std::size_t(candidateOf[v])].match;
        };

        for (std::size_t v = 0; v < local.size(); ++v)
            if (selectedVertices[v]) {
                const std::int64_t partner = matchOf(std::uint32_t(v));
                if (partner >= 0)
                    vertices[std::size_t(partner)] = true;
            }

        CornerSetSet mirroredFaces;
        for (std::size_t f = 0; f < topology.faces.size(); ++f) {
            if (!selectedFaces[f])
                continue;
            Polygon image;
            bool complete = true;
            for (std::uint32_t v : topology.faces[f]) {
                const std::int64_t partner = matchOf(v);
                if (partner < 0) {
                    complete = false;
                    break;
                }
                image.push_back(std::uint32_t(partner));
            }
            if (complete && !image.empty())
                mirroredFaces.insert(cornerSet(image));
        }
        EdgeKeySet mirroredEdges;
        for (std::size_t e = 0; e < topology.edges.size(); ++e) {
            if (!selectedEdges[e])
                continue;
            const std::int64_t a = matchOf(topology.edges[e][0]);
            const std::int64_t b = matchOf(topology.edges[e][1]);
            if (a >= 0 && b >= 0)
                mirroredEdges.insert(unorderedPairKey(std::uint32_t(a), std::uint32_t(b)));
        }

        // Only faces and edges touching the smallest vertex of a mirrored set can be in it.
        if (!mirroredFaces.empty()) {
            std::fill(marked.begin(), marked.end(), false);
            for (const Polygon& corners : mirroredFaces)
                marked[corners.front()] = true;
            for (std::size_t f = 0; f < topology.faces.size(); ++f) {
                if (faces[f])
                    continue;
                const Polygon& face = topology.faces[f];
                if (std::any_of(face.begin(), face.end(), [&](std::uint32_t v) { return marked[v]; }) &&
                    mirroredFaces.count(cornerSet(face)) != 0)
                    faces[f] = true;
            }
        }
        if (!mirroredEdges.empty()) {
            std::fill(marked.begin(), marked.end(), false);
            for (std::uint64_t key : mirroredEdges)
                marked[std::size_t(key >> 32)] = true;
            for (std::size_t e = 0; e < topology.edges.size(); ++e) {
                if (edges[e])
                    continue;
                const auto& edge = topology.edges[e];
                if ((marked[edge[0]] || marked[edge[1]]) && mirroredEdges.count(edgeKey(edge)) != 0)
                    edges[e] = true;
            }
        }
    });

    // Deleting a vertex removes everything it bounds.
    for (std::size_t f = 0; f < topology.faces.size(); ++f)
        if (!faces[f])
            for (std::uint32_t v : topology.faces[f])
                if (vertices[v]) {
                    faces[f] = true;
                    break;
                }
    for (std::size_t e = 0; e < topology.edges.size(); ++e)
        if (vertices[topology.edges[e][0]] || vertices[topology.edges[e][1]])
            edges[e] = true;
}

} // namespace Retopo
