// Short-name check of request paths.
#include "dvweb/tildewall.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "webcore/dvw_utf8.h"

namespace {

// Plain flags without a lock, so tildewall_init has to run before other threads start checking
// paths.
int g_allowMultibyte = 0;
int g_compatibilityMode = 0;

bool multibyteWalk() { return g_allowMultibyte && MB_CUR_MAX > 1; }

// With the multibyte option, bytes inside a multibyte character are part of
// that character: a trailing byte equal to "\" or "|" is no such character.
void scanIllegal(std::string_view text, int* illegal, int* special) {
    *illegal = 0;
    *special = 0;
    const bool multibyte = multibyteWalk();
    // Puts mblen back in its initial shift state, which it keeps between calls.
    if (multibyte) mblen(nullptr, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        if (multibyte) {
            const int n = mblen(text.data() + i, text.size() - i);
            if (n > 1) {
                // The loop's own ++i supplies the last step: a two-byte character adds 1 here.
                i += static_cast<size_t>(n) - 1;
                continue;
            }
        }
        const char c = text[i];
        switch (c) {
            case ' ': case ',': case '.': case ';': case '=': case '[': case ']':
                *special = 1;
                break;
            case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\':
            case '|':
                *illegal = 1;
                // The scan stops at the first illegal character. special may already be set, as
                // for "a b*", so abbrevDefault tests illegal first.
                return;
            default:
                break;
        }
    }
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Returns 1 for a component to refuse. "PROGRA~1.HTM" splits at the last dot, and the "~" at index
// 6 has just digits after it, so it is refused. "my doc~1.txt" passes, because the space sets
// special and returns 0 before the "~" is looked for; a second dot does the same.
int abbrevDefault(std::string_view component) {
    std::string_view namePart = component;
    const std::string_view::size_type dot = component.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view ext = component.substr(dot + 1);
        if (ext.empty()) return 1;
        int illegal = 0;
        int special = 0;
        scanIllegal(ext, &illegal, &special);
        if (illegal) return 1;
        if (special) return 0;
        namePart = component.substr(0, dot);
    }
    int illegal = 0;
    int special = 0;
    scanIllegal(namePart, &illegal, &special);
    if (illegal) return 1;
    if (special) return 0;
    // A "~" at positions 2 to 7 followed by digits to the end of the name.
    for (std::string_view::size_type i = 1; i <= 6 && i < namePart.size(); ++i) {
        if (namePart[i] == '~' && allDigits(namePart.substr(i + 1))) return 1;
    }
    return 0;
}

// Goes by lengths: an extension of up to 3, a name of up to 8, and a "~" that is neither first nor
// last, with no digits required. "foo~bar" is refused here but passes abbrevDefault. "ab~1" is too
// short to be refused, yet "ab~1.htm" is, for its three-character extension.
int abbrevCompatible(std::string_view component) {
    std::string_view namePart = component;
    std::string_view ext;
    const std::string_view::size_type dot = component.rfind('.');
    if (dot != std::string_view::npos) {
        ext = component.substr(dot + 1);
        namePart = component.substr(0, dot);
    }
    if (ext.size() > 3) return 0;
    if (namePart.size() > 8) return 0;
    const std::string_view::size_type tilde = namePart.rfind('~');
    if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 == namePart.size()) return 0;
    return (namePart.size() > 4 || ext.size() == 3) ? 1 : 0;
}

// component must not be empty, or back would be undefined; tildewall_lcp skips slashes first and
// so passes at least one character. The final-dot test also refuses "." and "..".
int checkComponent(std::string_view component, bool hasBackslash) {
    if (hasBackslash) return 1;
    if (component.back() == '.') return 1;
    return g_compatibilityMode ? abbrevCompatible(component) : abbrevDefault(component);
}

}  // namespace

extern "C" {

void tildewall_init(int allow_multibyte, int compatibility_mode) {
    g_allowMultibyte = allow_multibyte;
    g_compatibilityMode = compatibility_mode;
}

void win32_contain_illegal_char(const char* text, int* illegal, int* special) {
    scanIllegal(text != nullptr ? std::string_view(text) : std::string_view(), illegal, special);
}

// Checks a single component, without the backslash and final-dot tests that checkComponent makes
// first.
int win32_abbrev(char* component) {
    if (component == nullptr) return 0;
    const std::string_view c(component);
    return g_compatibilityMode ? abbrevCompatible(c) : abbrevDefault(c);
}

// Checks a path in the local code page and returns 1 at the first refused component:
// "/docs/PROGRA~1/x" passes "docs" and stops at "PROGRA~1". A null or empty path gives 0.
int tildewall_lcp(const char* path) {
    if (path == nullptr || *path == '\0') return 0;
    const bool multibyte = multibyteWalk();
    const size_t length = std::strlen(path);
    size_t i = 0;
    if (multibyte) mblen(nullptr, 0);
    while (i < length) {
        while (i < length && path[i] == '/') ++i;
        if (i >= length) return 0;  // trailing "/" (or "/" alone)
        const size_t start = i;
        bool backslash = false;
        while (i < length && path[i] != '/') {
            size_t step = 1;
            if (multibyte) {
                const int n = mblen(path + i, length - i);
                if (n < 0) return 1;  // invalid sequence
                step = n == 0 ? 1 : static_cast<size_t>(n);
                // A "/" or "\" byte inside a multibyte character is part of
                // the character, not a separator.
                if (step > 1) {
                    i += step;
                    continue;
                }
            }
            if (path[i] == '\\') backslash = true;
            i += step;
        }
        if (checkComponent(std::string_view(path + start, i - start), backslash)) return 1;
    }
    return 0;
}

// A path with no local form is refused, as it could not be checked; a null path is accepted.
int tildewall_utf8(const char* path) {
    if (path == nullptr) return 0;
    char* local = dvw_utf8_to_local_check_valid(path, std::strlen(path));
    if (local == nullptr) return 1;
    const int refused = tildewall_lcp(local);
    free(local);
    return refused;
}

}  // extern "C"
