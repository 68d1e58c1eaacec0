#include "zkn_proxy_config_request_handler.h"

#include <memory>
#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn_proxy_unprot_resource_cache_config.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/msg/zkn_config_answer_marshaller.h"
#include "zkn/msg/zkn_config_question.h"
#include "zkn/zkn_memory_types.h"

namespace {

/* The "Proxy Interface" sub-component of the daemon's handle. */
constexpr unsigned ZKN_SVC_PROXY_INTERFACE = 8;

enum : int32_t {
    zkn_vhost_case_insensitive = 0x01,
    zkn_vhost_windows_fs = 0x02,
    zkn_vhost_https = 0x04,
    zkn_vhost_http = 0x08,
    zkn_vhost_unprotected = 0x10
};

ZKNStringRef ref(const ZKNString& s) { return ZKNStringRef(s.getData(), s.getLen()); }

}  // namespace

int ZKNProxyConfigRequestHandler::initialize(int, ZKNProxyIFMsgFactory* factory, ZKNVirtualHostList* hosts,
                                             ZKNProxyUnprotResourceCacheConfig* cacheConfig) {
    ZKNProxyIFRequestHandler::initialize(factory);
    m_hosts = hosts;
    m_cacheConfig = cacheConfig;
    return 0;
}

unsigned long ZKNProxyConfigRequestHandler::handleRequest(ZKNProxyIFMessage* question, ZKNProxyIFMessage** answer,
                                                          ZKNSharedMemAllocator* writer) {
    *answer = nullptr;
    const int kind = static_cast<ZKNConfigQuestion*>(question)->getKind();
    if (kind < retrievePostURIs || kind > retrieveVirtualHostInfo) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0053E);
        return DVZIC0053E;
    }
    if ((kind == retrieveURCConfig && m_cacheConfig == nullptr) || (kind != retrieveURCConfig && m_hosts == nullptr)) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0016E);
        return DVZIC0016E;
    }
    auto* out = new (std::nothrow) ZKNConfigAnswerMarshaller(writer);
    if (out == nullptr) {
        if (kind == retrieveVirtualHostInfo)
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_PROXY_INTERFACE, svc_c_sev_error, DVZIC0544E);
        else
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0012E);
        return DVZIC0012E;
    }
    *answer = out;
    int status = 0;
    {
        // A reload must not replace the hosts while this answer reads them.
        std::unique_ptr<ZKNVirtualHostList::ReadGuard> guard;
        if (m_hosts != nullptr) guard = std::make_unique<ZKNVirtualHostList::ReadGuard>(*m_hosts);
        switch (kind) {
        case retrievePostURIs:
            status = addPostURIs(out);
            break;
        case retrieveConfigFlags:
            status = addConfigFlags(out);
            break;
        case retrieveURCConfig:
            status = addURCInfo(out);
            break;
        default:
            status = addVHostInfo(out);
            break;
        }
    }
    if (status != 0) {
        if (kind == retrieveVirtualHostInfo)
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_PROXY_INTERFACE, svc_c_sev_error, DVZIC0544E);
        out->deleteMe();
        *answer = nullptr;
    }
    return static_cast<unsigned long>(status);
}

int ZKNProxyConfigRequestHandler::addPostURIs(ZKNConfigAnswerMarshaller* answer) {
    for (auto* node = m_hosts->getHead(); node != nullptr; node = node->next) {
        ZKNVirtualHost& host = *node->element;
        ZKNHashTable<ZKNString, int> uris(nullptr, 17, true);
        if (host.constructPostURIList(uris) != 0) continue;
        unsigned long status = 0;
        uris.forEach([&](const ZKNString& uri, const int* number) {
            if (status != 0) return;
            ZKNString name;
            if (!name.append(host.id()) || !name.append(":", 1) || !name.append(uri)) {
                status = DVZIC0012E;
                return;
            }
            ZKNProxyIFMsgNameInt item;
            item.set(ref(name), number != nullptr ? *number : 0);
            status = answer->addConfigData(zkn_config_post_uris, &item);
        });
        if (status != 0) return static_cast<int>(status);
    }
    return 0;
}

