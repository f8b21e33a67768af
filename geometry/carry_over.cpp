#include "geometry/carry_over.h"

#include "geometry/corner_arrays.h"
#include "geometry/corner_normals.h"
#include "geometry/shading.h"

#include <QHash>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Retopo {

namespace {

const QString keyCoordinates = QStringLiteral("coordinates");
const QString keyConstraints = QStringLiteral("constraints");
const QString keyShapeConstraints = QStringLiteral("shapeConstraints");
const QString keyFaces = QStringLiteral("faces");
const QString keyCornerA = QStringLiteral("cornerA");
const QString keyCornerB = QStringLiteral("cornerB");
const QString keyAngle = QStringLiteral("angle");

// Exact comparison per component; a NaN never equals anything.
bool samePosition(const QVector3D& a, const QVector3D& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}

bool samePositionPrefix(const Topology& a, const Topology& b, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!samePosition(a.positions[i], b.positions[i]))
            return false;
    return true;
}

bool sameCommonPositions(const Topology& a, const Topology& b)
{
    return samePositionPrefix(a, b, std::min(a.positions.size(), b.positions.size()));
}

// Whether every face of `prefix` equals the face of the same number in `whole` (which has at least as many).
bool facesArePrefix(const Topology& prefix, const Topology& whole)
{
    if (prefix.faces.size() > whole.faces.size())
        return false;
    for (std::size_t f = 0; f < prefix.faces.size(); ++f)
        if (prefix.faces[f] != whole.faces[f])
            return false;
    return true;
}

// First corner of each face, plus the total corner count as the last entry.
std::vector<std::uint64_t> firstCorners(const Topology& topology)
{
    std::vector<std::uint64_t> first;
    first.reserve(topology.faces.size() + 1);
    std::uint64_t corner = 0;
    for (const Polygon& face : topology.faces) {
        first.push_back(corner);
        corner += face.size();
    }
    first.push_back(corner);
    return first;
}

bool hasShapeConstraints(const QJsonArray& layers)
{
    for (const QJsonValue& layer : layers) {
        const QJsonValue shapes = layer.toObject().value(keyShapeConstraints);
        if (shapes.isArray() && !shapes.toArray().isEmpty())
            return true;
    }
    return false;
}

// Keeps the constraints whose two corners both continue into the new numbering, renumbered.
QJsonArray remapConstraints(const QJsonArray& constraints, const std::vector<std::int64_t>& oldToNew)
{
    QJsonArray kept;
    const auto lookup = [&](qint64 corner) -> std::int64_t {
        if (corner < 0 || std::uint64_t(corner) >= oldToNew.size())
            return -1;
        return oldToNew[std::size_t(corner)];
    };
    for (const QJsonValue& value : constraints) {
        QJsonObject constraint = value.toObject();
        const std::int64_t a = lookup(constraint.value(keyCornerA).toInteger(0));
        const std::int64_t b = lookup(constraint.value(keyCornerB).toInteger(0));
        if (a < 0 || b < 0)
            continue;
        constraint.insert(keyCornerA, qint64(a));
        constraint.insert(keyCornerB, qint64(b));
        kept.append(constraint);
    }
    return kept;
}

// A UV pair of the old layer, or (0, 0) where the layer has none for that corner.
void appendOldPair(QJsonArray& target, const QJsonArray& coordinates, std::uint64_t corner)
{
    const qsizetype at = qsizetype(2 * corner);
    if (at + 1 < coordinates.size()) {
        target.append(coordinates.at(at));
        target.append(coordinates.at(at + 1));
    } else {
        target.append(0);
        target.append(0);
    }
}

// ---- Material slotValues through edits that renumber or add faces ----

