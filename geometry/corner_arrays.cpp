#include "geometry/corner_arrays.h"

#include <algorithm>

namespace Retopo {

namespace {

// Writes entry k of item i through write(position, item, entry) wherever the result differs from a
// plain copy of `old`: items that moved, items beyond the old ones, and items without a source.
template <typename Packed, typename Write>
Packed gatherPacked(const Packed& old, int width, const std::vector<std::int64_t>& source, const Write& write)
{
    const std::size_t w = std::size_t(std::max(width, 1));
    const std::size_t count = source.size();
    const std::size_t oldItems = std::size_t(old.size()) / w;
    Packed result = old;
    result.resize(qsizetype(w * count));
    for (std::size_t i = 0; i < count; ++i) {
        if (source[i] == std::int64_t(i) && i < oldItems)
            continue;
        for (std::size_t k = 0; k < w; ++k)
            write(result, qsizetype(w * i + k), i, k);
    }
    return result;
}

} // namespace

CornerFloats gatherItemValues(const CornerFloats& old, int width, const std::vector<std::int64_t>& source,
                              const std::function<PackedEntry(std::size_t item, int entry)>& fill)
{
    const std::size_t w = std::size_t(std::max(width, 1));
    const std::size_t oldItems = std::size_t(old.size()) / w;
    return gatherPacked(old, width, source, [&](CornerFloats& result, qsizetype at, std::size_t i, std::size_t k) {
        const std::int64_t from = source[i];
        if (from >= 0 && std::size_t(from) < oldItems) {
            result.copyFrom(at, old, qsizetype(w * std::size_t(from) + k));
        } else {
            const PackedEntry entry = fill(i, int(k));
            result.copyFrom(at, *entry.array, entry.index);
        }
    });
}

CornerFlags gatherItemValues(const CornerFlags& old, int width, const std::vector<std::int64_t>& source,
                             const std::function<bool(std::size_t item, int entry)>& fill)
{
    const std::size_t w = std::size_t(std::max(width, 1));
    const std::size_t oldItems = std::size_t(old.size()) / w;
    return gatherPacked(old, width, source, [&](CornerFlags& result, qsizetype at, std::size_t i, std::size_t k) {
        const std::int64_t from = source[i];
        if (from >= 0 && std::size_t(from) < oldItems)
            result.set(at, old.at(qsizetype(w * std::size_t(from) + k)));
        else
            result.set(at, fill(i, int(k)));
    });
}

QJsonArray gatherItemValues(const QJsonArray& old, int width, const std::vector<std::int64_t>& source,
                            const std::function<QJsonValue(std::size_t item, int entry)>& fill)
{
    const std::size_t w = std::size_t(std::max(width, 1));
    const std::size_t count = source.size();
    const std::size_t oldItems = std::size_t(old.size()) / w;
    const auto value = [&](std::size_t item, std::size_t entry) -> QJsonValue {
        const std::int64_t from = source[item];
        if (from >= 0 && std::size_t(from) < oldItems)
            return old.at(qsizetype(w * std::size_t(from) + entry));
        return fill(item, int(entry));
    };

    // Items that keep their number at the start.
    std::size_t prefix = 0;
    while (prefix < count && prefix < oldItems && source[prefix] == std::int64_t(prefix))
        ++prefix;
    // The longest later stretch that runs through consecutive old items beyond the prefix.
    std::size_t runStart = count, runLength = 0, runFrom = prefix;
    for (std::size_t i = prefix; i < count;) {
        const std::int64_t from = source[i];
        if (from < std::int64_t(prefix) || std::size_t(from) >= oldItems) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < count && source[end] == source[end - 1] + 1 && std::size_t(source[end]) < oldItems)
            ++end;
        if (end - i > runLength) {
            runStart = i;
            runLength = end - i;
            runFrom = std::size_t(from);
        }
        i = end;
    }
    if (runLength == 0)
        runStart = prefix; // nothing to reuse beyond the prefix: the rest is appended

    // Editing a copy pays off when it keeps most entries and moves the tail only a few times.
    const std::size_t oldGap = w * (runFrom - prefix);
    const std::size_t newGap = w * (runStart - prefix);
    const std::size_t shifts = oldGap > newGap ? oldGap - newGap : newGap - oldGap;
    const std::size_t kept = w * (prefix + runLength);
    const bool edit = 2 * kept >= w * count && shifts <= 64 * w
        && shifts * w * runLength <= 8 * std::max<std::size_t>(w * count, 1);

    QJsonArray result;
    if (!edit) {
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t k = 0; k < w; ++k)
                result.append(value(i, k));
        return result;
    }

    result = old;
    const std::size_t keptEnd = w * (runFrom + runLength);
    while (std::size_t(result.size()) > keptEnd)
        result.removeLast();
    const std::size_t base = w * prefix;
    const std::size_t common = std::min(oldGap, newGap);
    for (std::size_t e = 0; e < common; ++e)
        result.replace(qsizetype(base + e), value(prefix + e / w, e % w));
    for (std::size_t e = common; e < newGap; ++e)
        result.insert(qsizetype(base + e), value(prefix + e / w, e % w));
    for (std::size_t e = newGap; e < oldGap; ++e)
        result.removeAt(qsizetype(base + newGap));
    for (std::size_t i = runStart + runLength; i < count; ++i)
        for (std::size_t k = 0; k < w; ++k)
            result.append(value(i, k));
    return result;
}

} // namespace Retopo
