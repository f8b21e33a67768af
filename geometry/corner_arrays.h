#pragma once

#include "geometry/corner_storage.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cstdint>
#include <functional>
#include <vector>

namespace Retopo {

// The per-item array (`width` entries per item: corners, faces) of a renumbered mesh. New item i
// takes the entries of item source[i] of `old` when source[i] >= 0 and `old` holds all of them, and
// fill(i, k) for its entry k otherwise. The result equals appending entry after entry; when most
// items keep their old order, though, it is a shared copy of `old` edited in place, so the work
// beyond that one copy grows with the edited stretch rather than with the mesh.
QJsonArray gatherItemValues(const QJsonArray& old, int width, const std::vector<std::int64_t>& source,
                            const std::function<QJsonValue(std::size_t item, int entry)>& fill);

// Names entry `index` of `array`, to be copied exactly.
struct PackedEntry {
    const CornerFloats* array;
    qsizetype index;
};

// The same over packed arrays. The result starts as a shared copy of `old` and only entries that
// change place or value are written, so only their chunks are copied.
CornerFloats gatherItemValues(const CornerFloats& old, int width, const std::vector<std::int64_t>& source,
                              const std::function<PackedEntry(std::size_t item, int entry)>& fill);
CornerFlags gatherItemValues(const CornerFlags& old, int width, const std::vector<std::int64_t>& source,
                             const std::function<bool(std::size_t item, int entry)>& fill);

} // namespace Retopo