// Slots for the new faces: a face that continues an old face keeps that face's slot; every other
// face takes the slot of a neighbouring face (sharing a side first, else a vertex), spreading
// outwards from the faces that have one; a face with no such neighbour gets slot 0.
QJsonArray carriedMaterialSlots(const Topology& before, const Topology& after,
                                const std::vector<std::int64_t>& matchedFace)
{
    const QJsonArray& oldSlots = before.faceMaterialSlots;
    if (before.materialNames.isEmpty() || std::size_t(oldSlots.size()) != before.faces.size())
        return {};

    const std::size_t faceCount = after.faces.size();
    // For each new face, the old face whose slot it takes (-1 while undecided).
    std::vector<std::int64_t> slotFrom(faceCount, -1);
    std::vector<std::uint32_t> open;
    for (std::size_t f = 0; f < faceCount; ++f) {
        if (matchedFace[f] >= 0)
            slotFrom[f] = matchedFace[f];
        else
            open.push_back(std::uint32_t(f));
    }

    if (!open.empty()) {
        // Adjacency of the neighbourhood of the open faces only.
        std::vector<char> near(after.positions.size(), 0);
        for (std::uint32_t f : open)
            for (std::uint32_t v : after.faces[f])
                if (v < near.size())
                    near[v] = 1;
        std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> vertexFaces;
        for (std::size_t f = 0; f < faceCount; ++f)
            for (std::uint32_t v : after.faces[f])
                if (v < near.size() && near[v])
                    vertexFaces[v].push_back(std::uint32_t(f));

        const auto neighbours = [&](std::uint32_t f, bool bySide) {
            std::vector<std::uint32_t> found;
            const Polygon& face = after.faces[f];
            for (std::size_t k = 0; k < face.size(); ++k) {
                const auto it = vertexFaces.find(face[k]);
                if (it == vertexFaces.end())
                    continue;
                if (!bySide) {
                    found.insert(found.end(), it->second.begin(), it->second.end());
                    continue;
                }
                const std::uint32_t next = face[(k + 1) % face.size()];
                for (std::uint32_t g : it->second) {
                    if (g == f)
                        continue;
                    // The side must be a side of the other face too, not one of its diagonals.
                    const Polygon& other = after.faces[g];
                    const std::size_t m = other.size();
                    const std::size_t at =
                        std::size_t(std::find(other.begin(), other.end(), face[k]) - other.begin());
                    if (other[(at + 1) % m] == next || other[(at + m - 1) % m] == next)
                        found.push_back(g);
                }
            }
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            found.erase(std::remove(found.begin(), found.end(), f), found.end());
            return found;
        };

        for (const bool bySide : {true, false}) {
            // Level by level: a face takes the slot of its lowest-numbered neighbour that had one
            // before this level, so the result does not depend on the order within a level.
            std::vector<std::uint32_t> candidates = open;
            while (!candidates.empty()) {
                std::vector<std::pair<std::uint32_t, std::int64_t>> decided;
                for (std::uint32_t f : candidates) {
                    if (slotFrom[f] >= 0)
                        continue;
                    for (std::uint32_t g : neighbours(f, bySide))
                        if (slotFrom[g] >= 0) {
                            decided.emplace_back(f, slotFrom[g]);
                            break;
                        }
                }
                if (decided.empty())
                    break;
                for (const auto& [f, from] : decided)
                    slotFrom[f] = from;
                candidates.clear();
                for (const auto& entry : decided)
                    for (std::uint32_t g : neighbours(entry.first, bySide))
                        if (slotFrom[g] < 0)
                            candidates.push_back(g);
                std::sort(candidates.begin(), candidates.end());
                candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            }
        }
    }

    return gatherItemValues(oldSlots, 1, slotFrom, [](std::size_t, int) { return QJsonValue(0); });
}

// ---- General matching of the two meshes ----

struct Matching {
    std::vector<std::int64_t> matchedFace; // per new face: the old face it continues, or -1
    std::vector<std::int64_t> cornerMap;   // per new corner: the old corner it continues, or -1
    std::vector<std::int32_t> faceMap;     // per old face: its new face, -1 none, -2 several; empty unless asked
};

std::uint64_t sortedKeyHash(const std::vector<std::int64_t>& sorted)
{
    std::uint64_t hash = 1469598103934665603ull ^ sorted.size();
    for (std::int64_t v : sorted) {
        hash ^= std::uint64_t(v);
        hash *= 1099511628211ull;
    }
    return hash;
}

