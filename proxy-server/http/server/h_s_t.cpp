// The request handle's per-request pool.
#include "http/server/h_s_t.h"

#include <cstdlib>
#include <cstring>

#include "server/config/NameValueList.h"
#include "webcore/dvw_memory.h"

void h_reset(h_s_t* h) { static_cast<h_s_fields_t&>(*h) = h_s_fields_t{}; }

void* halloc(h_s_t* h, size_t size) {
    const size_t n = (size + 7) & ~static_cast<size_t>(7);
    h_pool_block_t* block = h->pool;
    if (block == nullptr || block->remaining < n) {
        const size_t bytes = n > H_POOL_BLOCK_SIZE ? n : H_POOL_BLOCK_SIZE;
        block = static_cast<h_pool_block_t*>(xmalloc(sizeof(h_pool_block_t)));
        // xmalloc hands back 16-byte aligned memory, so every rounded piece
        // taken from the start stays 8-byte aligned.
        block->memory = static_cast<char*>(xmalloc(bytes));
        block->position = block->memory;
        block->remaining = bytes;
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
    const size_t size = (std::strlen(first) + 1) + (std::strlen(second) + 1);
    return glue_names(static_cast<char*>(halloc(h, size)), first, separator, second);
}

void hfreeall(h_s_t* h) {
    h_pool_block_t* block = h->pool;
    while (block != nullptr) {
        h_pool_block_t* next = block->next;
        std::free(block->memory);
        std::free(block);
        block = next;
    }
    h->pool = nullptr;
}
