// The undo record of an erase and the routines that replay and revert it.

#include "retopo/model/deletion_steps.h"

#include <QHash>

#include <algorithm>
#include <cstring>

namespace Retopo {

namespace {

constexpr std::uint64_t digestPrime = 0x100000001b3ull;
// Fixed so that a digest recorded in one run is comparable in any other.
constexpr std::uint64_t digestSeed = 0x5f3a9c27d14e8b61ull;

inline void fold(std::uint64_t& hash, std::uint64_t value)
{
    hash ^= value;
    hash *= digestPrime;
}

inline std::uint32_t floatBits(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The shading and material arrays a step checks before it is applied.
bool checkedAttributesEqual(const Topology& a, const Topology& b)
{
    return a.cornerNormals == b.cornerNormals && a.cornerNormalImported == b.cornerNormalImported
        && a.sharpEdges == b.sharpEdges && a.faceSmooth == b.faceSmooth && a.materialNames == b.materialNames
        && a.faceMaterialSlots == b.faceMaterialSlots;
}

void takeAttributes(Topology& output, const Topology& attributes)
{
    output.vertexIds = attributes.vertexIds;
    output.faceIds = attributes.faceIds;
    output.cornerNormals = attributes.cornerNormals;
    output.sharpEdges = attributes.sharpEdges;
    output.faceSmooth = attributes.faceSmooth;
    output.cornerNormalImported = attributes.cornerNormalImported;
    output.materialNames = attributes.materialNames;
    output.faceMaterialSlots = attributes.faceMaterialSlots;
    output.uvLayers = attributes.uvLayers;
}

// For a sorted list of removed indices out of `countBefore`, the before-index of every kept element in
// order (the after-numbering read back into the before-numbering).
template <typename Removed>
std::vector<std::uint32_t> keptIndices(std::uint64_t countBefore, const std::vector<Removed>& removed)
{
    std::vector<std::uint32_t> kept;
    kept.reserve(std::size_t(countBefore - std::min<std::uint64_t>(countBefore, removed.size())));
    std::size_t next = 0;
    for (std::uint64_t i = 0; i < countBefore; ++i) {
        if (next < removed.size() && removed[next].index == i) {
            ++next;
            continue;
        }
        kept.push_back(std::uint32_t(i));
    }
    return kept;
}

template <typename Removed>
bool sortedUniqueBelow(const std::vector<Removed>& removed, std::uint64_t count)
{
    for (std::size_t i = 0; i < removed.size(); ++i) {
        if (removed[i].index >= count || (i > 0 && removed[i].index <= removed[i - 1].index))
            return false;
    }
    return true;
}

bool replay(const Topology& topology, const DeletionStep& step, Topology& output)
{
    if (topology.positions.size() != step.vertexCountBefore || topology.edges.size() != step.edgeCountBefore
        || topology.faces.size() != step.faceCountBefore)
        return false;
    std::vector<std::int64_t> vertexMap(topology.positions.size(), 0);
    for (const auto& removed : step.removedVertices)
        vertexMap[removed.index] = -1;
    std::int64_t next = 0;
    Topology result;
    result.positions.reserve(topology.positions.size() - step.removedVertices.size());
    for (std::size_t v = 0; v < vertexMap.size(); ++v) {
        if (vertexMap[v] < 0)
            continue;
        vertexMap[v] = next++;
        result.positions.push_back(topology.positions[v]);
    }
    std::size_t removedEdge = 0;
    result.edges.reserve(topology.edges.size() - step.removedEdges.size());
    for (std::size_t e = 0; e < topology.edges.size(); ++e) {
        if (removedEdge < step.removedEdges.size() && step.removedEdges[removedEdge].index == e) {
            ++removedEdge;
            continue;
        }
        const auto& edge = topology.edges[e];
        if (edge[0] >= vertexMap.size() || edge[1] >= vertexMap.size() || vertexMap[edge[0]] < 0
            || vertexMap[edge[1]] < 0)
            return false;
        result.edges.push_back({std::uint32_t(vertexMap[edge[0]]), std::uint32_t(vertexMap[edge[1]])});
    }
    std::size_t removedFace = 0;
    result.faces.reserve(topology.faces.size() - step.removedFaces.size());
    for (std::size_t f = 0; f < topology.faces.size(); ++f) {
        if (removedFace < step.removedFaces.size() && step.removedFaces[removedFace].index == f) {
            ++removedFace;
            continue;
        }
        Polygon face;
        face.reserve(topology.faces[f].size());
        for (std::uint32_t v : topology.faces[f]) {
            if (v >= vertexMap.size() || vertexMap[v] < 0)
                return false;
            face.push_back(std::uint32_t(vertexMap[v]));
        }
        result.faces.push_back(std::move(face));
    }
    takeAttributes(result, step.attributesAfter);
    output = std::move(result);
    return true;
}

bool revert(const Topology& topology, const DeletionStep& step, Topology& output)
{
    if (topology.positions.size() + step.removedVertices.size() != step.vertexCountBefore
        || topology.edges.size() + step.removedEdges.size() != step.edgeCountBefore
        || topology.faces.size() + step.removedFaces.size() != step.faceCountBefore)
        return false;
    const std::vector<std::uint32_t> vertexBefore = keptIndices(step.vertexCountBefore, step.removedVertices);
    Topology result;
    result.positions.resize(std::size_t(step.vertexCountBefore));
    for (std::size_t v = 0; v < vertexBefore.size(); ++v)
        result.positions[vertexBefore[v]] = topology.positions[v];
    for (const auto& removed : step.removedVertices)
        result.positions[removed.index] = QVector3D(removed.position[0], removed.position[1], removed.position[2]);

    const auto mapVertex = [&vertexBefore](std::uint32_t v, std::uint32_t& out) {
        if (v >= vertexBefore.size())
            return false;
        out = vertexBefore[v];
        return true;
    };
    result.edges.resize(std::size_t(step.edgeCountBefore));
    const std::vector<std::uint32_t> edgeBefore = keptIndices(step.edgeCountBefore, step.removedEdges);
    for (std::size_t e = 0; e < edgeBefore.size(); ++e) {
        std::array<std::uint32_t, 2> edge{};
        if (!mapVertex(topology.edges[e][0], edge[0]) || !mapVertex(topology.edges[e][1], edge[1]))
            return false;
        result.edges[edgeBefore[e]] = edge;
    }
    for (const auto& removed : step.removedEdges) {
        if (removed.a < 0 || removed.b < 0 || std::uint64_t(removed.a) >= step.vertexCountBefore
            || std::uint64_t(removed.b) >= step.vertexCountBefore)
            return false;
        result.edges[removed.index] = {std::uint32_t(removed.a), std::uint32_t(removed.b)};
    }
    result.faces.resize(std::size_t(step.faceCountBefore));
    const std::vector<std::uint32_t> faceBefore = keptIndices(step.faceCountBefore, step.removedFaces);
    for (std::size_t f = 0; f < faceBefore.size(); ++f) {
        Polygon& face = result.faces[faceBefore[f]];
        face.resize(topology.faces[f].size());
        for (std::size_t c = 0; c < face.size(); ++c)
            if (!mapVertex(topology.faces[f][c], face[c]))
                return false;
    }
    for (const auto& removed : step.removedFaces) {
        Polygon& face = result.faces[removed.index];
        face.reserve(removed.vertices.size());
        for (std::int32_t v : removed.vertices) {
            if (v < 0 || std::uint64_t(v) >= step.vertexCountBefore)
                return false;
            face.push_back(std::uint32_t(v));
        }
    }
    takeAttributes(result, step.attributesBefore);
    output = std::move(result);
    return true;
}

std::uint64_t jsonBytes(const QJsonArray& array)
{
    // A rough figure: QJsonArray keeps about 16 bytes per element.
    return std::uint64_t(array.size()) * 16u;
}

std::uint64_t attributeBytes(const Topology& topology)
{
    return jsonBytes(topology.vertexIds) + jsonBytes(topology.faceIds) + jsonBytes(topology.sharpEdges)
        + jsonBytes(topology.faceSmooth) + jsonBytes(topology.materialNames) + jsonBytes(topology.faceMaterialSlots)
        + std::uint64_t(topology.cornerNormals.size()) * 8u + std::uint64_t(topology.cornerNormalImported.size());
}

} // namespace

std::uint64_t DeletionStep::memoryBytes() const
{
    std::uint64_t bytes = sizeof(DeletionStep) + removedVertices.size() * sizeof(RemovedVertex)
        + removedEdges.size() * sizeof(RemovedEdge);
    for (const RemovedFace& face : removedFaces)
        bytes += sizeof(RemovedFace) + face.vertices.size() * sizeof(std::int32_t);
    return bytes + attributeBytes(attributesBefore) + attributeBytes(attributesAfter);
}

void DeletionHistory::append(DeletionStep&& step)
{
    if (steps_.empty() || step.digestBefore != steps_.back().digestAfter) {
        steps_.push_back(std::move(step));
        return;
    }
    DeletionStep& newest = steps_.back();
    // The new step counts in the newest step's after-numbering: read it back into its before-numbering.
    const std::vector<std::uint32_t> vertexBefore = keptIndices(newest.vertexCountBefore, newest.removedVertices);
    const std::vector<std::uint32_t> edgeBefore = keptIndices(newest.edgeCountBefore, newest.removedEdges);
    const std::vector<std::uint32_t> faceBefore = keptIndices(newest.faceCountBefore, newest.removedFaces);
    const auto vertexOf = [&vertexBefore](std::int32_t v) {
        return v >= 0 && std::size_t(v) < vertexBefore.size() ? std::int32_t(vertexBefore[std::size_t(v)]) : v;
    };

    std::vector<DeletionStep::RemovedVertex> vertices = std::move(newest.removedVertices);
    for (DeletionStep::RemovedVertex removed : step.removedVertices) {
        if (removed.index < vertexBefore.size())
            removed.index = vertexBefore[removed.index];
        vertices.push_back(removed);
    }
    std::sort(vertices.begin(), vertices.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    std::vector<DeletionStep::RemovedEdge> edges = std::move(newest.removedEdges);
    for (DeletionStep::RemovedEdge removed : step.removedEdges) {
        if (removed.index < edgeBefore.size())
            removed.index = edgeBefore[removed.index];
        removed.a = vertexOf(removed.a);
        removed.b = vertexOf(removed.b);
        edges.push_back(removed);
    }
    std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    std::vector<DeletionStep::RemovedFace> faces = std::move(newest.removedFaces);
    for (DeletionStep::RemovedFace& removed : step.removedFaces) {
        if (removed.index < faceBefore.size())
            removed.index = faceBefore[removed.index];
        for (std::int32_t& v : removed.vertices)
            v = vertexOf(v);
        faces.push_back(std::move(removed));
    }
    std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) { return a.index < b.index; });

