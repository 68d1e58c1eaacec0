// The request handle's per-request pool.
#include "http/server/h_s_t.h"

#include <cstdlib>
#include <cstring>

#include "server/config/NameValueList.h"
#include "webcore/dvw_memory.h"

// Serves a request's small allocations from a chain of blocks that are released together, not
// piece by piece. halloc cuts pieces from the head block and puts another in front when it runs
// short; the string helpers build on it. hfreeall ends every piece at once but may leave one block
// for the next halloc to reuse.
void h_reset(h_s_t* h) { static_cast<h_s_fields_t&>(*h) = h_s_fields_t{}; }

namespace {

// A block's record and its memory are one allocation; the memory starts
// 16-byte aligned after the record, so every rounded piece taken from the
// start stays 8-byte aligned.
constexpr size_t kRecordBytes = (sizeof(h_pool_block_t) + 15) & ~static_cast<size_t>(15);

h_pool_block_t* new_block(size_t bytes) {
    auto* block = static_cast<h_pool_block_t*>(xmalloc(kRecordBytes + bytes));
    block->memory = reinterpret_cast<char*>(block) + kRecordBytes;
    block->position = block->memory;
    block->remaining = bytes;
    block->next = nullptr;
    return block;
}

}  // namespace

h_s_t::~h_s_t() {
    hfreeall(this);
    // Must follow hfreeall, which may just have set the spare.
    std::free(spare_block);
}

void* halloc(h_s_t* h, size_t size) {
    // Rounds up to a multiple of 8: 13 takes 16.
    const size_t n = (size + 7) & ~static_cast<size_t>(7);
    h_pool_block_t* block = h->pool;
    // Only the head is tried; space left in older blocks stays unused until hfreeall.
    if (block == nullptr || block->remaining < n) {
        if (h->spare_block != nullptr && n <= H_POOL_BLOCK_SIZE) {
            block = h->spare_block;
            h->spare_block = nullptr;
        } else {
            block = new_block(n > H_POOL_BLOCK_SIZE ? n : H_POOL_BLOCK_SIZE);
        }
        block->next = h->pool;
        h->pool = block;
    }
    void* piece = block->position;
    block->position += n;
    block->remaining -= n;
    return piece;
}

char* hstrdup(h_s_t* h, const char* text) {
    if (text == nullptr) text = "";
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(halloc(h, length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

char* hglue_names(h_s_t* h, const char* first, char separator, const char* second) {
    // The second terminator's byte leaves room for the separator: "ab" and "cde" get 3 + 4 = 7.
    const size_t size = (std::strlen(first) + 1) + (std::strlen(second) + 1);
    return glue_names(static_cast<char*>(halloc(h, size)), first, separator, second);
}

void hfreeall(h_s_t* h) {
    // The oldest block of the usual size is kept: the request's first.
    h_pool_block_t* keep = nullptr;
    h_pool_block_t* block = h->pool;
    while (block != nullptr) {
        h_pool_block_t* next = block->next;
        // halloc moves both by the same amount, so their sum is still the block's original size.
        const bool usual = static_cast<size_t>(block->position - block->memory) + block->remaining == H_POOL_BLOCK_SIZE;
        if (usual && h->spare_block == nullptr) {
            // The chain runs newest to oldest, so each older usual block replaces the one kept.
            std::free(keep);
            keep = block;
        } else {
            std::free(block);
        }
        block = next;
    }
    if (keep != nullptr) {
        keep->position = keep->memory;
        keep->remaining = H_POOL_BLOCK_SIZE;
        keep->next = nullptr;
        h->spare_block = keep;
    }
    // Lets hfreeall run again harmlessly, as the destructor may.
    h->pool = nullptr;
}
