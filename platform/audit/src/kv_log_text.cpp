// Room made for text written in place: see kv_log_text.h.
#include "kv/kv_log_text.h"

#include <algorithm>

char* KVLogText::grow(std::size_t n) {
    const std::size_t used = this->used();
    // Doubled at least, so that a long line written piece by piece grows
    // its store a few times, not once a piece.
    store_->resize(std::max(store_->size() * 2, used + n));
    at_ = store_->data() + used;
    end_ = store_->data() + store_->size();
    return at_;
}
