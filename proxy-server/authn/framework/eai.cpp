// The external authentication interface: trigger URLs, the authentication
// data an EAI application answers with, and its session-ending task.
#include "authn/authn_eai.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "authn/authn_flow_trace.h"
#include "authn/authn_cache.h"
#include "authn/dispatch_authn.h"
#include "credscache/user_session_id.h"
#include "http/http_header_set.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/server/KxConnector.h"
#include "http/server/KxHost.h"
#include "http/server/h_s_t.h"
#include "http/uri_encode.h"
#include "http/url_decode.h"
#include "kv/kv_svc.h"
#include "server/config/kx_config.h"
#include "webcore/webmsg.h"
#include "webcore/wildmat.h"
#include "wwa_msgs.h"

namespace {

std::vector<EaiTrigger> g_triggers;

constexpr const char* kServerTask = "dv-eai-server-task";
constexpr const char* kEaiStatus = "eai_status";

char* copy(const char* text) { return strdup(text != nullptr ? text : ""); }

bool store(nvlist_s_t* list, const std::string& name, char* value) {
    char* key = strdup(name.c_str());
    if (key == nullptr || value == nullptr || nvlist_set(list, key, value) != 0) {
        std::free(key);
        std::free(value);
        return false;
    }
    return true;
}

std::vector<std::string> split(const char* text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text != nullptr ? text : "");
    while (std::getline(in, item, separator)) out.push_back(item);
    return out;
}

}  // namespace

bool eai_parse_trigger(const char* pattern, EaiTrigger* row) {
    bool full = false, http = false;
    char* host = nullptr;
    char* path = nullptr;
    uint16_t port = 0;
    if (!uri_explode(pattern, &full, &http, &host, &port, &path)) return false;
    row->fullUri = full;
    row->http = full && http;
    row->host = host != nullptr ? host : "";
    row->port = full ? (port != 0 ? port : (http ? 80 : 443)) : 0;
    row->pathPattern = path != nullptr ? path : "";
    std::free(host);
    std::free(path);
    return !row->pathPattern.empty() && (!full || !row->host.empty());
}

void setupEAITriggers() {
    std::vector<EaiTrigger> rows;
    const kvlist_s_t& stanza = kxcfg.eai_trigger_urls_stanza;
    for (uint32_t i = 0; i < stanza.count; ++i) {
        const char* value = stanza.entries[i].value;
        EaiTrigger row;
        if (value == nullptr || !eai_parse_trigger(value, &row)) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_eai, svc_c_sev_fatal, QNFWA2091E, value != nullptr ? value : "");
            std::exit(1);
        }
        rows.push_back(std::move(row));
    }
    g_triggers = std::move(rows);
}

const std::vector<EaiTrigger>& eai_triggers() { return g_triggers; }

void eai_set_triggers(std::vector<EaiTrigger> rows) { g_triggers = std::move(rows); }

bool eai_trigger_matches(const char* path, bool vhost, bool tls, const char* vhostName, uint16_t vhostHttpPort,
                         uint16_t vhostHttpsPort) {
    if (path == nullptr) return false;
    for (const EaiTrigger& row : g_triggers) {
        if (vhost) {
            if (!row.fullUri || row.http == tls) continue;
            if (row.port != (tls ? vhostHttpsPort : vhostHttpPort)) continue;
            if (vhostName == nullptr || strcasecmp(row.host.c_str(), vhostName) != 0) continue;
        } else if (row.fullUri) {
            continue;
        }
        if (wildmat(path, row.pathPattern.c_str()) != 0) {
            DVWTRACE(authn_flow_trace(), 7, "EAI %s trigger %s matched", vhost ? "virtual-host" : "plain",
                     row.pathPattern.c_str());
            return true;
        }
    }
    return false;
}

bool eai_pending(const h_s_t* h) { return h != nullptr && h->eai_pending != 0; }

void eai_set_pending(h_s_t* h, bool pending) {
    if (h != nullptr) h->eai_pending = pending ? 1 : 0;
}

void checkEAITriggerUrl(h_s_t* h, HTTPRequest* request) {
    if (h == nullptr || request == nullptr) return;
    const KxHost* vhost = h->vhost_junction != nullptr && h->vhost_junction->junction != nullptr ? h->vhost_junction
                                                                                                 : nullptr;
    const bool tls = h->connector != nullptr && h->connector->getWebType() == 2;
    if (eai_trigger_matches(request->url.decodedPath().c_str(), vhost != nullptr, tls,
                            vhost != nullptr ? vhost->hostName.getChars() : nullptr,
                            vhost != nullptr ? vhost->httpPort : 0, vhost != nullptr ? vhost->httpsPort : 0))
        eai_set_pending(h, true);
}

