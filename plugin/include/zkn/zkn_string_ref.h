/* A reference to text somebody else owns. Its length is measured on first
 * need, and a zero-terminated copy is made only when asked for one. */
#ifndef ZKN_STRING_REF_H
#define ZKN_STRING_REF_H

#include <string.h>

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_string_compare.h"

template <class C>
inline const C* zkn_empty_text() {
    static const C empty[1] = {0};
    return empty;
}

template <class C>
class ZKNStringRefT : public ZKNAllocated {
public:
    using char_type = C;

    explicit ZKNStringRefT(ZKNAllocator* allocator = nullptr,
                           const ZKNStringComparatorT<C>* comparator = ZKNDefaultKind<C>::comparator(),
                           const ZKNStringHasherT<C>* hasher = ZKNDefaultKind<C>::hasher())
        : data_(zkn_empty_text<C>()),
          terminated_(true),
          length_(0),
          term_(nullptr),
          copy_capacity_(0),
          copy_(nullptr),
          allocator_(allocator),
          comparator_(comparator),
          hasher_(hasher),
          hash_valid_(false),
          hash_(0) {}
    ZKNStringRefT(const C* text, int length = -1, ZKNAllocator* allocator = nullptr,
                  bool terminated = false)
        : ZKNStringRefT(allocator) {
        set(text, length, terminated);
    }
    ZKNStringRefT(const ZKNStringRefT& other)
        : ZKNStringRefT(other.allocator_, other.comparator_, other.hasher_) {
        set(other.data_, other.length_, other.terminated_);
    }
    ZKNStringRefT& operator=(const ZKNStringRefT& other) {
        if (this != &other) set(other.data_, other.length_, other.terminated_);
        return *this;
    }
    ~ZKNStringRefT() {
        if (copy_ != nullptr) ZKNAllocator::deallocate(allocator_, copy_);
    }

    /* Points at text; a length of -1 means unknown and marks the text as
     * terminated (the caller may also state that a text of known length
     * is terminated). */
    void set(const C* text, int length = -1, bool terminated = false) {
        term_ = nullptr;
        hash_valid_ = false;
        if (text == nullptr || length == 0) {
            data_ = length == 0 && text != nullptr ? text : zkn_empty_text<C>();
            length_ = 0;
            terminated_ = data_ == zkn_empty_text<C>() || terminated;
            return;
        }
        data_ = text;
        length_ = length < 0 ? -1 : length;
        terminated_ = length < 0 || terminated;
    }
    template <class Other, class = decltype(&Other::getData)>
    void set(const Other& other) {
        set(other.getData(), other.getLen());
    }
    void clear() { set(nullptr, 0); }

    const C* getData() const { return data_; }
    // The length and the hash are filled on first use, also of a reference
    // that parallel requests share (a constant name, a key read under a
    // shared hold): each is published atomically, so that readers meet
    // either nothing yet (and count again, to the same value) or the value.
    int getLen() const {
        int n = __atomic_load_n(&length_, __ATOMIC_RELAXED);
        if (n < 0) {
            n = 0;
            while (data_[n] != 0) ++n;
            __atomic_store_n(&length_, n, __ATOMIC_RELAXED);
        }
        return n;
    }
    bool isEmpty() const { return getLen() == 0; }
    bool isTerminated() const { return terminated_; }
    ZKNAllocator* getAllocator() const { return allocator_; }
    const ZKNStringComparatorT<C>* getComparator() const { return comparator_; }
    const ZKNStringHasherT<C>* getHasher() const { return hasher_; }
    void setComparator(const ZKNStringComparatorT<C>* c) { comparator_ = c; }
    void setHasher(const ZKNStringHasherT<C>* h) {
        hasher_ = h;
        hash_valid_ = false;
    }

    /* A zero-terminated form of the text: the text itself when it is known
     * to be terminated, else the reference's own copy (made once). Null
     * when the copy cannot be obtained. */
    const C* getNullTermData() const {
        if (terminated_) return data_;
        if (term_ != nullptr) return term_;
        int len = getLen();
        uint64_t needed = static_cast<uint64_t>(len) + 1;
        if (copy_ == nullptr || static_cast<uint64_t>(copy_capacity_) != needed) {
            C* buffer = static_cast<C*>(ZKNAllocator::reallocate(
                allocator_, copy_, uint64_t(copy_capacity_) * sizeof(C), needed * sizeof(C)));
            if (buffer == nullptr) return nullptr;
            copy_ = buffer;
            copy_capacity_ = static_cast<int32_t>(needed);
        }
        memcpy(copy_, data_, static_cast<size_t>(len) * sizeof(C));
        copy_[len] = 0;
        term_ = copy_;
        return term_;
    }

