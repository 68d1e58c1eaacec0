// Finding tags and the values of chosen attributes in raw HTML bytes, and
// the tables that say which attributes of which tags carry URLs or script.
// This is no HTML parser: it looks at one tag's bytes at a time, ignores the
// case of names and knows only the separators TAB, LF, CR, space and ">"
// (and "=" in the with-equals form). Every scan is bounded by the limits it
// is given and never reads past them.
//
// The global URL table and the three one-tag tables are built once at
// start-up (url_filter_setup) and only read afterwards, without locks.
#ifndef KX_HTTP_FILTERS_HTML_SCAN_H
#define KX_HTTP_FILTERS_HTML_SCAN_H

#include <cstdint>

#include "dvweb/expbuf.h"
#include "dvweb/token_table.h"
#include "server/config/kx_config.h"

// Kinds of a URL-table attribute.
enum : int {
    URL_ATTR_URL = 1,           // the value is a URL
    URL_ATTR_SCRIPT = 2,        // the value is script (an event handler)
    URL_ATTR_CONDITION = 3,     // only looked at as a condition of another attribute
    URL_ATTR_CONDITIONAL = 4,   // a URL only when one of its conditions holds
};

struct url_attr_condition_t {
    char* name;        // the condition attribute
    char* value;       // the prefix its value must begin with
    int valueLength;
    int kind;          // URL_ATTR_URL or URL_ATTR_SCRIPT when it holds
};

struct url_attr_data_t {
    int conditionCount;
    url_attr_condition_t* conditions;
    int kind;
};

struct html_attr_entry_t {
    char* name;  // lower case
    unsigned long length;
    url_attr_data_t* data;
};

struct html_tag_attr_list_t {
    char* name;  // lower case; may begin with "/" (a closing tag)
    unsigned long length;
    token_table_t* attributes;  // attribute name -> html_attr_entry_t*
};

// Tag name -> html_tag_attr_list_t*.
using html_tag_attribute_t = token_table_t*;

// One attribute value found in a tag.
struct html_attr_loc_t {
    const char* name;  // the entry's lower-case name
    long offset;       // of the value's first byte in the buffer
    long length;
    int quote;         // 0 none, 1 single, 2 double
    url_attr_data_t* data;  // null for a META refresh URL
};

// Records the located-attribute array starts with and grows by.
constexpr int HTML_ATTR_LOC_STEP = 20;

// --- scanning -------------------------------------------------------------

// The first "<" in the len bytes at *p and the first ">" after it: *p moves
// to the byte after the "<" and the result is the distance from "<" to ">".
// Without a complete tag *p becomes null and the result is 0.
unsigned long next_HTML_tag(char** p, unsigned long len);
int isHTMLws(int byte, int withEquals);
// Skips separators in the with-equals form; null when none other is left.
const char* html_skip_ws(const char* text, unsigned long* len);
// The text is longer than the token, begins with it (case ignored) and a
// with-equals separator follows it.
int caseEQtoken(const char* token, const char* text, unsigned long textLen);
// The next attribute of the tag's table that has a value, scanning text
// from index start to index end (exclusive): a pointer to the value's first
// byte (after an opening quote); null when none is left before end.
char* HTML_attr_val(const html_tag_attr_list_t* tag, char* text, unsigned long start,
                    unsigned long end, const char** name, int* quote, url_attr_data_t** data);
// The values of every configured attribute of the tags in the buffer, from
// its cursor (restored on return). *locs is a new array the caller frees
// with free().
void html_locate_tag_attrs(html_tag_attribute_t table, expbuf_s_t* buffer, html_attr_loc_t** locs,
                           int* count, int stopAtClosing, int* stopped);
// The same into an array the caller keeps between calls: *locs (null at
// first) with room for *capacity records, grown by 20 when full.
void html_locate_tag_attrs_into(html_tag_attribute_t table, expbuf_s_t* buffer, html_attr_loc_t** locs,
                                int* capacity, int* count, int stopAtClosing, int* stopped);
// Adds the URL of a META refresh tag (tagText: the bytes after "<", tagLen
// of them) to the records; grows the array by 20 when it is full.
void html_parse_meta_tag(char* tagText, unsigned long tagLen, unsigned long tagOffset,
                         html_attr_loc_t** locs, int* count, int* capacity);

// The offset of the first tag after the BODY start tag (else after the HEAD
// end tag, else the first tag) with *p moved to its "<". When no such tag
// follows, *p stays and the result is the number of bytes from the BODY (or
// HEAD end) tag text to the end, or len when neither was found.
unsigned long start_of_HTML(char** p, unsigned long len);
// Whether the buffer, after leading white space, begins with the header name
// (case ignored) followed by ":"; *valueOffset is where the value starts
// after the blanks that follow the colon. *reserved is set to 0.
int http_is_header(const expbuf_s_t* buffer, const char* name, int* found, unsigned long* valueOffset,
                   unsigned long* reserved);

// --- tables -----------------------------------------------------------------

void html_tag_attribute_create(html_tag_attribute_t* table);
void html_tag_attr_list_create(html_tag_attr_list_t* entry, const char* tagName);
// The first definition of an attribute stays.
void html_tag_attr_list_add_attr(html_tag_attr_list_t* entry, const char* attrName, url_attr_data_t* data);
// Finds or makes the tag's entry, then adds the attribute (a null name only
// registers the tag).
void html_tag_attribute_add_map(html_tag_attribute_t* table, const char* tagName, const char* attrName,
                                url_attr_data_t* data);
html_tag_attr_list_t* html_tag_attribute_locate_tag(html_tag_attribute_t table, const char* tagName,
                                                    unsigned long length);
url_attr_data_t* html_tag_attribute_locate_data(html_tag_attribute_t* table, const char* tagName,
                                                const char* attrName);
// Every tag = attribute pair of the list, with the same data.
void html_tag_attribute_add_from_kvlist(html_tag_attribute_t* table, const kvlist_s_t* list,
                                        url_attr_data_t* data);
// The pairs of a configuration stanza into a URL table with the stanza's
// kind; values of the form "<A=V>B" make B conditional on A's value.
void url_tag_attribute_add_from_kvlist(html_tag_attribute_t* table, const kvlist_s_t* list, int kind);

// --- the configured tables ------------------------------------------------

// One entry of [filter-schemes]: the scheme with its ":" ("ftp:").
struct html_filter_scheme_t {
    char* text;
    int length;
};

extern html_tag_attribute_t gFilterAttributes;
const html_tag_attr_list_t* html_base_url_attr();  // BASE: HREF
const html_tag_attr_list_t* html_refresh_attr();   // META: HTTP-EQUIV
const html_tag_attr_list_t* html_content_attr();   // META: CONTENT

// Builds the global tables from the configuration and prepares the encoded
// URL forms of the advanced filter. Run once at start-up after the junction
// set-up; tests may run it again after changing the configuration.
void url_filter_setup();
// The schemes of [filter-schemes], in stanza order.
int html_filter_scheme_count();
const html_filter_scheme_t* html_filter_scheme(int index);
// The index of the [filter-schemes] entry the text begins with (case
// ignored), -1 for none.
int html_filter_scheme_match(const char* text, unsigned long length);
// Whether a Content-Type value begins (case ignored) with an entry of
// [filter-content-types].
int html_filter_filter_content_type(const char* contentType);

#endif
