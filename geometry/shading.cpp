#include "geometry/shading.h"

#include "geometry/corner_arrays.h"
#include "geometry/corner_normals.h"
#include "geometry/topology.h"

#include <QHash>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Retopo {

namespace {

// Set while the local path runs the transfer on its neighbourhood, so that nested call does not
// try the local path again.
thread_local bool localShadingPass = false;

bool samePosition(const QVector3D& a, const QVector3D& b)
{
    return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
}

bool samePositionPrefix(const Topology& a, const Topology& b, std::size_t count)
{
    for (std::size_t v = 0; v < count; ++v) {
        if (!samePosition(a.positions[v], b.positions[v]))
            return false;
    }
    return true;
}

std::vector<std::uint64_t> firstCorners(const Topology& topology, std::uint64_t& total)
{
    std::vector<std::uint64_t> first(topology.faces.size());
    total = 0;
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        first[f] = total;
        total += topology.faces[f].size();
    }
    return first;
}

// A missing array means every face is smooth; a missing or non-boolean entry reads as flat.
bool smoothValue(const QJsonArray& faceSmooth, std::size_t face)
{
    if (faceSmooth.isEmpty())
        return true;
    if (face >= std::size_t(faceSmooth.size()))
        return false;
    return faceSmooth.at(qsizetype(face)).toBool(false);
}

// A missing array means every stored normal was imported.
bool importedFlag(const CornerFlags& flags, std::uint64_t corner)
{
    if (flags.isEmpty() || corner >= std::uint64_t(flags.size()))
        return true;
    return flags.at(qsizetype(corner));
}

void appendNormal(CornerFloats& target, const CornerFloats& normals, std::uint64_t corner)
{
    for (qsizetype k = 0; k < 3; ++k)
        target.appendFrom(normals, qsizetype(3 * corner) + k);
}

std::uint32_t integerEntry(const QJsonArray& pair, qsizetype index)
{
    if (index >= pair.size())
        return 0;
    return std::uint32_t(pair.at(index).toInteger(0));
}

// A face's vertex list rotated so that its smallest index comes first; the direction is kept.
std::vector<std::uint32_t> faceKey(const std::vector<std::uint32_t>& face)
{
    std::vector<std::uint32_t> key(face);
    if (!key.empty())
        std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
    return key;
}

struct KeyHash {
    std::size_t operator()(const std::vector<std::uint32_t>& key) const
    {
        std::uint64_t h = key.size();
        for (std::uint32_t v : key) {
            h ^= v;
            h *= 1099511628211ull;
        }
        return std::size_t(h);
    }
};

// KeyHash of faceKey(face), without building the rotated copy.
std::uint64_t faceKeyHash(const std::vector<std::uint32_t>& face)
{
    std::uint64_t h = face.size();
    const std::size_t start = face.empty() ? 0 : std::size_t(std::min_element(face.begin(), face.end()) - face.begin());
    for (std::size_t i = 0; i < face.size(); ++i) {
        h ^= face[(start + i) % face.size()];
        h *= 1099511628211ull;
    }
    return h;
}

bool pointOnSegment(const QVector3D& point, const QVector3D& p0, const QVector3D& p1)
{
    const double dx = double(p1.x()) - p0.x(), dy = double(p1.y()) - p0.y(), dz = double(p1.z()) - p0.z();
    const double lengthSquared = dx * dx + dy * dy + dz * dz;
    if (!(lengthSquared > 1e-20))
        return false;
    const double qx = double(point.x()) - p0.x(), qy = double(point.y()) - p0.y(), qz = double(point.z()) - p0.z();
    const double t = (qx * dx + qy * dy + qz * dz) / lengthSquared;
    if (!(t >= -1e-6 && t <= 1.000001))
        return false;
    const double ex = qx - t * dx, ey = qy - t * dy, ez = qz - t * dz;
    return ex * ex + ey * ey + ez * ez <= lengthSquared * 1e-12;
}

bool fullCreationShadingForced()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TARVOX_FULL_CREATION_SHADING", &ok);
    return ok && value != 0;
}

} // namespace

