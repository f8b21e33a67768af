#pragma once

// The normal caches kept between bakes: compressed copies of the raw normal rasters and of the
// intermediate results of finishing each normal map, so that a re-bake after a small change filters
// and encodes only what changed.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QString>
#include <QVector4D>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Bake {

// Elements of T, stored as plain bytes up to `kRawLimit` elements, else as immutable compressed blocks
// of `kBlockElements` elements that a later buffer may share. A block holds the elements' bytes as
// planes (byte 0 of every element, then byte 1, ...), compressed with qCompress at level 1.
// T is QVector4D, int or std::uint8_t.
template <typename T>
struct NormalCacheBuffer {
    static constexpr std::uint64_t kRawLimit = 0x100000;
    static constexpr std::uint64_t kBlockElements = 4096;

    QByteArray raw;
    std::vector<std::shared_ptr<const QByteArray>> blocks;
    std::uint64_t count = 0;

    // Replaces the content by `values`. A block of `previous` (the same map's buffer of the last bake) is
    // shared instead of recompressed when both buffers hold the same count and `changed` is zero for every
    // element of the block. Either pointer may be null.
    void assign(const std::vector<T>& values, const NormalCacheBuffer* previous = nullptr,
                const std::vector<std::uint8_t>* changed = nullptr);
    // Throws "Invalid normal cache buffer" and "Invalid normal cache block".
    std::vector<T> unpack() const;
    // The raw bytes plus the bytes of every block.
    std::uint64_t byteSize() const;
};

extern template struct NormalCacheBuffer<QVector4D>;
extern template struct NormalCacheBuffer<int>;
extern template struct NormalCacheBuffer<std::uint8_t>;

// One finished normal map's intermediate results.
struct NormalFilterCache {
    NormalCacheBuffer<QVector4D> horizontal;  // after the horizontal soften pass
    NormalCacheBuffer<QVector4D> filtered;    // after both soften passes and renormalisation, before padding
    NormalCacheBuffer<int> paddingSource;     // evaluated texel padding carried in; own index; -1 unreached
    NormalCacheBuffer<std::uint8_t> coverage; // after padding
    QImage image;                             // finished and encoded
};

// The raw normal rasters of one bake with what decides whether a later bake may reuse them.
struct NormalRasterCache {
    QHash<QString, std::shared_ptr<NormalFilterCache>> filterCaches; // by map id, filled by the filter pass
    QByteArray key;                      // projection inputs, settings without the maps, the normal map entries
    std::vector<QByteArray> meshBytes;   // every object's mesh bytes, in document order, kept alive
    std::vector<QByteArray> triangleDigests; // one per Low triangle setup record
    std::vector<std::uint8_t> coverage;  // one code per texel
    QHash<QString, NormalCacheBuffer<QVector4D>> rasters; // "normal_base" and "world_space_normals"

    // Coverage bytes plus the rasters' and the filter caches' buffers and images; the key, digests and
    // mesh bytes are not counted.
    std::uint64_t byteSize() const;
};

// Whether the previous record may serve incremental filtering of the new one: the incremental flag is
// set, both exist, and their keys and coverage are byte-equal.
bool isNormalCacheUsable(bool incremental, const NormalRasterCache* previous, const NormalRasterCache* current);

// Workers of one block routine: `TARVOX_NORMAL_CACHE_WORKERS` when it is a number of at least 1, else half
// the hardware threads above 3 threads (1 otherwise); at most 4 and at most `blocks`.
int normalCacheWorkerCount(std::uint64_t blocks, unsigned hardwareThreads);

// Calls `block` once for every index below `blocks`, worker k taking k, k + W, ... with the calling thread
// as worker 0. Returns when every call has returned; the first failure in start order leaves through it.
void normalCacheBlocks(std::uint64_t blocks, const std::function<void(std::uint64_t)>& block);

} // namespace Bake
