// Word splitting of request lines and look-ups in raw header text.
#include "http/http_header_args.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "webcore/dvw_memory.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

int argifyRequestHeader(char* line, char* parts[3]) {
    parts[0] = parts[1] = parts[2] = nullptr;
    char* p = line;
    while (isBlank(*p)) ++p;
    if (*p == '\0') return 0;
    char* method = p;
    for (; *p != '\0' && !isBlank(*p); ++p) *p = upper(*p);
    if (*p == '\0') return 0;
    *p++ = '\0';
    while (isBlank(*p)) ++p;
    if (*p == '\0' || p[1] == '\0') return 0;
    char* rest = p;
    char* end = rest + std::strlen(rest);  // one past the last character
    while (end > rest && isBlank(end[-1])) --end;
    if (end == rest) return 0;
    *end = '\0';

    char* lastBlank = nullptr;
    for (char* q = end - 1; q >= rest; --q) {
        if (isBlank(*q)) {
            lastBlank = q;
            break;
        }
    }
    parts[0] = method;
    parts[1] = rest;
    if (lastBlank == nullptr) return 2;
    char* version = lastBlank + 1;
    if (std::strlen(version) <= 7 || strncasecmp(version, "HTTP/", 5) != 0) return 2;
    for (int i = 0; i < 4; ++i) version[i] = upper(version[i]);
    char* uriEnd = lastBlank;
    while (uriEnd > rest && isBlank(uriEnd[-1])) --uriEnd;
    if (uriEnd == rest) {
        parts[0] = parts[1] = nullptr;
        return 0;
    }
    *uriEnd = '\0';
    parts[2] = version;
    return 3;
}

int argify(char* text, char** words, int maximum) {
    char* p = text;
    while (isBlank(*p)) ++p;
    int count = 0;
    while (*p != '\0' && count < maximum) {
        words[count++] = p;
        if (count == maximum) break;
        while (*p != '\0' && !isBlank(*p)) ++p;
        if (*p == '\0') break;
        *p++ = '\0';
        while (isBlank(*p)) ++p;
    }
    return count;
}

int argifyWithDup(const char* text, char*** words) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    int count = 0;
    for (const char* p = text; *p != '\0';) {
        while (*p != '\0' && space(*p)) ++p;
        if (*p == '\0') break;
        ++count;
        while (*p != '\0' && !space(*p)) ++p;
    }
    char** out = static_cast<char**>(xmalloc(sizeof(char*) * (static_cast<size_t>(count) + 1)));
    int n = 0;
    for (const char* p = text; *p != '\0';) {
        while (*p != '\0' && space(*p)) ++p;
        if (*p == '\0') break;
        const char* start = p;
        while (*p != '\0' && !space(*p)) ++p;
        const size_t length = static_cast<size_t>(p - start);
        char* word = static_cast<char*>(xmalloc(length + 1));
        std::memcpy(word, start, length);
        word[length] = '\0';
        out[n++] = word;
    }
    out[n] = nullptr;
    *words = out;
    return count;
}

const char* find_header(const char* text, const char* name, size_t nameLength) {
    if (text == nullptr || name == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    if (length < nameLength + 5) return nullptr;
    size_t position = 0;
    while (position + 5 <= length) {
        const char* colon = std::strchr(text + position, ':');
        if (colon == nullptr) return nullptr;
        const size_t at = static_cast<size_t>(colon - text);
        if (at + 5 > length) return nullptr;
        position = at + 1;
        if (at < nameLength || strncasecmp(colon - nameLength, name, nameLength) != 0 ||
            !isBlank(colon[1])) {
            continue;
        }
        size_t value = at + 1;
        while (value < length && isBlank(text[value])) ++value;
        if (length - value < 4) return nullptr;
        if (text[value] == '\n') {
            position = value + 1;
            continue;
        }
        return text + value;
    }
    return nullptr;
}

int copy_header(const char* text, const char* name, size_t nameLength, expbuf_s_t* buffer) {
    if (text == nullptr || name == nullptr) return 0;
    const char* line = text;
    while (*line != '\0') {
        const char* newline = std::strchr(line, '\n');
        const size_t lineLength = newline != nullptr ? static_cast<size_t>(newline - line)
                                                     : std::strlen(line);
        if (lineLength > nameLength + 1 && line[nameLength] == ':' &&
            isBlank(line[nameLength + 1]) && strncasecmp(line, name, nameLength) == 0) {
            if (newline == nullptr) return 0;
            return expbuf_set(buffer, line, lineLength) == 0 ? 1 : 0;
        }
        if (newline == nullptr) break;
        line = newline + 1;
    }
    return 0;
}
