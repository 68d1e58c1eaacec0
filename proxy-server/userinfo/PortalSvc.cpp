/*
 * Maps request paths to protected objects and tells the back end, in a request header, which
 * portal objects the user may reach. portalSvc_init fills a service from the configuration file
 * and then publishes it through an atomic pointer; from then on it is only read. For a request,
 * portalSvc_addHeaders takes the published service, looks up the entry for the path, asks the
 * entitlement service with that entry's object and actions, and appends one header for each match.
 */
#include "userinfo/PortalSvc.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "azn/KXObjectName.h"
#include "http/http_header_set.h"
#include "http/uri_encode.h"
#include "junctions/Junction.h"
#include "kv/kv_svc.h"
#include "webcore/dvwazn.h"
#include "kv/kv_stanza.h"
#include "webcore/webmsg.h"
#include "wwa_msgs.h"

namespace {

constexpr const char* kPortalStanza = "portal-map";
constexpr const char* kPortalHeader = "KV_PORTAL";

// Text of blanks only gives an empty string, which the loader then treats as a missing field.
std::string stripBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The published service. Request threads read it without a lock; a later
// initialisation (only tests make one) publishes a new service and keeps
// the earlier ones alive, since a request may still be reading them.
std::atomic<const PortalSvc*> current{nullptr};
// Guards the list of services and keeps publishing and storing together when two initialisations
// overlap. Readers do not take it.
std::mutex retiredMutex;
std::vector<std::unique_ptr<PortalSvc>>& retired() {
    static std::vector<std::unique_ptr<PortalSvc>> services;
    return services;
}

}  // namespace

PortalSvc::PortalSvc() { map_.reserve(25); }

// The result points into the map and is not a copy, so it is valid only as long as this service;
// that is one reason why retired services are kept.
const PortalHashEntry* PortalSvc::find(const PortalHashEntry& key) const {
    const auto it = map_.find(key);
    return it != map_.end() ? &*it : nullptr;
}

unsigned long PortalSvc::addPortalPage(const char* url, const char* protectedObject,
                                       const char* actions) {
    bool isFull = false, isHttp = false;
    char* host = nullptr;
    char* path = nullptr;
    uint16_t port = 0;
    // Both strings are freed on failure too, as one may already be set by then. They start as
    // null, which free accepts.
    if (url == nullptr || !uri_explode(url, &isFull, &isHttp, &host, &port, &path)) {
        std::free(host);
        std::free(path);
        return QNFWA1131W;
    }
    std::string pathText = path != nullptr ? path : "";
    std::string hostText = host != nullptr ? host : "";
    std::free(host);
    std::free(path);
    if (isFull && port == 0) port = isHttp ? 80 : 443;
    PortalHashEntry entry = isFull ? PortalHashEntry(isHttp, hostText, port, pathText)
                                   : PortalHashEntry(pathText);
    entry.setTarget(protectedObject != nullptr ? protectedObject : "",
                    actions != nullptr ? actions : "");
    // The first entry for a URL wins. A duplicate, which includes "/a/" after "/a", is dropped
    // without an error and does not raise the count.
    if (map_.insert(std::move(entry)).second) ++count_;
    return 0;
}

// Stops at the first bad entry and returns its status. The entries added before it stay in the
// map.
unsigned long PortalSvc::loadPortalObjs(const char* configFile) {
    unsigned long openStatus = 0;
    stanzaFile* reader = configFile != nullptr ? stzFileOpen(configFile, STZ_FLAG_READ, &openStatus)
                                               : nullptr;
    if (reader == nullptr) return QNFWA1092E;
    // Closes the file on each of the returns below.
    struct Closer {
        stanzaFile* reader;
        ~Closer() { stzFileClose(reader); }
    } closer{reader};

    if (!stzMoveStanza(reader, kPortalStanza)) return QNFWA1093W;
    stzMoveFirstEntry(reader);
    while (reader->key != nullptr) {
        const std::string url = reader->key;
        // The value reads "object : actions", and text after a second colon is ignored: "/a/b : Tr
        // : x" gives "/a/b" and "Tr". Without a colon the whole value is the object and the
        // actions stay empty, which ends in QNFWA1096E.
        const std::string value = reader->value != nullptr ? reader->value : "";
        const size_t colon = value.find(':');
        const std::string object = stripBlanks(value.substr(0, colon));
        std::string actions;
        if (colon != std::string::npos) {
            const size_t next = value.find(':', colon + 1);
            actions = stripBlanks(value.substr(colon + 1, next == std::string::npos
                                                              ? std::string::npos
                                                              : next - colon - 1));
        }
        if (object.empty()) return QNFWA1095E;
        if (actions.empty()) return QNFWA1096E;
        // The map gets the name as KXObjectName returns it, not the text from the file, so the
        // entitlement query uses that form.
        const KXObjectName normalName(object.c_str());
        if (!normalName.isValid()) return QNFWA1097E;
        const unsigned long st = addPortalPage(url.c_str(), normalName.c_str(), actions.c_str());
        if (st != 0) {
            KV_SVC_MSG(trv_svc_handle, wwa_s_jct, svc_c_sev_warning, QNFWA1132W, url.c_str(),
                       value.c_str());
            return st;
        }
        if (!stzMoveNextEntry(reader)) break;
    }
    return 0;
}

