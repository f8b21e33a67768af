// The editor history's read-only images of a Topology, sharing unchanged chunks.

#include "retopo/model/topology_snapshot.h"

#include "retopo/model/deletion_steps.h"

#include <algorithm>
#include <cstring>

namespace Retopo {

namespace {

template <typename T>
bool rangeEquals(const std::vector<T>& chunk, const T* data, std::size_t count)
{
    return chunk.size() == count && std::equal(chunk.begin(), chunk.end(), data);
}

// Whether a chunk can stand for the values: equal contents, and for positions the same bit patterns
// (so a shared chunk never turns -0 into 0).
template <typename T>
bool reusable(const std::vector<T>& chunk, const T* data, std::size_t count)
{
    return rangeEquals(chunk, data, count);
}

template <>
bool reusable(const std::vector<QVector3D>& chunk, const QVector3D* data, std::size_t count)
{
    return chunk.size() == count && std::memcmp(chunk.data(), data, count * sizeof(QVector3D)) == 0;
}

// Splits `values` into chunks, reusing a chunk of `like` wherever it holds the same contents.
template <typename T>
void chunkInto(const std::vector<T>& values, const std::vector<std::shared_ptr<const std::vector<T>>>* like,
               std::vector<std::shared_ptr<const std::vector<T>>>& chunks)
{
    const std::size_t size = TopologySnapshot::ChunkSize;
    const std::size_t count = (values.size() + size - 1) / size;
    chunks.reserve(count);
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t first = c * size, n = std::min(size, values.size() - first);
        if (like && c < like->size() && reusable(*(*like)[c], values.data() + first, n)) {
            chunks.push_back((*like)[c]);
            continue;
        }
        chunks.push_back(std::make_shared<const std::vector<T>>(values.begin() + std::ptrdiff_t(first),
                                                                values.begin() + std::ptrdiff_t(first + n)));
    }
}

template <typename T>
bool chunksEqual(const std::vector<std::shared_ptr<const std::vector<T>>>& chunks, std::size_t count,
                 const std::vector<T>& values)
{
    if (values.size() != count)
        return false;
    for (std::size_t c = 0; c < chunks.size(); ++c)
        if (!rangeEquals(*chunks[c], values.data() + c * TopologySnapshot::ChunkSize, chunks[c]->size()))
            return false;
    return true;
}

template <typename T>
void flatten(const std::vector<std::shared_ptr<const std::vector<T>>>& chunks, std::size_t count, std::vector<T>& out)
{
    out.clear();
    out.reserve(count);
    for (const auto& chunk : chunks)
        out.insert(out.end(), chunk->begin(), chunk->end());
}

// Writes `to` into `values`, which hold the contents of `from`: only chunks that differ are copied.
template <typename T>
void patch(const std::vector<std::shared_ptr<const std::vector<T>>>& to, std::size_t toCount,
           const std::vector<std::shared_ptr<const std::vector<T>>>& from, std::vector<T>& values)
{
    values.resize(toCount);
    for (std::size_t c = 0; c < to.size(); ++c) {
        if (c < from.size() && to[c] == from[c])
            continue;
        std::copy(to[c]->begin(), to[c]->end(), values.begin() + std::ptrdiff_t(c * TopologySnapshot::ChunkSize));
    }
}

bool attributesEqual(const Topology& a, const Topology& b, bool withUvLayers)
{
    if (withUvLayers && a.uvLayers != b.uvLayers)
        return false;
    if (a.cornerNormals != b.cornerNormals || a.sharpEdges != b.sharpEdges || a.faceSmooth != b.faceSmooth
        || a.cornerNormalImported != b.cornerNormalImported || a.materialNames != b.materialNames)
        return false;
    return a.materialNames.isEmpty() || a.faceMaterialSlots == b.faceMaterialSlots;
}

using FaceChunkPtr = std::shared_ptr<const TopologySnapshot::FaceChunk>;

bool faceRangeEquals(const TopologySnapshot::FaceChunk& chunk, const Polygon* faces, std::size_t count)
{
    if (chunk.sizes.size() != count)
        return false;
    std::size_t at = 0;
    for (std::size_t f = 0; f < count; ++f) {
        const Polygon& face = faces[f];
        if (face.size() != chunk.sizes[f] || at + face.size() > chunk.indices.size()
            || !std::equal(face.begin(), face.end(), chunk.indices.begin() + std::ptrdiff_t(at)))
            return false;
        at += face.size();
    }
    return at == chunk.indices.size();
}

FaceChunkPtr makeFaceChunk(const Polygon* faces, std::size_t count)
{
    auto chunk = std::make_shared<TopologySnapshot::FaceChunk>();
    chunk->sizes.reserve(count);
    std::size_t corners = 0;
    for (std::size_t f = 0; f < count; ++f)
        corners += faces[f].size();
    chunk->indices.reserve(corners);
    for (std::size_t f = 0; f < count; ++f) {
        chunk->sizes.push_back(std::uint32_t(faces[f].size()));
        chunk->indices.insert(chunk->indices.end(), faces[f].begin(), faces[f].end());
    }
    return chunk;
}

void chunkFaces(const std::vector<Polygon>& faces, const std::vector<FaceChunkPtr>* like, std::vector<FaceChunkPtr>& chunks)
{
    const std::size_t size = TopologySnapshot::ChunkSize;
    const std::size_t count = (faces.size() + size - 1) / size;
    chunks.reserve(count);
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t first = c * size, n = std::min(size, faces.size() - first);
        if (like && c < like->size() && faceRangeEquals(*(*like)[c], faces.data() + first, n))
            chunks.push_back((*like)[c]);
        else
            chunks.push_back(makeFaceChunk(faces.data() + first, n));
    }
}

