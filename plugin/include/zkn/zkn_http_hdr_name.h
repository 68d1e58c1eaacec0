/* A header name: a string reference compared without case through a
 * lower-case table, with its own cached hash over every fourth byte. */
#ifndef ZKN_HTTP_HDR_NAME_H
#define ZKN_HTTP_HDR_NAME_H

#include <atomic>

#include "zkn/zkn_strings.h"

class ZKNHTTPHdrNameRef : public ZKNStringRef {
public:
    static const unsigned char m_lower[256];

    ZKNHTTPHdrNameRef() = default;
    explicit ZKNHTTPHdrNameRef(ZKNAllocator* allocator) : ZKNStringRef(allocator) {}
    ZKNHTTPHdrNameRef(const char* text, int length = -1, ZKNAllocator* allocator = nullptr,
                      bool terminated = false)
        : ZKNStringRef(text, length, allocator, terminated) {}
    ZKNHTTPHdrNameRef(const ZKNHTTPHdrNameRef& other) : ZKNStringRef(other) {}
    ZKNHTTPHdrNameRef& operator=(const ZKNHTTPHdrNameRef& other) {
        ZKNStringRef::operator=(other);
        hash_valid_.store(false, std::memory_order_relaxed);
        return *this;
    }
    template <class Other, class = decltype(&Other::getData)>
    void set(const Other& other) {
        set(other.getData(), other.getLen());
    }
    void set(const char* text, int length = -1, bool terminated = false) {
        ZKNStringRef::set(text, length, terminated);
        hash_valid_.store(false, std::memory_order_relaxed);
    }
    void clear() { set(nullptr, 0); }

    /* 5381, then h * 33 xor the lowered byte at positions 0, 4, 8, ...
     * Concurrent first uses store the same value. */
    uint32_t hash() const {
        if (!hash_valid_.load(std::memory_order_acquire)) {
            hash_.store(compute(getData(), getLen()), std::memory_order_relaxed);
            hash_valid_.store(true, std::memory_order_release);
        }
        return hash_.load(std::memory_order_relaxed);
    }
    static uint32_t compute(const char* data, int length) {
        uint32_t h = 5381;
        for (int i = 0; i < length; i += 4) h = (h * 33) ^ m_lower[static_cast<unsigned char>(data[i])];
        return h;
    }
    /* Equal lengths and equal bytes after lowering. */
    template <class Other>
    bool equals(const Other& other) const {
        return sameName(getData(), getLen(), other.getData(), other.getLen());
    }
    bool equals(const char* text) const {
        return text != nullptr && sameName(getData(), getLen(), text, static_cast<int>(strlen(text)));
    }
    static bool sameName(const char* a, int alen, const char* b, int blen) {
        if (alen != blen) return false;
        for (int i = 0; i < alen; ++i)
            if (m_lower[static_cast<unsigned char>(a[i])] != m_lower[static_cast<unsigned char>(b[i])])
                return false;
        return true;
    }

private:
    mutable std::atomic<bool> hash_valid_{false};
    mutable std::atomic<uint32_t> hash_{0};
};

#endif