// A path without an entry is no error: the result is 0 and the list stays as it was. Matches are
// appended, so the caller's earlier contents remain.
unsigned long PortalSvc::getPortalObjs(Junction* junction, azn_creds_h_t credential, const char* path,
                                       std::vector<std::string>* list) const {
    const std::string pathText = path != nullptr ? path : "";
    const bool virtualHost = junction != nullptr && junction->isVirtualHost();
    // A virtual host junction looks up with scheme, host and port, any other with the path alone.
    // As compare keeps the two kinds apart, an entry configured as a full URL is found only
    // through a virtual host junction.
    const PortalHashEntry key =
        virtualHost ? PortalHashEntry(junction->getProtocolFlag() == 2, junction->virtualHostname(),
                                      junction->port(), pathText)
                    : PortalHashEntry(pathText);
    const PortalHashEntry* entry = find(key);
    if (entry == nullptr) return 0;

    azn_attrlist_h_t query = 0;
    // Each step runs only if the ones before it succeeded, and control still reaches the end,
    // where both lists are deleted.
    azn_status_t st = azn_attrlist_create(&query);
    if (st == 0) {
        st = azn_attrlist_add_entry(query, azn_ent_svc_kv_pobj_path, entry->protectedObject().c_str());
    }
    if (st == 0) {
        st = azn_attrlist_add_entry(query, azn_ent_svc_kv_pobj_reqd_ops, entry->actions().c_str());
    }
    azn_attrlist_h_t answer = 0;
    if (st == 0) st = dvw_azn_entitlement_get_entitlements(credential, nullptr, query, &answer);
    if (st == 0) {
        unsigned int values = 0;
        // An answer without a readable count is taken as no matches, not as a failure. In the same
        // way, a single value that cannot be read is skipped and the rest are still delivered.
        if (azn_attrlist_name_get_num(answer, azn_ent_svc_kv_pobj_matches, &values) != 0) values = 0;
        for (unsigned int i = 0; i < values; ++i) {
            azn_string_t text = nullptr;
            if (azn_attrlist_get_entry_string_value(answer, azn_ent_svc_kv_pobj_matches, i, &text) != 0) {
                continue;
            }
            list->emplace_back(text != nullptr ? text : "");
            azn_release_string(&text);
        }
    }
    if (answer != 0) azn_attrlist_delete(&answer);
    if (query != 0) azn_attrlist_delete(&query);
    return st;
}

unsigned long portalSvc_init(const char* configFile) {
    auto service = std::make_unique<PortalSvc>();
    const unsigned long st = service->loadPortalObjs(configFile);
    // A file without the stanza simply has no portal map, so that status is returned but not
    // logged.
    if (st != 0 && st != QNFWA1093W) {
        KV_SVC_MSG(trv_svc_handle, wwa_s_server, svc_c_sev_warning, QNFWA1091W, st);
    }
    // The service is published even after a failed load, with the entries read up to the error.
    // Moving the unique_ptr into the list does not move the object, so the pointer stored just
    // before stays valid.
    std::lock_guard lock(retiredMutex);
    current.store(service.get(), std::memory_order_release);
    retired().push_back(std::move(service));
    return st;
}

// Acquire pairs with the release in portalSvc_init, so a thread that sees the pointer also sees
// the filled map. Before the first initialisation this is null.
const PortalSvc* portalSvc_get() { return current.load(std::memory_order_acquire); }

unsigned long portalSvc_addHeaders(Junction* junction, azn_creds_h_t credential, const char* path,
                                   HTTPHeaderSet* headers) {
    const PortalSvc* service = portalSvc_get();
    if (service == nullptr || service->count() == 0 || headers == nullptr) return 0;
    // Only the proxy says which portal objects the user may reach: a copy
    // the client sent never reaches the back end, whatever is added below.
    headers->remove(kPortalHeader);
    std::vector<std::string> objects;
    // A failed query also returns 0: the caller cannot tell it from a path without portal objects,
    // and no header is added.
    if (service->getPortalObjs(junction, credential, path, &objects) != 0) return 0;
    for (const auto& object : objects) headers->append(kPortalHeader, object.c_str());
    return 0;
}
