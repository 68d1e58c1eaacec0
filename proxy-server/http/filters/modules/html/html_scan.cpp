// The tag and attribute scanner. It works on the raw bytes of a buffer and
// is bounded everywhere by the limit it is handed: the end of one tag's
// text, or the buffer's length.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "http/ascii_case.h"
#include "http/filters/html_scan.h"
#include "webcore/dvw_memory.h"

namespace {

bool isQuote(char c) { return c == '"' || c == '\''; }

void addRecord(html_attr_loc_t** locs, int* count, int* capacity, const html_attr_loc_t& record) {
    // A null list counts as having no room, whatever the capacity says. Growing may move the list,
    // so pointers into it do not survive a call.
    if (*locs == nullptr || *count >= *capacity) {
        const int grown = (*locs == nullptr ? 0 : *capacity) + HTML_ATTR_LOC_STEP;
        *locs = static_cast<html_attr_loc_t*>(xrealloc(*locs, sizeof(html_attr_loc_t) * grown));
        *capacity = grown;
    }
    (*locs)[(*count)++] = record;
}

// Length of a located value starting at index i of the tag text.
unsigned long valueLength(const char* text, unsigned long i, unsigned long end, int quote) {
    unsigned long j = i;
    // Quote 2 is a double quote, 1 a single quote and 0 none. A quoted value also ends at ">". An
    // unquoted one ends at white space or ">" but keeps "=", so "/a?x=1" has length 6.
    if (quote == 2) {
        while (j < end && text[j] != '"' && text[j] != '>') ++j;
    } else if (quote == 1) {
        while (j < end && text[j] != '\'' && text[j] != '>') ++j;
    } else {
        while (j < end && !isHTMLws(static_cast<unsigned char>(text[j]), 0)) ++j;
    }
    return j - i;
}

}  // namespace

int isHTMLws(int byte, int withEquals) {
    // The closing ">" counts as white space, so loops that skip or collect names stop at or step
    // over the tag's end without a test of their own. The "=" counts only where the caller looks
    // for names, not within values.
    switch (byte) {
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '>':
            return 1;
        case '=':
            return withEquals != 0 ? 1 : 0;
        default:
            return 0;
    }
}

// Moves the pointer past the "<" and returns the length of the text including its ">". For
// "ab<br>" with len 6 the pointer lands on "br>" and the result is 3.
unsigned long next_HTML_tag(char** p, unsigned long len) {
    char* start = *p;
    if (start == nullptr || len == 0) {
        *p = nullptr;
        return 0;
    }
    char* lt = static_cast<char*>(std::memchr(start, '<', len));
    if (lt == nullptr) {
        *p = nullptr;
        return 0;
    }
    const unsigned long rest = len - static_cast<unsigned long>(lt + 1 - start);
    char* gt = rest != 0 ? static_cast<char*>(std::memchr(lt + 1, '>', rest)) : nullptr;
    // A tag whose ">" is not within the limit is treated as no tag: the pointer becomes null and
    // the result 0.
    if (gt == nullptr) {
        *p = nullptr;
        return 0;
    }
    *p = lt + 1;
    return static_cast<unsigned long>(gt - lt);
}

const char* html_skip_ws(const char* text, unsigned long* len) {
    // The caller's length shrinks with the pointer, so the two still describe the same end. Null
    // means that nothing but white space, "=" or ">" was left.
    while (*len > 0 && isHTMLws(static_cast<unsigned char>(*text), 1)) {
        ++text;
        --*len;
    }
    return *len > 0 ? text : nullptr;
}

int caseEQtoken(const char* token, const char* text, unsigned long textLen) {
    const size_t n = std::strlen(token);
    // One byte more than the token is required, since the byte after it must be a delimiter. So
    // "META" matches "META>" but not "METADATA>".
    if (textLen <= n) return 0;
    if (!ascii_nequal(token, text, n)) return 0;
    return isHTMLws(static_cast<unsigned char>(text[n]), 1);
}