Matching matchMeshes(const Topology& before, const Topology& after, bool rebuilt, std::int64_t splitFace,
                     bool wantFaceMap)
{
    const std::size_t oldVertices = before.positions.size();
    const std::size_t newVertices = after.positions.size();

    // Vertex map: by number where the numbering is comparable, else by position text.
    std::vector<std::int64_t> vertexMap(newVertices, -1);
    const bool byNumber = !rebuilt
        && (newVertices >= oldVertices || (sameCommonPositions(before, after) && facesArePrefix(after, before)));
    if (byNumber) {
        const std::size_t common = std::min(oldVertices, newVertices);
        for (std::size_t i = 0; i < common; ++i)
            vertexMap[i] = std::int64_t(i);
    } else {
        QHash<QString, std::int64_t> table;
        table.reserve(qsizetype(oldVertices));
        for (std::size_t v = 0; v < oldVertices; ++v) {
            const QString key = positionKey(before.positions[v]);
            auto it = table.find(key);
            if (it == table.end())
                table.insert(key, std::int64_t(v));
            else
                it.value() = -1; // two old vertices at one place: neither matches
        }
        for (std::size_t v = 0; v < newVertices; ++v)
            vertexMap[v] = table.value(positionKey(after.positions[v]), -1);
    }

    // Old faces by their sorted vertex set; the hash only narrows the search, keys are compared in full.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> oldKeys;
    oldKeys.reserve(before.faces.size());
    std::vector<std::int64_t> sorted;
    for (std::size_t f = 0; f < before.faces.size(); ++f) {
        sorted.assign(before.faces[f].begin(), before.faces[f].end());
        std::sort(sorted.begin(), sorted.end());
        oldKeys.emplace_back(sortedKeyHash(sorted), std::uint32_t(f));
    }
    std::sort(oldKeys.begin(), oldKeys.end());
    // Old faces whose key hash no other old face has: their key is unique, so a new face with the
    // same vertex list under an identical vertex map matches exactly that face, forwards.
    std::vector<char> uniqueKey(before.faces.size(), 0);
    for (std::size_t i = 0; i < oldKeys.size(); ++i)
        if ((i == 0 || oldKeys[i - 1].first != oldKeys[i].first)
            && (i + 1 == oldKeys.size() || oldKeys[i + 1].first != oldKeys[i].first))
            uniqueKey[oldKeys[i].second] = 1;
    std::vector<std::int64_t> candidateKey;
    const auto findOldFace = [&](const std::vector<std::int64_t>& key) -> std::int64_t {
        const std::uint64_t hash = sortedKeyHash(key);
        auto it = std::lower_bound(oldKeys.begin(), oldKeys.end(), std::make_pair(hash, std::uint32_t(0)));
        std::int64_t found = -1;
        int matches = 0;
        for (; it != oldKeys.end() && it->first == hash; ++it) {
            const Polygon& face = before.faces[it->second];
            if (face.size() != key.size())
                continue;
            candidateKey.assign(face.begin(), face.end());
            std::sort(candidateKey.begin(), candidateKey.end());
            if (candidateKey == key) {
                found = it->second;
                ++matches;
            }
        }
        return matches == 1 ? found : -1; // a key two old faces share matches neither
    };

    const std::vector<std::uint64_t> oldFirst = firstCorners(before);
    Matching matching;
    matching.matchedFace.assign(after.faces.size(), -1);
    matching.cornerMap.reserve(after.cornerCount());
    if (wantFaceMap)
        matching.faceMap.assign(before.faces.size(), -1);

    const std::size_t lastFace = after.faces.size() - 1;
    std::vector<std::int64_t> translated;
    std::vector<std::int64_t> positionsInOld;
    for (std::size_t f = 0; f < after.faces.size(); ++f) {
        const Polygon& face = after.faces[f];
        translated.clear();
        bool unchanged = f < before.faces.size() && before.faces[f] == face;
        for (std::uint32_t v : face) {
            translated.push_back(v < newVertices ? vertexMap[v] : -1);
            unchanged = unchanged && translated.back() == std::int64_t(v);
        }

        const bool splitHalf = splitFace >= 0 && (std::int64_t(f) == splitFace || f == lastFace);
        if (!splitHalf && unchanged && uniqueKey[f]) {
            matching.matchedFace[f] = std::int64_t(f);
            if (wantFaceMap) {
                std::int32_t& entry = matching.faceMap[f];
                entry = entry == -1 ? std::int32_t(f) : -2;
            }
            for (std::size_t k = 0; k < face.size(); ++k)
                matching.cornerMap.push_back(std::int64_t(oldFirst[f] + k));
            continue;
        }

        if (splitHalf) {
            // Both halves of the split face continue it; their vertices all lie on it.
            const Polygon& old = before.faces[std::size_t(splitFace)];
            matching.matchedFace[f] = splitFace;
            for (std::int64_t v : translated) {
                const auto at = std::find(old.begin(), old.end(), std::uint32_t(v));
                matching.cornerMap.push_back(at == old.end() ? -1
                                                             : std::int64_t(oldFirst[std::size_t(splitFace)])
                                                     + (at - old.begin()));
            }
            continue;
        }

        sorted = translated;
        std::sort(sorted.begin(), sorted.end());
        std::int64_t match = findOldFace(sorted);
        positionsInOld.clear();
        if (match >= 0) {
            const Polygon& old = before.faces[std::size_t(match)];
            const std::size_t m = old.size();
            const std::size_t start =
                std::size_t(std::find(old.begin(), old.end(), std::uint32_t(translated[0])) - old.begin());
            bool forward = true, backward = true;
            for (std::size_t i = 0; i < m; ++i) {
                forward = forward && std::int64_t(old[(start + i) % m]) == translated[i];
                backward = backward && std::int64_t(old[(start + m - i) % m]) == translated[i];
            }
            if (forward || backward) {
                for (std::size_t i = 0; i < m; ++i)
                    positionsInOld.push_back(std::int64_t(forward ? (start + i) % m : (start + m - i) % m));
            } else {
                match = -1;
            }
        }
        if (match >= 0) {
            matching.matchedFace[f] = match;
            if (wantFaceMap) {
                std::int32_t& entry = matching.faceMap[std::size_t(match)];
                entry = entry == -1 ? std::int32_t(f) : -2;
            }
            for (std::int64_t k : positionsInOld)
                matching.cornerMap.push_back(std::int64_t(oldFirst[std::size_t(match)]) + k);
        } else {
            matching.cornerMap.insert(matching.cornerMap.end(), face.size(), -1);
        }
    }
    return matching;
}

