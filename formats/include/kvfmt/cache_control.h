/* The Cache-Control an answer to a logged-in user leaves with, as both
 * products decide it. A browser keeps what it may store and shows it
 * again on Back or Forward without asking the server, whatever "no-cache"
 * or a freshness lifetime says: only an answer it never stored is asked
 * for again, and after a logout that request gets the login page. So a
 * logged-in user's answer says "no-store", unless its source marked it
 * "public" (a static file that is the same for everyone stays cacheable)
 * or said "no-store" itself (its own wording stays). What the
 * unauthenticated user is given is left as its source sent it. */
#ifndef KVFMT_CACHE_CONTROL_H
#define KVFMT_CACHE_CONTROL_H

#include <stddef.h>

#include <string_view>

namespace kv_cache_control {

/* The value a logged-in user's answer is given. */
inline constexpr const char* kNoStore = "no-store";

/* The logout's answer asks the browser to drop what it stored of the
 * site: a page it kept before it was told "no-store" (an older
 * installation's, a public one that named the user) is not shown after
 * the logout either. */
inline constexpr const char* kClearSiteData = "Clear-Site-Data";
inline constexpr const char* kClearCache = "\"cache\"";

constexpr char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

/* True when the Cache-Control value (occurrences joined by ",") holds the
 * directive `name`, given in lower case: names are compared without
 * regard to case, a directive's argument (a token or a quoted string,
 * which may hold commas) is no directive, empty list elements are
 * skipped. A null value holds nothing. */
constexpr bool hasDirective(const char* value, std::string_view name) {
    if (value == nullptr) return false;
    const std::string_view text(value);
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ',')) ++at;
        const size_t start = at;
        while (at < text.size() && text[at] != '=' && text[at] != ',' && text[at] != ' ' &&
               text[at] != '\t')
            ++at;
        if (at - start == name.size()) {
            bool same = true;
            for (size_t i = 0; i < name.size() && same; ++i)
                same = lowered(text[start + i]) == name[i];
            if (same) {
                // The name ends the element, or its argument follows.
                size_t after = at;
                while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
                if (after == text.size() || text[after] == ',' || text[after] == '=') return true;
            }
        }
        // The rest of the element: its argument, a quoted string's
        // commas and escaped quotes included.
        bool quoted = false;
        while (at < text.size() && (quoted || text[at] != ',')) {
            if (quoted && text[at] == '\\' && at + 1 < text.size()) {
                at += 2;
                continue;
            }
            if (text[at] == '"') quoted = !quoted;
            ++at;
        }
    }
    return false;
}

/* A logged-in user's answer whose source said this (null: nothing) keeps
 * it. */
constexpr bool keepsOwn(const char* own) {
    return hasDirective(own, "public") || hasDirective(own, "no-store");
}

/* The Cache-Control to set on an answer: null keeps the answer's own
 * (`own`, null when it has none). */
constexpr const char* forAnswer(bool loggedIn, const char* own) {
    return loggedIn && !keepsOwn(own) ? kNoStore : nullptr;
}

}  // namespace kv_cache_control

#endif
