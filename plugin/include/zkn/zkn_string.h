/* The owning plug-in string: short texts live in an inline buffer, longer
 * ones in a heap buffer taken from the string's allocator and kept for the
 * string's life. The text is always zero-terminated; its hash is cached
 * until the text changes. */
#ifndef ZKN_STRING_H
#define ZKN_STRING_H

#include <string.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_string_compare.h"

#define ZKN_STRING_INLINE 256

template <class C>
class ZKNStringT : public ZKNAllocated {
public:
    using char_type = C;

    explicit ZKNStringT(ZKNAllocator* allocator = nullptr,
                        const ZKNStringComparatorT<C>* comparator = ZKNDefaultKind<C>::comparator(),
                        const ZKNStringHasherT<C>* hasher = ZKNDefaultKind<C>::hasher())
        : heap_(nullptr),
          capacity_(0),
          data_(inline_),
          length_(0),
          allocator_(allocator),
          comparator_(comparator),
          hasher_(hasher),
          hash_valid_(false),
          hash_(0) {
        inline_[0] = 0;
    }
    ZKNStringT(const C* text, int length, ZKNAllocator* allocator = nullptr)
        : ZKNStringT(allocator) {
        append(text, length);
    }
    ZKNStringT(const ZKNStringT& other)
        : ZKNStringT(other.allocator_, other.comparator_, other.hasher_) {
        append(other.data_, other.length_);
    }
    ZKNStringT& operator=(const ZKNStringT& other) {
        if (this != &other) set(other.data_, other.length_);
        return *this;
    }
    ~ZKNStringT() {
        if (heap_ != nullptr) ZKNAllocator::deallocate(allocator_, heap_);
    }

    /* Appends length characters (-1: up to the zero character). 1 on
     * success, 0 when the allocator fails (the string is then unchanged). */
    int append(const C* text, int length) {
        if (length < 0) length = text == nullptr ? 0 : measure(text);
        if (length == 0) return 1;
        if (!reserve(static_cast<uint64_t>(length_) + static_cast<uint64_t>(length) + 1)) return 0;
        memmove(data_ + length_, text, static_cast<size_t>(length) * sizeof(C));
        length_ += length;
        data_[length_] = 0;
        hash_valid_ = false;
        return 1;
    }
    int append(C c) { return append(&c, 1); }
    template <class Other>
    int append(const Other& other) {
        return append(other.getData(), other.getLen());
    }

    /* Replaces the text; on failure the previous text stays. */
    int set(const C* text, int length) {
        int previous = length_;
        length_ = 0;
        if (append(text, length) != 0) {
            if (length == 0 || (length < 0 && text == nullptr)) {
                data_[0] = 0;
                hash_valid_ = false;
            }
            return 1;
        }
        length_ = previous;
        return 0;
    }
    template <class Other>
    int set(const Other& other) {
        return set(other.getData(), other.getLen());
    }

    void clear() {
        length_ = 0;
        data_[0] = 0;
        hash_valid_ = false;
    }
    /* Shortens the text to length characters (never grows it). */
    void truncate(int length) {
        if (length >= 0 && length < length_) {
            length_ = length;
            data_[length_] = 0;
            hash_valid_ = false;
        }
    }

    const C* getData() const { return data_; }
    /* Writable text for in-place edits of up to getLen() characters; the
     * caller must call changed() afterwards. */
    C* getWritableData() { return data_; }
    void changed() { hash_valid_ = false; }
    int getLen() const { return length_; }
    bool isEmpty() const { return length_ == 0; }
    const C* getNullTermData() const { return data_; }
    ZKNAllocator* getAllocator() const { return allocator_; }
    const ZKNStringComparatorT<C>* getComparator() const { return comparator_; }
    const ZKNStringHasherT<C>* getHasher() const { return hasher_; }
    void setComparator(const ZKNStringComparatorT<C>* c) { comparator_ = c; }
    void setHasher(const ZKNStringHasherT<C>* h) {
        hasher_ = h;
        hash_valid_ = false;
    }
    /* Size of the heap buffer in characters (0 while the text is inline). */
    uint32_t getCapacity() const { return capacity_; }
    bool isInline() const { return data_ == inline_; }