// ---- Cheap cases ----

// The number of the old face that the edit cut in two (its first half in place, the second
// appended as the last face), or -1.
std::int64_t findSplitFace(const Topology& before, const Topology& after)
{
    if (before.positions.size() != after.positions.size() || after.faces.size() != before.faces.size() + 1
        || before.faces.empty())
        return -1;
    std::int64_t differing = -1;
    for (std::size_t f = 0; f < before.faces.size(); ++f) {
        if (before.faces[f] == after.faces[f])
            continue;
        if (differing >= 0)
            return -1;
        differing = std::int64_t(f);
    }
    if (differing < 0)
        return -1;
    const Polygon& old = before.faces[std::size_t(differing)];
    const Polygon& first = after.faces[std::size_t(differing)];
    const Polygon& last = after.faces.back();
    if (first.size() < 3 || last.size() < 3 || first.size() + last.size() != old.size() + 2)
        return -1;
    if (last.back() != first.front() || last.front() != first.back())
        return -1;
    Polygon sequence = first;
    sequence.insert(sequence.end(), last.begin() + 1, last.end() - 1);
    const auto at = std::find(old.begin(), old.end(), sequence.front());
    if (at == old.end())
        return -1;
    const std::size_t start = std::size_t(at - old.begin());
    for (std::size_t i = 0; i < sequence.size(); ++i)
        if (old[(start + i) % old.size()] != sequence[i])
            return -1;
    return differing;
}

struct CornerEntry {
    std::uint64_t from;
    std::uint64_t to;
    float weight;
};

