// Tag/attribute tables: a case-insensitive table of tags, each with its own
// table of attributes. Tables are built at start-up and live for the whole
// process; the first definition of an attribute is the one that stays.
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/filters/html_scan.h"
#include "webcore/dvw_memory.h"

namespace {

// Returns a heap copy, always terminated, in which only the letters A to Z are folded, so
// "OnClick" becomes "onclick" and bytes outside ASCII stay as they are. The length leaves out the
// terminator, hence the extra byte.
char* lowerCopy(const char* text, size_t length) {
    char* copy = static_cast<char*>(xmalloc(length + 1));
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        copy[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    copy[length] = '\0';
    return copy;
}

// Keeps the case, unlike lowerCopy. It takes a length because the condition names and values it
// copies are slices from the middle of a "<A=V>B" text and have no terminator of their own.
char* copyOf(const char* text, size_t length) {
    char* copy = static_cast<char*>(xmalloc(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The zeroed record starts with no conditions and a count of 0, which appendCondition relies on:
// its first xrealloc then starts from a null pointer.
url_attr_data_t* newData(int kind) {
    auto* data = static_cast<url_attr_data_t*>(xcalloc(1, sizeof(url_attr_data_t)));
    data->kind = kind;
    return data;
}

// Finds the tag's entry or makes an empty one, and creates the table itself on first use, which is
// why it takes the table's address.
html_tag_attr_list_t* tagEntry(html_tag_attribute_t* table, const char* tagName) {
    if (*table == nullptr) html_tag_attribute_create(table);
    auto* entry = static_cast<html_tag_attr_list_t*>(token_table_locate2(*table, tagName, std::strlen(tagName)));
    if (entry == nullptr) {
        entry = static_cast<html_tag_attr_list_t*>(xcalloc(1, sizeof(html_tag_attr_list_t)));
        html_tag_attr_list_create(entry, tagName);
        // The key is the entry's own lower-case copy, which lives as long as the entry; the
        // caller's string may go away.
        token_table_add_entry(*table, entry->name, entry);
    }
    return entry;
}

html_attr_entry_t* attrEntry(const html_tag_attr_list_t* tag, const char* name) {
    return static_cast<html_attr_entry_t*>(token_table_locate2(tag->attributes, name, std::strlen(name)));
}

void appendCondition(url_attr_data_t* data, const char* name, size_t nameLength, const char* value,
                     size_t valueLength, int kind) {
    // The array grows by one element a call and may move, so the reference below is taken only
    // after the reallocation. No reference to a condition may be kept across calls.
    data->conditions = static_cast<url_attr_condition_t*>(
        xrealloc(data->conditions, sizeof(url_attr_condition_t) * (data->conditionCount + 1)));
    url_attr_condition_t& c = data->conditions[data->conditionCount++];
    c.name = copyOf(name, nameLength);
    c.value = copyOf(value, valueLength);
    c.valueLength = static_cast<int>(valueLength);
    c.kind = kind;
}

}  // namespace

void html_tag_attribute_create(html_tag_attribute_t* table) { *table = token_table_create2(0); }

// Fills in storage the caller supplies: a heap entry from tagEntry, or one of the static one-tag
// tables of the filter setup. It always sets a new attribute table, so call it once per entry.
void html_tag_attr_list_create(html_tag_attr_list_t* entry, const char* tagName) {
    const size_t length = std::strlen(tagName);
    entry->name = lowerCopy(tagName, length);
    entry->length = length;
    entry->attributes = token_table_create2(0);
}

void html_tag_attr_list_add_attr(html_tag_attr_list_t* entry, const char* attrName, url_attr_data_t* data) {
    // The last test is what makes the first definition stay: a repeated name returns here and its
    // data is not stored.
    if (entry == nullptr || attrName == nullptr || attrEntry(entry, attrName) != nullptr) return;
    auto* attr = static_cast<html_attr_entry_t*>(xcalloc(1, sizeof(html_attr_entry_t)));
    const size_t length = std::strlen(attrName);
    attr->name = lowerCopy(attrName, length);
    attr->length = length;
    // The pointer is stored as it is. A list added by html_tag_attribute_add_from_kvlist hangs one
    // record on many attributes, so a change to its kind would show in all of them.
    attr->data = data;
    token_table_add_entry(entry->attributes, attr->name, attr);
}

void html_tag_attribute_add_map(html_tag_attribute_t* table, const char* tagName, const char* attrName,
                                url_attr_data_t* data) {
    if (table == nullptr || tagName == nullptr) return;
    html_tag_attr_list_t* entry = tagEntry(table, tagName);
    // A null attribute name still leaves the tag in the table, with no attribute added.
    if (attrName != nullptr) html_tag_attr_list_add_attr(entry, attrName, data);
}

html_tag_attr_list_t* html_tag_attribute_locate_tag(html_tag_attribute_t table, const char* tagName,
                                                    unsigned long length) {
    if (table == nullptr || tagName == nullptr) return nullptr;
    return static_cast<html_tag_attr_list_t*>(token_table_locate2(table, tagName, length));
}

// Null can mean an unknown tag, an unknown attribute or an attribute stored without data; the
// caller cannot tell these apart.
url_attr_data_t* html_tag_attribute_locate_data(html_tag_attribute_t* table, const char* tagName,
                                                const char* attrName) {
    if (table == nullptr || tagName == nullptr || attrName == nullptr) return nullptr;
    const html_tag_attr_list_t* tag = html_tag_attribute_locate_tag(*table, tagName, std::strlen(tagName));
    if (tag == nullptr) return nullptr;
    const html_attr_entry_t* attr = attrEntry(tag, attrName);
    return attr != nullptr ? attr->data : nullptr;
}

void html_tag_attribute_add_from_kvlist(html_tag_attribute_t* table, const kvlist_s_t* list,
                                        url_attr_data_t* data) {
    if (list == nullptr) return;
    for (uint32_t i = 0; i < list->count; ++i) {
        html_tag_attribute_add_map(table, list->entries[i].name, list->entries[i].value, data);
    }
}

void url_tag_attribute_add_from_kvlist(html_tag_attribute_t* table, const kvlist_s_t* list, int kind) {
    if (table == nullptr || list == nullptr) return;
    for (uint32_t i = 0; i < list->count; ++i) {
        const char* tagName = list->entries[i].name;
        const char* value = list->entries[i].value;
        if (tagName == nullptr || value == nullptr) continue;
        html_tag_attr_list_t* tag = tagEntry(table, tagName);
        // "<A=V>B": B is a URL (or script) only when A's value begins with V.
        const char* equals = value[0] == '<' ? std::strchr(value, '=') : nullptr;
        const char* close = equals != nullptr ? std::strchr(equals, '>') : nullptr;
        // All three parts must be non-empty: "<=V>B", "<A=>B" and "<A=V>" fall through to the
        // plain case below.
        if (equals != nullptr && close != nullptr && equals > value + 1 && close > equals + 1 &&
            close[1] != '\0') {
            const char* b = close + 1;
            html_attr_entry_t* target = attrEntry(tag, b);
            if (target == nullptr) {
                html_tag_attr_list_add_attr(tag, b, newData(URL_ATTR_CONDITIONAL));
                target = attrEntry(tag, b);
            }
            // An attribute may have been added without data. One that already has a plain kind
            // keeps it and only gains the condition.
            if (target->data == nullptr) target->data = newData(URL_ATTR_CONDITIONAL);
            // For "<type=image>src" the "=" is at 5 and the ">" at 11, so the name has 5 - 1 = 4
            // bytes, the value 11 - 5 - 1 = 5, and src is the attribute that gets the condition.
            appendCondition(target->data, value + 1, static_cast<size_t>(equals - value - 1), equals + 1,
                            static_cast<size_t>(close - equals - 1), kind);
            const std::string conditionName(value + 1, static_cast<size_t>(equals - value - 1));
            if (attrEntry(tag, conditionName.c_str()) == nullptr) {
                html_tag_attr_list_add_attr(tag, conditionName.c_str(), newData(URL_ATTR_CONDITION));
            }
            continue;
        }
        // Anything else, a malformed conditional form too, names the attribute.
        html_attr_entry_t* existing = attrEntry(tag, value);
        if (existing == nullptr) {
            html_tag_attr_list_add_attr(tag, value, newData(kind));
        } else if (existing->data != nullptr && existing->data->kind == URL_ATTR_CONDITIONAL) {
            // A plain definition wins over a conditional one in either order. The conditions
            // already collected stay in the record, but its kind no longer says conditional.
            existing->data->kind = kind;
        }
    }
}
