/* Splits an administration command line into words and double-quoted
 * strings, stopping at a "#" comment. Tokens are references into the
 * caller's text, allocated from the tokenizer's allocator. */
#ifndef ZKN_TOKENIZER_H
#define ZKN_TOKENIZER_H

#include "zkn/zkn_allocator.h"
#include "zkn/zkn_list.h"
#include "zkn/zkn_strings.h"

class ZKNTokenizer {
public:
    static const char* const c_startComment;
    static const char* const c_startString;
    static const char* const c_endString;

    explicit ZKNTokenizer(ZKNAllocator* allocator = nullptr) : m_allocator(allocator) {}
    virtual ~ZKNTokenizer() = default;

    /* Replaces the list's contents (which it owns) with the tokens. 0,
     * 0x35f02002 for an unclosed string, 0x35f02477 for a byte sequence that
     * is no character (NUL included), 0x35f0200c; on failure the list is
     * left empty. */
    unsigned long tokenize(const ZKNStringRef& text, ZKNList<ZKNStringRef>& tokens);
    unsigned long tokenize(const ZKNString& text, ZKNList<ZKNStringRef>& tokens);

private:
    unsigned long split(const char* text, int length, ZKNList<ZKNStringRef>& tokens);

    ZKNAllocator* m_allocator;
};

#endif