// One new vertex placed on one old edge: the faces along that edge gain a corner whose UVs are
// interpolated along the edge; everything else keeps its values. Returns false when the edit is
// not of that kind.
bool carryInsertedVertex(const Topology& before, Topology& after)
{
    const std::size_t n = before.positions.size();
    if (after.positions.size() != n + 1 || !samePositionPrefix(before, after, n))
        return false;
    const std::uint32_t inserted = std::uint32_t(n);

    // The split edge joins two neighbours of the inserted vertex, so only the edges among those
    // neighbours are looked up.
    std::unordered_set<std::uint32_t> neighbours;
    for (const auto& edge : after.edges) {
        if (edge[0] == inserted)
            neighbours.insert(edge[1]);
        else if (edge[1] == inserted)
            neighbours.insert(edge[0]);
    }
    if (neighbours.size() < 2)
        return false;
    std::unordered_set<std::uint64_t> newEdges;
    for (const auto& edge : after.edges)
        if ((edge[0] == inserted || neighbours.count(edge[0])) && (edge[1] == inserted || neighbours.count(edge[1])))
            newEdges.insert(unorderedPairKey(edge[0], edge[1]));
    std::int64_t candidate = -1;
    for (std::size_t i = 0; i < before.edges.size(); ++i) {
        const auto [a, b] = before.edges[i];
        if (!neighbours.count(a) || !neighbours.count(b))
            continue;
        if (newEdges.count(unorderedPairKey(a, b)) || !newEdges.count(unorderedPairKey(a, inserted))
            || !newEdges.count(unorderedPairKey(inserted, b)))
            continue;
        if (candidate >= 0)
            return false; // two split edges: left to the general matching
        candidate = std::int64_t(i);
    }
    if (candidate < 0)
        return false;
    const std::uint32_t a = before.edges[std::size_t(candidate)][0];
    const std::uint32_t b = before.edges[std::size_t(candidate)][1];

    // The old mesh with the vertex inserted and nothing else changed.
    Topology work;
    work.vertexIds = before.vertexIds;
    work.faceIds = before.faceIds;
    work.cornerNormals = before.cornerNormals;
    work.sharpEdges = before.sharpEdges;
    work.faceSmooth = before.faceSmooth;
    work.cornerNormalImported = before.cornerNormalImported;
    work.materialNames = before.materialNames;
    work.faceMaterialSlots = before.faceMaterialSlots;
    work.positions = after.positions;
    work.edges.reserve(before.edges.size() + 1);
    for (std::size_t i = 0; i < before.edges.size(); ++i)
        if (std::int64_t(i) != candidate)
            work.edges.push_back(before.edges[i]);
    work.edges.push_back({a, inserted});
    work.edges.push_back({inserted, b});

    const QVector3D pa = work.positions[a];
    const QVector3D d = work.positions[b] - pa;
    const float s = QVector3D::dotProduct(d, d);
    float t = 0.5f;
    if (s > 0.0f)
        t = std::clamp(QVector3D::dotProduct(work.positions[inserted] - pa, d) / s, 0.0f, 1.0f);

    std::vector<CornerEntry> entries;
    entries.reserve(before.cornerCount() + 2);
    work.faces.reserve(before.faces.size());
    std::uint64_t c0 = 0;
    for (const Polygon& face : before.faces) {
        const std::size_t size = face.size();
        Polygon rebuilt;
        rebuilt.reserve(size + 1);
        for (std::size_t k = 0; k < size; ++k) {
            const std::uint32_t v = face[k];
            const std::uint32_t next = face[(k + 1) % size];
            rebuilt.push_back(v);
            entries.push_back({c0 + k, c0 + k, 0.0f});
            if ((v == a && next == b) || (v == b && next == a)) {
                rebuilt.push_back(inserted);
                entries.push_back({c0 + k, c0 + (k + 1) % size, v == a ? t : 1.0f - t});
            }
        }
        work.faces.push_back(std::move(rebuilt));
        c0 += size;
    }
    const std::uint64_t oldCorners = c0;

    transferShading(before, work, false);

    std::vector<std::size_t> insertedEntries;
    std::uint64_t shiftCost = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].from != entries[i].to) {
            insertedEntries.push_back(i);
            shiftCost += entries.size() - i;
        }
    const bool insertInPlace = insertedEntries.size() <= 64 && shiftCost <= 8 * std::uint64_t(entries.size());

    std::vector<std::int32_t> faceMap;
    for (const QJsonValue& value : before.uvLayers) {
        QJsonObject layer = value.toObject();
        const QJsonArray old = layer.value(keyCoordinates).toArray();
        QJsonArray coordinates;
        if (insertInPlace && std::uint64_t(old.size()) == 2 * oldCorners) {
            // Few inserted corners: shift them into a copy of the old array.
            coordinates = old;
            for (std::size_t i : insertedEntries) {
                const CornerEntry& e = entries[i];
                const double w = e.weight;
                const double u = old.at(qsizetype(2 * e.from)).toDouble() * (1.0 - w)
                    + old.at(qsizetype(2 * e.to)).toDouble() * w;
                const double v = old.at(qsizetype(2 * e.from + 1)).toDouble() * (1.0 - w)
                    + old.at(qsizetype(2 * e.to + 1)).toDouble() * w;
                coordinates.insert(qsizetype(2 * i), u);
                coordinates.insert(qsizetype(2 * i + 1), v);
            }
        } else {
            for (const CornerEntry& e : entries) {
                if (e.from == e.to) {
                    appendOldPair(coordinates, old, e.from);
                    continue;
                }
                const double w = e.weight;
                coordinates.append(old.at(qsizetype(2 * e.from)).toDouble() * (1.0 - w)
                                   + old.at(qsizetype(2 * e.to)).toDouble() * w);
                coordinates.append(old.at(qsizetype(2 * e.from + 1)).toDouble() * (1.0 - w)
                                   + old.at(qsizetype(2 * e.to + 1)).toDouble() * w);
            }
        }

        std::vector<std::int64_t> oldToNew(oldCorners, -1);
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].from == entries[i].to)
                oldToNew[entries[i].from] = std::int64_t(i);
        const QJsonArray constraints = remapConstraints(layer.value(keyConstraints).toArray(), oldToNew);

        const QJsonValue shapes = layer.value(keyShapeConstraints);
        if (shapes.isArray() && !shapes.toArray().isEmpty()) {
            if (faceMap.empty()) {
                faceMap.resize(before.faces.size());
                for (std::size_t f = 0; f < before.faces.size(); ++f)
                    faceMap[f] = work.faces[f] == before.faces[f] ? std::int32_t(f) : -1;
            }
            remapShapeConstraints(layer, faceMap);
        }
        layer.insert(keyCoordinates, coordinates);
        layer.insert(keyConstraints, constraints);
        work.uvLayers.append(layer);
    }

    remapUvConstraints(work, after, false, false);
    return true;
}

} // namespace

