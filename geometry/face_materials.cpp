#include "geometry/topology.h"

#include <QJsonArray>

#include <limits>
#include <algorithm>
#include <vector>

namespace Retopo {

namespace {

QVector3D centroid(const Topology& topology, const Polygon& face)
{
    QVector3D sum;
    int count = 0;
    for (std::uint32_t v : face)
        if (v < topology.positions.size()) {
            sum += topology.positions[v];
            ++count;
        }
    return count ? sum / float(count) : sum;
}

} // namespace

void Topology::carryFaceMaterials(Topology& other) const
{
    if (materialNames.isEmpty() || std::size_t(faceMaterialSlots.size()) != faces.size())
        return;
    other.materialNames = materialNames;
    // Faces per vertex of this topology (offsets into one list), so that a changed face looks only at the
    // faces it touches.
    const std::size_t vertexCount = positions.size();
    std::vector<std::uint32_t> offsets(vertexCount + 1, 0);
    for (const Polygon& face : faces)
        for (std::uint32_t v : face)
            if (v < vertexCount)
                ++offsets[v + 1];
    for (std::size_t v = 0; v < vertexCount; ++v)
        offsets[v + 1] += offsets[v];
    std::vector<std::uint32_t> incident(offsets.back());
    {
        std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
        for (std::size_t f = 0; f < faces.size(); ++f)
            for (std::uint32_t v : faces[f])
                if (v < vertexCount)
                    incident[fill[v]++] = std::uint32_t(f);
    }
    QJsonArray slotList;
    std::vector<std::uint32_t> candidates;
    for (std::size_t f = 0; f < other.faces.size(); ++f) {
        const Polygon& face = other.faces[f];
        if (f < faces.size() && faces[f] == face) {
            slotList.append(faceMaterialSlots[qsizetype(f)]);
            continue;
        }
        if (faces.empty()) {
            slotList.append(0);
            continue;
        }
        candidates.clear();
        for (std::uint32_t v : face)
            if (v < vertexCount)
                candidates.insert(candidates.end(), incident.begin() + offsets[v], incident.begin() + offsets[v + 1]);
        std::sort(candidates.begin(), candidates.end());
        const QVector3D centre = centroid(other, face);
        std::size_t best = 0;
        int bestShared = -1;
        float bestDistance = std::numeric_limits<float>::max();
        auto consider = [&](std::size_t candidate, int count) {
            if (count < bestShared)
                return;
            const float d = (centroid(*this, faces[candidate]) - centre).lengthSquared();
            if (count > bestShared || d < bestDistance) {
                best = candidate;
                bestShared = count;
                bestDistance = d;
            }
        };
        if (candidates.empty()) {
            // No shared vertex: the nearest face by centroid (every face shares none).
            for (std::size_t candidate = 0; candidate < faces.size(); ++candidate)
                consider(candidate, 0);
        } else {
            for (std::size_t i = 0; i < candidates.size();) {
                std::size_t j = i;
                while (j < candidates.size() && candidates[j] == candidates[i])
                    ++j;
                consider(candidates[i], int(j - i));
                i = j;
            }
        }
        const QJsonValue slot = faceMaterialSlots[qsizetype(best)];
        slotList.append(slot.isDouble() ? slot.toInt() : 0);
    }
    other.faceMaterialSlots = slotList;
}

} // namespace Retopo
