// The dynamic URL module: its rules, their reload, and the mapping of a
// request to a configured protected object.
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>
#include <new>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "webcore/wildmat.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_config_stanza_schema.h"
#include "zkn/zkn_converters.h"
#include "zkn/zkn_stanza_file.h"
#include "zkn/zkn_trace.h"
#include "zkn_dynurl_objectspace_handler.h"
#include "zkn_dynurl_task_handlers.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNDynURLModule)
ZKN_MODULE_FACTORY(zkn_pre_authzn_module_create, ZKNPreAuthznModule, ZKNDynURLPreAuthznModule)

namespace {

enum { kSvcModule = 6 };
using Schema = ZKNConfigStanzaSchemaT<ZKNString>;

bool toUnits(const char* text, int length, std::u16string* out) {
    ZKNStringT<unsigned short> units;
    if (length > 0 && zkn_utf8_mb_to_unichar_t_conv.doAppend(units, text, length) != 0) return false;
    out->assign(reinterpret_cast<const char16_t*>(units.getData()), static_cast<size_t>(units.getLen()));
    return true;
}

// The units a pattern's every match begins with.
size_t literalStart(const std::u16string& pattern) {
    size_t n = 0;
    while (n < pattern.size() && pattern[n] != u'*' && pattern[n] != u'?' && pattern[n] != u'[' &&
           pattern[n] != u'\\')
        ++n;
    return n;
}

// The first units of text (at most four), packed as a rule's head is; a
// place past the text's end is 0, which no pattern's unit is.
uint64_t packedHead(const char16_t* text, size_t length) {
    uint64_t head = 0;
    for (size_t i = 0; i < length && i < 4; ++i) head |= static_cast<uint64_t>(text[i]) << (16 * i);
    return head;
}

// Whether text (length units) begins with the rule's literal start: most
// rules of a long list differ from a URL in their first few units, which
// this finds without walking the pattern.
bool beginsWith(const char16_t* text, size_t length, const std::u16string& pattern, size_t literal) {
    if (literal > length) return false;
    for (size_t i = 0; i < literal; ++i)
        if (text[i] != pattern[i]) return false;
    return true;
}

}  // namespace

ZKNDynURLPreAuthznModule::ZKNDynURLPreAuthznModule() = default;

ZKNDynURLPreAuthznModule::~ZKNDynURLPreAuthznModule() { shutdown(); }

uint32_t ZKNDynURLPreAuthznModule::openConfig() {
    if (m_configOpen) m_config.shutdown();
    m_configOpen = false;
    uint32_t status = m_config.initialize(m_configFile.c_str());
    if (status != 0) return status;
    m_configOpen = true;
    auto* schema = new (std::nothrow) Schema(name().getData());
    if (schema == nullptr) return DVZIC0012E;
    schema->stanzaName.set(name().getData(), name().getLen());
    schema->setQualifier(virtualHostName().getData());
    schema->merge = false;
    status = m_config.registerSchema(schema, &m_schemaIndex, false);
    if (status != 0) m_schemaIndex = -1;
    return status;
}

