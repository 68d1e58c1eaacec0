// Iteration over a header set in the order the writer sends headers.
#include "http/http_header_set_iterator.h"

#include <bit>
#include <cstdint>

HTTPHeaderSetIterator::HTTPHeaderSetIterator(HTTPHeaderSet& set)
    : index_(0), set_(&set), holder_(&set), table_(&set.namedRead()), bucket_(0), entry_(nullptr), previous_(nullptr),
      beforeNamed_(1) {}

void HTTPHeaderSetIterator::reset() {
    // The set may have taken its shown named headers over since.
    table_ = &set_->namedRead();
    index_ = 0;
    bucket_ = 0;
    entry_ = nullptr;
    previous_ = nullptr;
    beforeNamed_ = 1;
}

bool HTTPHeaderSetIterator::moveNext() {
    if (index_ < HTTP_HDR_MAX) {
        // The next well-known slot in use, found in one step from the masks.
        const uint64_t shown = set_->shownSlots();
        const uint64_t later = (set_->ownSlots() | shown) & (~uint64_t{0} << (index_ + 1));
        if (later != 0) {
            const uint32_t next = static_cast<uint32_t>(std::countr_zero(later));
            if (next <= HTTP_HDR_MAX) {
                index_ = next;
                // Found once here, read by every call on this header.
                holder_ = (shown >> next) & 1 ? set_->base_ : set_;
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

const ZUTF8String_7_0_0* HTTPHeaderSetIterator::getHeaderValue() const {
    if (index_ >= 1 && index_ <= HTTP_HDR_MAX) {
        // A shown value is read where it is held; making an object of a
        // slice changes how a set holds it, not what it holds.
        return holder_->isSlice(index_) ? holder_->ownSlice(index_) : holder_->ownValue(index_);
    }
    return entry_ != nullptr ? entry_->value : nullptr;
}

std::string_view HTTPHeaderSetIterator::getHeaderValueView() const {
    if (index_ >= 1 && index_ <= HTTP_HDR_MAX) {
        if (holder_->isSlice(index_)) {
            const HTTPHeaderSet::Slice slice = holder_->sliced_[index_];
            return std::string_view(holder_->head_->bytes() + slice.offset, slice.length);
        }
        const ZUTF8String_7_0_0* value = holder_->ownValue(index_);
        return value != nullptr ? value->view() : std::string_view();
    }
    return entry_ != nullptr && entry_->value != nullptr ? entry_->value->view() : std::string_view();
}

const ZUTF8String_7_0_0* HTTPHeaderSetIterator::getHeaderValuePtr() const {
    return getHeaderValue();
}
