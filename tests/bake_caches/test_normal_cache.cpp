#include "bake/engine/normal_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Bake::NormalCacheBuffer;

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name)
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment() { qunsetenv(name_); }

private:
    const char* name_;
};

std::string failure(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

std::vector<int> sequence(std::size_t count)
{
    std::vector<int> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = int(i * 2654435761u);
    return values;
}

template <typename T>
bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

} // namespace

TEST(NormalCacheBuffer, KeepsSmallBuffersRawAndCutsLargerOnesIntoBlocks)
{
    struct Case {
        std::size_t count;
        std::size_t rawBytes;
        std::size_t blocks;
    };
    const Case cases[] = {
        {0, 0, 0},
        {3, 12, 0},
        {1048576, 4194304, 0},
        {1048577, 0, 257},
        {4096 * 300, 0, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const std::vector<int> values = sequence(c.count);
        NormalCacheBuffer<int> buffer;
        buffer.assign(values);
        EXPECT_EQ(buffer.count, c.count);
        EXPECT_EQ(std::size_t(buffer.raw.size()), c.rawBytes);
        EXPECT_EQ(buffer.blocks.size(), c.blocks);
        EXPECT_EQ(buffer.unpack(), values);
    }
}

TEST(NormalCacheBuffer, RoundTripsEveryBitOfEveryElementType)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<QVector4D> texels(1048576 + 4100);
    for (std::size_t i = 0; i < texels.size(); ++i)
        texels[i] = QVector4D(float(i) * 0.25f, -0.0f, i % 7 ? 1.0f / float(i + 1) : nan, -float(i));
    // A NaN payload other than the default one must survive the byte planes too.
    std::uint32_t payload = 0x7fc12345u;
    std::memcpy(&texels[5][0], &payload, 4);

    for (const bool large : {false, true}) {
        SCOPED_TRACE(large);
        const std::vector<QVector4D> values(texels.begin(), texels.begin() + (large ? texels.size() : 5000));
        NormalCacheBuffer<QVector4D> buffer;
        buffer.assign(values);
        EXPECT_EQ(buffer.blocks.empty(), !large);
        EXPECT_TRUE(sameBits(buffer.unpack(), values));
    }

    std::vector<std::uint8_t> codes(1048576 + 1);
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = std::uint8_t(i % 3);
    NormalCacheBuffer<std::uint8_t> coverage;
    coverage.assign(codes);
    EXPECT_EQ(coverage.blocks.size(), 257u);
    EXPECT_EQ(coverage.unpack(), codes);
}

TEST(NormalCacheBuffer, BlocksHoldByteplanesCompressedAtLevelOne)
{
    std::vector<int> values(1048577);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = int(0x04030201 + (i % 4096));
    NormalCacheBuffer<int> buffer;
    buffer.assign(values);
    ASSERT_EQ(buffer.blocks.size(), 257u);
    const QByteArray planes = qUncompress(*buffer.blocks[1]);
    ASSERT_EQ(planes.size(), 4096 * 4);
    for (int j = 0; j < 4096; j += 511) {
        const std::uint32_t value = std::uint32_t(values[std::size_t(4096 + j)]);
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(std::uint8_t(planes[b * 4096 + j]), std::uint8_t(value >> (8 * b))) << j << " " << b;
    }
    EXPECT_EQ(qUncompress(*buffer.blocks[256]).size(), 4);
}

TEST(NormalCacheBuffer, SharesExactlyTheBlocksWithoutChanges)
{
    const std::vector<int> first = sequence(4096 * 300);
    NormalCacheBuffer<int> previous;
    previous.assign(first);

    std::vector<int> second = first;
    second[5 * 4096 + 17] = -1;
    std::vector<std::uint8_t> changed(second.size(), 0);
    changed[5 * 4096 + 17] = 1;

    NormalCacheBuffer<int> next;
    next.assign(second, &previous, &changed);
    ASSERT_EQ(next.blocks.size(), previous.blocks.size());
    for (std::size_t i = 0; i < next.blocks.size(); ++i)
        EXPECT_EQ(next.blocks[i] == previous.blocks[i], i != 5) << i;
    EXPECT_EQ(next.unpack(), second);

    // Without a mask, or with a previous buffer of another size, nothing can be shared.
    NormalCacheBuffer<int> unmasked;
    unmasked.assign(second, &previous, nullptr);
    std::vector<int> longer = second;
    longer.push_back(7);
    std::vector<std::uint8_t> quiet(longer.size(), 0);
    NormalCacheBuffer<int> resized;
    resized.assign(longer, &previous, &quiet);
    for (std::size_t i = 0; i < previous.blocks.size(); ++i) {
        EXPECT_NE(unmasked.blocks[i], previous.blocks[i]) << i;
        EXPECT_NE(resized.blocks[i], previous.blocks[i]) << i;
    }
    EXPECT_EQ(resized.unpack(), longer);

    // A mask shorter than the values cannot vouch for the elements past its end.
    std::vector<std::uint8_t> shortMask(4096 * 10, 0);
    NormalCacheBuffer<int> shortMasked;
    shortMasked.assign(second, &previous, &shortMask);
    for (std::size_t i = 0; i < previous.blocks.size(); ++i)
        EXPECT_NE(shortMasked.blocks[i], previous.blocks[i]) << i;
    EXPECT_EQ(shortMasked.unpack(), second);
}

