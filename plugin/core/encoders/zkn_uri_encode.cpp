// Percent-encoding with the five character sets, and macro decoding.
#include "zkn/zkn_uri_encode.h"

#include <string.h>

namespace {

const char excluded[] = "<>#%\"{}|\\^[]`";
const char macro_characters[] = "<>:'\"\\";
const char DIGITS[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' ||
           b == '-' || b == '.' || b == '_';
}

bool in(const char* set, unsigned char b) { return b != 0 && strchr(set, b) != nullptr; }

bool escapes(uri_encoding_type type, unsigned char b) {
    if (b <= 0x20 || b == '%' || b >= 0x7F) return true;
    switch (type) {
        case URI_ENCODE_DEFAULT:
            return in(excluded, b);
        case URI_ENCODE_FORM_ARG:
        case URI_ENCODE_QUERY:
            return !is_unreserved(b);
        case URI_ENCODE_ASCII:
            return false;
        case URI_ENCODE_MACRO:
            return in(macro_characters, b);
    }
    return true;
}

bool encode(ZKNStringT<char>* out, const char* text, int length, uri_encoding_type type) {
    if (out == nullptr || text == nullptr) return false;
    if (length < 0) length = static_cast<int>(strlen(text));
    for (int i = 0; i < length; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        bool ok;
        if (b == ' ' && type == URI_ENCODE_FORM_ARG) {
            ok = out->append("+", 1) != 0;
        } else if (escapes(type, b)) {
            char escaped[3] = {'%', DIGITS[b >> 4], DIGITS[b & 15]};
            ok = out->append(escaped, 3) != 0;
        } else {
            ok = out->append(text + i, 1) != 0;
        }
        if (!ok) return false;
    }
    return true;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool zkn_uri_encode(ZKNStringT<char>* out, const char* text, int length) {
    return encode(out, text, length, URI_ENCODE_DEFAULT);
}
bool zkn_uri_encode_form_arg(ZKNStringT<char>* out, const char* text, int length) {
    return encode(out, text, length, URI_ENCODE_FORM_ARG);
}
bool zkn_uri_encode_query(ZKNStringT<char>* out, const char* text, int length) {
    return encode(out, text, length, URI_ENCODE_QUERY);
}
bool zkn_uri_encode_ascii(ZKNStringT<char>* out, const char* text, int length) {
    return encode(out, text, length, URI_ENCODE_ASCII);
}
bool zkn_uri_encode_macro(ZKNStringT<char>* out, const char* text, int length) {
    return encode(out, text, length, URI_ENCODE_MACRO);
}

bool zkn_uri_decode_macro(ZKNStringT<char>* out, const char* text, int length) {
    if (out == nullptr || text == nullptr) return false;
    if (length < 0) length = static_cast<int>(strlen(text));
    if (!out->reserve(static_cast<uint64_t>(out->getLen()) + static_cast<uint64_t>(length) + 1)) return false;
    for (int i = 0; i < length;) {
        if (text[i] == '%' && i + 2 < length) {
            int hi = hex(text[i + 1]);
            int lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                auto value = static_cast<unsigned char>(hi * 16 + lo);
                if (escapes(URI_ENCODE_MACRO, value)) {
                    char c = static_cast<char>(value);
                    if (!out->append(&c, 1)) return false;
                    i += 3;
                    continue;
                }
            }
        }
        if (!out->append(text + i, 1)) return false;
        ++i;
    }
    return true;
}
