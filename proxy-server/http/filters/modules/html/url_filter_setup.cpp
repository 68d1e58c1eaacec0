// The configured tables of the HTML filters: the URL table from
// [filter-url] and [filter-events], the schemes of [filter-schemes], the
// content types of [filter-content-types], and the built-in one-tag tables
// of BASE and META. Built once at start-up, read without locks afterwards.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "http/ascii_case.h"
#include "http/filters/EncodedUrl.h"
#include "http/filters/html_filter.h"
#include "http/filters/html_scan.h"
#include "kv/kv_svc.h"
#include "kv/kv_msg.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"
#include "wwm_msgs.h"

// Null until url_filter_setup has filled the whole table; it is assigned only then, so a reader
// never finds it half built through this pointer.
html_tag_attribute_t gFilterAttributes = nullptr;

namespace {

// The scheme texts and their views; the texts move with no view left behind.
struct Schemes {
    std::vector<std::string> texts;
    // Each view points into the string at the same index in texts, so any change to texts makes
    // the views stale and they must be rebuilt.
    std::vector<html_filter_scheme_t> views;
};

Schemes& schemeTable() {
    // A function-local static is constructed on the first call, so no other file's static
    // initialisation can come too early for it.
    static Schemes table;
    return table;
}

std::vector<html_filter_scheme_t>& schemes() { return schemeTable().views; }

// HTTP-EQUIV and CONTENT sit in separate META tables, so that a search with one of them finds just
// that attribute.
struct OneTagTables {
    html_tag_attr_list_t base{};
    html_tag_attr_list_t refresh{};
    html_tag_attr_list_t content{};
};

// Built on first use, so that stages built without the start-up (forms
// single sign-on's reader, tests) find them too.
const OneTagTables& oneTagTables() {
    static OneTagTables tables;
    static std::once_flag once;
    // The static alone would only give empty entries; call_once fills them exactly once and makes
    // other threads that arrive meanwhile wait until all three are ready.
    std::call_once(once, [] {
        html_tag_attr_list_create(&tables.base, "BASE");
        // The null data means that only the presence of the name counts here; there is no URL kind
        // to look up.
        html_tag_attr_list_add_attr(&tables.base, "HREF", nullptr);
        html_tag_attr_list_create(&tables.refresh, "META");
        html_tag_attr_list_add_attr(&tables.refresh, "HTTP-EQUIV", nullptr);
        html_tag_attr_list_create(&tables.content, "META");
        html_tag_attr_list_add_attr(&tables.content, "CONTENT", nullptr);
    });
    return tables;
}

// The plain text of a message, without its identifier: an insert of another.
std::string messageText(unsigned long code) {
    unsigned long status = 0;
    char* text = kv_msg_get_msg(code, &status);
    std::string result = text != nullptr ? text : "";
    std::free(text);
    if (result.rfind("QNF", 0) == 0) {
        // Cuts at the first blank and then skips the whole run of blanks, so "QNFWA0306E  Some
        // text" gives "Some text". With no blank at all the result is empty.
        size_t p = result.find(' ');
        while (p != std::string::npos && p < result.size() && result[p] == ' ') ++p;
        result = p == std::string::npos ? std::string() : result.substr(p);
    }
    return result;
}

// Only logs the error and returns: the set-up goes on, and the caller still uses the entry's
// value.
void badEntry(unsigned long textCode) {
    const std::string insert = messageText(textCode);
    KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_general, svc_c_sev_error, QNFWA0306E, insert.c_str());
}

}  // namespace

const html_tag_attr_list_t* html_base_url_attr() { return &oneTagTables().base; }
const html_tag_attr_list_t* html_refresh_attr() { return &oneTagTables().refresh; }
const html_tag_attr_list_t* html_content_attr() { return &oneTagTables().content; }

void url_filter_setup() {
    html_tag_attribute_t urls = nullptr;
    html_tag_attribute_create(&urls);
    url_tag_attribute_add_from_kvlist(&urls, &kxcfg.filter_url_stanza, URL_ATTR_URL);
    // The order matters when both stanzas name the same attribute: the URL kind is there first and
    // stays, unless [filter-url] gave only a conditional form, whose kind the events entry
    // replaces.
    url_tag_attribute_add_from_kvlist(&urls, &kxcfg.filter_events_stanza, URL_ATTR_SCRIPT);
    gFilterAttributes = urls;

    Schemes& table = schemeTable();
    table.views.clear();
    table.texts.clear();
    const kvlist_s_t& schemeStanza = kxcfg.filter_schemes_stanza;
    for (uint32_t i = 0; i < schemeStanza.count; ++i) {
        const config_stanza_entry_t& entry = schemeStanza.entries[i];
        if (entry.name == nullptr || strcasecmp(entry.name, "scheme") != 0) badEntry(QNFWM1511E);
        std::string text = entry.value != nullptr ? entry.value : "";
        // The colon is part of the text to match: "http" becomes "http:" and "http:" stays. The
        // empty test must come first, as back() may not be called on an empty string.
        if (text.empty() || text.back() != ':') text += ':';
        table.texts.push_back(std::move(text));
    }
    // The views are made in a second loop because push_back may move the strings, and a short
    // string keeps its bytes inside the object, so a pointer taken earlier would dangle.
    for (std::string& text : table.texts) {
        table.views.push_back(html_filter_scheme_t{text.data(), static_cast<int>(text.size())});
    }
    const kvlist_s_t& types = kxcfg.filter_content_types_stanza;
    for (uint32_t i = 0; i < types.count; ++i) {
        const char* name = types.entries[i].name;
        if (name == nullptr || strcasecmp(name, "type") != 0) badEntry(QNFWM1512E);
    }
    oneTagTables();
    html2_filter_setup();
}

int html_filter_scheme_count() { return static_cast<int>(schemes().size()); }

// The pointer goes into the table of views and holds until url_filter_setup runs again.
const html_filter_scheme_t* html_filter_scheme(int index) {
    if (index < 0 || index >= html_filter_scheme_count()) return nullptr;
    return &schemes()[static_cast<size_t>(index)];
}

int html_filter_scheme_match(const char* text, unsigned long length) {
    if (text == nullptr) return -1;
    const std::vector<html_filter_scheme_t>& list = schemes();
    for (size_t i = 0; i < list.size(); ++i) {
        const unsigned long n = static_cast<unsigned long>(list[i].length);
        if (n <= length && ascii_nequal(text, list[i].text, n)) return static_cast<int>(i);
    }
    return -1;
}

int html_filter_filter_content_type(const char* contentType) {
    if (contentType == nullptr) return 0;
    const kvlist_s_t& types = kxcfg.filter_content_types_stanza;
    for (uint32_t i = 0; i < types.count; ++i) {
        const config_stanza_entry_t& entry = types.entries[i];
        // An empty value would compare zero bytes and so could match every type.
        if (entry.value == nullptr || entry.valueLength == 0) continue;
        // Only the configured length is compared, so "text/html" also takes "text/html;
        // charset=utf-8".
        if (ascii_nequal(contentType, entry.value, entry.valueLength)) return 1;
    }
    return 0;
}

void html2_filter_setup() { EncodedUrl::setup(); }
