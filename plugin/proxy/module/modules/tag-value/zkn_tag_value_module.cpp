// The tag/value module: its configuration, the definitions (asked of the
// authorization runtime, or cached and flushed by a thread of its own) and
// the headers made of the user's credential attributes.
#include "zkn_tag_value_module.h"

#include <string.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_code_pages.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_uri_encode.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNTagValueModule)
ZKN_MODULE_FACTORY(zkn_post_authzn_module_create, ZKNPostAuthznModule, ZKNTagValuePostAuthznModule)

namespace {

enum { kSvcModule = 6 };
const char kNoAttribute[] = "<none>";

// A value up to its first carriage return or line feed.
std::string_view cut(const char* value, size_t length) {
    size_t end = 0;
    while (end < length && value[end] != '\r' && value[end] != '\n') ++end;
    return std::string_view(value, end);
}

struct List {
    azn_attrlist_h_t list = 0;
    ~List() {
        if (list != 0) azn_attrlist_delete(&list);
    }
};

// "attribute=header", split at the first "=": false without one.
bool splitDefinition(const char* value, std::string* attribute, std::string* header) {
    const char* eq = strchr(value, '=');
    if (eq == nullptr) return false;
    attribute->assign(value, static_cast<size_t>(eq - value));
    header->assign(eq + 1);
    return true;
}

std::string statusText(uint32_t status) {
    char text[KV_MSG_ERROR_TEXT_SIZE];
    int result = 0;
    kv_error_inq_text_sized(status, text, sizeof text, &result);
    return result == 0 ? std::string(text) : std::string();
}

}  // namespace

ZKNTagValuePostAuthznModule::ZKNTagValuePostAuthznModule() = default;

ZKNTagValuePostAuthznModule::~ZKNTagValuePostAuthznModule() { shutdown(); }

uint32_t ZKNTagValuePostAuthznModule::initialize() {
    if (m_initialized) return DVZIC0015E;
    if (m_cacheLock == nullptr) return DVZIC0012E;
    m_initialized = true;
    {
        std::unique_lock guard(*m_cacheLock);
        m_definitions.clear();
        m_byAttribute.clear();
        m_populated = false;
    }
    ZKNModuleConfig config(*this);
    const int cache = config.add("cache-definitions", ZKNModuleConfig::kBoolean, nullptr);
    const int interval = config.add("cache-refresh-interval", ZKNModuleConfig::kInteger, nullptr);
    const int utf8 = config.add("use-utf8", ZKNModuleConfig::kBoolean, "true", false, true);
    const int encoding = config.add("use-uri-encoding", ZKNModuleConfig::kBoolean, "true", false, true);
    const int remove = config.add("remove-headers", ZKNModuleConfig::kBoolean, "true");
    const int fallback = config.add("default-header-value", ZKNModuleConfig::kString, nullptr);
    if (cache < 0 || interval < 0 || utf8 < 0 || encoding < 0 || remove < 0 || fallback < 0) return DVZIC0012E;
    uint32_t status = config.load(true);
    if (status != 0) return status;
    m_cacheDefinitions = config.hasValue(cache) && config.boolean(cache);
    m_refreshInterval = config.hasValue(interval) ? config.integer(interval) : 0;
    m_useUTF8 = config.boolean(utf8);
    m_useURIEncoding = config.boolean(encoding);
    m_removeHeaders = config.boolean(remove);
    const char* value = config.string(fallback);
    m_hasDefault = value != nullptr && *value != '\0';
    if (m_hasDefault) m_defaultValue = value;
    if (const ZKNVirtualHostConfig* vhost = getModule() != nullptr ? getModule()->virtualHostConfig() : nullptr)
        m_prefix.assign(vhost->tagValuePrefix().getData(), static_cast<size_t>(vhost->tagValuePrefix().getLen()));
    status = loadObjectSpaceBranch();
    if (status != 0) return status;
    if (m_cacheDefinitions && m_refreshInterval <= 0)
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC4083W, virtualHostName().getData(),
                   name().getData(), "cache-refresh-interval", m_refreshInterval, name().getData());
    return 0;
}

uint32_t ZKNTagValuePostAuthznModule::loadObjectSpaceBranch() {
    ZKNModuleConfig config(*this);
    const int branch = config.addGlobal(virtualHostName().getData(), "branch", ZKNModuleConfig::kString,
                                        virtualHostName().getData());
    if (branch < 0) return DVZIC0012E;
    const uint32_t status = config.load();
    if (status != 0) return status;
    const char* value = config.string(branch);
    const std::string text = value != nullptr ? value : "";
    m_objectName = !text.empty() && text[0] == '/' ? text : "/KVSarnik/" + text;
    return 0;
}

uint32_t ZKNTagValuePostAuthznModule::finalize() {
    if (!m_cacheDefinitions) return 0;
    const uint32_t filled = populateDefinitionsCache();
    if (m_refreshInterval > 0) {
        {
            std::lock_guard guard(m_stopLock);
            m_stop = false;
        }
        try {
            m_refresher = std::thread([this] { refreshCache(); });
        } catch (const std::system_error& e) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0321E, e.what(), e.code().value());
            return DVZIC0320E;
        }
    }
    // A failed first fill leaves the cache to the first request.
    (void)filled;
    return 0;
}

