// Contour resampling: every ring of a plain contour strip gets the same new vertex count at once, the quads
// between neighbouring rings are rebuilt, and the result is one history step.

#include "retopo/editor/tools/contours/contours.h"

#include "retopo/editor/editor.h"

#include "app/shared/number_edits.h"
#include "geometry/contour_section.h"
#include "geometry/object.h"
#include "retopo/view/viewport.h"

#include <QSignalBlocker>

#include <algorithm>
#include <map>

namespace Retopo::Tools {

bool Contours::resample(int count)
{
    Object* target = editor.targetObject();
    if (!target || editor.hasBlockingWork())
        return false;
    Viewport* view = viewport();
    const Topology& topology = *target->topology;
    const std::size_t vertexCount = topology.positions.size();
    std::set<int> selection;
    for (std::uint32_t v : editor.selectedVertices)
        if (v < vertexCount)
            selection.insert(int(v));
    const std::vector<int> first = Editor::orderSelectedLoop(topology, selection);
    if (first.empty())
        return editor.postContourMessage(QStringLiteral("Select a closed contour first"));
    const int N = std::clamp(count, 3, 128);
    if (N == int(first.size()))
        return true;
    if (!topology.uvLayers.isEmpty())
        return editor.postContourMessage(
            QStringLiteral("Resampling a mesh with UV layers is not supported; existing UVs are preserved"));
    if (view->symmetry || view->symmetrySnap || followSymmetry)
        return editor.postContourMessage(
            QStringLiteral("Disable symmetry and Follow symmetry before resampling contour rings"));

    std::map<std::uint64_t, std::vector<std::size_t>> facesOn;
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        const Polygon& face = topology.faces[f];
        for (std::size_t i = 0; i < face.size(); ++i)
            facesOn[edgeKey(face[i], face[(i + 1) % face.size()])].push_back(f);
    }
    std::map<std::uint64_t, int> edgeIndex;
    std::vector<std::set<int>> adjacency(vertexCount);
    for (std::size_t e = 0; e < topology.edges.size(); ++e) {
        const auto& edge = topology.edges[e];
        if (edge[0] >= vertexCount || edge[1] >= vertexCount)
            continue;
        edgeIndex.emplace(edgeKey(edge[0], edge[1]), int(e));
        adjacency[edge[0]].insert(int(edge[1]));
        adjacency[edge[1]].insert(int(edge[0]));
    }
    std::vector<std::vector<int>> rings{first};
    std::map<int, int> ringOf;
    for (int v : first)
        ringOf[v] = 0;
    std::set<std::pair<int, int>> connections;
    std::set<std::size_t> stripFaces;
    const std::size_t ringSize = first.size();
    for (std::size_t r = 0; r < rings.size(); ++r) {
        for (std::size_t i = 0; i < ringSize; ++i) {
            const int a = rings[r][i], b = rings[r][(i + 1) % ringSize];
            const auto found = facesOn.find(edgeKey(std::uint32_t(a), std::uint32_t(b)));
            const std::vector<std::size_t> faces = found == facesOn.end() ? std::vector<std::size_t>() : found->second;
            if (faces.size() > 2)
                return editor.postContourMessage(QStringLiteral("Resampling requires a regular quad strip"));
            for (std::size_t f : faces) {
                const Polygon& face = topology.faces[f];
                if (face.size() != 4)
                    return editor.postContourMessage(
                        QStringLiteral("Resampling requires a regular quad strip without caps or branches"));
                int j = 0;
                while (j < 4 && edgeKey(face[std::size_t(j)], face[std::size_t((j + 1) % 4)])
                                    != edgeKey(std::uint32_t(a), std::uint32_t(b)))
                    ++j;
                const std::uint32_t c = face[std::size_t((j + 2) % 4)], d = face[std::size_t((j + 3) % 4)];
                const auto opposite = edgeIndex.find(edgeKey(c, d));
                if (opposite == edgeIndex.end())
                    return editor.postContourMessage(QStringLiteral("Incomplete contour topology"));
                const int smaller = int(std::min(c, d)), larger = int(std::max(c, d));
                int other;
                const auto known = ringOf.find(smaller);
                if (known != ringOf.end()) {
                    other = known->second;
                } else {
                    std::set<int> loopVertices;
                    for (const auto& [x, y] : contourEdgeLoop(topology, opposite->second)) {
                        loopVertices.insert(int(x));
                        loopVertices.insert(int(y));
                    }
                    const std::vector<int> loop = Editor::orderSelectedLoop(topology, loopVertices);
                    if (loop.size() != ringSize)
                        return editor.postContourMessage(
                            QStringLiteral("Contours must form equal closed rings without branches"));
                    for (int v : loop)
                        if (ringOf.count(v))
                            return editor.postContourMessage(
                                QStringLiteral("Intersecting contour rings cannot be resampled"));
                    std::vector<int> ordered;
                    std::set<int> taken;
                    for (int v : rings[r]) {
                        int match = -1, matches = 0;
                        for (int w : adjacency[std::size_t(v)])
                            if (loopVertices.count(w)) {
                                match = w;
                                ++matches;
                            }
                        if (matches != 1 || !taken.insert(match).second)
                            return editor.postContourMessage(QStringLiteral("Ambiguous contour strip connections"));
                        ordered.push_back(match);
                    }
                    other = int(rings.size());
                    for (int v : ordered)
                        ringOf[v] = other;
                    rings.push_back(std::move(ordered));
                }
                const auto largerRing = ringOf.find(larger);
                if (other == int(r) || largerRing == ringOf.end() || largerRing->second != other)
                    return editor.postContourMessage(QStringLiteral("Invalid contour strip connection"));
                connections.insert({std::min(int(r), other), std::max(int(r), other)});
                stripFaces.insert(f);
            }
        }
    }
    if (rings.size() >= 2 && connections.size() != rings.size() - 1)
        return editor.postContourMessage(QStringLiteral("Closed or branching contour bands cannot be resampled"));
    std::map<int, int> degree;
    for (const auto& [a, b] : connections)
        if (++degree[a] > 2 || ++degree[b] > 2)
            return editor.postContourMessage(QStringLiteral("Branching contour bands cannot be resampled"));
    if (stripFaces.size() != ringSize * connections.size())
        return editor.postContourMessage(QStringLiteral("Incomplete quad band cannot be resampled"));
    for (const auto& [v, ring] : ringOf) {
        if (!view->isVertexVisible(*target, std::uint32_t(v)))
            return editor.postContourMessage(QStringLiteral("Show the complete contour strip before resampling"));
        for (int n : adjacency[std::size_t(v)])
            if (!ringOf.count(n))
                return editor.postContourMessage(QStringLiteral("Contour strip is attached to other geometry"));
    }
    if (double(vertexCount) + double(rings.size()) * N - double(ringOf.size()) >= 2147483648.0)
        return editor.postContourMessage(QStringLiteral("Geometry index representation exceeded"));

