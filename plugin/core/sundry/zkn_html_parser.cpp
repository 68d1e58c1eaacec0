#include "zkn/zkn_html_parser.h"

#include <string.h>
#include <strings.h>

const ZKNHTMLParser::TagListEntry ZKNHTMLParser::m_specialTags[3] = {
    {"script", 6, zkn_html_script}, {"!--", 3, zkn_html_comment}, {nullptr, 0, zkn_html_end}};

namespace {

bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int32_t lookUp(const ZKNHTMLParser::TagListEntry* table, const char* name, int length) {
    if (table == nullptr) return ZKNHTMLParser::zkn_html_unknown;
    for (; table->id != ZKNHTMLParser::zkn_html_end; ++table) {
        if (table->length == length && strncasecmp(table->name, name, static_cast<size_t>(length)) == 0)
            return table->id;
    }
    return ZKNHTMLParser::zkn_html_unknown;
}

// Position of the first occurrence of sought (ignoring case) in text, or -1.
int findNoCase(const char* text, int length, const char* sought, int soughtLength) {
    for (int i = 0; i + soughtLength <= length; ++i)
        if (strncasecmp(text + i, sought, static_cast<size_t>(soughtLength)) == 0) return i;
    return -1;
}

// Length of a comment declaration from "<!--" (text starts at "<"), or -1
// when it never ends: each "--" toggles a section, and a "--" that closes
// one followed by optional white space and ">" ends it.
int commentLength(const char* text, int length) {
    bool inside = true;
    int i = 4;
    while (i + 1 < length) {
        if (text[i] == '-' && text[i + 1] == '-') {
            inside = !inside;
            i += 2;
            if (!inside) {
                int j = i;
                while (j < length && isSpace(text[j])) ++j;
                if (j < length && text[j] == '>') return j + 1;
            }
            continue;
        }
        ++i;
    }
    return -1;
}

}  // namespace

ZKNHTMLParser::ZKNHTMLParser(const ZKNBuffer& document) : m_cursor(document) {}

int32_t ZKNHTMLParser::tag(const TagListEntry* tags, ZKNNCPStringRef& token) {
    while (m_cursor.getRemaining() > 0 && isSpace(static_cast<char>(m_cursor.peek()))) m_cursor.advance(1);
    const char* text = m_cursor.getText();
    const int remaining = m_cursor.getRemaining();
    m_token = text;
    m_attrCursor = 0;
    m_tokenLength = 0;
    if (remaining == 0) {
        token.set(text, 0);
        return zkn_html_text;
    }
    if (text[0] != '<') {
        const void* lt = memchr(text + 1, '<', static_cast<size_t>(remaining - 1));
        m_tokenLength = lt != nullptr ? static_cast<int>(static_cast<const char*>(lt) - text) : remaining;
        token.set(text, m_tokenLength);
        return zkn_html_text;
    }
    if (remaining == 1) {
        m_tokenLength = 1;
        token.set(text, 1);
        return zkn_html_text;
    }
    int nameEnd = 1;
    while (nameEnd < remaining && !isSpace(text[nameEnd]) && text[nameEnd] != '>') ++nameEnd;
    if (nameEnd == remaining) {
        m_tokenLength = remaining;
        token.set(text, remaining);
        return zkn_html_text;
    }
    const void* gt = memchr(text + nameEnd, '>', static_cast<size_t>(remaining - nameEnd));
    m_tokenLength = gt != nullptr ? static_cast<int>(static_cast<const char*>(gt) - text) + 1 : remaining;
    m_attrCursor = nameEnd;
    const char* name = text + 1;
    const int nameLength = nameEnd - 1;

    for (const TagListEntry* special = m_specialTags; special->id != zkn_html_end; ++special) {
        if (nameLength < special->length || strncasecmp(name, special->name, static_cast<size_t>(special->length)) != 0)
            continue;
        if (special->id == zkn_html_script) {
            const char after = text[1 + special->length];
            if (after != '>' && !isSpace(after)) break;  // "<scripts>": an ordinary tag
            const int from = m_tokenLength;
            const int found = findNoCase(text + from, remaining - from, "</script>", 9);
            m_tokenLength = found >= 0 ? from + found + 9 : remaining;
            token.set(text, m_tokenLength);
            return zkn_html_script;
        }
        const int length = commentLength(text, remaining);
        if (length > 0) m_tokenLength = length;
        token.set(text, m_tokenLength);
        return zkn_html_comment;
    }
    token.set(text, m_tokenLength);
    return lookUp(tags, name, nameLength);
}

int32_t ZKNHTMLParser::attribute(const TagListEntry* attributes, ZKNStringRef& name, ZKNNCPStringRef& value) {
    const char* t = m_token;
    const int end = m_tokenLength;
    int i = m_attrCursor;
    while (i < end && isSpace(t[i])) ++i;
    const int nameStart = i;
    while (i < end && !isSpace(t[i]) && t[i] != '=') ++i;
    name.set(t + nameStart, i - nameStart);
    const int nameLength = i - nameStart;
    while (i < end && isSpace(t[i])) ++i;
    value.set(t + i, 0);
    if (i < end && t[i] == '=') {
        ++i;
        while (i < end && isSpace(t[i])) ++i;
        const int valueStart = i;
        if (i < end && (t[i] == '"' || t[i] == '\'')) {
            const char quote = t[i++];
            while (i < end && t[i] != quote) ++i;
            if (i < end) ++i;  // the closing quote belongs to the value
        } else {
            while (i < end && !isSpace(t[i]) && t[i] != '>') ++i;
        }
        value.set(t + valueStart, i - valueStart);
    }
    m_attrCursor = i;
    return lookUp(attributes, t + nameStart, nameLength);
}

bool ZKNHTMLParser::tagEnd() const { return m_attrCursor >= m_tokenLength - 1; }

int ZKNHTMLParser::commit() {
    const int step = m_tokenLength <= m_cursor.getRemaining() ? m_tokenLength : m_cursor.getRemaining();
    m_cursor.advance(step);
    m_tokenLength = 0;
    m_attrCursor = 0;
    return m_cursor.getRemaining();
}

namespace {
void unquote(const ZKNNCPStringRef& value, const char*& data, int& length) {
    data = value.getData();
    length = value.getLen();
    if (length >= 2 && (data[0] == '"' || data[0] == '\'') && data[length - 1] == data[0]) {
        ++data;
        length -= 2;
    }
}
}  // namespace

bool ZKNHTMLParser::compare(const ZKNNCPStringRef& value, const char* literal) {
    const char* data;
    int length;
    unquote(value, data, length);
    // A back end's empty or cut-off value must not pass for the literal.
    if (static_cast<size_t>(length) != strlen(literal)) return false;
    return strncasecmp(data, literal, static_cast<size_t>(length)) == 0;
}

bool ZKNHTMLParser::compare(const ZKNNCPStringRef& value, const char* literal, int length) {
    const char* data = value.getData();
    int available = value.getLen();
    if (available > 0 && (data[0] == '"' || data[0] == '\'')) {
        ++data;
        --available;
    }
    if (length < 0 || available < length || strlen(literal) < static_cast<size_t>(length)) return false;
    return strncasecmp(data, literal, static_cast<size_t>(length)) == 0;
}
