// SQLite's memory: a block keeps its bytes and its size whichever road a resize takes (the C
// library's, out of it into a mapping, in place, moved by the kernel), a freed big block is the
// next big block, and threads allocating at once never share one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/sqlite_memory.hpp"

namespace orvik {
namespace {

constexpr int kMiB = 1 << 20;

// A pattern that differs from byte to byte and from block to block.
void fill(void* block, int size, std::uint8_t seed) {
    auto* bytes = static_cast<std::uint8_t*>(block);
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 12));
}

bool holds(const void* block, int size, std::uint8_t seed) {
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    for (int i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<std::uint8_t>(seed + i * 7 + (i >> 12))) return false;
    }
    return true;
}

TEST(SqliteMemoryTest, ResizesKeepTheBytesAndReportTheSize) {
    const sqlite3_mem_methods& memory = sqlite_memory();
    struct Case {
        const char* road;
        int from;
        int to;
    };
    const Case cases[] = {
        {"small to small", 100, 5000},
        {"small to big", 64 * 1024, 3 * kMiB},
        {"big, in place", 2 * kMiB, 2 * kMiB + 4096},
        {"big, moved by the kernel", 3 * kMiB, 40 * kMiB},
        {"big, shrunk", 8 * kMiB, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        void* block = memory.xMalloc(c.from);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
        EXPECT_EQ(memory.xSize(block), c.from);
        fill(block, c.from, 11);
        void* resized = memory.xRealloc(block, c.to);
        ASSERT_NE(resized, nullptr);
        EXPECT_EQ(memory.xSize(resized), c.to);
        EXPECT_TRUE(holds(resized, std::min(c.from, c.to), 11));
        std::memset(resized, 0x5a, static_cast<std::size_t>(c.to));  // all of it is writable
        memory.xFree(resized);
    }
    release_sqlite_spare();
}

TEST(SqliteMemoryTest, AFreedBigBlockIsTheNextBigBlockUntilReleased) {
    const sqlite3_mem_methods& memory = sqlite_memory();
    release_sqlite_spare();
    void* first = memory.xMalloc(6 * kMiB);
    ASSERT_NE(first, nullptr);
    fill(first, 6 * kMiB, 3);
    memory.xFree(first);

    // Smaller, and then grown back within the kept mapping: the same memory, no new mapping.
    void* again = memory.xMalloc(2 * kMiB);
    EXPECT_EQ(again, first);
    void* grown = memory.xRealloc(again, 6 * kMiB);
    EXPECT_EQ(grown, first);
    // A second block while the first is taken has a mapping of its own.
    void* other = memory.xMalloc(2 * kMiB);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    memory.xFree(other);
    memory.xFree(grown);  // the longer of the two is kept

    void* longer = memory.xMalloc(5 * kMiB);
    EXPECT_EQ(longer, first);
    memory.xFree(longer);

    release_sqlite_spare();
    void* fresh = memory.xMalloc(kMiB);
    ASSERT_NE(fresh, nullptr);
    std::memset(fresh, 1, kMiB);
    memory.xFree(fresh);
    release_sqlite_spare();
}

TEST(SqliteMemoryTest, ThreadsAllocatingAtOnceKeepTheirOwnBytes) {
    const sqlite3_mem_methods& memory = sqlite_memory();
    std::vector<std::thread> threads;
    std::vector<int> damaged(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&memory, &damaged, t] {
            for (int round = 0; round < 40; ++round) {
                const int size = (round % 3 == 0) ? kMiB + round * 4096 : 300 + round;
                const auto seed = static_cast<std::uint8_t>(t * 50 + round);
                void* block = memory.xMalloc(size);
                if (block == nullptr) {
                    ++damaged[t];
                    continue;
                }
                fill(block, size, seed);
                void* grown = memory.xRealloc(block, size * 2);
                if (grown == nullptr || !holds(grown, size, seed)) ++damaged[t];
                memory.xFree(grown != nullptr ? grown : block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(damaged, std::vector<int>(4, 0));
    release_sqlite_spare();
}

}  // namespace
}  // namespace orvik