    Topology result = topology;
    result.positions.clear();
    result.edges.clear();
    result.faces.clear();
    std::vector<std::int64_t> remap(vertexCount, -1);
    for (std::size_t v = 0; v < vertexCount; ++v)
        if (!ringOf.count(int(v))) {
            remap[v] = std::int64_t(result.positions.size());
            result.positions.push_back(topology.positions[v]);
        }
    for (const auto& edge : topology.edges) {
        const std::uint32_t smaller = std::min(edge[0], edge[1]);
        if (smaller >= vertexCount || ringOf.count(int(smaller)) || std::max(edge[0], edge[1]) >= vertexCount)
            continue;
        if (remap[edge[0]] < 0 || remap[edge[1]] < 0)
            return editor.postContourMessage(QStringLiteral("Contour strip is attached to other geometry"));
        const auto a = std::uint32_t(remap[edge[0]]), b = std::uint32_t(remap[edge[1]]);
        result.edges.push_back({std::min(a, b), std::max(a, b)});
    }
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        if (stripFaces.count(f))
            continue;
        Polygon face;
        for (std::uint32_t v : topology.faces[f]) {
            if (v >= vertexCount || remap[v] < 0)
                return editor.postContourMessage(QStringLiteral("Contour strip has unsupported attached faces"));
            face.push_back(std::uint32_t(remap[v]));
        }
        result.faces.push_back(std::move(face));
    }
    const Object* reference = editor.referenceObject(*target);
    if (!reference)
        return editor.postContourMessage(QStringLiteral("A reference mesh is required"));
    std::vector<std::vector<std::uint32_t>> newRings;
    std::set<int> newSelection;
    for (std::size_t r = 0; r < rings.size(); ++r) {
        std::vector<QVector3D> old;
        for (int v : rings[r])
            old.push_back(topology.positions[std::size_t(v)]);
        const std::vector<QVector3D> samples = resampleClosedPolyline(old, N, 0.0);
        if (int(samples.size()) != N)
            return editor.postContourMessage(QStringLiteral("Degenerate contour ring"));
        std::vector<std::uint32_t> ring;
        for (const QVector3D& sample : samples) {
            ring.push_back(std::uint32_t(result.positions.size()));
            result.positions.push_back(view->snapToGeometry ? editor.snapWorldPoint(reference, sample, nullptr)
                                                            : sample);
        }
        for (int k = 0; k < N; ++k) {
            const std::uint32_t a = ring[std::size_t(k)], b = ring[std::size_t((k + 1) % N)];
            result.edges.push_back({std::min(a, b), std::max(a, b)});
        }
        if (r == 0)
            for (std::uint32_t v : ring)
                newSelection.insert(int(v));
        newRings.push_back(std::move(ring));
    }
    for (const auto& [a, b] : connections) {
        const int a0 = rings[std::size_t(a)][0], a1 = rings[std::size_t(a)][1];
        const auto found = facesOn.find(edgeKey(std::uint32_t(a0), std::uint32_t(a1)));
        int windingFace = -1;
        if (found != facesOn.end())
            for (std::size_t f : found->second) {
                bool reaches = false;
                for (std::uint32_t v : topology.faces[f]) {
                    const auto ring = ringOf.find(int(v));
                    reaches = reaches || (ring != ringOf.end() && ring->second == b);
                }
                if (reaches) {
                    windingFace = int(f);
                    break;
                }
            }
        if (windingFace < 0)
            return editor.postContourMessage(QStringLiteral("Missing contour strip face"));
        const Polygon& face = topology.faces[std::size_t(windingFace)];
        std::size_t at = 0;
        while (at < face.size() && int(face[at]) != a0)
            ++at;
        const bool reversed = int(face[(at + 1) % face.size()]) != a1;
        const auto& A = newRings[std::size_t(a)];
        const auto& B = newRings[std::size_t(b)];
        for (int k = 0; k < N; ++k) {
            const int next = (k + 1) % N;
            Polygon quad{A[std::size_t(k)], A[std::size_t(next)], B[std::size_t(next)], B[std::size_t(k)]};
            if (reversed)
                std::reverse(quad.begin(), quad.end());
            if (result.faceTriangles(quad).size() != 6)
                return editor.postContourMessage(QStringLiteral("Requested density would create a degenerate quad"));
            result.faces.push_back(quad);
            result.edges.push_back({std::min(A[std::size_t(k)], B[std::size_t(k)]), std::max(A[std::size_t(k)], B[std::size_t(k)])});
        }
    }

    const std::set<int> before = selection;
    editor.editBase = topology;
    *target->topology = std::move(result);
    editor.selectedVertices.clear();
    for (int v : newSelection)
        editor.selectedVertices.insert(std::uint32_t(v));
    editor.selectedEdges.clear();
    editor.selectedFaces.clear();
    editor.selectionAnchor = -1;
    previewLive = false;
    // Only a recorded step is reported as done.
    if (!editor.commitEdit(&before))
        return false;
    if (spansEdit) {
        const QSignalBlocker blocker(spansEdit);
        spansEdit->setValue(N);
    }
    editor.updateToolOptionsPanel();
    editor.postContourMessage(QStringLiteral("Resampled %1 rings to %2 vertices each").arg(rings.size()).arg(N));
    return true;
}

} // namespace Retopo::Tools
