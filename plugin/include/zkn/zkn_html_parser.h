/* A forward-only scanner over an HTML document: finds the tags and the
 * attributes its caller asks for and takes comments and script elements
 * whole. Results are references into the caller's buffer; malformed HTML
 * never fails, it yields text tokens or runs to the end. */
#ifndef ZKN_HTML_PARSER_H
#define ZKN_HTML_PARSER_H

#include <stdint.h>

#include "zkn/zkn_buffer.h"
#include "zkn/zkn_buffer_cursor.h"
#include "zkn/zkn_strings.h"

class ZKNHTMLParser {
public:
    /* A name the caller looks for; the entry with id zkn_html_end ends a table. */
    struct TagListEntry {
        const char* name;
        int32_t length;
        int32_t id;
    };
    enum {
        zkn_html_text = -1,    // not a tag (text, a lone "<", nothing left)
        zkn_html_comment = -2, // a comment declaration, whole
        zkn_html_script = -3,  // a script element up to its "</script>"
        zkn_html_unknown = -4, // a tag or attribute in no entry; also ends a table
        zkn_html_end = -4
    };
    static const TagListEntry m_specialTags[3];

    explicit ZKNHTMLParser(const ZKNBuffer& document);
    virtual ~ZKNHTMLParser() = default;

    int32_t tag(const TagListEntry* tags, ZKNNCPStringRef& token);
    int32_t attribute(const TagListEntry* attributes, ZKNStringRef& name, ZKNNCPStringRef& value);
    bool tagEnd() const;
    int commit();
    bool end() const { return m_cursor.getRemaining() <= 0; }

    /* True when the value, without one pair of surrounding quotes, equals
     * the literal ignoring case. Lengths must agree: an empty or shortened
     * value is no match for a literal. */
    static bool compare(const ZKNNCPStringRef& value, const char* literal);
    /* Prefix form: the first length bytes of the value (after a leading
     * quote) against the literal, ignoring case. */
    static bool compare(const ZKNNCPStringRef& value, const char* literal, int length);

private:
    ZKNBufferCursor m_cursor;
    const char* m_token = nullptr;
    int m_attrCursor = 0;
    int m_tokenLength = 0;
};

#endif
