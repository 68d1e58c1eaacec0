#include "dvweb/session/session_blocks.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

namespace session_blocks {

namespace {

// A chunk holds its header and then blocks of one size. Chunks are
// aligned to their size, so a block finds its chunk by masking its address.
constexpr std::size_t kChunkBytes = 512 * 1024;
constexpr std::size_t kGrain = 64;
constexpr std::size_t kClasses = kLargestBlock / kGrain;
// The header's page stays; the pages after it can be given back.
constexpr std::size_t kPage = 4096;

struct FreeBlock {
    FreeBlock* next;
};

struct SizeClass;

struct Chunk {
    SizeClass* owner;
    // In the class's list of chunks with a free block.
    Chunk* prev;
    Chunk* next;
    bool listed;
    FreeBlock* free;
    // Blocks never handed out yet begin here: a new chunk touches its pages
    // only as they are used.
    char* fresh;
    char* end;
    std::size_t blockSize;
    std::size_t used;
};

constexpr std::size_t kHeader = (sizeof(Chunk) + kGrain - 1) / kGrain * kGrain;

struct SizeClass {
    std::mutex lock;
    Chunk* partial = nullptr;
    // Chunks none of whose blocks is in use (at most one stays mapped).
    std::size_t empty = 0;
};

// Constant-initialised: usable by objects made before main or by other
// static constructors.
SizeClass g_classes[kClasses];
std::atomic<std::size_t> g_blocks{0};
std::atomic<std::size_t> g_chunks{0};

char* blocksOf(Chunk* chunk) {
    return reinterpret_cast<char*>(chunk) + kHeader;
}

Chunk* mapChunk(SizeClass* owner, std::size_t blockSize) {
    // Twice the size, then the unaligned ends are given back.
    void* mapped = ::mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kChunkBytes - 1) & ~(kChunkBytes - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t tail = aligned + kChunkBytes;
    const std::uintptr_t mappedEnd = start + 2 * kChunkBytes;
    if (mappedEnd > tail) ::munmap(reinterpret_cast<void*>(tail), mappedEnd - tail);
    auto* chunk = reinterpret_cast<Chunk*>(aligned);
    chunk->owner = owner;
    chunk->prev = chunk->next = nullptr;
    chunk->listed = false;
    chunk->free = nullptr;
    chunk->fresh = blocksOf(chunk);
    chunk->end = chunk->fresh + (kChunkBytes - kHeader) / blockSize * blockSize;
    chunk->blockSize = blockSize;
    chunk->used = 0;
    g_chunks.fetch_add(1, std::memory_order_relaxed);
    return chunk;
}

void link(SizeClass& c, Chunk* chunk) {
    chunk->prev = nullptr;
    chunk->next = c.partial;
    if (c.partial != nullptr) c.partial->prev = chunk;
    c.partial = chunk;
    chunk->listed = true;
}

void unlink(SizeClass& c, Chunk* chunk) {
    if (chunk->prev != nullptr) chunk->prev->next = chunk->next;
    if (chunk->next != nullptr) chunk->next->prev = chunk->prev;
    if (c.partial == chunk) c.partial = chunk->next;
    chunk->prev = chunk->next = nullptr;
    chunk->listed = false;
}

bool full(const Chunk* chunk) {
    return chunk->free == nullptr && chunk->fresh + chunk->blockSize > chunk->end;
}

}  // namespace

void* allocate(std::size_t size) {
    if (size == 0) size = 1;
    if (size > kLargestBlock) return ::operator new(size);
    const std::size_t index = (size - 1) / kGrain;
    const std::size_t blockSize = (index + 1) * kGrain;
    SizeClass& c = g_classes[index];
    void* block = nullptr;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        Chunk* chunk = c.partial;
        if (chunk == nullptr) {
            chunk = mapChunk(&c, blockSize);
            if (chunk == nullptr) throw std::bad_alloc();
            link(c, chunk);
            ++c.empty;
        }
        if (chunk->free != nullptr) {
            block = chunk->free;
            chunk->free = chunk->free->next;
        } else {
            block = chunk->fresh;
            chunk->fresh += blockSize;
        }
        if (chunk->used++ == 0) --c.empty;
        if (full(chunk)) unlink(c, chunk);
    }
    g_blocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void release(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    if (size == 0) size = 1;
    if (size > kLargestBlock) {
        ::operator delete(block);
        return;
    }
    auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(kChunkBytes - 1));
    SizeClass& c = *chunk->owner;
    bool unmap = false;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        auto* freed = static_cast<FreeBlock*>(block);
        freed->next = chunk->free;
        chunk->free = freed;
        if (!chunk->listed) link(c, chunk);
        if (--chunk->used == 0) {
            if (c.empty > 0) {
                unlink(c, chunk);
                unmap = true;
            } else {
                // The one kept: its pages go back to the system all the
                // same, and it starts again as a new chunk would.
                ++c.empty;
                chunk->free = nullptr;
                chunk->fresh = blocksOf(chunk);
                char* first = reinterpret_cast<char*>(chunk) + kPage;
                ::madvise(first, kChunkBytes - kPage, MADV_DONTNEED);
            }
        }
    }
    g_blocks.fetch_sub(1, std::memory_order_relaxed);
    if (unmap) {
        ::munmap(chunk, kChunkBytes);
        g_chunks.fetch_sub(1, std::memory_order_relaxed);
    }
}

Counts counts() {
    Counts out;
    out.blocks = g_blocks.load(std::memory_order_relaxed);
    out.chunks = g_chunks.load(std::memory_order_relaxed);
    out.bytes = out.chunks * kChunkBytes;
    return out;
}

}  // namespace session_blocks
