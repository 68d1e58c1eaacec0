// Head copies in blocks the thread that frees them keeps for its next heads.
#include "http/http_head_text.h"

#include <cstring>
#include <new>

#include "dvweb/thread_block_cache.h"

HTTPHeadText* HTTPHeadText::copyOf(const char* bytes, std::size_t length) {
    const std::size_t blockSize = sizeof(HTTPHeadText) + length + 1;
    void* block = thread_block_cache::allocate(blockSize);
    auto* head = new (block) HTTPHeadText(static_cast<uint32_t>(blockSize), static_cast<uint32_t>(length));
    if (length > 0) std::memcpy(head->bytes(), bytes, length);
    head->bytes()[length] = '\0';
    return head;
}

void HTTPHeadText::release() {
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const uint32_t blockSize = blockSize_;
    this->~HTTPHeadText();
    thread_block_cache::release(this, blockSize);
}
