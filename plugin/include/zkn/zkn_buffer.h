/* A non-owning view of bytes that the request model, the parser and the
 * proxy interface pass around. The caller keeps the bytes alive. */
#ifndef ZKN_BUFFER_H
#define ZKN_BUFFER_H

#include <string.h>

#include "zkn/zkn_string.h"
#include "zkn/zkn_string_ref.h"

class ZKNBuffer {
public:
    ZKNBuffer() : data_(nullptr), length_(0) {}
    ZKNBuffer(const unsigned char* data, int length) : data_(data), length_(length) {}
    ZKNBuffer(const char* text, int length) { setText(text, length); }
    ZKNBuffer(const ZKNBuffer& other) : data_(other.getData()), length_(other.getLen()) {}
    template <class C>
    explicit ZKNBuffer(const ZKNStringT<C>& s) : data_(bytes(s.getData())), length_(s.getLen()) {
        static_assert(sizeof(C) == 1, "a buffer views bytes");
    }
    template <class C>
    explicit ZKNBuffer(const ZKNStringRefT<C>& s) {
        static_assert(sizeof(C) == 1, "a buffer views bytes");
        length_ = s.getLen();  // measures a reference of unknown length
        data_ = bytes(s.getData());
    }
    ZKNBuffer& operator=(const ZKNBuffer& other) {
        set(other.getData(), other.getLen());
        return *this;
    }
    virtual ~ZKNBuffer() = default;

    virtual const unsigned char* getData() const { return data_; }
    virtual int getLen() const { return length_; }
    virtual void set(const unsigned char* data, int length) {
        data_ = data;
        length_ = length;
    }
    void set(const char* text, int length) {
        set(bytes(text), length < 0 && text != nullptr ? static_cast<int>(strlen(text))
                                                        : (length < 0 ? 0 : length));
    }
    void set(const ZKNBuffer& other) { set(other.getData(), other.getLen()); }
    template <class C>
    void set(const ZKNStringT<C>& s) {
        set(bytes(s.getData()), s.getLen());
    }
    template <class C>
    void set(const ZKNStringRefT<C>& s) {
        int length = s.getLen();
        set(bytes(s.getData()), length);
    }

    /* 5381, then h * 33 xor byte. */
    uint32_t hash() const {
        uint32_t h = 5381;
        for (int i = 0; i < getLen(); ++i) h = (h * 33) ^ getData()[i];
        return h;
    }
    /* memcmp over the shorter length, then the shorter first. */
    int compare(const void* other, int length) const {
        int len = getLen();
        int shorter = len < length ? len : length;
        int rc = shorter > 0 ? memcmp(getData(), other, static_cast<size_t>(shorter)) : 0;
        if (rc != 0) return rc;
        return len < length ? -1 : (len > length ? 1 : 0);
    }
    /* Against a string's text and its terminating zero: equal only when the
     * buffer holds the characters followed by one zero byte. */
    int compare(const ZKNStringT<char>& s) const { return compare(s.getData(), s.getLen() + 1); }
    int compare(const ZKNStringRefT<char>& s) const {
        const char* text = s.getNullTermData();
        if (text == nullptr) return 1;
        return compare(text, s.getLen() + 1);
    }

private:
    template <class C>
    static const unsigned char* bytes(const C* p) {
        return reinterpret_cast<const unsigned char*>(p);
    }
    void setText(const char* text, int length) {
        data_ = bytes(text);
        length_ = length < 0 ? (text != nullptr ? static_cast<int>(strlen(text)) : 0) : length;
    }

    const unsigned char* data_;
    int32_t length_;
};

#endif
