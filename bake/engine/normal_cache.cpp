#include "bake/engine/normal_cache.h"

#include "bake/model/task_join.h"

#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

namespace Bake {
namespace {

template <typename T>
std::uint64_t blockCount(std::uint64_t count)
{
    return (count + NormalCacheBuffer<T>::kBlockElements - 1) / NormalCacheBuffer<T>::kBlockElements;
}

// Element bytes are taken in their little-endian memory layout, so plane b is byte b of every element.
template <typename T>
std::shared_ptr<const QByteArray> compressBlock(const T* values, std::uint64_t n)
{
    constexpr std::uint64_t S = sizeof(T);
    QByteArray planes(qsizetype(n * S), Qt::Uninitialized);
    char* out = planes.data();
    for (std::uint64_t j = 0; j < n; ++j) {
        unsigned char bytes[S];
        std::memcpy(bytes, values + j, S);
        for (std::uint64_t b = 0; b < S; ++b)
            out[b * n + j] = char(bytes[b]);
    }
    return std::make_shared<const QByteArray>(qCompress(planes, 1));
}

template <typename T>
void expandBlock(const QByteArray& block, T* values, std::uint64_t n)
{
    constexpr std::uint64_t S = sizeof(T);
    const QByteArray planes = qUncompress(block);
    if (std::uint64_t(planes.size()) != n * S)
        throw std::runtime_error("Invalid normal cache block");
    const char* in = planes.constData();
    for (std::uint64_t j = 0; j < n; ++j) {
        unsigned char bytes[S];
        for (std::uint64_t b = 0; b < S; ++b)
            bytes[b] = static_cast<unsigned char>(in[b * n + j]);
        std::memcpy(values + j, bytes, S);
    }
}

} // namespace

static_assert(sizeof(QVector4D) == 16, "the normal cache stores QVector4D as four floats");
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the normal cache's byte planes follow the little-endian layout");

template <typename T>
void NormalCacheBuffer<T>::assign(const std::vector<T>& values, const NormalCacheBuffer* previous,
                                  const std::vector<std::uint8_t>* changed)
{
    count = values.size();
    raw.clear();
    blocks.clear();
    if (count <= kRawLimit) {
        raw = QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(count * sizeof(T)));
        return;
    }
    const std::uint64_t total = blockCount<T>(count);
    blocks.resize(total);
    // A mask of another length cannot say which elements changed: nothing is shared then.
    const bool reusable = previous && changed && previous->count == count && changed->size() == count;
    normalCacheBlocks(total, [&](std::uint64_t i) {
        const std::uint64_t first = i * kBlockElements;
        const std::uint64_t n = std::min(kBlockElements, count - first);
        if (reusable && i < previous->blocks.size() && previous->blocks[i]) {
            const auto begin = changed->begin() + std::ptrdiff_t(first);
            if (std::all_of(begin, begin + std::ptrdiff_t(n), [](std::uint8_t c) { return c == 0; })) {
                blocks[i] = previous->blocks[i];
                return;
            }
        }
        blocks[i] = compressBlock(values.data() + first, n);
    });
}

template <typename T>
std::vector<T> NormalCacheBuffer<T>::unpack() const
{
    std::vector<T> values(count, T{});
    if (blocks.empty()) {
        if (std::uint64_t(raw.size()) != count * sizeof(T))
            throw std::runtime_error("Invalid normal cache buffer");
        if (count)
            std::memcpy(static_cast<void*>(values.data()), raw.constData(), std::size_t(count * sizeof(T)));
        return values;
    }
    if (std::uint64_t(blocks.size()) != blockCount<T>(count))
        throw std::runtime_error("Invalid normal cache buffer");
    normalCacheBlocks(blocks.size(), [&](std::uint64_t i) {
        const std::uint64_t first = i * kBlockElements;
        const std::uint64_t n = std::min(kBlockElements, count - first);
        if (!blocks[i])
            throw std::runtime_error("Invalid normal cache block");
        expandBlock(*blocks[i], values.data() + first, n);
    });
    return values;
}

template <typename T>
std::uint64_t NormalCacheBuffer<T>::byteSize() const
{
    std::uint64_t size = std::uint64_t(raw.size());
    for (const auto& block : blocks)
        if (block)
            size += std::uint64_t(block->size());
    return size;
}

template struct NormalCacheBuffer<QVector4D>;
template struct NormalCacheBuffer<int>;
template struct NormalCacheBuffer<std::uint8_t>;

std::uint64_t NormalRasterCache::byteSize() const
{
    std::uint64_t size = coverage.size();
    for (const auto& raster : rasters)
        size += raster.byteSize();
    for (const auto& cache : filterCaches) {
        if (!cache)
            continue;
        size += cache->horizontal.byteSize() + cache->filtered.byteSize() + cache->paddingSource.byteSize()
                + cache->coverage.byteSize() + std::uint64_t(cache->image.sizeInBytes());
    }
    return size;
}

bool isNormalCacheUsable(bool incremental, const NormalRasterCache* previous, const NormalRasterCache* current)
{
    return incremental && previous && current && previous->key == current->key
           && previous->coverage == current->coverage;
}

int normalCacheWorkerCount(std::uint64_t blocks, unsigned hardwareThreads)
{
    int workers = 0;
    if (const char* text = std::getenv("TARVOX_NORMAL_CACHE_WORKERS")) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && value >= 1)
            workers = int(std::min<long>(value, 4));
    }
    if (workers == 0)
        workers = std::min(4, hardwareThreads > 3 ? int(hardwareThreads / 2) : 1);
    return int(std::min<std::uint64_t>(std::uint64_t(workers), blocks));
}

void normalCacheBlocks(std::uint64_t blocks, const std::function<void(std::uint64_t)>& block)
{
    if (blocks == 0)
        return;
    const int workers = std::max(1, normalCacheWorkerCount(blocks, std::thread::hardware_concurrency()));
    const auto run = [&block, blocks, workers](int worker) {
        for (std::uint64_t i = std::uint64_t(worker); i < blocks; i += std::uint64_t(workers))
            block(i);
    };
    std::vector<std::future<void>> tasks;
    tasks.reserve(std::size_t(workers - 1));
    std::exception_ptr failure;
    try {
        for (int k = 1; k < workers; ++k)
            tasks.push_back(std::async(std::launch::async, run, k));
        run(0);
    } catch (...) {
        failure = std::current_exception();
    }
    // Every task is waited for before anything leaves, so none outlives the call; a task's failure is
    // reported before the caller's own, in the order the tasks were started.
    rethrowFirst(joinTasks(tasks), failure);
}

} // namespace Bake