void remapUvConstraints(const Topology& before, Topology& after, bool shadingDone, bool rebuilt)
{
    if (!rebuilt && carryInsertedVertex(before, after))
        return;

    if (!shadingDone)
        transferShading(before, after, rebuilt);

    const std::size_t oldFaces = before.faces.size();
    const std::size_t newFaces = after.faces.size();

    // Faces appended at the end (or nothing renumbered at all): every old corner keeps its number.
    if (!rebuilt && after.positions.size() >= before.positions.size() && newFaces >= oldFaces
        && facesArePrefix(before, after)) {
        after.materialNames = before.materialNames;
        if (newFaces == oldFaces) {
            after.faceMaterialSlots = before.faceMaterialSlots;
        } else {
            std::vector<std::int64_t> matched(newFaces, -1);
            for (std::size_t f = 0; f < oldFaces; ++f)
                matched[f] = std::int64_t(f);
            after.faceMaterialSlots = carriedMaterialSlots(before, after, matched);
        }
        after.uvLayers = before.uvLayers;
        if (newFaces != oldFaces && !after.uvLayers.isEmpty()) {
            std::uint64_t added = 0;
            for (std::size_t f = oldFaces; f < newFaces; ++f)
                added += after.faces[f].size();
            for (qsizetype i = 0; i < after.uvLayers.size(); ++i) {
                QJsonObject layer = after.uvLayers.at(i).toObject();
                QJsonArray coordinates = layer.value(keyCoordinates).toArray();
                for (std::uint64_t c = 0; c < added; ++c) {
                    coordinates.append(0);
                    coordinates.append(0);
                }
                layer.insert(keyCoordinates, coordinates);
                after.uvLayers.replace(i, layer);
            }
        }
        return;
    }

    const std::int64_t split = rebuilt ? -1 : findSplitFace(before, after);
    const bool sameFaces = before.faces == after.faces;
    const bool wantFaceMap = hasShapeConstraints(before.uvLayers);
    std::optional<Matching> matching;

    if (!rebuilt && (sameFaces || split >= 0)) {
        after.materialNames = before.materialNames;
        after.faceMaterialSlots = before.faceMaterialSlots;
        if (split >= 0 && !before.materialNames.isEmpty()
            && std::size_t(before.faceMaterialSlots.size()) == oldFaces)
            after.faceMaterialSlots.append(before.faceMaterialSlots.at(qsizetype(split)));
    } else {
        // Faces that continue an old face keep its material; new ones take a neighbour's.
        after.materialNames = before.materialNames;
        if (!before.materialNames.isEmpty() && std::size_t(before.faceMaterialSlots.size()) == oldFaces) {
            matching = matchMeshes(before, after, rebuilt, split, wantFaceMap);
            after.faceMaterialSlots = carriedMaterialSlots(before, after, matching->matchedFace);
        } else {
            after.faceMaterialSlots = QJsonArray();
        }
    }

    if (before.uvLayers.isEmpty())
        return;

    if (!rebuilt && sameFaces
        && (before.positions.size() == after.positions.size() || sameCommonPositions(before, after))) {
        after.uvLayers = before.uvLayers;
        return;
    }

    if (!matching)
        matching = matchMeshes(before, after, rebuilt, split, wantFaceMap);
    const std::vector<std::int64_t>& cornerMap = matching->cornerMap;
    const std::uint64_t oldCorners = firstCorners(before).back();

    QJsonArray layers;
    for (const QJsonValue& value : before.uvLayers) {
        QJsonObject layer = value.toObject();
        const QJsonArray old = layer.value(keyCoordinates).toArray();
        // A corner the old layer has no pair for reads (0, 0), like an unmatched one.
        const QJsonArray coordinates =
            gatherItemValues(old, 2, cornerMap, [](std::size_t, int) { return QJsonValue(0); });
        const QJsonArray oldConstraints = layer.value(keyConstraints).toArray();
        std::vector<std::int64_t> oldToNew;
        if (!oldConstraints.isEmpty()) {
            oldToNew.assign(oldCorners, -1);
            for (std::size_t c = 0; c < cornerMap.size(); ++c)
                if (cornerMap[c] >= 0)
                    oldToNew[std::size_t(cornerMap[c])] = std::int64_t(c);
        }
        const QJsonArray constraints = remapConstraints(oldConstraints, oldToNew);
        remapShapeConstraints(layer, matching->faceMap);
        layer.insert(keyCoordinates, coordinates);
        layer.insert(keyConstraints, constraints);
        layers.append(layer);
    }
    after.uvLayers = layers;
}