    uint32_t hash(const ZKNStringHasherT<C>* hasher = nullptr) const {
        if (hasher != nullptr && hasher != hasher_)
            return hasher->hash(data_, static_cast<size_t>(length_));
        // Filled on first use, also of a key that parallel requests read
        // under a shared hold: published atomically.
        if (!__atomic_load_n(&hash_valid_, __ATOMIC_ACQUIRE)) {
            const uint32_t h = hasher_->hash(data_, static_cast<size_t>(length_));
            __atomic_store_n(&hash_, h, __ATOMIC_RELAXED);
            __atomic_store_n(&hash_valid_, true, __ATOMIC_RELEASE);
            return h;
        }
        return __atomic_load_n(&hash_, __ATOMIC_RELAXED);
    }

    template <class Other>
    bool equals(const Other& other) const {
        return zkn_text_equals(*this, other);
    }
    bool equals(const C* text) const {
        return text != nullptr && length_ == measure(text) &&
               comparator_->compare(data_, text, static_cast<size_t>(length_)) == 0;
    }
    /* Order: the comparator over the shorter length, then the shorter first. */
    template <class Other>
    int compare(const Other& other) const {
        return zkn_text_compare(*this, other);
    }

    /* Makes another allocator serve the string; on failure nothing changes. */
    bool setAllocator(ZKNAllocator* allocator) {
        if (allocator == allocator_) return true;
        if (heap_ != nullptr && data_ == heap_) {
            C* moved = static_cast<C*>(
                ZKNAllocator::allocate(allocator, uint64_t{capacity_} * sizeof(C)));
            if (moved == nullptr) return false;
            memcpy(moved, heap_, (static_cast<size_t>(length_) + 1) * sizeof(C));
            ZKNAllocator::deallocate(allocator_, heap_);
            heap_ = data_ = moved;
        } else if (heap_ != nullptr) {
            ZKNAllocator::deallocate(allocator_, heap_);
            heap_ = nullptr;
            capacity_ = 0;
        }
        allocator_ = allocator;
        return true;
    }

    static int measure(const C* text) {
        int n = 0;
        while (text[n] != 0) ++n;
        return n;
    }

    /* Makes room for needed characters (terminator included), growing to
     * exactly that size once the inline buffer is too small; false when the
     * allocator fails (nothing changes). Writers that fill the room
     * themselves finish with commitLength. */
    bool reserve(uint64_t needed) {
        if (needed > 0x7FFFFFFF) return false;
        if (needed <= ZKN_STRING_INLINE || needed <= capacity_) return true;
        uint64_t bytes = needed * sizeof(C);
        if (heap_ != nullptr) {
            C* grown = static_cast<C*>(ZKNAllocator::reallocate(
                allocator_, heap_, uint64_t{capacity_} * sizeof(C), bytes));
            if (grown == nullptr) return false;
            heap_ = grown;
        } else {
            C* fresh = static_cast<C*>(ZKNAllocator::allocate(allocator_, bytes));
            if (fresh == nullptr) return false;
            memcpy(fresh, data_, (static_cast<size_t>(length_) + 1) * sizeof(C));
            heap_ = fresh;
        }
        capacity_ = static_cast<uint32_t>(needed);
        data_ = heap_;
        return true;
    }
    /* Characters the present buffer holds, terminator included. */
    uint64_t room() const { return data_ == inline_ ? ZKN_STRING_INLINE : capacity_; }
    void commitLength(int length) {
        length_ = length;
        data_[length_] = 0;
        hash_valid_ = false;
    }

private:

    C inline_[ZKN_STRING_INLINE];
    C* heap_;
    uint32_t capacity_;
    C* data_;
    int32_t length_;
    ZKNAllocator* allocator_;
    const ZKNStringComparatorT<C>* comparator_;
    const ZKNStringHasherT<C>* hasher_;
    mutable bool hash_valid_;
    mutable uint32_t hash_;
};


/* An owning string of one kind: its character type, comparator and hasher. */
template <class Kind>
class ZKNKindString : public ZKNStringT<typename Kind::char_type> {
    using Base = ZKNStringT<typename Kind::char_type>;
    using C = typename Kind::char_type;

public:
    explicit ZKNKindString(ZKNAllocator* allocator = nullptr)
        : Base(allocator, Kind::comparator(), Kind::hasher()) {}
    ZKNKindString(const C* text, int length, ZKNAllocator* allocator = nullptr)
        : ZKNKindString(allocator) {
        this->append(text, length);
    }
    ZKNKindString(const ZKNKindString& other) : Base(other) {}
    ZKNKindString& operator=(const ZKNKindString& other) {
        Base::operator=(other);
        return *this;
    }
};

#endif
