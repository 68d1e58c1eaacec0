// The small readers the cache stage and its neighbours parse header values
// and configuration values with.
#ifndef KX_HTTP_FILTERS_CACHE_PARSE_H
#define KX_HTTP_FILTERS_CACHE_PARSE_H

#include <cstdint>
#include <cstdlib>

// The next token of a separated list as a new copy (free with free()):
// leading blanks and tabs skipped, up to the separator or the end, trailing
// blanks kept. *rest is the text after the separator, null at the end; an
// empty token gives an empty copy and ends the list; null text gives null.
char* cache_filter_get_next_arg(char separator, const char* text, const char** rest);
// Splits "name = value" in place, trimming blanks, tabs, CR and LF around
// the name and before the value; no "=" gives a null value.
void cache_filter_parse_arg(char* token, char** name, char** value);
// An unsigned decimal number: leading blanks skipped, anything after the
// digits ignored. *ok false for null text, text with a "-", text that does
// not begin with a digit, or a number beyond 64 bits.
uint64_t cache_filter_get_ulong(const char* text, bool* ok);
// A signed decimal number, -1 for null or non-numeric text. Numbers beyond
// the signed 32-bit range count as its end (2147483647, or its negative).
int32_t cache_filter_get_uint(const char* text);
// Calls visit(name, value or null) for every directive of a comma-separated
// list (Cache-Control); stops early when visit returns false.
template <typename Visit>
void cache_filter_each_directive(const char* list, Visit visit) {
    const char* rest = list;
    while (rest != nullptr) {
        char* token = cache_filter_get_next_arg(',', rest, &rest);
        if (token == nullptr) return;
        char* name = nullptr;
        char* value = nullptr;
        cache_filter_parse_arg(token, &name, &value);
        const bool more = visit(name, value);
        std::free(token);
        if (!more) return;
    }
}
// Splits text in place at the separator, a run of separators counting as
// one (and none at either end); the number of fields, or -1 when there would
// be more than `maximum`.
int line_split(char* text, char separator, char** fields, int maximum);

#endif