QString positionKey(const QVector3D& position)
{
    return QString::number(double(position.x()), 'g', 9) + QLatin1Char(',')
        + QString::number(double(position.y()), 'g', 9) + QLatin1Char(',')
        + QString::number(double(position.z()), 'g', 9);
}

void transferShading(const Topology& before, Topology& after, bool rebuilt)
{
    if (!rebuilt && creationShading(before, after))
        return;
    const bool facesEqual = !rebuilt && before.faces == after.faces;

    const std::size_t n = before.positions.size();
    const std::size_t n2 = after.positions.size();
    const bool sameAttributes = before.sharpEdges == after.sharpEdges && before.faceSmooth == after.faceSmooth;
    const bool positionsEqual = n == n2 && samePositionPrefix(before, after, n);
    if (positionsEqual && facesEqual && sameAttributes)
        return;

    if (facesEqual && sameAttributes) {
        if (samePositionPrefix(before, after, std::min(n, n2))) {
            after.cornerNormals = before.cornerNormals;
            after.cornerNormalImported = before.cornerNormalImported;
            return;
        }
        if (n == n2) {
            if (before.cornerNormals.isEmpty()) {
                after.cornerNormals.clear();
                after.cornerNormalImported.clear();
                return;
            }
            std::uint64_t cornerCount = 0;
            const std::vector<std::uint64_t> first = firstCorners(after, cornerCount);
            if (std::uint64_t(before.cornerNormals.size()) == 3 * cornerCount) {
                std::vector<std::uint64_t> groups;
                const CornerFloats computed = topologyCornerNormals(after, &groups);
                std::vector<char> dirty(cornerCount, 0);
                for (std::size_t f = 0; f < after.faces.size(); ++f) {
                    const Polygon& face = after.faces[f];
                    const bool moved = std::any_of(face.begin(), face.end(), [&](std::uint32_t v) {
                        return v < n && !samePosition(before.positions[v], after.positions[v]);
                    });
                    if (!moved)
                        continue;
                    for (std::size_t k = 0; k < face.size(); ++k)
                        dirty[groups[first[f] + k]] = 1;
                }
                CornerFloats normals;
                CornerFlags imported;
                for (std::uint64_t c = 0; c < cornerCount; ++c) {
                    if (dirty[groups[c]]) {
                        appendNormal(normals, computed, c);
                        imported.append(false);
                    } else {
                        appendNormal(normals, before.cornerNormals, c);
                        imported.append(importedFlag(before.cornerNormalImported, c));
                    }
                }
                after.cornerNormals = normals;
                after.cornerNormalImported = imported;
                return;
            }
        }
    }

    // Nothing stored to carry (no corner normals, hard edges or flat faces): the general path below
    // comes to this answer without matching the meshes.
    if (before.cornerNormals.isEmpty() && before.sharpEdges.isEmpty() && before.faceSmooth.isEmpty()) {
        if (!facesEqual) {
            after.faceSmooth = QJsonArray();
            after.sharpEdges = QJsonArray();
        }
        after.cornerNormals.clear();
        after.cornerNormalImported.clear();
        return;
    }

    // Vertex correspondence: by index while the numbering is kept, else by position text.
    std::vector<std::int64_t> map(n2, -1);
    if (rebuilt || n2 < n) {
        QHash<QString, std::int64_t> table;
        table.reserve(qsizetype(n));
        for (std::size_t v = 0; v < n; ++v) {
            const QString key = positionKey(before.positions[v]);
            auto it = table.find(key);
            if (it == table.end())
                table.insert(key, std::int64_t(v));
            else
                it.value() = -1; // ambiguous: two vertices at the same place match neither
        }
        for (std::size_t v = 0; v < n2; ++v)
            map[v] = table.value(positionKey(after.positions[v]), -1);
    } else {
        for (std::size_t v = 0; v < n2 && v < n; ++v)
            map[v] = std::int64_t(v);
    }
    auto mapped = [&](std::uint32_t v) { return v < n2 ? map[v] : std::int64_t(-1); };

    // Face correspondence through the direction-keeping face key.
    std::uint64_t cornerCountBefore = 0;
    const std::vector<std::uint64_t> firstBefore = firstCorners(before, cornerCountBefore);
    std::unordered_map<std::vector<std::uint32_t>, std::int64_t, KeyHash> faceTable;
    faceTable.reserve(before.faces.size());
    for (std::size_t f = 0; f < before.faces.size(); ++f) {
        auto [it, inserted] = faceTable.emplace(faceKey(before.faces[f]), std::int64_t(f));
        if (!inserted)
            it->second = -1;
    }

    std::uint64_t cornerCount = 0;
    const std::vector<std::uint64_t> first = firstCorners(after, cornerCount);
    std::vector<std::int64_t> sourceFace(after.faces.size(), -1);
    std::vector<std::int64_t> sourceCorner(cornerCount, -1);
    std::vector<char> reusable(cornerCount, 0);
    for (std::size_t f = 0; f < after.faces.size(); ++f) {
        const Polygon& face = after.faces[f];
        std::vector<std::uint32_t> mappedFace;
        mappedFace.reserve(face.size());
        bool allMapped = true;
        for (std::uint32_t v : face) {
            const std::int64_t m = mapped(v);
            if (m < 0) {
                allMapped = false;
                break;
            }
            mappedFace.push_back(std::uint32_t(m));
        }
        if (!allMapped)
            continue;
        const auto found = faceTable.find(faceKey(mappedFace));
        if (found == faceTable.end() || found->second < 0)
            continue;
        const std::int64_t source = found->second;
        sourceFace[f] = source;
        const Polygon& sourcePolygon = before.faces[std::size_t(source)];
        bool faceReusable = true;
        for (std::size_t k = 0; k < face.size(); ++k) {
            const auto at = std::find(sourcePolygon.begin(), sourcePolygon.end(), mappedFace[k]);
            sourceCorner[first[f] + k] = std::int64_t(firstBefore[std::size_t(source)] + (at - sourcePolygon.begin()));
            if (face[k] >= n2 || mappedFace[k] >= n
                || !samePosition(after.positions[face[k]], before.positions[mappedFace[k]]))
                faceReusable = false;
        }
        if (facesEqual
            && smoothValue(before.faceSmooth, std::size_t(source)) != smoothValue(after.faceSmooth, f))
            faceReusable = false;
        for (std::size_t k = 0; k < face.size(); ++k)
            reusable[first[f] + k] = faceReusable ? 1 : 0;
    }

    if (!facesEqual) {
        if (before.faceSmooth.isEmpty()) {
            after.faceSmooth = QJsonArray();
        } else {
            QJsonArray smooth;
            for (std::size_t f = 0; f < after.faces.size(); ++f) {
                const std::int64_t source = sourceFace[f];
                if (source < 0)
                    smooth.append(true);
                else if (source < before.faceSmooth.size())
                    smooth.append(before.faceSmooth.at(qsizetype(source)));
                else
                    smooth.append(false);
            }
            after.faceSmooth = smooth;
        }

        std::unordered_set<std::uint64_t> sharpSet;
        std::vector<std::array<std::uint32_t, 2>> sharpList;
        for (const QJsonValue& entry : before.sharpEdges) {
            const QJsonArray pair = entry.toArray();
            const std::uint32_t a = integerEntry(pair, 0);
            const std::uint32_t b = integerEntry(pair, 1);
            sharpSet.insert(unorderedPairKey(a, b));
            sharpList.push_back({a, b});
        }

        std::vector<std::array<std::uint32_t, 2>> sides;
        sides.reserve(cornerCount);
        for (const Polygon& face : after.faces) {
            for (std::size_t i = 0; i < face.size(); ++i) {
                const std::uint32_t a = face[i];
                const std::uint32_t b = face[(i + 1) % face.size()];
                sides.push_back({std::min(a, b), std::max(a, b)});
            }
        }
        std::sort(sides.begin(), sides.end());
        sides.erase(std::unique(sides.begin(), sides.end()), sides.end());

        QJsonArray sharp;
        for (const auto& side : sides) {
            const std::int64_t ma = mapped(side[0]);
            const std::int64_t mb = mapped(side[1]);
            bool isSharp = false;
            if (ma >= 0 && mb >= 0) {
                isSharp = sharpSet.count(unorderedPairKey(std::uint32_t(ma), std::uint32_t(mb))) != 0;
            } else if (side[0] < n2 && side[1] < n2) {
                // A side with a new end stays sharp when it lies along an old sharp edge (a split).
                const QVector3D& q0 = after.positions[side[0]];
                const QVector3D& q1 = after.positions[side[1]];
                for (const auto& edge : sharpList) {
                    if (edge[0] >= n || edge[1] >= n)
                        continue;
                    const QVector3D& p0 = before.positions[edge[0]];
                    const QVector3D& p1 = before.positions[edge[1]];
                    if (pointOnSegment(q0, p0, p1) && pointOnSegment(q1, p0, p1)) {
                        isSharp = true;
                        break;
                    }
                }
            }
            if (isSharp)
                sharp.append(QJsonArray{qint64(side[0]), qint64(side[1])});
        }
        after.sharpEdges = sharp;
    }

    if (before.cornerNormals.isEmpty()) {
        after.cornerNormals.clear();
        after.cornerNormalImported.clear();
        return;
    }

    std::vector<std::uint64_t> groupsBefore;
    const CornerFloats computedBefore = topologyCornerNormals(before, &groupsBefore);
    const CornerFloats& oldNormals = std::uint64_t(before.cornerNormals.size()) == 3 * cornerCountBefore
        ? before.cornerNormals
        : computedBefore;
    std::vector<std::uint64_t> groups;
    const CornerFloats computed = topologyCornerNormals(after, &groups);

    std::vector<std::uint64_t> sizeBefore(cornerCountBefore, 0);
    for (std::uint64_t c = 0; c < cornerCountBefore; ++c)
        ++sizeBefore[groupsBefore[c]];

    // Corners of each group in ascending order, laid out group after group.
    std::vector<std::uint64_t> offset(cornerCount + 1, 0);
    for (std::uint64_t c = 0; c < cornerCount; ++c)
        ++offset[groups[c] + 1];
    for (std::uint64_t g = 0; g < cornerCount; ++g)
        offset[g + 1] += offset[g];
    std::vector<std::uint64_t> members(cornerCount);
    {
        std::vector<std::uint64_t> fill(offset.begin(), offset.end() - 1);
        for (std::uint64_t c = 0; c < cornerCount; ++c)
            members[fill[groups[c]]++] = c;
    }

    std::vector<char> groupReusable(cornerCount, 0);
    std::vector<std::uint64_t> sources;
    for (std::uint64_t g = 0; g < cornerCount; ++g) {
        const std::uint64_t begin = offset[g];
        const std::uint64_t end = offset[g + 1];
        if (begin == end)
            continue;
        const std::int64_t firstSource = sourceCorner[members[begin]];
        if (firstSource < 0)
            continue;
        const std::uint64_t target = groupsBefore[std::uint64_t(firstSource)];
        if (sizeBefore[target] != end - begin)
            continue;
        bool ok = true;
        sources.clear();
        for (std::uint64_t i = begin; i < end && ok; ++i) {
            const std::uint64_t c = members[i];
            const std::int64_t s = sourceCorner[c];
            ok = reusable[c] && s >= 0 && groupsBefore[std::uint64_t(s)] == target;
            if (ok)
                sources.push_back(std::uint64_t(s));
        }
        if (ok) {
            std::sort(sources.begin(), sources.end());
            ok = std::adjacent_find(sources.begin(), sources.end()) == sources.end();
        }
        groupReusable[g] = ok ? 1 : 0;
    }

    CornerFloats normals;
    CornerFlags imported;
    for (std::uint64_t c = 0; c < cornerCount; ++c) {
        if (groupReusable[groups[c]]) {
            const std::uint64_t s = std::uint64_t(sourceCorner[c]);
            appendNormal(normals, oldNormals, s);
            imported.append(importedFlag(before.cornerNormalImported, s));
        } else {
            appendNormal(normals, computed, c);
            imported.append(false);
        }
    }
    after.cornerNormals = normals;
    after.cornerNormalImported = imported;
}