char* HTML_attr_val(const html_tag_attr_list_t* tag, char* text, unsigned long start, unsigned long end,
                    const char** name, int* quote, url_attr_data_t** data) {
    if (tag == nullptr || text == nullptr) return nullptr;
    // Example: for the text img src="/a"> with start 3, the name is found at 4 to 6, the "=" at 7
    // and the quote at 8, so the result points to index 9 with quote 2.
    unsigned long i = start;
    while (i < end) {
        while (i < end && isHTMLws(static_cast<unsigned char>(text[i]), 1)) ++i;
        if (i >= end) return nullptr;
        const unsigned long nameStart = i;
        while (i < end && !isHTMLws(static_cast<unsigned char>(text[i]), 1)) ++i;
        // Names are looked up in this tag's own attribute table, so the same name can count for
        // one tag and be skipped for another.
        auto* entry = static_cast<html_attr_entry_t*>(
            token_table_locate2(tag->attributes, text + nameStart, i - nameStart));
        bool equals = false;
        while (i < end && isHTMLws(static_cast<unsigned char>(text[i]), 1)) {
            // Blanks around the "=" are accepted, and only the presence of an "=" makes what
            // follows a value.
            if (text[i] == '=') equals = true;
            ++i;
        }
        if (i >= end) return nullptr;
        if (!equals) continue;  // no value: the byte here begins the next name
        const char c = text[i];
        if (entry != nullptr) {
            int q = 0;
            if (c == '"') q = 2;
            if (c == '\'') q = 1;
            // The returned pointer is past the opening quote; callers learn of the quote only
            // through the output argument.
            if (q != 0) ++i;
            if (quote != nullptr) *quote = q;
            if (name != nullptr) *name = entry->name;
            if (data != nullptr) *data = entry->data;
            return text + i;
        }
        // The value of an unlisted attribute has to be stepped over as a whole, or a text like
        // title="a src=b" would yield a false src attribute.
        if (isQuote(c)) {
            // A quote preceded by a backslash does not close the value.
            ++i;
            while (i < end && !(text[i] == c && text[i - 1] != '\\')) ++i;
            if (i < end) ++i;
        } else {
            while (i < end && !isHTMLws(static_cast<unsigned char>(text[i]), 0)) ++i;
        }
    }
    return nullptr;
}

void html_parse_meta_tag(char* tagText, unsigned long tagLen, unsigned long tagOffset, html_attr_loc_t** locs,
                         int* count, int* capacity) {
    // The searches below start at index 4, just past the name META, which the caller has already
    // matched.
    if (tagText == nullptr || tagLen <= 3) return;
    char* equiv = HTML_attr_val(html_refresh_attr(), tagText, 4, tagLen, nullptr, nullptr, nullptr);
    if (equiv == nullptr) return;
    const unsigned long e = static_cast<unsigned long>(equiv - tagText);
    // The remaining length is tested first, so the comparison does not run beyond the tag.
    if (tagLen - e < 7 || !ascii_nequal(equiv, "REFRESH", 7)) return;
    const char* contentName = nullptr;
    int contentQuote = 0;
    char* content = HTML_attr_val(html_content_attr(), tagText, 4, tagLen, &contentName, &contentQuote, nullptr);
    if (content == nullptr) return;
    const unsigned long c = static_cast<unsigned long>(content - tagText);
    // For a quoted value this is its opening quote, otherwise the "=" or blank before it. Meeting
    // the same byte again is taken as the end of the value.
    const char delimiter = tagText[c - 1];
    unsigned long i = c;
    while (i < tagLen && tagText[i] != ';' && tagText[i] != ',') {
        // The value ended before a ";" or ",", as in CONTENT="5": there is a delay but no URL, so
        // nothing is recorded.
        if (tagText[i] == delimiter) return;
        ++i;
    }
    if (i >= tagLen) return;
    ++i;
    while (i < tagLen && isHTMLws(static_cast<unsigned char>(tagText[i]), 1)) ++i;
    // The word URL is optional: "5; URL=/a" and "5;/a" both lead to "/a". After the word only
    // white space may come before the "=".
    if (tagLen - i >= 3 && ascii_nequal(tagText + i, "URL", 3)) {
        i += 3;
        while (i < tagLen && tagText[i] != '=') {
            if (!isHTMLws(static_cast<unsigned char>(tagText[i]), 0)) return;
            ++i;
        }
        if (i >= tagLen) return;
        ++i;
    }
    while (i < tagLen && isHTMLws(static_cast<unsigned char>(tagText[i]), 1)) ++i;
    if (i < tagLen && isQuote(tagText[i])) {
        if (tagText[i] == delimiter) return;  // the CONTENT value ended here
        ++i;
    }
    while (i < tagLen && isHTMLws(static_cast<unsigned char>(tagText[i]), 1)) ++i;
    // An empty URL gives no record.
    if (i >= tagLen || isQuote(tagText[i])) return;
    unsigned long j = i;
    while (j < tagLen && !isHTMLws(static_cast<unsigned char>(tagText[j]), 1) && !isQuote(tagText[j])) ++j;
    const long length = j > i ? static_cast<long>(j - i) : 1;
    // The offset is turned from one within the tag into one within the buffer, as for other
    // records. The null data marks it as having no table entry, which rewriteAttributes treats as
    // a URL.
    addRecord(locs, count, capacity,
              html_attr_loc_t{contentName, static_cast<long>(tagOffset + i), length, contentQuote, nullptr});
}