    newest.removedVertices = std::move(vertices);
    newest.removedEdges = std::move(edges);
    newest.removedFaces = std::move(faces);
    newest.attributesAfter = std::move(step.attributesAfter);
    newest.digestAfter = step.digestAfter;
}

Topology attributeTopology(const Topology& topology)
{
    Topology attributes;
    takeAttributes(attributes, topology);
    return attributes;
}

std::uint64_t topologyShapeDigest(const Topology& topology)
{
    std::uint64_t hash = (std::uint64_t(topology.positions.size()) ^ digestSeed) * digestPrime;
    for (const QVector3D& p : topology.positions) {
        fold(hash, floatBits(p.x()));
        fold(hash, floatBits(p.y()));
        fold(hash, floatBits(p.z()));
    }
    fold(hash, topology.edges.size());
    for (const auto& edge : topology.edges) {
        fold(hash, edge[0]);
        fold(hash, edge[1]);
    }
    fold(hash, topology.faces.size());
    for (const Polygon& face : topology.faces) {
        fold(hash, face.size());
        for (std::uint32_t v : face)
            fold(hash, v);
    }
    return hash;
}

bool applyDeletionStep(const Topology& topology, const DeletionStep& step, bool forward, Topology& output)
{
    if (topologyShapeDigest(topology) != (forward ? step.digestBefore : step.digestAfter))
        return false;
    if (!checkedAttributesEqual(topology, forward ? step.attributesBefore : step.attributesAfter))
        return false;
    if (!sortedUniqueBelow(step.removedVertices, step.vertexCountBefore)
        || !sortedUniqueBelow(step.removedEdges, step.edgeCountBefore)
        || !sortedUniqueBelow(step.removedFaces, step.faceCountBefore))
        return false;
    return forward ? replay(topology, step, output) : revert(topology, step, output);
}

QJsonArray pickJsonElements(const QJsonArray& array, const std::vector<std::uint32_t>& indices, int stride)
{
    if (array.isEmpty())
        return array;
    const qsizetype width = std::max(stride, 1);
    if (array.size() == qsizetype(indices.size()) * width)
        return array;
    QJsonArray picked;
    for (std::uint32_t index : indices)
        for (qsizetype k = 0; k < width; ++k)
            picked.append(array.at(qsizetype(index) * width + k));
    return picked;
}

QJsonObject remapUvLayerCorners(QJsonObject layer, const std::vector<std::uint32_t>& keptCorners,
                                const std::vector<std::int32_t>& cornerMap, bool alwaysWriteConstraints)
{
    layer.insert(QStringLiteral("coordinates"),
                 pickJsonElements(layer.value(QStringLiteral("coordinates")).toArray(), keptCorners, 2));
    if (layer.contains(QStringLiteral("cornerUVIds")))
        layer.insert(QStringLiteral("cornerUVIds"),
                     pickJsonElements(layer.value(QStringLiteral("cornerUVIds")).toArray(), keptCorners, 1));
    if (!alwaysWriteConstraints && !layer.contains(QStringLiteral("constraints")))
        return layer;
    const std::uint64_t corners = cornerMap.size();
    QJsonArray constraints;
    for (const QJsonValue& item : layer.value(QStringLiteral("constraints")).toArray()) {
        QJsonObject constraint = item.toObject();
        const qint64 a = constraint.value(QStringLiteral("cornerA")).toInteger(-1);
        const qint64 b = constraint.value(QStringLiteral("cornerB")).toInteger(-1);
        if (a < 0 || b < 0 || std::uint64_t(a) >= corners || std::uint64_t(b) >= corners
            || cornerMap[std::size_t(a)] < 0 || cornerMap[std::size_t(b)] < 0)
            continue;
        constraint.insert(QStringLiteral("cornerA"), cornerMap[std::size_t(a)]);
        constraint.insert(QStringLiteral("cornerB"), cornerMap[std::size_t(b)]);
        constraints.append(constraint);
    }
    layer.insert(QStringLiteral("constraints"), constraints);
    return layer;
}

std::vector<Object> cloneObjectsDeep(const std::vector<Object>& objects)
{
    std::vector<Object> copies = objects;
    for (Object& object : copies)
        if (object.topology)
            object.topology = std::make_shared<Topology>(*object.topology);
    return copies;
}

QJsonObject keepFolderExpansion(const QJsonObject& fromHistory, const QJsonObject& current)
{
    QHash<QString, QJsonValue> expanded;
    for (const QJsonValue& value : current.value(QStringLiteral("folders")).toArray()) {
        const QJsonObject folder = value.toObject();
        if (folder.contains(QStringLiteral("expanded")))
            expanded.insert(folder.value(QStringLiteral("id")).toString(), folder.value(QStringLiteral("expanded")));
    }
    if (!fromHistory.contains(QStringLiteral("folders")))
        return fromHistory;
    QJsonArray folders;
    for (const QJsonValue& value : fromHistory.value(QStringLiteral("folders")).toArray()) {
        QJsonObject folder = value.toObject();
        const auto found = expanded.constFind(folder.value(QStringLiteral("id")).toString());
        if (value.isObject() && found != expanded.cend())
            folder.insert(QStringLiteral("expanded"), *found);
        folders.append(value.isObject() ? QJsonValue(folder) : value);
    }
    QJsonObject result = fromHistory;
    result.insert(QStringLiteral("folders"), folders);
    return result;
}

} // namespace Retopo
