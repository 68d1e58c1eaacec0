// One block of a fixed size a thread keeps for its next user: a buffer that
// every request takes and drops (a message body's read buffer, say) then
// costs no heap call once the thread has served one. Each Tag names a block
// of its own. A block given back joins the keeping of the thread that gives
// it; one given back while that thread keeps one already goes to the heap.
#ifndef DVWEB_THREAD_KEPT_BLOCK_H
#define DVWEB_THREAD_KEPT_BLOCK_H

#include <cstddef>
#include <cstdlib>
#include <new>

template <typename Tag, std::size_t Size>
class ThreadKeptBlock {
public:
    // A block of Size bytes (uninitialised); never null.
    static void* take() {
        if (!gone()) {
            Kept& k = mine();
            if (k.block != nullptr) {
                void* block = k.block;
                k.block = nullptr;
                return block;
            }
        }
        void* block = std::malloc(Size);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }
    static void give(void* block) {
        if (block == nullptr) return;
        if (!gone()) {
            Kept& k = mine();
            if (k.block == nullptr) {
                k.block = block;
                return;
            }
        }
        std::free(block);
    }

private:
    struct Kept {
        void* block = nullptr;
        ~Kept() {
            gone() = true;
            std::free(block);
            block = nullptr;
        }
    };
    // Set once the thread's keeping is gone (its exit).
    static bool& gone() {
        thread_local bool flag = false;
        return flag;
    }
    static Kept& mine() {
        thread_local Kept kept;
        return kept;
    }
};

#endif
