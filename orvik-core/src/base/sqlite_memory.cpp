#include "sqlite_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orvik {

namespace {

// Every block starts with its header; 16 bytes keep the alignment the C library gives.
struct Header {
    std::size_t size;      // what SQLite asked for
    std::size_t capacity;  // the mapping's length, header included; 0 for the C library's
};
constexpr std::size_t kHeader = sizeof(Header);
static_assert(kHeader == 16);

// From this size on a block gets a mapping of its own. Mappings grow in steps of this many
// bytes, so the sorter's doubling buffer is moved by the kernel only every few steps.
constexpr std::size_t kBigBlock = std::size_t{1} << 20;
constexpr std::size_t kMappingStep = std::size_t{2} << 20;

Header* header_of(void* body) {
    return reinterpret_cast<Header*>(static_cast<char*>(body) - kHeader);
}

void* body_of(Header* header) {
    return reinterpret_cast<char*>(header) + kHeader;
}

std::size_t mapping_length(std::size_t size) {
    return (size + kHeader + kMappingStep - 1) / kMappingStep * kMappingStep;
}

// SQLite's sizes are ints; it never asks for less than one byte, but a bad size stays harmless.
std::size_t size_asked(int asked) {
    return asked > 0 ? static_cast<std::size_t>(asked) : 0;
}

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The largest freed mapping, kept for the next big block. It is unmapped once it has lain
// unused for a minute: the page's poll reuses it while the window is open, and a program left
// in the tray gives it back. Never destroyed, so the thread that unmaps it may outlive the
// program's static objects.
struct Spare {
    std::mutex mutex;
    std::condition_variable wake;
    Header* block = nullptr;                          // guarded by mutex
    std::chrono::steady_clock::time_point kept_at{};  // guarded by mutex
    bool reaper_started = false;                      // guarded by mutex
};
constexpr auto kSpareKept = std::chrono::seconds(60);

Spare& spare() {
    static Spare* const kept = new Spare;
    return *kept;
}

void unmap(Header* header) {
    if (header != nullptr) munmap(header, header->capacity);
}

void reap_spare() {
    Spare& s = spare();
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.block == nullptr) {
            s.wake.wait(lock);
        } else if (std::chrono::steady_clock::now() < s.kept_at + kSpareKept) {
            s.wake.wait_until(lock, s.kept_at + kSpareKept);
        } else {
            Header* unused = std::exchange(s.block, nullptr);
            lock.unlock();
            unmap(unused);
            lock.lock();
        }
    }
}

Header* map_block(std::size_t size) {
    const std::size_t length = mapping_length(size);
    void* mapped =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* header = static_cast<Header*>(mapped);
    header->size = size;
    header->capacity = length;
    return header;
}

// A mapping for `size` bytes: the spare when it is long enough, else a new one.
Header* take_big(std::size_t size) {
    Spare& s = spare();
    {
        std::lock_guard lock(s.mutex);
        if (s.block != nullptr && s.block->capacity >= size + kHeader) {
            Header* header = std::exchange(s.block, nullptr);
            header->size = size;
            return header;
        }
    }
    return map_block(size);
}

// The freed mapping becomes the spare if it is the longer of the two; the other is unmapped.
// The spare's pages past the header's are the kernel's to reclaim under memory pressure; until
// it does, the next sort writes them without a fault.
void give_back_big(Header* header) {
    (void)madvise(reinterpret_cast<char*>(header) + page_size(), header->capacity - page_size(),
                  MADV_FREE);
    Header* unmapped = header;
    Spare& s = spare();
    {
        std::lock_guard lock(s.mutex);
        if (s.block == nullptr || s.block->capacity < header->capacity) {
            std::swap(s.block, unmapped);
            s.kept_at = std::chrono::steady_clock::now();
        }
        if (!s.reaper_started) {
            try {
                std::thread(reap_spare).detach();
                s.reaper_started = true;
            } catch (const std::system_error&) {
                // Without the thread the spare stays until the next block takes it.
            }
        }
    }
    s.wake.notify_one();
    unmap(unmapped);
}

void* memory_malloc(int asked) {
    const std::size_t size = size_asked(asked);
    if (size >= kBigBlock) {
        Header* header = take_big(size);
        return header != nullptr ? body_of(header) : nullptr;
    }
    auto* header = static_cast<Header*>(std::malloc(size + kHeader));
    if (header == nullptr) return nullptr;
    header->size = size;
    header->capacity = 0;
    return body_of(header);
}

void memory_free(void* body) {
    if (body == nullptr) return;
    Header* header = header_of(body);
    if (header->capacity == 0) {
        std::free(header);
    } else {
        give_back_big(header);
    }
}

void* memory_realloc(void* body, int asked) {
    if (body == nullptr) return memory_malloc(asked);
    const std::size_t size = size_asked(asked);
    Header* header = header_of(body);
    if (header->capacity == 0 && size < kBigBlock) {
        auto* moved = static_cast<Header*>(std::realloc(header, size + kHeader));
        if (moved == nullptr) return nullptr;
        moved->size = size;
        return body_of(moved);
    }
    if (header->capacity == 0) {  // grows past the C library's sizes
        Header* big = take_big(size);
        if (big == nullptr) return nullptr;
        std::memcpy(body_of(big), body, header->size);
        std::free(header);
        return body_of(big);
    }
    if (size + kHeader <= header->capacity) {  // a mapping shrinks or grows in place
        header->size = size;
        return body;
    }
    const std::size_t length = mapping_length(size);
    void* moved = mremap(header, header->capacity, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    header = static_cast<Header*>(moved);
    header->size = size;
    header->capacity = length;
    return body_of(header);
}

int memory_size(void* body) {
    return body != nullptr ? static_cast<int>(header_of(body)->size) : 0;
}

int memory_roundup(int size) {
    return (size + 7) & ~7;
}

int memory_init(void*) {
    return SQLITE_OK;
}

void memory_shutdown(void*) {}

}  // namespace

void release_sqlite_spare() {
    Spare& s = spare();
    Header* unused = nullptr;
    {
        std::lock_guard lock(s.mutex);
        unused = std::exchange(s.block, nullptr);
    }
    unmap(unused);
}

const sqlite3_mem_methods& sqlite_memory() {
    static const sqlite3_mem_methods methods = {
        memory_malloc, memory_free,    memory_realloc, memory_size, memory_roundup,
        memory_init,   memory_shutdown, nullptr,
    };
    return methods;
}

}  // namespace orvik
