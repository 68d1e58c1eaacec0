// Splits one command line into tokens, and joins tokens back for display.
//
// A line is words and double-quoted strings separated by white space; "#"
// starts a comment that runs to the end of the line. A quote or "#" ends a
// word even without white space before it. A string cannot hold a double
// quote, and an unclosed one makes the whole line invalid.
#ifndef KX_ADMIN_KVWTOKENIZER_H
#define KX_ADMIN_KVWTOKENIZER_H

#include <cstddef>
#include <string>

#include "admin/KVWToken.h"

class KVWTokenizer {
public:
    virtual ~KVWTokenizer() = default;
    // 1 on success, 0 when a quoted string is not closed; the list is
    // emptied first (and left empty on failure).
    virtual int tokenize(const char* text, KVWTokenList& list) const = 0;
    // Each token's text followed by one blank; a text holding white space is
    // written between double quotes.
    virtual void format(const KVWTokenList& list, std::string& result) const = 0;
};

class KVWStdTokenizer : public KVWTokenizer {
public:
    int tokenize(const char* text, KVWTokenList& list) const override;
    void format(const KVWTokenList& list, std::string& result) const override;

    static const char* const startComment_;
    static const char* const startString_;
    static const char* const endString_;

    static bool hasPrefix(const char* text, const char* prefix);
    // The byte length of the white-space character at the start of the text
    // (UTF-8), 0 when it is none.
    static size_t strisspace(const char* text);
    static void skipWhiteSpace(const char** text);
    static void skipIdentifier(const char* text, const char** end);
    // *text at the opening marker; on success *start/*end bound the string's
    // contents and *text is past the closing marker.
    static int skipString(const char** text, const char** start, const char** end);
};

#endif