void html_locate_tag_attrs_into(html_tag_attribute_t table, expbuf_s_t* buffer, html_attr_loc_t** locs,
                                int* capacity, int* count, int stopAtClosing, int* stopped) {
    // The list is made even if nothing will be found, and a given one is reused, so a caller that
    // keeps list and capacity between tags saves the allocations. The caller owns and frees it.
    if (*locs == nullptr || *capacity <= 0) {
        std::free(*locs);
        *locs = static_cast<html_attr_loc_t*>(xmalloc(sizeof(html_attr_loc_t) * HTML_ATTR_LOC_STEP));
        *capacity = HTML_ATTR_LOC_STEP;
    }
    *count = 0;
    if (stopped != nullptr) *stopped = 0;
    if (buffer == nullptr || buffer->data == nullptr) return;
    const uint64_t savedCursor = buffer->cursor;
    char* base = buffer->data;
    const unsigned long length = buffer->length;
    unsigned long pos = buffer->cursor;
    while (pos < length) {
        char* p = base + pos;
        const unsigned long distance = next_HTML_tag(&p, length - pos);
        // An unfinished tag at the end of the buffer yields no records.
        if (p == nullptr) break;
        // The tag's text with its closing ">".
        char* text = p;
        const unsigned long textLen = distance;
        const unsigned long textOffset = static_cast<unsigned long>(p - base);
        // META does not go through the attribute table, because its URL is only a part of the
        // CONTENT value.
        if (caseEQtoken("META", text, textLen)) {
            html_parse_meta_tag(text, textLen, textOffset, locs, count, capacity);
        } else {
            unsigned long nameLen = 0;
            while (nameLen < textLen && !isHTMLws(static_cast<unsigned char>(text[nameLen]), 1)) ++nameLen;
            const html_tag_attr_list_t* tag = html_tag_attribute_locate_tag(table, text, nameLen);
            if (tag != nullptr) {
                // Only a closing tag that the table lists ends the search; others are passed over
                // like unknown tags.
                if (stopAtClosing != 0 && tag->name[0] == '/') {
                    if (stopped != nullptr) *stopped = 1;
                    break;
                }
                unsigned long start = nameLen;
                for (;;) {
                    const char* name = nullptr;
                    int quote = 0;
                    url_attr_data_t* data = nullptr;
                    char* value = HTML_attr_val(tag, text, start, textLen, &name, &quote, &data);
                    if (value == nullptr) break;
                    // Example: for the text img src="/a"> the value starts at 9 and has length 2,
                    // so the search resumes at 11 and, past the closing quote, at 12. The quote
                    // would otherwise be read as the start of a name.
                    const unsigned long v = static_cast<unsigned long>(value - text);
                    const unsigned long n = valueLength(text, v, textLen, quote);
                    addRecord(locs, count, capacity,
                              html_attr_loc_t{name, static_cast<long>(textOffset + v), static_cast<long>(n), quote,
                                              data});
                    start = v + n;
                    // A quoted value ends after its closing quote.
                    if (quote != 0 && start < textLen && text[start] == (quote == 2 ? '"' : '\'')) ++start;
                }
            }
        }
        // Tags follow one another: a "<" inside this one starts none.
        pos = textOffset + textLen;
    }
    buffer->cursor = savedCursor;
}