bool faceChunksEqual(const std::vector<FaceChunkPtr>& chunks, std::size_t count, const std::vector<Polygon>& faces)
{
    if (faces.size() != count)
        return false;
    for (std::size_t c = 0; c < chunks.size(); ++c)
        if (!faceRangeEquals(*chunks[c], faces.data() + c * TopologySnapshot::ChunkSize, chunks[c]->size()))
            return false;
    return true;
}

void flattenFaces(const std::vector<FaceChunkPtr>& chunks, std::size_t count, std::vector<Polygon>& out)
{
    out.clear();
    out.reserve(count);
    for (const auto& chunk : chunks) {
        std::size_t at = 0;
        for (std::uint32_t n : chunk->sizes) {
            out.emplace_back(chunk->indices.begin() + std::ptrdiff_t(at), chunk->indices.begin() + std::ptrdiff_t(at + n));
            at += n;
        }
    }
}

void patchFaces(const std::vector<FaceChunkPtr>& to, std::size_t toCount, const std::vector<FaceChunkPtr>& from,
                std::vector<Polygon>& faces)
{
    faces.resize(toCount);
    for (std::size_t c = 0; c < to.size(); ++c) {
        if (c < from.size() && to[c] == from[c])
            continue;
        std::size_t at = 0;
        for (std::size_t f = 0; f < to[c]->sizes.size(); ++f) {
            const std::uint32_t n = to[c]->sizes[f];
            faces[c * TopologySnapshot::ChunkSize + f].assign(to[c]->indices.begin() + std::ptrdiff_t(at),
                                                              to[c]->indices.begin() + std::ptrdiff_t(at + n));
            at += n;
        }
    }
}

} // namespace

TopologySnapshot::TopologySnapshot(const Topology& topology, const TopologySnapshot* like)
    : vertexCount_(topology.positions.size())
    , edgeCount_(topology.edges.size())
    , faceCount_(topology.faces.size())
    , attributes_(attributeTopology(topology))
{
    chunkInto(topology.positions, like ? &like->positions_ : nullptr, positions_);
    chunkInto(topology.edges, like ? &like->edges_ : nullptr, edges_);
    chunkFaces(topology.faces, like ? &like->faces_ : nullptr, faces_);
}

bool TopologySnapshot::isEmpty() const
{
    return vertexCount_ == 0 && edgeCount_ == 0 && faceCount_ == 0;
}

Topology TopologySnapshot::topology() const
{
    Topology result = attributes_;
    flatten(positions_, vertexCount_, result.positions);
    flatten(edges_, edgeCount_, result.edges);
    flattenFaces(faces_, faceCount_, result.faces);
    return result;
}

void TopologySnapshot::restoreInto(Topology& topology, const TopologySnapshot& current) const
{
    patch(positions_, vertexCount_, current.positions_, topology.positions);
    patch(edges_, edgeCount_, current.edges_, topology.edges);
    patchFaces(faces_, faceCount_, current.faces_, topology.faces);
    topology.vertexIds = attributes_.vertexIds;
    topology.faceIds = attributes_.faceIds;
    topology.cornerNormals = attributes_.cornerNormals;
    topology.sharpEdges = attributes_.sharpEdges;
    topology.faceSmooth = attributes_.faceSmooth;
    topology.cornerNormalImported = attributes_.cornerNormalImported;
    topology.materialNames = attributes_.materialNames;
    topology.faceMaterialSlots = attributes_.faceMaterialSlots;
    topology.uvLayers = attributes_.uvLayers;
}

bool TopologySnapshot::sameShape(const Topology& topology) const
{
    return chunksEqual(positions_, vertexCount_, topology.positions) && chunksEqual(edges_, edgeCount_, topology.edges)
        && faceChunksEqual(faces_, faceCount_, topology.faces);
}

bool TopologySnapshot::equals(const Topology& topology, bool withUvLayers) const
{
    return sameShape(topology) && attributesEqual(attributes_, topology, withUvLayers);
}

bool TopologySnapshot::equalsImage(const TopologySnapshot& other, bool withUvLayers) const
{
    if (vertexCount_ != other.vertexCount_ || edgeCount_ != other.edgeCount_ || faceCount_ != other.faceCount_)
        return false;
    // Shared chunks are equal; a chunk that is not shared was found different when the image was taken,
    // except for positions, which are shared only when their bit patterns match (-0 against 0).
    for (std::size_t c = 0; c < positions_.size(); ++c)
        if (positions_[c] != other.positions_[c] && *positions_[c] != *other.positions_[c])
            return false;
    return edges_ == other.edges_ && faces_ == other.faces_
        && attributesEqual(attributes_, other.attributes_, withUvLayers);
}

std::uint64_t TopologySnapshot::memoryBytes(std::set<const void*>& seen) const
{
    std::uint64_t bytes = sizeof(TopologySnapshot);
    for (const auto& chunk : positions_)
        if (seen.insert(chunk.get()).second)
            bytes += chunk->capacity() * sizeof(QVector3D);
    for (const auto& chunk : edges_)
        if (seen.insert(chunk.get()).second)
            bytes += chunk->capacity() * sizeof(std::array<std::uint32_t, 2>);
    for (const auto& chunk : faces_)
        if (seen.insert(chunk.get()).second)
            bytes += (chunk->sizes.capacity() + chunk->indices.capacity()) * sizeof(std::uint32_t);
    return bytes;
}

bool topologiesEqual(const Topology& a, const Topology& b, bool withUvLayers)
{
    return a.positions == b.positions && a.edges == b.edges && a.faces == b.faces && attributesEqual(a, b, withUvLayers);
}

} // namespace Retopo
