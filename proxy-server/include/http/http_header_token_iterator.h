// Walks the tokens of one header value. In list mode a token runs to the
// next ","; in token mode tokens end at the separators of HTTP and a token
// may carry a value after "=" ("max-age=0"). Quotes get no special
// treatment. The text is not copied and must outlive the iterator.
#ifndef HTTP_HTTP_HEADER_TOKEN_ITERATOR_H
#define HTTP_HTTP_HEADER_TOKEN_ITERATOR_H

#include <cstdint>
#include <string_view>

#include "zfc/ZUTF8String.h"

class HTTPHeaderTokenIterator {
public:
    // Makes the first step at once; a null text counts as empty.
    HTTPHeaderTokenIterator(const char* text, uint8_t listMode);

    // The token the first step finds (empty when none), as a slice of the
    // text: nothing is copied.
    static std::string_view firstToken(const char* text, uint8_t listMode);

    bool hasMore() const;
    void moveNext();
    const char* getToken() const;
    uint32_t getTokenLen() const;
    const char* getValue() const;
    uint32_t getValueLen() const;
    // Step on from the current token until one equals the text; consumes
    // the iterator. A null text never matches.
    bool hasToken(const char* text);
    bool hasTokenIgnoreCase(const char* text);
    // Append text[from, to) to the current token or value.
    void setToken(int32_t from, int32_t to);
    void setValue(int32_t from, int32_t to);

private:
    // An iterator that has made no step (firstToken's walker).
    HTTPHeaderTokenIterator() = default;
    bool isDelimiter(char c) const;
    static bool isStop(char c);
    void skipDelimiters();

    uint8_t listMode_ = 0;
    const char* text_ = "";
    int32_t position_ = 0;
    ZUTF8String_7_0_0 token_;
    ZUTF8String_7_0_0 value_;
};

#endif