    /* Copies the text into the reference's own buffer (taken or grown to
     * length + 1 through its allocator) and points at that copy; false when
     * the buffer cannot be had (the reference is then unchanged). */
    bool ownCopy() {
        int len = getLen();
        uint64_t needed = static_cast<uint64_t>(len) + 1;
        if (copy_ == nullptr || static_cast<uint64_t>(copy_capacity_) < needed) {
            C* buffer = copy_ == nullptr
                            ? static_cast<C*>(ZKNAllocator::allocate(allocator_, needed * sizeof(C)))
                            : static_cast<C*>(ZKNAllocator::reallocate(
                                  allocator_, copy_, uint64_t(copy_capacity_) * sizeof(C),
                                  needed * sizeof(C)));
            if (buffer == nullptr) return false;
            if (data_ == copy_) data_ = buffer;
            copy_ = buffer;
            copy_capacity_ = static_cast<int32_t>(needed);
        }
        memmove(copy_, data_, static_cast<size_t>(len) * sizeof(C));
        copy_[len] = 0;
        data_ = term_ = copy_;
        terminated_ = true;
        return true;
    }

    bool setAllocator(ZKNAllocator* allocator) {
        if (allocator == allocator_) return true;
        if (copy_ != nullptr && term_ == copy_) {
            C* moved = static_cast<C*>(
                ZKNAllocator::allocate(allocator, uint64_t(copy_capacity_) * sizeof(C)));
            if (moved == nullptr) return false;
            memcpy(moved, copy_, uint64_t(copy_capacity_) * sizeof(C));
            ZKNAllocator::deallocate(allocator_, copy_);
            copy_ = term_ = moved;
        } else if (copy_ != nullptr) {
            ZKNAllocator::deallocate(allocator_, copy_);
            copy_ = nullptr;
            copy_capacity_ = 0;
        }
        allocator_ = allocator;
        return true;
    }

    uint32_t hash(const ZKNStringHasherT<C>* hasher = nullptr) const {
        if (hasher != nullptr && hasher != hasher_)
            return hasher->hash(data_, static_cast<size_t>(getLen()));
        if (!__atomic_load_n(&hash_valid_, __ATOMIC_ACQUIRE)) {
            const uint32_t h = hasher_->hash(data_, static_cast<size_t>(getLen()));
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
        ZKNStringRefT other(nullptr, comparator_, hasher_);
        other.set(text);
        return equals(other);
    }
    template <class Other>
    int compare(const Other& other) const {
        return zkn_text_compare(*this, other);
    }

private:
    const C* data_;
    bool terminated_;
    mutable int32_t length_;
    mutable const C* term_;
    mutable int32_t copy_capacity_;
    mutable C* copy_;
    ZKNAllocator* allocator_;
    const ZKNStringComparatorT<C>* comparator_;
    const ZKNStringHasherT<C>* hasher_;
    mutable bool hash_valid_;
    mutable uint32_t hash_;
};


/* A string reference of one kind. */
template <class Kind>
class ZKNKindStringRef : public ZKNStringRefT<typename Kind::char_type> {
    using Base = ZKNStringRefT<typename Kind::char_type>;
    using C = typename Kind::char_type;

public:
    explicit ZKNKindStringRef(ZKNAllocator* allocator = nullptr)
        : Base(allocator, Kind::comparator(), Kind::hasher()) {}
    ZKNKindStringRef(const C* text, int length = -1, ZKNAllocator* allocator = nullptr,
                     bool terminated = false)
        : ZKNKindStringRef(allocator) {
        this->set(text, length, terminated);
    }
    template <class Other, class = decltype(&Other::getData)>
    explicit ZKNKindStringRef(const Other& other) : ZKNKindStringRef(other.getAllocator()) {
        this->set(other.getData(), other.getLen());
    }
    ZKNKindStringRef(const ZKNKindStringRef& other) : Base(other) {}
    ZKNKindStringRef& operator=(const ZKNKindStringRef& other) {
        Base::operator=(other);
        return *this;
    }
};

#endif
