/*
 * Turns a posted body into name/value pairs within fixed limits. formLength() decides how many
 * bytes may be read, and parseForm() cuts the body at "&" and runs each piece through
 * decodeFormText(), which accepts only well-formed UTF-8. Since values may be passwords, the
 * buffers that held decoded text are overwritten before they are dropped, and wipeForm() does the
 * same for the finished pairs.
 */
#include "signon_form.h"

#include <algorithm>

namespace signon {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool validUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra;
        unsigned long value;
        if (c < 0x80) {
            // Valid in UTF-8, but it would cut the text short wherever it is used as a C string.
            if (c == 0) return false;
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            value = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            value = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        // The sequence would run past the end. i is below the size here, so the subtraction cannot
        // wrap.
        if (extra >= text.size() - i) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xc0) != 0x80) return false;
            // Each following byte adds six bits: e2 82 ac gives 0x2, 0x82, then 0x20ac.
            value = (value << 6) | (n & 0x3f);
        }
        // The lead byte alone does not rule these out: e0 80 80 gives 0, an overlong form, and ed
        // a0 80 gives 0xd800, a surrogate.
        if ((extra == 2 && value < 0x800) || (extra == 3 && value < 0x10000) || value > 0x10ffff ||
            (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

size_t formLength(const char* contentLength) {
    if (contentLength == nullptr || *contentLength == '\0') return 0;
    size_t value = 0;
    for (const char* p = contentLength; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + static_cast<size_t>(*p - '0');
        // Checked after every digit, so value never exceeds 10 * kMaxFormLength + 9 and cannot
        // overflow, however long the string is.
        if (value > kMaxFormLength) return 0;
    }
    return value;
}

bool decodeFormText(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (text.size() - i < 3) return false;
            const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return validUtf8(out);
}

std::vector<FormPair> parseForm(std::string_view body) {
    std::vector<FormPair> pairs;
    size_t start = 0;
    // The counter also moves on for skipped pieces. An empty body still takes one round and yields
    // a pair with empty name and value.
    for (size_t read = 0; read < kMaxFormPairs && start <= body.size(); ++read) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view raw = body.substr(start, end - start);
        // After the last piece start is size + 1, which ends the loop even when that piece is
        // skipped.
        start = end + 1;
        std::string decoded;
        if (!decodeFormText(raw, decoded)) {
            std::fill(decoded.begin(), decoded.end(), '\0');
            continue;
        }
        // The split comes after decoding, so an encoded "=" separates too: a%3D1 gives name "a"
        // and value "1". Without "=" the whole text is the name.
        const size_t equals = decoded.find('=');
        FormPair pair;
        std::string name = decoded.substr(0, equals);
        if (equals != std::string::npos) pair.value = decoded.substr(equals + 1);
        std::fill(decoded.begin(), decoded.end(), '\0');
        // The second decoding turns a%2541, by now a%41, into aA.
        if (!decodeFormText(name, pair.name)) {
            std::fill(pair.value.begin(), pair.value.end(), '\0');
            continue;
        }
        pairs.push_back(std::move(pair));
        if (end == body.size()) break;
    }
    return pairs;
}

void wipeForm(std::vector<FormPair>& pairs) {
    // Overwritten first, because clear() only releases the strings.
    for (FormPair& p : pairs) std::fill(p.value.begin(), p.value.end(), '\0');
    pairs.clear();
}

}  // namespace signon