TEST(NormalCacheBuffer, DamagedBuffersAreRefused)
{
    NormalCacheBuffer<QVector4D> raw;
    raw.assign(std::vector<QVector4D>(10, QVector4D(1, 2, 3, 4)));
    raw.raw.chop(16);
    EXPECT_EQ(failure([&] { raw.unpack(); }), "Invalid normal cache buffer");

    NormalCacheBuffer<int> blocked;
    blocked.assign(sequence(1048577));
    auto truncated = std::make_shared<QByteArray>(*blocked.blocks[3]);
    truncated->chop(5);
    blocked.blocks[3] = truncated;
    EXPECT_EQ(failure([&] { blocked.unpack(); }), "Invalid normal cache block");

    NormalCacheBuffer<int> shortBlock;
    shortBlock.assign(sequence(1048577));
    shortBlock.blocks[2] = std::make_shared<QByteArray>(qCompress(QByteArray(4095 * 4, '\0'), 1));
    EXPECT_EQ(failure([&] { shortBlock.unpack(); }), "Invalid normal cache block");

    // A block list that does not cover the count would write past the result.
    NormalCacheBuffer<int> missingBlock;
    missingBlock.assign(sequence(1048577));
    missingBlock.blocks.pop_back();
    EXPECT_EQ(failure([&] { missingBlock.unpack(); }), "Invalid normal cache buffer");
    NormalCacheBuffer<int> emptyBlock;
    emptyBlock.assign(sequence(1048577));
    emptyBlock.blocks[7].reset();
    EXPECT_EQ(failure([&] { emptyBlock.unpack(); }), "Invalid normal cache block");
}

TEST(NormalCacheBlocks, WorkerCountFollowsTheEnvironmentAndTheMachine)
{
    struct Case {
        const char* value;
        unsigned hardware;
        std::uint64_t blocks;
        int workers;
    };
    const Case cases[] = {
        {"9", 8, 100, 4}, {"0", 8, 100, 4}, {"0", 3, 100, 1}, {nullptr, 8, 2, 2}, {nullptr, 6, 100, 3},
        {nullptr, 4, 100, 2}, {"abc", 16, 100, 4}, {"2", 16, 100, 2}, {"-3", 2, 100, 1}, {"3", 16, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "unset") + " " + std::to_string(c.hardware));
        ScopedEnvironment environment("TARVOX_NORMAL_CACHE_WORKERS", c.value);
        EXPECT_EQ(Bake::normalCacheWorkerCount(c.blocks, c.hardware), c.workers);
    }
}

TEST(NormalCacheBlocks, CallsEveryBlockOnceAndReportsFailuresAfterAllWorkersEnd)
{
    ScopedEnvironment environment("TARVOX_NORMAL_CACHE_WORKERS", "4");
    std::vector<std::atomic_int> calls(1000);
    Bake::normalCacheBlocks(calls.size(), [&](std::uint64_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < calls.size(); ++i)
        ASSERT_EQ(calls[i].load(), 1) << i;

    // Block 2 belongs to a started task, block 0 to the caller: the task's failure is the one reported, and
    // only once every worker has finished its blocks.
    std::atomic_int finished{0};
    const std::string message = failure([&] {
        Bake::normalCacheBlocks(400, [&](std::uint64_t i) {
            if (i == 0)
                throw std::runtime_error("caller");
            if (i == 2)
                throw std::runtime_error("task");
            if (i % 4 == 3) {
                std::this_thread::yield();
                ++finished;
            }
        });
    });
    EXPECT_EQ(message, "task");
    EXPECT_EQ(finished.load(), 100);
}

TEST(NormalRasterCache, ByteSizeAndUsability)
{
    Bake::NormalRasterCache record;
    record.key = "k";
    record.coverage.assign(10, 2);
    record.triangleDigests.push_back(QByteArray(32, 'x'));  // not counted
    record.meshBytes.push_back(QByteArray(1000, 'm'));      // not counted
    record.rasters["normal_base"].assign(std::vector<QVector4D>(10));
    auto filter = std::make_shared<Bake::NormalFilterCache>();
    filter->paddingSource.assign(std::vector<int>(10, -1));
    filter->image = QImage(4, 4, QImage::Format_RGBA8888);
    record.filterCaches.insert("normal_base", filter);
    EXPECT_EQ(record.byteSize(), 10u + 160u + 40u + 64u);

    Bake::NormalRasterCache other = record;
    EXPECT_TRUE(Bake::isNormalCacheUsable(true, &record, &other));
    EXPECT_FALSE(Bake::isNormalCacheUsable(false, &record, &other));
    EXPECT_FALSE(Bake::isNormalCacheUsable(true, nullptr, &other));
    other.coverage[9] = 1;
    EXPECT_FALSE(Bake::isNormalCacheUsable(true, &record, &other));
    other = record;
    other.key = "l";
    EXPECT_FALSE(Bake::isNormalCacheUsable(true, &record, &other));
}
