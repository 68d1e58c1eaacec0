// Iteration over a header set in the order the writer sends headers.
#include "http/http_header_set_iterator.h"

#include <bit>
#include <cstdint>

HTTPHeaderSetIterator::HTTPHeaderSetIterator(HTTPHeaderSet& set)
    : index_(0), set_(&set), table_(&set.named_), bucket_(0), entry_(nullptr), previous_(nullptr),
      beforeNamed_(1) {}

void HTTPHeaderSetIterator::reset() {
    index_ = 0;
    bucket_ = 0;
    entry_ = nullptr;
    previous_ = nullptr;
    beforeNamed_ = 1;
}

bool HTTPHeaderSetIterator::moveNext() {
    if (index_ < HTTP_HDR_MAX) {
        // The next well-known slot in use, found in one step from the masks.
        const uint64_t later = (set_->usedSlots_ | set_->slicedSlots_) & (~uint64_t{0} << (index_ + 1));
        if (later != 0) {
            const uint32_t next = static_cast<uint32_t>(std::countr_zero(later));
            if (next <= HTTP_HDR_MAX) {
                index_ = next;
                return true;
            }
        }
    }
    index_ = HTTP_HDR_MAX + 1;

    if (beforeNamed_) {
        beforeNamed_ = 0;
        bucket_ = 0;
        previous_ = nullptr;
        // Most messages have no other headers: their buckets are not walked.
        if (table_->memberCount == 0) {
            bucket_ = table_->bucketCount;
            entry_ = nullptr;
            return false;
        }
        entry_ = table_->bucketCount > 0 ? table_->buckets[0] : nullptr;
    } else if (entry_ != nullptr) {
        previous_ = entry_;
        entry_ = entry_->next;
    }
    while (entry_ == nullptr) {
        if (bucket_ + 1 >= table_->bucketCount) return false;
        ++bucket_;
        previous_ = nullptr;
        entry_ = table_->buckets[bucket_];
    }
    return true;
}

uint32_t HTTPHeaderSetIterator::getHeaderIndex() const {
    return index_ >= 1 && index_ <= HTTP_HDR_MAX ? index_ : 0;
}

const ZUTF8String_7_0_0* HTTPHeaderSetIterator::getHeaderName() const {
    if (index_ >= 1 && index_ <= HTTP_HDR_MAX) return gintToName[index_];
    return entry_ != nullptr ? &entry_->key : nullptr;
}

ZUTF8String_7_0_0* HTTPHeaderSetIterator::getHeaderValue() const {
    if (index_ >= 1 && index_ <= HTTP_HDR_MAX) {
        return set_->isSlice(index_) ? set_->ownSlice(index_) : set_->wellKnown_[index_];
    }
    return entry_ != nullptr ? entry_->value : nullptr;
}

std::string_view HTTPHeaderSetIterator::getHeaderValueView() const {
    if (index_ >= 1 && index_ <= HTTP_HDR_MAX) return set_->getView(index_);
    return entry_ != nullptr && entry_->value != nullptr ? entry_->value->view() : std::string_view();
}

ZUTF8String_7_0_0* HTTPHeaderSetIterator::getHeaderValuePtr() const {
    return getHeaderValue();
}