int ZKNProxyConfigRequestHandler::addConfigFlags(ZKNConfigAnswerMarshaller* answer) {
    for (auto* node = m_hosts->getHead(); node != nullptr; node = node->next) {
        ZKNVirtualHost& host = *node->element;
        unsigned flags = 0;
        if (host.getConfigFlags(flags) != 0) flags = 0;
        ZKNProxyIFMsgNameInt item;
        item.set(ref(host.id()), static_cast<int32_t>(flags));
        if (unsigned long status = answer->addConfigData(zkn_config_flags, &item)) return static_cast<int>(status);
    }
    return 0;
}

int ZKNProxyConfigRequestHandler::addURCInfo(ZKNConfigAnswerMarshaller* answer) {
    const bool on = m_cacheConfig->enabled();
    ZKNProxyIFMsgInt enabled(on ? 1 : 0);
    unsigned long status = answer->addConfigData(zkn_config_urc, &enabled);
    if (status == 0 && on) {
        ZKNProxyIFMsgInt interval(static_cast<int32_t>(m_cacheConfig->maxPollInterval()));
        status = answer->addData(&interval);
    }
    return static_cast<int>(status);
}

int ZKNProxyConfigRequestHandler::addVHostInfo(ZKNConfigAnswerMarshaller* answer) {
    const int count = m_hosts->getCount();
    ZKNProxyIFMsgInt hosts(count < 0 ? 0 : count);
    if (unsigned long status = answer->addConfigData(zkn_config_virtual_hosts, &hosts)) return static_cast<int>(status);
    for (auto* node = m_hosts->getHead(); node != nullptr; node = node->next)
        if (int status = addVHostData(answer, node->element)) return status;
    return 0;
}

int ZKNProxyConfigRequestHandler::addVHostData(ZKNConfigAnswerMarshaller* answer, ZKNVirtualHost* host) {
    ZKNProxyIFMsgString id, branch;
    id.set(ref(host->id()));
    branch.set(ref(host->config().branch()));
    int32_t flags = 0;
    if (!host->caseSensitive()) flags |= zkn_vhost_case_insensitive;
    if (host->windowsFileSystem()) flags |= zkn_vhost_windows_fs;
    if (host->https()) flags |= zkn_vhost_https;
    if (host->http()) flags |= zkn_vhost_http;
    if (host->unprotected()) flags |= zkn_vhost_unprotected;
    ZKNProxyIFMsgInt flagValue(flags);
    unsigned long status = answer->addData(&id);
    if (status == 0) status = answer->addData(&branch);
    if (status == 0) status = answer->addData(&flagValue);
    if (status != 0) return static_cast<int>(status);
    return addVHostPermMapData(answer, host);
}

int ZKNProxyConfigRequestHandler::addVHostPermMapData(ZKNConfigAnswerMarshaller* answer, ZKNVirtualHost* host) {
    kvs_method_perm_map* map = nullptr;
    if (host->getMethodPermMap(&map) != 0) return static_cast<int>(DVZIC0016E);
    kvsMethodPermMap_iterLock(map);
    // The map's iteration reports no count: walk it once to count, then again.
    int32_t methods = 0;
    const char* method = nullptr;
    const char* permission = nullptr;
    kvsMethodPermMap_iterReset(map);
    while (kvsMethodPermMap_iterNext(map, &method, &permission)) ++methods;
    kvsMethodPermMap_iterReset(map);
    ZKNProxyIFMsgInt pairs(methods + 1);
    unsigned long status = answer->addData(&pairs);
    if (status == 0) {
        ZKNProxyIFMsgNameValue fallback;
        fallback.set(ZKNStringRef("<default>"), ZKNStringRef(kvsMethodPermMap_getDefaultPermission(map)));
        status = answer->addData(&fallback);
    }
    while (status == 0 && kvsMethodPermMap_iterNext(map, &method, &permission)) {
        ZKNProxyIFMsgNameValue pair;
        pair.set(ZKNStringRef(method), ZKNStringRef(permission));
        status = answer->addData(&pair);
    }
    kvsMethodPermMap_iterUnlock(map);
    return static_cast<int>(status);
}
