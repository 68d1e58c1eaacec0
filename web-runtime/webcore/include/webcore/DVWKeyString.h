// A string key for the library's hash tables. It refers to the caller's
// text without copying (cheap look-ups) until takeOwnership() gives it a
// private copy (needed once the key is stored beyond the caller's text).
#ifndef WEBCORE_DVWKEYSTRING_H
#define WEBCORE_DVWKEYSTRING_H

#include <cstddef>
#include <new>

#include "zfc/ZUTF8ConstString.h"

class DVWKeyString : public ZUTF8ConstString_7_0_0 {
  public:
    DVWKeyString() = default;
    explicit DVWKeyString(const char* text) : ZUTF8ConstString_7_0_0(text) {}
    // Takes its own copy when the source owned one; otherwise refers to the
    // same text as the source.
    DVWKeyString(const DVWKeyString& other);
    DVWKeyString& operator=(const DVWKeyString& other);
    ~DVWKeyString() override;

    // Copies the current text into storage of the key's own: 0, or the
    // status of "Cannot allocate memory".
    unsigned long takeOwnership();
    bool ownsText() const { return owned_ != nullptr; }

    // Keys are also built in storage that their container provides.
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* p) noexcept { ::operator delete(p); }

  private:
    char* owned_ = nullptr;
};

#endif