void remapShapeConstraints(QJsonObject& layer, const std::vector<std::int32_t>& faceMap)
{
    if (!layer.contains(keyShapeConstraints))
        return;
    QJsonArray kept;
    for (const QJsonValue& value : layer.value(keyShapeConstraints).toArray()) {
        QJsonObject constraint = value.toObject();
        const QJsonArray faces = constraint.value(keyFaces).toArray();
        QJsonArray translated;
        for (const QJsonValue& face : faces) {
            const qint64 index = face.toInteger(-1);
            if (index < 0 || std::uint64_t(index) >= faceMap.size() || faceMap[std::size_t(index)] < 0)
                break;
            translated.append(faceMap[std::size_t(index)]);
        }
        if (translated.isEmpty() || translated.size() != faces.size())
            continue;
        constraint.insert(keyFaces, translated);
        kept.append(constraint);
    }
    layer.insert(keyShapeConstraints, kept);
}

QJsonArray convertUvConstraints(const QJsonArray& constraints, std::uint64_t oldCornerCount,
                                const std::vector<std::uint32_t>& correspondence)
{
    if (constraints.isEmpty())
        return {};
    std::vector<std::int64_t> firstNew(oldCornerCount, -1);
    for (std::size_t i = 0; i < correspondence.size(); ++i) {
        const std::uint32_t old = correspondence[i];
        if (old >= oldCornerCount)
            throw std::runtime_error("Invalid UV corner mapping");
        if (firstNew[old] < 0)
            firstNew[old] = std::int64_t(i);
    }

    const auto readCorner = [&](const QJsonValue& value) -> std::uint64_t {
        const double d = value.isDouble() ? value.toDouble() : -1.0;
        if (!std::isfinite(d) || d < 0.0 || d >= double(oldCornerCount) || d != std::floor(d))
            throw std::runtime_error("Invalid UV constraint corner");
        return std::uint64_t(d);
    };

    QJsonArray converted;
    for (const QJsonValue& value : constraints) {
        QJsonObject constraint = value.toObject();
        const std::uint64_t a = readCorner(constraint.value(keyCornerA));
        const std::uint64_t b = readCorner(constraint.value(keyCornerB));
        const QJsonValue angle = constraint.value(keyAngle);
        if (a == b || !angle.isDouble() || !std::isfinite(angle.toDouble()))
            throw std::runtime_error("Invalid UV constraint");
        if (firstNew[a] < 0 || firstNew[b] < 0)
            throw std::runtime_error("UV constraint endpoint lost during conversion");
        constraint.insert(keyCornerA, qint64(firstNew[a]));
        constraint.insert(keyCornerB, qint64(firstNew[b]));
        converted.append(constraint);
    }
    return converted;
}

} // namespace Retopo
