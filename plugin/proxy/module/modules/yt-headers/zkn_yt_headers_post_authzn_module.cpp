// The identity headers the web server receives: the client's own are
// removed, the user's identity written after a permitted decision.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "azn.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_registry.h"
#include "zkn/zkn_status_maps.h"
#include "zkn_yt_headers_module.h"

namespace {

enum { kSvcModule = 6, kSvcConfigMgr = 3 };
// The authorization API's major status of an absent value.
constexpr unsigned kNoValue = 21;
const char kUnauthenticated[] = "Unauthenticated";

}  // namespace

uint32_t ZKNYTHeadersPostAuthznModule::initialize() {
    m_module = static_cast<ZKNYTHeadersModule*>(getModule());
    ZKNModuleConfig config(*this);
    const int generate = config.add("generate", ZKNModuleConfig::kMultiString, nullptr);
    const int header = config.add("server-name-header", ZKNModuleConfig::kString, "yt-server-name");
    if (generate < 0 || header < 0) return DVZIC0012E;
    uint32_t status = config.load();
    if (status != 0) return status;
    for (const std::string& value : config.strings(generate)) {
        const int type = zkn_yt_generate_type(value);
        if (type < 0) {
            KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0406E, virtualHostName().getData(),
                            name().getData(), value.c_str());
            return DVZIC0407E;
        }
        if (type == zkn_yt_all) {
            for (bool& flag : m_generate) flag = true;
        } else {
            m_generate[type] = true;
        }
    }
    if (const char* text = config.string(header)) m_serverNameHeader = text;
    if (m_generate[zkn_yt_server_name]) {
        const char* server = zkn_get_azn_server_name();
        if (server == nullptr || *server == '\0') {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcConfigMgr, svc_c_sev_error, DVZIC0211E, "aznapi-configuration",
                       "kvsarnik.conf", "azn-server-name");
            return DVZIC0053E;
        }
        m_serverName = server;
    }
    return 0;
}

uint32_t ZKNYTHeadersPostAuthznModule::setYTHeader(ZKNProxyTransaction* transaction, const char* name,
                                                   const ZKNStringRefT<char>& value) {
    ZKNProxyRequest* request = transaction->request();
    if (m_module == nullptr || m_module->useUTF8())
        return static_cast<uint32_t>(request->setHeader(ZKNStringRef(name), value));
    ZKNString converted(transaction->cachingAllocator());
    ZKNUTF8ToCPConverter toLocal(zknsvc_get_local_code_page());
    if (toLocal.doAppend(converted, value.getData(), value.getLen()) != 0) return DVZIC0012E;
    return static_cast<uint32_t>(
        request->setHeader(ZKNStringRef(name), ZKNStringRefT<char>(converted.getData(), converted.getLen())));
}

uint32_t ZKNYTHeadersPostAuthznModule::setUserHeader(ZKNProxyTransaction* transaction, ZKNSession* session,
                                                     const char* attribute, const char* name) {
    // The unauthenticated credential's principal is a placeholder, not a
    // name: its user is "Unauthenticated" as for a credential without one,
    // whatever the placeholder's spelling.
    if (session->isUnauthCred()) return setYTHeader(transaction, name, ZKNStringRefT<char>(kUnauthenticated));
    // The value is read where the credential keeps it, never copied; as a
    // C string it would end at its first zero byte.
    struct Read {
        ZKNYTHeadersPostAuthznModule* self;
        ZKNProxyTransaction* transaction;
        const char* name;
        uint32_t status = 0;
        static int visit(const char* text, size_t length, void* context) {
            auto* r = static_cast<Read*>(context);
            r->status = r->self->setYTHeader(r->transaction, r->name,
                                             ZKNStringRefT<char>(text, static_cast<int>(strnlen(text, length))));
            return 0;
        }
    } read{this, transaction, name};
    const azn_status_t api = azn_creds_read_attr_value(static_cast<azn_creds_h_t>(session->getCredential()), 0,
                                                       attribute, &Read::visit, &read);
    if (api != 0 && azn_error_major(api) != kNoValue) return zkn_map_azn_status(api);
    if (api != 0) return setYTHeader(transaction, name, ZKNStringRefT<char>(kUnauthenticated));
    return read.status;
}

uint32_t ZKNYTHeadersPostAuthznModule::setCredsHeader(ZKNProxyTransaction* transaction, ZKNSession* session) {
    // The exported form is made once per credential and kept with it: a
    // refreshed or switched credential is a changed or new one and gets its
    // own.
    const char* text = nullptr;
    size_t length = 0;
    const azn_status_t api =
        azn_creds_get_pac_text(static_cast<azn_creds_h_t>(session->getCredential()), nullptr, &text, &length);
    if (api != 0) return zkn_map_azn_status(api);
    ZKNString value(transaction->cachingAllocator());
    if (value.set("Version=1, ", -1) == 0 || value.append(text, static_cast<int>(length)) == 0)
        return DVZIC0012E;  // never written incomplete
    return setYTHeader(transaction, zkn_yt_header_name(zkn_yt_creds),
                       ZKNStringRefT<char>(value.getData(), value.getLen()));
}

