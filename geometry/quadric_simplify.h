#pragma once

// Triangle mesh simplification by edge collapses ordered by quadric error. A collapse folds one vertex
// onto a neighbour (positions never move and no vertex is created), so the output is a subset of the
// input's vertices and every output triangle keeps the winding of the triangle it came from.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Retopo {

struct QuadricSimplifyOptions {
    // One byte per vertex (may be null): a non-zero vertex never collapses, so it keeps its place and
    // stays in use as long as one of its triangles survives.
    const std::uint8_t* locks = nullptr;
    // Vertices on an open border (an edge used by one triangle) stay put.
    bool lockBorder = false;
    // The largest error accepted, relative to the mesh extent (the largest side of its bounding box).
    float targetError = 1.0f;
    // Called now and then with the share of the work done (0..1); returning false stops the run.
    std::function<bool(double)> progress;
};

struct QuadricSimplifyResult {
    std::vector<std::uint32_t> indices; // the surviving triangles, in input order
    float relativeError = 0.0f;         // the largest collapse error, relative to the mesh extent
    bool stopped = false;               // the progress callback asked to stop (indices then unspecified)
};

// Reduces the triangle list (three indices a triangle, into `positions`, three floats a vertex with the
// given stride in floats) towards `targetIndexCount` indices. Vertices used by an edge of more than two
// triangles never move. Degenerate input triangles are kept as they are.
QuadricSimplifyResult simplifyQuadric(const std::vector<std::uint32_t>& indices, const float* positions,
                                      std::size_t vertexCount, std::size_t strideFloats,
                                      std::size_t targetIndexCount, const QuadricSimplifyOptions& options);

} // namespace Retopo