uint32_t ZKNDynURLPreAuthznModule::loadData(std::vector<ZKNDynURLEntry>* entries, std::vector<RulePair>* rules,
                                            int64_t* accessTime, int64_t* modificationTime) {
    struct stat info {};
    if (stat(m_configFile.c_str(), &info) != 0) return DVZIC0053E;
    *accessTime = static_cast<int64_t>(info.st_atime);
    *modificationTime = static_cast<int64_t>(info.st_mtime);
    ZKNConfigSchema* found = nullptr;
    uint32_t status = m_config.findSchema(m_schemaIndex, &found);
    if (status != 0) return status;
    Schema::RuleList pairs(nullptr, true);
    status = static_cast<Schema*>(found)->loadData(pairs);
    if (status != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC4004E, m_vhostName.c_str(), name().getData(),
                   name().getData(), m_configFile.c_str());
        return status;
    }
    for (auto it = pairs.begin(); it.valid(); it.next()) {
        const Schema::zkn_string_rule_pair* pair = it.element();
        ZKNDynURLEntry entry{std::string(pair->key.getData(), static_cast<size_t>(pair->key.getLen())),
                             std::string(pair->value.getData(), static_cast<size_t>(pair->value.getLen()))};
        if (entry.object.empty() || entry.pattern.empty()) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, m_vhostName.c_str(),
                       name().getData(), name().getData(), m_configFile.c_str(),
                       entry.object.empty() ? entry.pattern.c_str() : entry.object.c_str());
            return DVZIC0220E;
        }
        RulePair rule;
        if (rule.object.set(entry.object.data(), static_cast<int>(entry.object.size())) == 0 ||
            !toUnits(entry.pattern.data(), static_cast<int>(entry.pattern.size()), &rule.pattern))
            return DVZIC0012E;
        rule.literal = literalStart(rule.pattern);
        const size_t packed = rule.literal < 4 ? rule.literal : 4;
        rule.head = packedHead(rule.pattern.data(), packed);
        rule.headMask = packed == 4 ? ~uint64_t{0} : (uint64_t{1} << (16 * packed)) - 1;
        entries->push_back(std::move(entry));
        rules->push_back(std::move(rule));
    }
    return 0;
}

uint32_t ZKNDynURLPreAuthznModule::publish() {
    uint32_t status = m_objectspaceHandler != nullptr ? m_objectspaceHandler->loadObjects(m_entries, m_branch) : 0;
    if (status == 0 && m_showHandler != nullptr)
        status = m_showHandler->loadData(m_configFile, m_modificationTime, m_accessTime, m_entries);
    return status;
}

uint32_t ZKNDynURLPreAuthznModule::initialize() {
    if (m_ruleLock == nullptr) return DVZIC0012E;
    const ZKNConfigMgr* daemonConfig = configMgr();
    if (daemonConfig == nullptr || daemonConfig->m_file == nullptr || daemonConfig->m_file->path == nullptr)
        return DVZIC0016E;
    m_configFile = daemonConfig->m_file->path;
    m_vhostName.assign(virtualHostName().getData(), static_cast<size_t>(virtualHostName().getLen()));
    if (m_vhostKey.set(virtualHostName()) == 0) return DVZIC0012E;
    uint32_t status = openConfig();
    if (status != 0) return status;
    {
        std::unique_lock guard(*m_ruleLock);
        std::vector<ZKNDynURLEntry> entries;
        std::vector<RulePair> rules;
        status = loadData(&entries, &rules, &m_accessTime, &m_modificationTime);
        if (status != 0) return status;
        m_entries = std::move(entries);
        m_rules = std::move(rules);
        m_enabled.store(!m_rules.empty(), std::memory_order_release);
    }
    const ZKNVirtualHostConfig* vhost = getModule()->virtualHostConfig();
    if (vhost == nullptr || vhost->branch().getLen() == 0) return DVZIC0053E;
    m_branch.assign(vhost->branch().getData(), static_cast<size_t>(vhost->branch().getLen()));

    const std::string handlerName = m_vhostName.empty() ? std::string(name().getData()) + "-"
                                                        : std::string(name().getData()) + "-" + m_vhostName;
    m_objectspaceHandler = new (std::nothrow)
        ZKNDynURLObjectspaceTaskHandler(ZKNStringRef(handlerName.data(), static_cast<int>(handlerName.size())));
    if (m_objectspaceHandler == nullptr) return DVZIC0012E;
    status = m_objectspaceHandler->initialize();
    if (status != 0) return status;
    {
        std::shared_lock guard(*m_ruleLock);
        status = m_objectspaceHandler->loadObjects(m_entries, m_branch);
    }
    if (status != 0) return status;

    auto* update = new (std::nothrow) ZKNDynURLUpdateVirtualHostTaskHandler;
    if (update == nullptr) return DVZIC0012E;
    status = update->initialize(m_vhostName, m_branch, this);
    if (status == 0) status = static_cast<uint32_t>(zkn_dynurl_update_task().addHandler(m_vhostKey, update));
    if (status != 0) {
        delete update;
        return status;
    }
    m_updateHandler = update;

    auto* show = new (std::nothrow) ZKNDynURLShowVirtualHostTaskHandler;
    if (show == nullptr) return DVZIC0012E;
    status = show->initialize(m_vhostName, m_branch);
    if (status == 0) {
        std::shared_lock guard(*m_ruleLock);
        status = show->loadData(m_configFile, m_modificationTime, m_accessTime, m_entries);
    }
    if (status == 0) status = static_cast<uint32_t>(zkn_dynurl_show_task().addHandler(m_vhostKey, show));
    if (status != 0) {
        delete show;
        return status;
    }
    m_showHandler = show;
    return 0;
}