bool getEAIAuthHeader(const char* header, const char* name, bool extended, HTTPHeaderSet* headers, nvlist_s_t* list,
                      unsigned long* status) {
    if (header == nullptr || *header == '\0') return false;
    const char* value = headers->get(header);
    if (value == nullptr) return false;
    if (*value == '\0') {
        *status = QNFWA2077E;
        headers->remove(header);
        return true;
    }
    char* stored = std::strcmp(name, "eai_redir_url") == 0 ? copy(value) : uridecode_utf8(value);
    if (stored == nullptr) {
        *status = QNFWA2077E;
        headers->remove(header);
        return true;
    }
    const std::string listName = extended ? std::string("eai_xattr_") + name : std::string(name);
    headers->remove(header);
    if (!store(list, listName, stored)) *status = QNFWA0150E;
    return true;
}

namespace {

int readAuthData(h_s_t* h, HTTPResponse* response, nvlist_s_t* list, unsigned long* status) {
    *status = 0;
    if (response == nullptr || list == nullptr) return 0;
    HTTPHeaderSet* headers = &response->headers;
    const struct {
        const char* header;
        const char* name;
    } fixed[] = {
        {kxcfg.eai_eai_pac_header, "eai_pac"},
        {kxcfg.eai_eai_pac_svc_header, "eai_pac_svc"},
        {kxcfg.eai_eai_user_id_header, "eai_user_id"},
        {kxcfg.eai_eai_session_id_header, "eai_session_id"},
        {kxcfg.eai_eai_auth_level_header, "eai_auth_level"},
        {kxcfg.eai_eai_xattrs_header, "eai_attrlist"},
        {kxcfg.eai_eai_redir_url_header, "eai_redir_url"},
        {kxcfg.eai_eai_flags_header, "eai_flags"},
    };
    for (const auto& f : fixed) {
        getEAIAuthHeader(f.header, f.name, false, headers, list, status);
        if (*status != 0) return 1;
    }
    char* value = nullptr;
    if (nvlist_lookup(list, "eai_flags", &value) == 0) {
        for (const std::string& flag : split(value, ',')) {
            if (flag == "stream") {
                if (h != nullptr) h->flags |= H_FLAG_EAI_DATA;
            } else {
                KV_SVC_MSG(trv_svc_handle, wwa_s_eai, svc_c_sev_error, QNFWA2077E);
                *status = QNFWA2077E;
            }
        }
        if (*status != 0) return 1;
    }
    char* probe = nullptr;
    const bool identity = nvlist_lookup(list, "eai_pac", &probe) == 0 || nvlist_lookup(list, "eai_user_id", &probe) == 0 ||
                          (authn_cache_is_remote() && nvlist_lookup(list, "eai_session_id", &probe) == 0);
    if (!identity) return 0;
    if (nvlist_lookup(list, "eai_attrlist", &value) == 0) {
        const std::vector<std::string> names = split(value, ',');
        int count = 0;
        for (const std::string& name : names) {
            if (name.empty()) continue;
            if (!getEAIAuthHeader(name.c_str(), name.c_str(), true, headers, list, status)) {
                if (*status == 0) *status = QNFWA2078E;
                return 1;
            }
            if (*status != 0) return 1;
            ++count;
        }
        if (count > 0) store(list, "eai_attr_count", strdup(std::to_string(count).c_str()));
    }
    return 1;
}

}  // namespace

int getEAIAuthData(h_s_t* h, HTTPResponse* response, nvlist_s_t* list, unsigned long* status) {
    const int found = readAuthData(h, response, list, status);
    // The second pass answers with the status of data that did not read.
    if (found != 0 && *status != 0 && list != nullptr) store(list, kEaiStatus, strdup(std::to_string(*status).c_str()));
    return found;
}

bool performEAIServerTask(nvlist_s_t* list) {
    char* task = nullptr;
    if (list == nullptr || nvlist_lookup(list, kServerTask, &task) != 0) return false;
    std::istringstream words(task);
    std::string first, second, id;
    words >> first >> second >> id;
    if (strcasecmp(first.c_str(), "terminate") != 0 || strcasecmp(second.c_str(), "session") != 0 || id.empty()) {
        DVWTRACE(authn_flow_trace(), 4, "EAI server task not understood: nothing deleted");
        return true;
    }
    const unsigned long st = user_id_remove_creds_cache_entry(id.c_str());
    if (st != 0) DVWTRACE(authn_flow_trace(), 4, "EAI server task: session not deleted (0x%lx)", st);
    return true;
}
