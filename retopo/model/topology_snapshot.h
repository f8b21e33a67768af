#pragma once

// A read-only image of a Topology for the editor's history. Positions, edges and faces are kept in
// shared chunks: an image taken "like" an earlier one reuses every chunk whose contents did not
// change, so the before and after of a small edit, and the entries that follow each other, share
// nearly all of their storage. The attribute arrays share theirs already (implicitly shared JSON,
// chunked corner arrays).

#include "geometry/topology.h"

#include <QVector3D>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace Retopo {

class TopologySnapshot {
public:
    static constexpr std::size_t ChunkSize = 512;

    TopologySnapshot() = default;
    // An image of `topology`; chunks equal to those of `like` (when given) are shared with it.
    explicit TopologySnapshot(const Topology& topology, const TopologySnapshot* like = nullptr);

    std::size_t vertexCount() const { return vertexCount_; }
    std::size_t edgeCount() const { return edgeCount_; }
    std::size_t faceCount() const { return faceCount_; }
    bool isEmpty() const;

    // A full Topology with the image's contents.
    Topology topology() const;
    // Writes the image into `topology`, which must hold the contents of `current` (checked by the caller):
    // only the chunks in which the two images differ are copied.
    void restoreInto(Topology& topology, const TopologySnapshot& current) const;

    // The comparisons of the history: positions exactly, edges, faces, and the attribute arrays (the
    // UV layers only with `withUvLayers`; vertex and face ids never; face material slots only when there
    // are material names).
    bool equals(const Topology& topology, bool withUvLayers) const;
    bool sameShape(const Topology& topology) const; // vertex count, edges and faces
    bool sameUvLayers(const Topology& topology) const { return attributes_.uvLayers == topology.uvLayers; }
    // Whether the two images hold the same contents, knowing that an image taken "like" another shares
    // every chunk it does not change: equal shapes share every chunk.
    bool equalsImage(const TopologySnapshot& other, bool withUvLayers) const;
    const Topology& attributes() const { return attributes_; }

    // Bytes of the chunks not yet in `seen` (which receives them): the storage a set of images holds.
    std::uint64_t memoryBytes(std::set<const void*>& seen) const;

    using PositionChunk = std::vector<QVector3D>;
    using EdgeChunk = std::vector<std::array<std::uint32_t, 2>>;
    // Faces stored flat (corner counts and vertex indices), so a comparison reads one side's polygons only.
    struct FaceChunk {
        std::vector<std::uint32_t> sizes;
        std::vector<std::uint32_t> indices;
        std::size_t size() const { return sizes.size(); }
    };

private:
    std::vector<std::shared_ptr<const PositionChunk>> positions_;
    std::vector<std::shared_ptr<const EdgeChunk>> edges_;
    std::vector<std::shared_ptr<const FaceChunk>> faces_;
    std::size_t vertexCount_ = 0, edgeCount_ = 0, faceCount_ = 0;
    Topology attributes_; // the nine attribute arrays; positions, edges and faces empty
};

// Equality of two Topologies as the history compares them (see TopologySnapshot::equals).
bool topologiesEqual(const Topology& a, const Topology& b, bool withUvLayers);

} // namespace Retopo