uint32_t ZKNDynURLPreAuthznModule::shutdown() {
    if (m_ruleLock == nullptr) return 0;  // never started
    std::unique_lock guard(*m_ruleLock);
    if (m_updateHandler != nullptr) zkn_dynurl_update_task().removeHandler(m_vhostKey, m_updateHandler);
    m_updateHandler = nullptr;
    if (m_showHandler != nullptr) zkn_dynurl_show_task().removeHandler(m_vhostKey, m_showHandler);
    m_showHandler = nullptr;
    delete m_objectspaceHandler;
    m_objectspaceHandler = nullptr;
    m_entries.clear();
    m_rules.clear();
    m_enabled.store(false, std::memory_order_release);
    if (m_configOpen) m_config.shutdown();
    m_configOpen = false;
    return 0;
}

uint32_t ZKNDynURLPreAuthznModule::reinitialize() {
    std::unique_lock guard(*m_ruleLock);
    std::vector<ZKNDynURLEntry> entries;
    std::vector<RulePair> rules;
    int64_t accessTime = 0, modificationTime = 0;
    uint32_t status = openConfig();
    if (status == 0) status = loadData(&entries, &rules, &accessTime, &modificationTime);
    if (status != 0) return status;  // the rules in force stay
    m_entries = std::move(entries);
    m_rules = std::move(rules);
    m_accessTime = accessTime;
    m_modificationTime = modificationTime;
    m_enabled.store(!m_rules.empty(), std::memory_order_release);
    if (m_branch.empty()) return DVZIC0053E;
    return publish();
}

size_t ZKNDynURLPreAuthznModule::ruleCount() {
    if (m_ruleLock == nullptr) return 0;
    std::shared_lock guard(*m_ruleLock);
    return m_rules.size();
}

uint32_t ZKNDynURLPreAuthznModule::handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef*,
                                                   ZKNProxyDecision* decision) {
    if (transaction == nullptr) return DVZIC0053E;
    ZKNProxyRequest* request = transaction->request();
    if (request == nullptr || decision == nullptr) return DVZIC0053E;
    if (!enabled()) return 0;
    ZKNStringRef uri;
    if (request->getURI(&uri) != 0 || uri.getLen() <= 0) return 0;
    ZKNStringRef query;
    const bool hasQuery = request->getQuery(&query) == 0;

    // The request text in 16-bit units, built once in the request's memory.
    ZKNStringT<unsigned short> text(transaction->cachingAllocator());
    if (zkn_utf8_mb_to_unichar_t_conv.doAppend(text, uri.getData(), uri.getLen()) != 0) return DVZIC0012E;
    if (hasQuery) {
        if (text.append(static_cast<unsigned short>('?')) == 0) return DVZIC0012E;
        if (query.getLen() > 0 && zkn_utf8_mb_to_unichar_t_conv.doAppend(text, query.getData(), query.getLen()) != 0)
            return DVZIC0012E;
    }
    const auto* units = reinterpret_cast<const char16_t*>(text.getData());
    const size_t length = static_cast<size_t>(text.getLen());
    const uint64_t head = packedHead(units, length);
    std::shared_lock guard(*m_ruleLock);
    for (const RulePair& rule : m_rules) {
        if ((head & rule.headMask) != rule.head || !beginsWith(units, length, rule.pattern, rule.literal) ||
            wildmat_u(units, rule.pattern.c_str()) == 0)
            continue;
        return decision->setObjectName(ZKNStringRef(rule.object.getData(), rule.object.getLen()));
    }
    return 0;
}
