// The session tools' text types: DVSString, an owning, always terminated
// byte string that keeps texts of up to 29 bytes inline and converts input
// between UTF-8 and the local code page on request; DVSStringRef, a view of
// bytes that makes a terminated copy on demand. Both use the C heap and
// report failure by their results, never by exceptions.
#ifndef DVS_DVSSTRING_H
#define DVS_DVSSTRING_H

#include <stdint.h>

class DVSStringRef;

class DVSString {
public:
    enum conversion_e {
        NO_CONVERSION = 0,    // bytes as they are
        FROM_UTF8 = 1,        // UTF-8 input stored in the local code page
        TO_UTF8 = 2,          // local code-page input stored as UTF-8
    };

    DVSString();
    DVSString(const char* text, int length = -1, conversion_e conversion = NO_CONVERSION);
    DVSString(const DVSStringRef& text);
    DVSString(const DVSString& other);
    DVSString& operator=(const DVSString& other);
    virtual ~DVSString();

    bool set(const char* text, int length = -1, conversion_e conversion = NO_CONVERSION);
    bool set(const DVSStringRef& text);
    bool set(const DVSString& text);
    bool append(const char* text, int length = -1, conversion_e conversion = NO_CONVERSION);
    bool append(char c);
    bool append(const DVSStringRef& text);
    bool append(const DVSString& text);

    const char* getData() const { return data_; }
    int getLen() const { return length_; }
    // 30 while no heap buffer bigger than the inline one exists.
    uint32_t capacity() const;
    // The heap buffer when there is one, else the inline buffer.
    char* buffer();
    bool expand(int length);
    // Makes what a caller wrote into buffer() the content (-1: up to its
    // terminator).
    char* assertBuffer(int length = -1);
    void reset();

    uint32_t hash() const;
    int compare(const DVSString& other) const;
    int compare(const DVSStringRef& other) const;
    int compare(const char* text, int length = -1) const;
    bool operator==(const DVSString& other) const { return compare(other) == 0; }
    // Hash tables of the session library compare keys with this.
    bool equals(const DVSString& other) const { return compare(other) == 0; }

    static constexpr int kInlineLimit = 29;

private:
    bool appendBytes(const char* text, int length, conversion_e conversion);

    char inline_[kInlineLimit + 1];
    char* heap_ = nullptr;
    uint32_t heapCapacity_ = 0;
    char* data_;
    int length_ = 0;
};

class DVSStringRef {
public:
    DVSStringRef();
    DVSStringRef(const char* text, int length = -1, bool nullTerminated = false);
    DVSStringRef(const DVSString& text);
    DVSStringRef(const DVSStringRef& other);
    DVSStringRef& operator=(const DVSStringRef& other);
    virtual ~DVSStringRef();

    int set(const char* text, int length = -1, bool nullTerminated = false);
    int set(const DVSString& text);
    int set(const DVSStringRef& text);

    const char* getData() const { return data_; }
    int getLen();
    int getLen() const;
    bool isNullTerminated() const { return nullTerminated_; }
    // The pointer itself when the view is terminated, else a terminated copy
    // owned by the reference (made once).
    const char* getNullTermData();

    uint32_t hash() const;
    int compare(const DVSString& other) const;
    int compare(const DVSStringRef& other) const;
    int compare(const char* text, int length = -1) const;
    int icompare(const DVSString& other) const;
    int icompare(const DVSStringRef& other) const;
    int icompare(const char* text, int length = -1) const;

private:
    int compareWith(const DVSStringRef& other, bool ignoreCase) const;
    int compareWith(const DVSString& other, bool ignoreCase) const;
    void releaseCopy();

    const char* data_;
    bool nullTerminated_;
    mutable int length_;
    char* copy_ = nullptr;
};

// The hash both types use: h = 5381, then h = h * 33 ^ byte.
uint32_t dvs_string_hash(const char* bytes, int length);

#endif