namespace {

// Collects the groups as the credential's values are read.
struct GroupsVisit {
    ZKNYTGroupsValue value;
    bool byUUID;
    bool failed = false;

    static int visit(const char* text, size_t length, void* context) {
        auto* self = static_cast<GroupsVisit*>(context);
        if (!self->byUUID) {
            self->failed = !self->value.add(text, length);
        } else {
            const std::string uuid(text, length);
            if (char* name = zkn_bexa_lookup_group_by_uuid(zkn_get_dv_domain_name(), uuid.c_str())) {
                self->failed = !self->value.add(name, strlen(name));
                free(name);
            }
        }
        return self->failed ? 1 : 0;
    }
};

}  // namespace

uint32_t ZKNYTHeadersPostAuthznModule::setGroupHeader(ZKNProxyTransaction* transaction, ZKNSession* session) {
    const int registry = zkn_determine_registry_type();
    if (registry == 2) return DVZIC0002E;
    const char* attribute = registry == 0 ? azn_cred_groups : azn_cred_group_uuids;
    ZKNString value(transaction->cachingAllocator());
    GroupsVisit groups{ZKNYTGroupsValue(&value), registry != 0};
    // Only the groups are read: the credential's other attributes are not
    // copied for them.
    const azn_status_t api = azn_creds_get_attr_values(static_cast<azn_creds_h_t>(session->getCredential()), 0,
                                                       attribute, &GroupsVisit::visit, &groups);
    if (api != 0 && azn_error_major(api) != kNoValue) return zkn_map_azn_status(api);
    if (groups.failed) return DVZIC0012E;
    if (groups.value.count() == 0 && session->isUnauthCred())
        return setYTHeader(transaction, zkn_yt_header_name(zkn_yt_groups), ZKNStringRefT<char>(kUnauthenticated));
    if (value.getData() == nullptr) return setYTHeader(transaction, zkn_yt_header_name(zkn_yt_groups), ZKNStringRefT<char>(""));
    return setYTHeader(transaction, zkn_yt_header_name(zkn_yt_groups),
                       ZKNStringRefT<char>(value.getData(), value.getLen()));
}

uint32_t ZKNYTHeadersPostAuthznModule::setIPAddrHeader(ZKNProxyTransaction* transaction) {
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef address;
    const unsigned long got = request->getClientIP(address);
    if (got != 0) return static_cast<uint32_t>(got);
    int family = 0;
    if (request->getClientIPFamily(family) != 0) family = 0;
    const ZKNStringRefT<char> text(address.getData(), address.getLen());
    if (family == AF_INET6) return setYTHeader(transaction, zkn_yt_header_name(zkn_yt_remote_address_ipv6), text);
    ZKNString mapped(transaction->cachingAllocator());
    if (mapped.set("::ffff:", 7) == 0 || mapped.append(address.getData(), address.getLen()) == 0) return DVZIC0012E;
    setYTHeader(transaction, zkn_yt_header_name(zkn_yt_remote_address_ipv6),
                ZKNStringRefT<char>(mapped.getData(), mapped.getLen()));
    return setYTHeader(transaction, zkn_yt_header_name(zkn_yt_remote_address), text);
}

uint32_t ZKNYTHeadersPostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                        ZKNProxyDecision* decision) {
    ZKNSession* session = sessionRef->getSession();
    ZKNProxyRequest* request = transaction->request();
    // Identity headers reach the web server only from this module, or from a
    // trusted agent in front of it (a secondary session): every one the
    // client sent goes, in any spelling a back end reads as it, whatever
    // this module generates (the road has taken the others' already; the
    // server-name header is named here).
    if (session == nullptr || !session->isSecondary()) {
        const unsigned long removed = request->removeIdentityHeaders(m_serverNameHeader.c_str());
        if (removed != 0) return static_cast<uint32_t>(removed);
    }
    if (decision == nullptr || !decision->permitted() || session == nullptr || session->getCredential() == 0)
        return DVZIC0002E;
    uint32_t status = 0;
    for (int type = 0; type < zkn_yt_types; ++type) {
        if (!m_generate[type]) continue;
        switch (type) {
            case zkn_yt_all: status = DVZIC0002E; break;
            case zkn_yt_user:
                status = setUserHeader(transaction, session, azn_cred_principal_name, zkn_yt_header_name(type));
                break;
            case zkn_yt_user_l:
                status = setUserHeader(transaction, session, azn_cred_registry_id, zkn_yt_header_name(type));
                break;
            case zkn_yt_creds: status = setCredsHeader(transaction, session); break;
            case zkn_yt_groups: status = setGroupHeader(transaction, session); break;
            case zkn_yt_remote_address:
            case zkn_yt_remote_address_ipv6:
                status = setIPAddrHeader(transaction);
                break;
            case zkn_yt_server_name:
                status = setYTHeader(transaction, m_serverNameHeader.c_str(),
                                     ZKNStringRefT<char>(m_serverName.data(), static_cast<int>(m_serverName.size())));
                break;
        }
    }
    return status;
}