uint32_t ZKNTagValuePostAuthznModule::shutdown() {
    if (!m_initialized) return 0;
    m_initialized = false;
    if (m_refresher.joinable()) {
        {
            std::lock_guard guard(m_stopLock);
            m_stop = true;
        }
        m_stopSignal.notify_all();
        m_refresher.join();
    }
    std::unique_lock guard(*m_cacheLock);
    m_definitions.clear();
    m_byAttribute.clear();
    m_populated = false;
    return 0;
}

void ZKNTagValuePostAuthznModule::refreshCache() {
    std::unique_lock wait(m_stopLock);
    while (!m_stop) {
        if (m_stopSignal.wait_for(wait, std::chrono::seconds(m_refreshInterval), [this] { return m_stop; })) break;
        wait.unlock();
        {
            std::unique_lock guard(*m_cacheLock);
            if (m_populated) {
                m_definitions.clear();
                m_byAttribute.clear();
                m_populated = false;
            }
        }
        wait.lock();
    }
}

uint32_t ZKNTagValuePostAuthznModule::loadTagValueDefinitions(azn_attrlist_h_t* out) {
    List query;
    azn_status_t api = azn_attrlist_create(&query.list);
    if (api == 0) api = azn_attrlist_add_entry(query.list, "OBJ", m_objectName.c_str());
    if (api == 0) {
        *out = 0;
        api = azn_entitlement_get_entitlements(0, "AZN_ENT_EXT_ATTR", query.list, out);
    }
    return api == 0 ? 0 : zkn_map_azn_status(api);
}

uint32_t ZKNTagValuePostAuthznModule::populateDefinitionsCache() {
    std::unique_lock guard(*m_cacheLock);
    if (m_populated) return 0;
    List found;
    const uint32_t status = loadTagValueDefinitions(&found.list);
    if (status != 0) return status;
    unsigned int count = 0;
    if (azn_attrlist_name_get_num(found.list, kDefinitionAttribute, &count) != 0) count = 0;
    m_definitions.clear();
    m_byAttribute.clear();
    for (unsigned int i = 0; i < count; ++i) {
        azn_string_t value = nullptr;
        if (azn_attrlist_get_entry_string_value(found.list, kDefinitionAttribute, i, &value) != 0) continue;
        Definition d;
        if (splitDefinition(value, &d.attribute, &d.header)) {
            d.attribute = m_prefix + d.attribute;
            m_byAttribute[d.attribute] = m_definitions.size();  // the one made last is found
            m_definitions.push_back(std::move(d));
        }
        azn_release_string(&value);
    }
    m_populated = true;
    return 0;
}

uint32_t ZKNTagValuePostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                       ZKNProxyDecision* decision) {
    ZKNSession* session = sessionRef->getSession();
    if (decision == nullptr || !decision->permitted() || session == nullptr) return DVZIC0002E;
    const auto credential = static_cast<azn_creds_h_t>(session->getCredential());
    const ZKNStringRef* userName = session->userName();
    const std::string user = userName != nullptr ? std::string(userName->getData(), static_cast<size_t>(userName->getLen()))
                                                 : std::string();
    if (m_cacheDefinitions) {
        // A filled cache is read under the shared hold alone; only a request
        // that finds it flushed fills it, under the exclusive one.
        std::shared_lock hold(*m_cacheLock);
        while (!m_populated) {
            hold.unlock();
            const uint32_t filled = populateDefinitionsCache();
            if (filled != 0) return filled;
            hold.lock();
        }
        return handleCached(transaction, credential, user.c_str());
    }
    if (credential == 0) return 0;
    return handleUncached(transaction, credential, user.c_str());
}

uint32_t ZKNTagValuePostAuthznModule::handleCached(ZKNProxyTransaction* transaction, azn_creds_h_t credential,
                                                   const char* user) {
    if (m_definitions.empty()) return 0;
    std::vector<const std::string*> pending;
    if (m_hasDefault)
        for (const Definition& d : m_definitions) {
            bool seen = false;
            for (const std::string* p : pending) seen = seen || *p == d.header;
            if (!seen) pending.push_back(&d.header);
        }
    if (credential == 0) return 0;
    if (m_removeHeaders)
        for (const Definition& d : m_definitions)
            transaction->request()->removeHeader(ZKNStringRef(d.header.data(), static_cast<int>(d.header.size())));
    // The headers follow the credential's order of attributes.
    struct Walk {
        ZKNTagValuePostAuthznModule* self;
        ZKNProxyTransaction* transaction;
        azn_creds_h_t credential;
        const char* user;
        std::vector<const std::string*>* pending;
        uint32_t status = 0;
        static int visit(const char* text, size_t length, void* context) {
            auto* w = static_cast<Walk*>(context);
            if (length == 0) return 1;  // the names end at an empty one
            const auto found = w->self->m_byAttribute.find(std::string_view(text, length));
            if (found == w->self->m_byAttribute.end()) return 0;
            const Definition& d = w->self->m_definitions[found->second];
            w->status = w->self->addHeader(w->transaction, d.header, w->credential, found->first.c_str(), w->user);
            if (w->status != 0) return 1;
            for (auto it = w->pending->begin(); it != w->pending->end(); ++it)
                if (**it == d.header) {
                    w->pending->erase(it);
                    break;
                }
            return 0;
        }
    } walk{this, transaction, credential, user, &pending};
    if (azn_creds_get_attr_names(credential, 0, &Walk::visit, &walk) != 0) return 0;
    if (walk.status != 0) return walk.status;
    uint32_t status = 0;
    for (const std::string* header : pending) {
        status = addHeaderValue(transaction, *header, m_defaultValue, kNoAttribute, user);
        if (status != 0) break;
    }
    return status;
}

