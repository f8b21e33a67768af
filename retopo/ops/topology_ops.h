#pragma once

// Whole-topology routines of the editor's operations that need no editor state: folding one vertex
// into another, decimation, inflation, the integrity check of the scripted edits and the attribute
// packing of the deletion history. Each works on the topology it is given and may run on any thread.

#include "geometry/cancel.h"
#include "geometry/topology.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace Retopo {

// Folds `removed` into `kept`: every reference to the removed vertex names the kept one, indices above
// the removed one shift down by one, corners that fall onto their predecessor go, faces left with fewer
// than three corners or repeating another face's vertex set go, and the attribute arrays follow the
// surviving vertices, faces and corners. False (result unspecified) when the vertices are equal or out
// of range, a face would repeat a vertex or stop triangulating, or an edge would join three faces.
bool mergeVertexInto(const Topology& source, std::uint32_t removed, std::uint32_t kept, Topology& result);

// The triangle's indices rotated so that the smallest comes first; the winding is kept.
std::array<std::uint32_t, 3> canonicalTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c);

// Reduces the triangle count to `ratio` of it (0..1) while keeping UVs, shading, materials, borders,
// seams, sharp and wire edges, and UV constraints. Empty on success (the result in `output`, the
// figures in `report` when given), else "INVALID_ARGUMENT" or "SCOPE_UNSUPPORTED" with `output`
// untouched. `progress` (may be empty) hears the share done and stops the work by returning false;
// the answer is then "CANCELED".
QString decimateTopology(const Topology& topology, double ratio, Topology& output, QJsonObject* report,
                         const std::function<bool(double)>& progress = {});

// Moves every vertex by `distance` along its area-weighted normal. Empty on success, else
// "INVALID_ARGUMENT" or "SCOPE_UNSUPPORTED" with `output` untouched.
QString inflateTopology(const Topology& topology, double distance, Topology& output);

// The checks every scripted edit runs on the target: empty when sound, else "RESOURCE_LIMIT" or
// "INVALID_ARGUMENT".
QString checkTopologyIntegrity(const Topology& topology);

// Vertex ids name vertices and face ids name faces, so every edit that changes either list brings its
// ids along through here. With a map (for every element of `result`, the element of `source` it
// continues; may be null) a list that fitted the source is carried to the result. Without one, a list is
// kept when its elements did not change (same vertex count, same faces), or when the edit rebuilt it to
// fit the changed elements. A list that does not fit its elements is emptied, never left misaligned.
void reconcileElementIds(const Topology& source, Topology& result, const std::vector<std::uint32_t>* vertexSources,
                         const std::vector<std::uint32_t>* faceSources);

// For each kept element in order, its `valuesPerElement` values of `source`. An empty source gives an
// empty result, and a source that already holds exactly the kept elements is returned as it is.
QJsonArray gatherAttributeRows(const QJsonArray& source, const std::vector<std::uint32_t>& kept,
                               int valuesPerElement);

// An attribute-only topology (no positions, edges or faces) holding the nine arrays in the order
// vertex ids, face ids, corner normals, sharp edges, smooth faces, imported-normal flags, material
// names, face material slots, UV layers.
Topology topologyWithAttributes(const std::array<QJsonArray, 9>& arrays);

} // namespace Retopo
