// Blocks for state that lives as long as a session: the session cache's
// entries and records, and the requests kept in them for after a login.
// Such state lasts minutes among the requests' allocations, which last
// microseconds; taken from the general heap, each live session pins the
// pages around it, and once the session cache is full the heap keeps
// growing with holes between sessions that the requests only partly fill.
// These blocks come from chunks of their own instead, one size class per
// chunk: a freed block is taken again by the next session object of its
// class, and a chunk whose blocks are all free goes back to the system
// (all but one per class, so that a cache at its bound does not map and
// unmap a chunk per session).
//
// A class opts in by deriving from `Allocated`, which forwards its
// operator new and its sized operator delete here (with a virtual
// destructor, the size is the object's own). Objects larger than the
// largest class use the general heap.
#ifndef DVWEB_SESSION_SESSION_BLOCKS_H
#define DVWEB_SESSION_SESSION_BLOCKS_H

#include <cstddef>
#include <new>

namespace session_blocks {

// The largest size served from the chunks.
constexpr std::size_t kLargestBlock = 4096;

void* allocate(std::size_t size);
// `size` is the one the block was allocated for.
void release(void* block, std::size_t size) noexcept;

struct Counts {
    std::size_t blocks = 0;  // blocks in use
    std::size_t chunks = 0;  // chunks mapped
    std::size_t bytes = 0;   // bytes mapped for the chunks
};
Counts counts();

struct Allocated {
    static void* operator new(std::size_t size) { return allocate(size); }
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        try {
            return allocate(size);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    static void operator delete(void* block, std::size_t size) noexcept { release(block, size); }
};

}  // namespace session_blocks

#endif
