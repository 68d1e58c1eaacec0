/*
 * Maps request URLs to object names through wildcard rules read from a configured map file.
 * dynurl_init starts with an empty table and lets dynurl_update read, parse and install the file;
 * a read or parse that fails leaves the installed table as it was. Lookups take a snapshot of the
 * table and try its rules in file order, so the first match wins and specific patterns belong
 * before general ones. Patterns and URLs are both lowered before the match, which makes it ignore
 * case.
 */
#include "azn/dynurl.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dvweb/readin_file.h"
#include "kv/kv_printf.h"
#include "junctions/tarv_dirlist.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "wad_msgs.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wwm_msgs.h"

namespace {

struct DynurlRule {
    std::string pattern;  // lower case
    // Keeps its case as written in the map, since it is handed out as an object name and not
    // matched.
    std::string object;
};

using DynurlTable = std::vector<DynurlRule>;

// The installed table is immutable: a reload builds a new one and swaps the
// pointer, so lookups work on their snapshot without holding a lock (a
// reload never waits behind busy workers) and never see a half-built table.
std::mutex dynurlLock;
std::shared_ptr<const DynurlTable> dynurlTable = std::make_shared<const DynurlTable>();
// Whether the installed table has rules, published with it: every request
// asks, and most servers have none, so the question takes no lock.
std::atomic<bool> dynurlHasRules{false};

std::shared_ptr<const DynurlTable> current_table() {
    std::lock_guard hold(dynurlLock);
    return dynurlTable;
}

void install(std::shared_ptr<const DynurlTable> table) {
    std::lock_guard hold(dynurlLock);
    // Flag and pointer change under the same lock. A caller that sees the flag set and then calls
    // current_table waits for the lock, and so gets the new table.
    dynurlHasRules.store(!table->empty(), std::memory_order_release);
    // The swap leaves the old table in the parameter, which is destroyed after the lock is
    // released; freeing a large table therefore holds up no lookup.
    dynurlTable.swap(table);
}

constexpr unsigned long kReadMissing = 0x38cf0428;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 have where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One map file into a table; 0 or the status of the first bad line.
unsigned long parse(std::string_view text, std::vector<DynurlRule>* table) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t at = 0;
        while (at < line.size() && is_space(line[at])) ++at;
        line.remove_prefix(at);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '/') return QNFAD0311I;
        size_t cut = 0;
        while (cut < line.size() && !is_space(line[cut])) ++cut;
        // A line holds an object, blanks and a pattern that runs to the end of the line and may
        // contain blanks itself. "/shop/cart  /Cart/Item* " gives the object "/shop/cart" and the
        // pattern "/cart/item*".
        DynurlRule rule;
        rule.object.assign(line.substr(0, cut));
        std::string_view pattern = line.substr(cut);
        while (!pattern.empty() && is_space(pattern.front())) pattern.remove_prefix(1);
        while (!pattern.empty() && (pattern.back() == ' ' || pattern.back() == '\t')) pattern.remove_suffix(1);
        if (pattern.empty()) return QNFWM1510E;
        rule.pattern = lower(pattern);
        table->push_back(std::move(rule));
        if (end == text.size()) break;
    }
    return 0;
}

}  // namespace

int dynurl_init() {
    install(std::make_shared<const DynurlTable>());
    const unsigned long status = dynurl_update();
    // Having no map is a normal setup and leaves the empty table; any other failure stops the
    // process at startup.
    if (status != 0 && status != QNFWM1490E) {
        kv_printf_utf8(status);
        std::exit(1);
    }
    return 1;
}

unsigned long dynurl_update() {
    const char* path = kxcfg.server_dynurl_map != nullptr ? kxcfg.server_dynurl_map : "";
    unsigned long status = 0;
    char* text = *path != '\0' ? read_in_file(path, 0, nullptr, 0, &status) : nullptr;
    // No configured path and a missing file are reported alike, as QNFWM1490E, so callers can tell
    // "no map" from a map that could not be read.
    if (text == nullptr) return *path == '\0' || status == kReadMissing ? QNFWM1490E : status;
    DynurlTable table;
    status = parse(text, &table);
    // The rules hold their own copies of the text, so it can go before the parse status is looked
    // at.
    free_readin_file(text);
    if (status != 0) return status;
    KV_SVC_DEBUG(trv_svc_handle, wwa_s_azn, 8, "dynurl: %zu entries", table.size());
    install(std::make_shared<const DynurlTable>(std::move(table)));
    return 0;
}

int dynurl_enabled() {
    return dynurlHasRules.load(std::memory_order_acquire) ? 1 : 0;
}

// Returns 1 with a copy of the rule's object, which the caller must free, or 0 with a null object.
int dynurl_object_resolve(const char* method, const char* url, const char* body, size_t bodyLength, char** object,
                          unsigned long* status) {
    *status = 0;
    *object = nullptr;
    const std::shared_ptr<const DynurlTable> table = current_table();
    if (table->empty()) return 0;
    std::string match = url != nullptr ? url : "";
    if (body != nullptr && method != nullptr && std::strcmp(method, "POST") == 0) {
        // A POST body is matched as if it were the query: "/a" with the body "b=2" becomes
        // "/a?b=2". The configured read limit cuts the body, so a limit of 4 keeps "b=2&" of
        // "b=2&c=3".
        match += '?';
        const long limit = kxcfg.server_request_body_max_read;
        if (limit > 0) match.append(body, std::min(bodyLength, static_cast<size_t>(limit)));
    }
    match = lower(match);
    for (const DynurlRule& rule : *table) {
        if (wildmat(match.c_str(), rule.pattern.c_str()) == 1) {
            KV_SVC_DEBUG(trv_svc_handle, wwa_s_azn, 8, "dynurl: %s matches %s, object %s", match.c_str(),
                         rule.pattern.c_str(), rule.object.c_str());
            *object = strdup(rule.object.c_str());
            return 1;
        }
    }
    return 0;
}

void dynurl_query_contents(const char* path, tarv_dirlist_s_t* listing, unsigned long* status) {
    if (status != nullptr) *status = 0;
    const std::shared_ptr<const DynurlTable> table = current_table();
    for (const DynurlRule& rule : *table) tarv_dirlist_merge(path, listing, rule.object.c_str(), 1);
}
