/*
 * Splits a command line into tokens and joins tokens back into one line. tokenize skips white
 * space, stops at the end of the text or at a comment marker, and otherwise takes a quoted string
 * or a run of other characters. It moves by whole UTF-8 characters, so Unicode white space
 * separates words just as a blank does. A string that is not closed fails the whole line and
 * leaves the list empty.
 */
#include "admin/KVWTokenizer.h"

#include <cstdint>
#include <cstring>

// The double quote serves as both string markers and has no escape, so a token made by tokenize
// never contains one; "#" is plain text only inside a string.
const char* const KVWStdTokenizer::startComment_ = "#";
const char* const KVWStdTokenizer::startString_ = "\"";
const char* const KVWStdTokenizer::endString_ = "\"";

namespace {

// The byte length of the UTF-8 character at text (1 for a malformed or
// truncated sequence, so that scanning always advances) and its code point.
size_t decodeUtf8(const char* text, uint32_t* codePoint) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = s[0];
    size_t length = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        cp = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        cp = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        *codePoint = 0xfffd;
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        // A NUL ends the text: a sequence cut short by it is malformed.
        if ((s[i] & 0xc0) != 0x80) {
            *codePoint = 0xfffd;
            return 1;
        }
        // Each further byte adds six bits: the bytes e3 80 80 give 3, then 0xc0, then 0x3000,
        // which is white space.
        cp = (cp << 6) | (s[i] & 0x3f);
    }
    *codePoint = cp;
    return length;
}

// Unicode's White_Space characters.
bool isWhiteSpaceCodePoint(uint32_t cp) {
    switch (cp) {
        case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20: case 0x85: case 0xa0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200a;
    }
}

}  // namespace

bool KVWStdTokenizer::hasPrefix(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Gives the byte length of the white space at text, so that callers can step over it, or 0 for
// anything else and at the end of the text.
size_t KVWStdTokenizer::strisspace(const char* text) {
    if (*text == '\0') return 0;
    uint32_t cp = 0;
    const size_t length = decodeUtf8(text, &cp);
    return isWhiteSpaceCodePoint(cp) ? length : 0;
}

void KVWStdTokenizer::skipWhiteSpace(const char** text) {
    for (size_t n = strisspace(*text); n > 0; n = strisspace(*text)) *text += n;
}

void KVWStdTokenizer::skipIdentifier(const char* text, const char** end) {
    // A marker ends a word even without white space before it: ab"c d"e gives the three tokens ab,
    // c d and e, while a#b gives only a.
    while (*text != '\0' && strisspace(text) == 0 && !hasPrefix(text, startComment_) &&
           !hasPrefix(text, startString_)) {
        uint32_t cp = 0;
        text += decodeUtf8(text, &cp);
    }
    *end = text;
}

// On success *text moves past the closing marker; on failure *text and *end stay as they were.
int KVWStdTokenizer::skipString(const char** text, const char** start, const char** end) {
    const char* p = *text + std::strlen(startString_);
    *start = p;
    // Distinct opening and closing markers would nest; with the double
    // quote as both, the first quote after the opening one closes the string.
    int depth = 1;
    const bool nests = std::strcmp(startString_, endString_) != 0;
    while (*p != '\0') {
        if (hasPrefix(p, endString_)) {
            if (--depth == 0) {
                *end = p;
                *text = p + std::strlen(endString_);
                return 1;
            }
            p += std::strlen(endString_);
            continue;
        }
        if (nests && hasPrefix(p, startString_)) {
            ++depth;
            p += std::strlen(startString_);
            continue;
        }
        uint32_t cp = 0;
        p += decodeUtf8(p, &cp);
    }
    return 0;
}

int KVWStdTokenizer::tokenize(const char* text, KVWTokenList& list) const {
    list.clear();
    if (text == nullptr) return 1;
    const char* p = text;
    for (;;) {
        skipWhiteSpace(&p);
        if (*p == '\0' || hasPrefix(p, startComment_)) return 1;
        const char* start = p;
        const char* end = p;
        if (hasPrefix(p, startString_)) {
            if (!skipString(&p, &start, &end)) {
                list.clear();
                return 0;
            }
        } else {
            skipIdentifier(p, &end);
            p = end;
        }
        // The quotes are left out, and "" adds an empty token.
        list.emplace_back(std::string(start, static_cast<size_t>(end - start)));
    }
}

void KVWStdTokenizer::format(const KVWTokenList& list, std::string& result) const {
    result.clear();
    for (const KVWToken& token : list) {
        bool hasSpace = false;
        // Stepping by single bytes still finds multi-byte white space: it is recognised at its
        // first byte, and a continuation byte taken alone decodes as 0xfffd.
        for (const char* c = token.text().c_str(); *c != '\0' && !hasSpace; ++c) hasSpace = strisspace(c) != 0;
        if (hasSpace) {
            result += startString_;
            result += token.text();
            result += startString_;
        } else {
            result += token.text();
        }
        result += ' ';
    }
}
