// The junction URL map: a short list of server URLs searched per absolute
// URL under a read lock, rebuilt from the junction table after every change.
#include "http/filters/URLMap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/ascii_case.h"
#include "http/http_request.h"
#include "http/server/tarv_client_ident.h"
#include "http/uri_encode.h"
#include "junctions/Junction.h"
#include "junctions/JunctionConfig.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

URLMap* URLMap::map_ = nullptr;

namespace {

// The bytes that may follow a server URL inside a longer URL.
bool isDelimiter(char c) { return c != '\0' && std::strchr("/=+<>&@\"#'% ;?", c) != nullptr; }

// The prefix a junction's URLs get: nothing for the root junction and for
// junctions that keep the back end's paths.
std::string prefixOf(const Junction* junction) {
    if (junction == nullptr || junction->isTransparentPath() || junction->point() == "/") return "";
    return junction->encodedLocation();
}

}  // namespace

URLMap::URLMap(JunctionTable* table) : table_(table) {
    map_ = this;
    if (table_ != nullptr) table_->addJunctionTableListener(this);
    rebuildMappings();
}

URLMap::~URLMap() {
    JunctionTable* table;
    {
        std::lock_guard<std::mutex> pointing(tableMutex_);
        table = table_;
        table_ = nullptr;
    }
    if (table != nullptr) table->removeJunctionTableListener(this);
    if (map_ == this) map_ = nullptr;
}

void URLMap::junctionTableChanged(JunctionTable* table) {
    followTable(table, &table_, tableMutex_);
    rebuildMappings();
}

void URLMap::rebuildMappings() {
    std::lock_guard<std::mutex> rebuilding(rebuildMutex_);
    JunctionTable* table;
    {
        std::lock_guard<std::mutex> pointing(tableMutex_);
        table = table_;
    }
    std::vector<URLMapEntry> fresh;
    std::vector<std::string> names;
    const unsigned long listed = table != nullptr ? table->listJunctions(&names) : 0;
    if (listed != 0) {
        KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1219E, listed);
        std::unique_lock<std::shared_mutex> hold(lock_);
        entries_.clear();
        longest_.store(0, std::memory_order_relaxed);
        return;
    }
    for (const std::string& name : names) {
        Junction* junction = nullptr;
        const unsigned long held = table->getJunctionShared(name.c_str(), &junction);
        if (held != 0 || junction == nullptr) {
            KV_SVC_MSG_UTF8(trv_svc_handle, wwa_s_jct, svc_c_sev_error, QNFWA1219E, held);
            continue;
        }
        const std::string prefix = prefixOf(junction);
        std::vector<std::string> aliases;
        junction->getAliases(&aliases);
        for (std::string& alias : aliases) fresh.push_back(URLMapEntry{std::move(alias), prefix, name});
        table->releaseJunction(junction);
    }
    unsigned long longest = 0;
    for (const URLMapEntry& entry : fresh) longest = std::max<unsigned long>(longest, entry.serverURL.size());
    std::unique_lock<std::shared_mutex> hold(lock_);
    entries_.swap(fresh);
    longest_.store(longest, std::memory_order_relaxed);
}

unsigned long URLMap::maxServerURLLength() {
    URLMap* map = map_;
    return map != nullptr ? map->longest_.load(std::memory_order_relaxed) : 0;
}

std::vector<URLMapEntry> URLMap::entries() const {
    std::shared_lock<std::shared_mutex> hold(lock_);
    return entries_;
}

bool URLMap::getURLPrefix(Junction* current, const char* url, unsigned long urlLen, unsigned long* matchLen,
                          const char** prefix) const {
    if (url == nullptr || urlLen < 8) return false;
    if (!ascii_nequal(url, "http://", 7) && !ascii_nequal(url, "https://", 8)) return false;
    bool found = false;
    for (const URLMapEntry& entry : entries_) {
        const unsigned long n = entry.serverURL.size();
        if (n > urlLen || !ascii_nequal(url, entry.serverURL.data(), n)) continue;
        if (n < urlLen && !isDelimiter(url[n])) continue;
        *matchLen = n;
        *prefix = entry.junctionPrefix.c_str();
        found = true;
        if (current != nullptr && entry.junctionName == current->point()) break;
    }
    return found;
}

bool URLMap::mapURL(Junction* current, const char* url, unsigned long urlLen, unsigned long* matchLen,
                    char** prefixCopy) {
    *matchLen = 0;
    *prefixCopy = nullptr;
    URLMap* map = map_;
    if (map == nullptr) return false;
    std::shared_lock<std::shared_mutex> hold(map->lock_);
    const char* prefix = nullptr;
    unsigned long length = 0;
    if (!map->getURLPrefix(current, url, urlLen, &length, &prefix)) return false;
    *matchLen = length;
    *prefixCopy = strdup(prefix);
    return true;
}

bool URLMap::mapURL(Junction* current, ZUTF8String_7_0_0* url) {
    URLMap* map = map_;
    if (map == nullptr || url == nullptr) return false;
    const std::string text = url->str();
    std::string mapped;
    {
        std::shared_lock<std::shared_mutex> hold(map->lock_);
        const char* prefix = nullptr;
        unsigned long length = 0;
        if (!map->getURLPrefix(current, text.data(), text.size(), &length, &prefix)) return false;
        mapped = prefix;
        mapped.append(text, length, std::string::npos);
    }
    *url = mapped.c_str();
    return true;
}

bool URLMap::makeServerRelative(Junction* junction, const HTTPUrl& requestUrl, ZUTF8String_7_0_0* url) {
    const std::string text = url->str();
    if (!uri_is_partial(text.c_str())) return mapURL(junction, url);
    if (!text.empty() && text[0] == '/') {
        const std::string prefix = prefixOf(junction);
        if (!prefix.empty()) *url = (prefix + text).c_str();
        return true;
    }
    const std::string& base = requestUrl.origPath();
    if (junction != nullptr && junction->config().item(JunctionConfig::URI_GENERIC_SYNTAX) != 0 && text.empty()) {
        *url = base.c_str();
        return true;
    }
    const size_t slash = base.rfind('/');
    if (slash == std::string::npos) {
        *url = ("/" + text).c_str();
    } else {
        *url = (base.substr(0, slash + 1) + text).c_str();
    }
    return true;
}

bool URLMap::makeAbsolute(const tarv_client_ident_s_t* client, HTTPRequest* request, Junction* junction,
                          ZUTF8String_7_0_0* url) {
    ZUTF8String_7_0_0 relative = *url;
    if (!makeServerRelative(junction, request->url, &relative)) return false;
    const bool tls = client != nullptr && client->kind == TARV_CLIENT_SSL;
    std::string absolute = tls ? "https://" : "http://";
    const unsigned defaultPort = tls ? 443u : 80u;
    const char* host = request->headers.get("host");
    if (host != nullptr && *host != '\0') {
        absolute += host;
    } else {
        if (kxcfg.fq_host_name != nullptr) absolute += kxcfg.fq_host_name;
        if (client != nullptr && client->port != defaultPort) {
            char port[16];
            std::snprintf(port, sizeof port, ":%u", static_cast<unsigned>(client->port));
            absolute += port;
        }
    }
    absolute += relative.str();
    *url = absolute.c_str();
    return true;
}