uint32_t ZKNTagValuePostAuthznModule::handleUncached(ZKNProxyTransaction* transaction, azn_creds_h_t credential,
                                                     const char* user) {
    List found;
    if (loadTagValueDefinitions(&found.list) != 0) return 0;
    unsigned int count = 0;
    if (azn_attrlist_name_get_num(found.list, kDefinitionAttribute, &count) != 0 || count == 0) return 0;
    std::vector<std::string> removed;
    uint32_t status = 0;
    for (unsigned int i = 0; i < count; ++i) {
        azn_string_t value = nullptr;
        if (azn_attrlist_get_entry_string_value(found.list, kDefinitionAttribute, i, &value) != 0) continue;
        std::string attribute, header;
        const bool defined = splitDefinition(value, &attribute, &header);
        azn_release_string(&value);
        if (!defined) continue;
        if (m_removeHeaders) {
            bool met = false;
            for (const std::string& r : removed) met = met || r == header;
            if (!met) {
                transaction->request()->removeHeader(ZKNStringRef(header.data(), static_cast<int>(header.size())));
                removed.push_back(header);
            }
        }
        // The credential's attribute is the prefix and the defined name (a
        // name of its own after a prefix).
        const std::string name = m_prefix + attribute;
        const bool present = !name.empty() && (m_prefix.empty() || !attribute.empty()) &&
                             azn_creds_get_attr_values(credential, 0, name.c_str(),
                                                       [](const char*, size_t, void*) { return 1; }, nullptr) == 0;
        if (present)
            status = addHeader(transaction, header, credential, name.c_str(), user);
        else if (m_hasDefault)
            status = addHeaderValue(transaction, header, m_defaultValue, kNoAttribute, user);
    }
    return status;
}

uint32_t ZKNTagValuePostAuthznModule::addHeader(ZKNProxyTransaction* transaction, const std::string& header,
                                                azn_creds_h_t credential, const char* attribute, const char* user) {
    // Each value up to its first line break, several joined by "::".
    struct Join {
        std::string value;
        unsigned count = 0;
        static int visit(const char* text, size_t length, void* context) {
            auto* j = static_cast<Join*>(context);
            const std::string_view one = cut(text, length);
            if (j->count++ > 0 && !j->value.empty()) j->value += "::";
            j->value += one;
            return 0;
        }
    } join;
    if (azn_creds_get_attr_values(credential, 0, attribute, &Join::visit, &join) != 0) join.count = 0;
    if (join.value.empty() && join.count != 1) {
        if (!m_hasDefault) return 0;
        join.value = m_defaultValue;
    }
    return addHeaderValue(transaction, header, join.value, attribute, user);
}

uint32_t ZKNTagValuePostAuthznModule::addHeaderValue(ZKNProxyTransaction* transaction, const std::string& header,
                                                     const std::string& value, const char* attribute,
                                                     const char* user) {
    ZKNString text(transaction->cachingAllocator());
    if (m_useUTF8) {
        if (text.set(value.data(), static_cast<int>(value.size())) == 0) return DVZIC0012E;
    } else {
        ZKNUTF8ToCPConverter toLocal(zknsvc_get_local_code_page());
        if (toLocal.doAppend(text, value.data(), static_cast<int>(value.size())) != 0) return DVZIC1136E;
    }
    ZKNString encoded(transaction->cachingAllocator());
    if (m_useURIEncoding && !zkn_uri_encode_form_arg(&encoded, text.getData(), text.getLen())) return DVZIC0012E;
    const ZKNString& sent = m_useURIEncoding ? encoded : text;
    const unsigned long added =
        transaction->request()->addHeader(ZKNStringRef(header.data(), static_cast<int>(header.size())),
                                          ZKNStringRefT<char>(sent.getData(), sent.getLen()));
    if (added != 0) {
        const uint32_t status = static_cast<uint32_t>(added);
        KV_SVC_MSG_UTF8(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0227E, virtualHostName().getData(),
                        name().getData(), header.c_str(), attribute, user, statusText(status).c_str(),
                        status);
    }
    return 0;
}