void html_locate_tag_attrs(html_tag_attribute_t table, expbuf_s_t* buffer, html_attr_loc_t** locs, int* count,
                           int stopAtClosing, int* stopped) {
    *locs = nullptr;
    // The capacity is not handed back, so the caller gets a new list on each call, even with a
    // count of 0, and has to free it.
    int capacity = 0;
    html_locate_tag_attrs_into(table, buffer, locs, &capacity, count, stopAtClosing, stopped);
}

namespace {

// The text after the "<" of the first tag from `from` whose text is the
// token, or null.
char* findTagToken(char* from, char* end, const char* token) {
    char* p = from;
    while (p < end) {
        char* tag = p;
        const unsigned long distance = next_HTML_tag(&tag, static_cast<unsigned long>(end - p));
        if (tag == nullptr) return nullptr;
        if (caseEQtoken(token, tag, distance)) return tag;
        // Going on right after the "<" moves forward by at least one byte. Unlike the locator
        // above, this also tries a "<" that stands inside another tag.
        p = tag;
    }
    return nullptr;
}

}  // namespace

unsigned long start_of_HTML(char** p, unsigned long len) {
    if (p == nullptr || *p == nullptr) return len;
    char* begin = *p;
    char* end = begin + len;
    // The start tag of the body is preferred, then the end of the head, then simply the first "<".
    // The whole text is searched for one before the next is tried.
    char* after = findTagToken(begin, end, "BODY");
    if (after == nullptr) after = findTagToken(begin, end, "/HEAD");
    if (after == nullptr) {
        char* first = static_cast<char*>(std::memchr(begin, '<', len));
        if (first == nullptr) return len;
        *p = first;
        return static_cast<unsigned long>(first - begin);
    }
    // The tag that follows the one found.
    char* gt = static_cast<char*>(std::memchr(after, '>', static_cast<size_t>(end - after)));
    // For "<body><p>" the ">" is at 5 and the next "<" at 6, so the pointer moves to "<p>" and 6
    // is returned.
    char* next = gt != nullptr ? static_cast<char*>(std::memchr(gt, '<', static_cast<size_t>(end - gt))) : nullptr;
    if (next == nullptr) return static_cast<unsigned long>(end - after);
    *p = next;
    return static_cast<unsigned long>(next - begin);
}

int http_is_header(const expbuf_s_t* buffer, const char* name, int* found, unsigned long* valueOffset,
                   unsigned long* reserved) {
    // The outputs are cleared before the tests, so they hold defined values even when the function
    // leaves early.
    if (reserved != nullptr) *reserved = 0;
    if (found != nullptr) *found = 0;
    if (valueOffset != nullptr) *valueOffset = 0;
    if (buffer == nullptr || buffer->data == nullptr || name == nullptr) return 0;
    const char* data = buffer->data;
    const unsigned long length = buffer->length;
    unsigned long i = buffer->cursor;
    while (i < length && std::isspace(static_cast<unsigned char>(data[i])) != 0) ++i;
    const size_t n = std::strlen(name);
    // Requiring more than the name's length guarantees that the byte tested for ":" lies inside
    // the buffer.
    if (length - i <= n || !ascii_nequal(data + i, name, n) || data[i + n] != ':') return 0;
    i += n + 1;
    while (i < length && (data[i] == ' ' || data[i] == '\t')) ++i;
    if (found != nullptr) *found = 1;
    // The offset counts from the start of the buffer, not from its cursor: for "Host: a" it is 6.
    // Only blanks and tabs were skipped, so an empty value does not run on into the next line.
    if (valueOffset != nullptr) *valueOffset = i;
    return 1;
}
