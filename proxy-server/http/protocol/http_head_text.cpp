// Head copies in blocks of a few sizes, kept by the thread that frees them.
#include "http/http_head_text.h"

#include <cstring>
#include <new>

namespace {

// Most browser heads fit in 1 or 2 KB; heads larger than the largest class
// are rare and come from the heap.
constexpr uint32_t kSmallestBlock = 512;
constexpr int kClasses = 5;  // 512 B to 8 KB
constexpr uint32_t kLargestBlock = kSmallestBlock << (kClasses - 1);
// Enough for the requests a worker has in hand at once.
constexpr std::size_t kKeptPerClass = 8;

// Plain data (zero at the thread's start): reaching it costs one
// thread-local look-up and no initialisation check.
struct KeptBlocks {
    void* blocks[kClasses][kKeptPerClass];
    std::size_t count[kClasses];
    // Set once the thread's keeping is gone (its exit).
    bool gone;
    bool watched;
};

thread_local KeptBlocks t_kept;

[[gnu::noinline]] KeptBlocks* mine() { return &t_kept; }

struct KeptBlocksEnd {
    ~KeptBlocksEnd() {
        KeptBlocks& kept = *mine();
        kept.gone = true;
        for (int c = 0; c < kClasses; ++c) {
            for (std::size_t i = 0; i < kept.count[c]; ++i) ::operator delete(kept.blocks[c][i]);
            kept.count[c] = 0;
        }
    }
};

// The class of a block of at least `size` bytes, or -1 for the heap.
int classOf(std::size_t size, uint32_t* blockSize) {
    uint32_t block = kSmallestBlock;
    for (int c = 0; c < kClasses; ++c, block <<= 1) {
        if (size <= block) {
            *blockSize = block;
            return c;
        }
    }
    *blockSize = static_cast<uint32_t>(size);
    return -1;
}

int classOfBlock(uint32_t blockSize) {
    if (blockSize > kLargestBlock || (blockSize & (blockSize - 1)) != 0) return -1;
    return __builtin_ctz(blockSize) - __builtin_ctz(kSmallestBlock);
}

void* takeBlock(std::size_t size, uint32_t* blockSize) {
    const int c = classOf(size, blockSize);
    if (c >= 0) {
        KeptBlocks& kept = *mine();
        if (!kept.gone && kept.count[c] > 0) return kept.blocks[c][--kept.count[c]];
    }
    return ::operator new(*blockSize);
}

void giveBlock(void* block, uint32_t blockSize) {
    const int c = classOfBlock(blockSize);
    if (c >= 0) {
        KeptBlocks& kept = *mine();
        if (!kept.gone && kept.count[c] < kKeptPerClass) {
            if (!kept.watched) {
                kept.watched = true;
                thread_local KeptBlocksEnd end;
                (void)end;
            }
            kept.blocks[c][kept.count[c]++] = block;
            return;
        }
    }
    ::operator delete(block);
}

}  // namespace

HTTPHeadText* HTTPHeadText::copyOf(const char* bytes, std::size_t length) {
    uint32_t blockSize = 0;
    void* block = takeBlock(sizeof(HTTPHeadText) + length + 1, &blockSize);
    auto* head = new (block) HTTPHeadText(blockSize, static_cast<uint32_t>(length));
    if (length > 0) std::memcpy(head->bytes(), bytes, length);
    head->bytes()[length] = '\0';
    return head;
}

void HTTPHeadText::release() {
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const uint32_t blockSize = blockSize_;
    this->~HTTPHeadText();
    giveBlock(this, blockSize);
}
