#include "geometry/fresh_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Mapping never changes what the ranges hold, whatever their alignment and however they split
// into pieces and large pages; bytes next to the ranges stay as they are too.
TEST(FreshMemory, MappingKeepsTheContentsOfEveryRange)
{
    constexpr std::size_t mib = 1048576;
    struct Case {
        const char* name;
        std::size_t offset; // of the first range in its buffer
        std::size_t bytes;  // of the first range; the second is half as long
    };
    const Case cases[] = {
        {"below the size worth mapping", 8, mib},
        {"one piece, unaligned", 24, 3 * mib + 5},
        {"many pieces, unaligned", 4096 + 40, 13 * mib + 123},
        {"many pieces, page aligned", 0, 17 * mib},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t second = c.bytes / 2;
        const std::size_t total = c.offset + c.bytes + 64 + second + 64;
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[total]);
        for (std::size_t i = 0; i < total; ++i)
            buffer[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
        const std::vector<unsigned char> before(buffer.get(), buffer.get() + total);
        unsigned char* first = buffer.get() + c.offset;
        unsigned char* next = first + c.bytes + 64;
        Retopo::mapFreshMemory({{first, c.bytes}, {nullptr, 0}, {next, second}});
        EXPECT_EQ(std::memcmp(before.data(), buffer.get(), total), 0);
    }
}

} // namespace
