// Room made for text written in place: see kv_log_text.h.
#include "kv/kv_log_text.h"

#include <algorithm>

char* KVLogStringText::grow(std::size_t n) {
    const std::size_t used = this->used();
    // Doubled at least, so that a long line written piece by piece grows
    // its store a few times, not once a piece.
    store_.resize(std::max(store_.size() * 2, used + n));
    begin_ = store_.data();
    at_ = begin_ + used;
    end_ = begin_ + store_.size();
    return at_;
}