bool creationShading(const Topology& before, Topology& after)
{
    if (localShadingPass || fullCreationShadingForced())
        return false;

    const std::size_t faceCount = before.faces.size();
    const std::size_t faceCount2 = after.faces.size();
    if (faceCount <= 1023 || faceCount2 < faceCount)
        return false;

    const std::size_t n = before.positions.size();
    const std::size_t n2 = after.positions.size();
    if (n2 < n || before.cornerNormals.isEmpty() || !samePositionPrefix(before, after, n))
        return false;

    {
        std::vector<std::uint64_t> hashes;
        hashes.reserve(faceCount);
        for (const Polygon& face : before.faces) {
            if (face.empty())
                return false;
            hashes.push_back(faceKeyHash(face));
        }
        std::sort(hashes.begin(), hashes.end());
        if (std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end())
            return false;
    }

    std::uint64_t cornerCount = 0;
    const std::vector<std::uint64_t> firstBefore = firstCorners(before, cornerCount);
    if (std::uint64_t(before.cornerNormals.size()) != 3 * cornerCount)
        return false;

    std::vector<char> marked(std::max(n, n2), 0);
    auto mark = [&](const Polygon& face) {
        for (std::uint32_t v : face)
            if (v < marked.size())
                marked[v] = 1;
    };
    std::size_t changedFaces = 0;
    for (std::size_t f = 0; f < faceCount2; ++f) {
        if (f < faceCount && before.faces[f] == after.faces[f])
            continue;
        ++changedFaces;
        if (changedFaces > 64)
            return false;
        mark(after.faces[f]);
        if (f < faceCount)
            mark(before.faces[f]);
    }
    if (changedFaces < 1)
        return false;

    auto touchesMarked = [&](const Polygon& face) {
        return std::any_of(face.begin(), face.end(), [&](std::uint32_t v) { return v < marked.size() && marked[v]; });
    };

    Topology local;
    local.positions = before.positions;
    local.sharpEdges = before.sharpEdges;
    for (std::size_t f = 0; f < faceCount; ++f) {
        const Polygon& face = before.faces[f];
        if (!touchesMarked(face))
            continue;
        local.faces.push_back(face);
        if (!before.faceSmooth.isEmpty())
            local.faceSmooth.append(f < std::size_t(before.faceSmooth.size()) ? before.faceSmooth.at(qsizetype(f))
                                                                              : QJsonValue(false));
        for (std::size_t k = 0; k < face.size(); ++k) {
            const std::uint64_t c = firstBefore[f] + k;
            appendNormal(local.cornerNormals, before.cornerNormals, c);
            if (!before.cornerNormalImported.isEmpty())
                local.cornerNormalImported.append(importedFlag(before.cornerNormalImported, c));
        }
    }

    Topology localAfter;
    localAfter.positions = after.positions;
    std::vector<std::int64_t> localFace(faceCount2, -1);
    for (std::size_t f = 0; f < faceCount2; ++f) {
        if (!touchesMarked(after.faces[f]))
            continue;
        localFace[f] = std::int64_t(localAfter.faces.size());
        localAfter.faces.push_back(after.faces[f]);
    }
    if (localAfter.faces.size() > faceCount2 / 5)
        return false;

    {
        struct Restore {
            ~Restore() { localShadingPass = false; }
        } restore;
        localShadingPass = true;
        transferShading(local, localAfter, false);
    }
    std::uint64_t localCorners = 0;
    const std::vector<std::uint64_t> localFirst = firstCorners(localAfter, localCorners);
    if (std::uint64_t(localAfter.cornerNormals.size()) != 3 * localCorners) {
        localAfter.cornerNormals = topologyCornerNormals(localAfter);
        localAfter.cornerNormalImported.clear();
        localAfter.cornerNormalImported.resize(qsizetype(localCorners), false);
    }

    // Per corner of `after`: its corner in `before` (>= 0), or -2 - its corner in `localAfter`.
    // Spliced from shared copies of the old arrays, so corners away from the edit cost no conversion.
    std::vector<std::int64_t> cornerSource;
    cornerSource.reserve(std::size_t(cornerCount + 3 * changedFaces + 8));
    for (std::size_t f = 0; f < faceCount2; ++f) {
        const Polygon& face = after.faces[f];
        for (std::size_t k = 0; k < face.size(); ++k) {
            if (face[k] < marked.size() && marked[face[k]])
                cornerSource.push_back(-2 - std::int64_t(localFirst[std::size_t(localFace[f])] + k));
            else // every face around an unmarked vertex is unchanged and keeps its index
                cornerSource.push_back(std::int64_t(firstBefore[f] + k));
        }
    }
    const auto localCorner = [&](std::size_t c) { return std::uint64_t(-2 - cornerSource[c]); };
    const CornerFloats normals = gatherItemValues(before.cornerNormals, 3, cornerSource, [&](std::size_t c, int k) {
        return PackedEntry{&localAfter.cornerNormals, qsizetype(3 * localCorner(c)) + k};
    });
    const CornerFlags imported = gatherItemValues(before.cornerNormalImported, 1, cornerSource, [&](std::size_t c, int) {
        return cornerSource[c] >= 0 || importedFlag(localAfter.cornerNormalImported, localCorner(c));
    });

    QJsonArray smooth;
    if (!before.faceSmooth.isEmpty()) {
        std::vector<std::int64_t> faceSource(faceCount2);
        for (std::size_t f = 0; f < faceCount2; ++f)
            faceSource[f] = localFace[f] < 0 ? std::int64_t(f) : -2 - localFace[f];
        smooth = gatherItemValues(before.faceSmooth, 1, faceSource, [&](std::size_t f, int) {
            if (faceSource[f] >= 0)
                return QJsonValue(false);
            if (localAfter.faceSmooth.isEmpty())
                return QJsonValue(true);
            return localAfter.faceSmooth.at(qsizetype(localFace[f]));
        });
    }

    // Only needed to keep the old sharp edges; most meshes have none.
    std::unordered_set<std::uint64_t> sidesAfter;
    if (!before.sharpEdges.isEmpty())
        for (const Polygon& face : after.faces)
            for (std::size_t i = 0; i < face.size(); ++i)
                sidesAfter.insert(unorderedPairKey(face[i], face[(i + 1) % face.size()]));
    std::vector<std::array<std::uint32_t, 2>> sharpPairs;
    auto unmarked = [&](std::uint32_t v) { return v >= marked.size() || !marked[v]; };
    for (const QJsonValue& entry : before.sharpEdges) {
        const QJsonArray pair = entry.toArray();
        const std::uint32_t a = integerEntry(pair, 0);
        const std::uint32_t b = integerEntry(pair, 1);
        if (unmarked(a) && unmarked(b) && sidesAfter.count(unorderedPairKey(a, b)))
            sharpPairs.push_back({std::min(a, b), std::max(a, b)});
    }
    for (const QJsonValue& entry : localAfter.sharpEdges) {
        const QJsonArray pair = entry.toArray();
        const std::uint32_t a = integerEntry(pair, 0);
        const std::uint32_t b = integerEntry(pair, 1);
        sharpPairs.push_back({std::min(a, b), std::max(a, b)});
    }
    std::sort(sharpPairs.begin(), sharpPairs.end());
    sharpPairs.erase(std::unique(sharpPairs.begin(), sharpPairs.end()), sharpPairs.end());
    QJsonArray sharp;
    for (const auto& pair : sharpPairs)
        sharp.append(QJsonArray{qint64(pair[0]), qint64(pair[1])});

    after.cornerNormals = normals;
    after.cornerNormalImported = imported;
    after.faceSmooth = smooth;
    after.sharpEdges = sharp;
    return true;
}

} // namespace Retopo
