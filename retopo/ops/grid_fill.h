#pragma once

// Grid Fill's construction: a grid of quads inside selected boundary edges, its rows snapped onto the
// reference surface.

#include "geometry/topology.h"

#include <QString>
#include <QVector3D>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>

namespace Retopo {

struct Object;

// Where a new grid point lands on the reference surface (the point itself where nothing is under it); the
// caller's snapping decides.
using GridFillSnap = std::function<QVector3D(const QVector3D&)>;

// Fills the selected boundary edges (edgeKey) of `input` with quads: an open U, a closed loop split into a
// cap, two sides and a base, or two separate sides that a new base of `internalEdges` + 1 segments bridges
// (-1 infers them from the neighbouring faces; the inferred value is written back and `bridge` set).
// `density` (1 to 8) subdivides a base of loose edges, and `densityAdjustable` says whether the base
// allows it. The reference orients a grid on a Low without faces and may be null. False with the reason
// in `message`; `budgetExceeded` is set when the grid would pass `vertexBudget` vertices in all.
bool buildGridFill(const Topology& input, const std::set<std::uint64_t>& selectedEdges, const Object* reference,
                   const GridFillSnap& snap, std::int32_t density, std::int32_t& internalEdges, bool& bridge,
                   bool& densityAdjustable, Topology& output, QString& message, std::size_t vertexBudget,
                   bool* budgetExceeded = nullptr);

} // namespace Retopo
