// The daemon's master unprotected-resource cache and its rebuilds.
#include "zkn_unprot_resource_cache_manager.h"

#include <string.h>

#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host.h"
#include "vhost/zkn_virtual_host_list.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_object_names.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_thread_lock.h"
#include "zkn/zkn_time.h"
#include "zkn/zkn_trace.h"
#include "zkn_proxy_unprot_resource_cache_config.h"
#include "zkn_urc_svc.h"

ZKNUnprotResourceCacheManager* zkn_urc_manager_this = nullptr;

namespace {

constexpr const char* kUnprotected = "UNPROTECTED";
constexpr uint32_t kPolicyAttached = 0x2u;
constexpr unsigned kNoPolicyMinor = 0x132792f1u;
constexpr unsigned kValueNotPresent = 21u;

/* Guards zkn_urc_manager_this and is held by the callback across its
 * rebuild, so that a manager is never destroyed while an update that the
 * runtime started is still using it. */
std::mutex& managerLock() {
    static std::mutex lock;
    return lock;
}

/* An attribute list that deletes itself. */
struct AttrList {
    azn_attrlist_h_t handle = 0;
    ~AttrList() {
        if (handle != 0) azn_attrlist_delete(&handle);
    }
};

int mapped(azn_status_t status) { return static_cast<int>(zkn_map_azn_status(status)); }

}  // namespace

int ZKNProxyUnprotResourceCache::readLock() const { return zknthread_rwlock_rdlock(&m_lock); }
int ZKNProxyUnprotResourceCache::writeLock() const { return zknthread_rwlock_wrlock(&m_lock); }
int ZKNProxyUnprotResourceCache::unlock() const { return zknthread_rwlock_unlock(&m_lock); }

ZKNUnprotResourceCacheManager::ZKNUnprotResourceCacheManager(ZKNVirtualHostList* hosts,
                                                             const ZKNProxyUnprotResourceCacheConfig* config)
    : m_hosts(hosts), m_config(config), m_clock(new ZKNTime(2)) {
    ZKN_ASSERT(hosts != nullptr && config != nullptr);
    std::lock_guard<std::mutex> hold(managerLock());
    ZKN_ASSERT(!zkn_urc_manager_this);
}

ZKNUnprotResourceCacheManager::~ZKNUnprotResourceCacheManager() {
    shutdown();
    // Even when the runtime would not let go of the callback, the callback
    // must not find this manager any more.
    std::lock_guard<std::mutex> hold(managerLock());
    if (zkn_urc_manager_this == this) zkn_urc_manager_this = nullptr;
}

time_t ZKNUnprotResourceCacheManager::now() { return m_testClock != nullptr ? m_testClock() : m_clock->time(); }

int ZKNUnprotResourceCacheManager::initialize() {
    if (int status = m_cache.writeLock()) return status;
    const unsigned long epoch = m_cache.version().newEpoch();
    m_cache.unlock();
    if (epoch != 0) return static_cast<int>(epoch);
    if (ZKNTraceRegistry::instance() == nullptr) ZKNTraceRegistry::initialize();
    ZKNTraceRegistry* registry = ZKNTraceRegistry::instance();
    m_trace = registry != nullptr ? registry->add("kvsarnik.urc", 0, nullptr) : nullptr;
    if (m_trace == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0012E);
        return static_cast<int>(DVZIC0012E);
    }
    std::lock_guard<std::mutex> hold(managerLock());
    ZKN_ASSERT(!zkn_urc_manager_this || zkn_urc_manager_this == this);
    zkn_urc_manager_this = this;
    return 0;
}

int ZKNUnprotResourceCacheManager::finalize() {
    if (m_registered) return 0;
    const azn_status_t status =
        azn_register_for_policy_update(nullptr, nullptr, nullptr, zkn_urc_policy_db_notify_cb, &m_handle);
    if (status != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_URC, svc_c_sev_warning, DVZIC1158W, static_cast<unsigned long>(status));
        std::lock_guard<std::mutex> hold(managerLock());
        if (zkn_urc_manager_this == this) zkn_urc_manager_this = nullptr;
        return static_cast<int>(DVZIC1159E);
    }
    m_registered = true;
    // A first build that fails leaves the cache without a database; the
    // plug-in then asks the daemon about everything until a later update.
    updateMasterCache();
    return 0;
}

unsigned long ZKNUnprotResourceCacheManager::shutdown() {
    if (!m_registered) return 0;
    const azn_status_t status = azn_unregister_for_policy_update(m_handle);
    if (status == 0) {
        m_registered = false;
        // Taking the lock waits for a callback that is rebuilding right now.
        std::lock_guard<std::mutex> hold(managerLock());
        if (zkn_urc_manager_this == this) zkn_urc_manager_this = nullptr;
    }
    return status;
}

bool ZKNUnprotResourceCacheManager::checkCacheAge() {
    if (m_cache.readLock() != 0) return false;
    const bool send = m_buildTime != -1 && now() - m_buildTime <= m_config->maxPollInterval();
    m_cache.unlock();
    if (m_trace != nullptr && m_trace->passes(3))
        m_trace->ftrace(3, __FILE__, __LINE__, "URC Master Cache Version %s be transmitted in transaction response.\n",
                        send ? "will" : "will not");
    return send;
}

int ZKNUnprotResourceCacheManager::updateMasterCache() {
    std::lock_guard<std::mutex> building(m_building);
    if (m_trace != nullptr && m_trace->passes(1)) m_trace->ftrace(1, __FILE__, __LINE__, "Updating URC Master Cache.\n");

    // The protected hosts' branches in list order, taken under the list's
    // reload lock; the queries below run without it.
    std::vector<std::string> branches;
    {
        ZKNVirtualHostList::ReadGuard hold(*m_hosts);
        for (auto it = m_hosts->begin(); it.valid(); it.next()) {
            if (it.element()->unprotected()) continue;
            ZKNStringRef branch;
            if (it.element()->getBranch(&branch) != 0) continue;
            // Hosts that share a branch share its database: the plug-in
            // keys the databases by branch and takes each branch once.
            std::string name(branch.getData(), static_cast<size_t>(branch.getLen()));
            bool seen = false;
            for (const std::string& b : branches) seen = seen || b == name;
            if (!seen) branches.push_back(std::move(name));
        }
    }
    auto database = std::unique_ptr<ZKNProxyUnprotResourceCacheDB>(new (std::nothrow) ZKNProxyUnprotResourceCacheDB);
    if (database == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_URC, svc_c_sev_error, DVZIC0012E);
        return static_cast<int>(DVZIC0012E);
    }
    for (const std::string& branch : branches)
        if (int status = createVHostBDB(*database, branch)) return status;
    if (m_trace != nullptr && m_trace->passes(5)) {
        const std::string dump = dumpDB(*database);
        m_trace->ftrace(5, __FILE__, __LINE__, "%s", dump.c_str());
    }

    if (int status = m_cache.writeLock()) return status;
    m_cache.version().nextBuild();
    if (m_trace != nullptr && m_trace->passes(3)) {
        ZKNString version;
        m_cache.version().get(version);
        m_trace->ftrace(3, __FILE__, __LINE__, "New URC Master Cache Version:\n\t%s", version.getData());
    }
    m_buildTime = now();
    m_cache.setDB(std::move(database));
    return m_cache.unlock();
}

int ZKNUnprotResourceCacheManager::createVHostBDB(ZKNProxyUnprotResourceCacheDB& database, const std::string& branch) {
    std::vector<ZKNProxyUnprotResourceCacheBranchDBEntry> branchList;
    if (int status = queryBranch(branch, &branchList)) return status;
    bool branchHasEntry = false;
    for (auto& entry : branchList) {
        AttrList attributes;
        bool exists = false;
        if (int status = getUnprotPolicy(entry.objectName, &attributes.handle, &exists)) return status;
        // A policy detached between the query and this look-up leaves the
        // entry empty: the plug-in then asks the daemon about the object.
        if (exists)
            if (int status = loadUnprotPolicyPerms(entry, attributes.handle)) return status;
        if (entry.objectName == branch) branchHasEntry = true;
    }
    if (!branchHasEntry)
        if (int status = createBranchBDBEntry(branchList, branch)) return status;
    database.push_back(ZKNProxyUnprotResourceCacheDBEntry{branch, std::move(branchList)});
    return 0;
}

int ZKNUnprotResourceCacheManager::queryBranch(const std::string& branch,
                                               std::vector<ZKNProxyUnprotResourceCacheBranchDBEntry>* result) {
    AttrList query, answer, extra;
    azn_status_t status = azn_attrlist_create(&query.handle);
    if (status == 0)
        status = azn_attrlist_add_entry_using_code_sets(query.handle, azn_code_set_utf8, azn_query_resources, azn_code_set_utf8,
                                                        "1");
    if (status == 0)
        status = azn_attrlist_add_entry_using_code_sets(query.handle, azn_code_set_utf8, azn_subtree, azn_code_set_utf8,
                                                        branch.c_str());
    if (status == 0) status = azn_query_policy(nullptr, nullptr, query.handle, &answer.handle, &extra.handle);
    if (status != 0) return mapped(status);
    unsigned int count = 0;
    if ((status = azn_attrlist_name_get_num(answer.handle, azn_query_policy_element, &count)) != 0)
        return mapped(status);
    for (unsigned int i = 0; i < count; ++i) {
        azn_buffer_t value = nullptr;
        if ((status = azn_attrlist_get_entry_buffer_value(answer.handle, azn_query_policy_element, i, &value)) != 0)
            return mapped(status);
        ZKN_ASSERT(value->length >= sizeof(uint32_t) + 1);
        uint32_t flags = 0;
        memcpy(&flags, value->value, sizeof flags);
        if ((flags & kPolicyAttached) != 0) {
            // The name ends at its NUL or at the end of the element, whichever comes first.
            const char* name = static_cast<const char*>(value->value) + sizeof flags;
            const size_t room = value->length - sizeof flags;
            result->push_back(ZKNProxyUnprotResourceCacheBranchDBEntry{std::string(name, strnlen(name, room)), ""});
        }
        azn_release_buffer(&value);
    }
    return 0;
}

int ZKNUnprotResourceCacheManager::getUnprotPolicy(const std::string& objectName, azn_attrlist_h_t* attributes,
                                                   bool* exists) {
    *exists = false;
    AttrList query;
    azn_status_t status = azn_attrlist_create(&query.handle);
    if (status == 0) status = azn_attrlist_add_entry(query.handle, "POP", objectName.c_str());
    if (status == 0) status = azn_attrlist_add_entry(query.handle, "MUST_EXIST", "1");
    if (status != 0) return mapped(status);
    azn_attrlist_h_t out = 0;
    status = azn_entitlement_get_entitlements(0, "AZN_ENT_EXT_ATTR", query.handle, &out);
    if (status == 0) {
        *attributes = out;
        *exists = true;
        return 0;
    }
    if (out != 0) azn_attrlist_delete(&out);
    if (azn_error_minor(status) == kNoPolicyMinor) return 0;
    return mapped(status);
}

int ZKNUnprotResourceCacheManager::loadUnprotPolicyPerms(ZKNProxyUnprotResourceCacheBranchDBEntry& entry,
                                                         azn_attrlist_h_t attributes) {
    unsigned int count = 0;
    if (attributes != 0) {
        const azn_status_t status = azn_attrlist_name_get_num(attributes, kUnprotected, &count);
        if (status != 0) {
            if (azn_error_major(status) != kValueNotPresent) return mapped(status);
            count = 0;
        }
    }
    if (count > 1)
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_URC, svc_c_sev_warning, DVZIC1156W, entry.objectName.c_str());
    std::string perms;
    if (count > 0) {
        azn_string_t value = nullptr;
        const azn_status_t status = azn_attrlist_get_entry_string_value(attributes, kUnprotected, 0, &value);
        if (status != 0) return mapped(status);
        perms = value != nullptr ? value : "";
        azn_release_string(&value);
    }
    entry.unprotPerms = std::move(perms);
    return 0;
}

int ZKNUnprotResourceCacheManager::createBranchBDBEntry(
    std::vector<ZKNProxyUnprotResourceCacheBranchDBEntry>& branchList, const std::string& branch) {
    ZKNProxyUnprotResourceCacheBranchDBEntry entry{branch, ""};
    // The branch takes the action set of the nearest policy above it.
    ZKNString ancestor(branch.c_str(), static_cast<int>(branch.size()));
    while (zkn_obj_get_parent(ancestor)) {
        AttrList attributes;
        bool exists = false;
        const std::string name(ancestor.getData(), static_cast<size_t>(ancestor.getLen()));
        if (int status = getUnprotPolicy(name, &attributes.handle, &exists)) return status;
        if (!exists) continue;
        if (int status = loadUnprotPolicyPerms(entry, attributes.handle)) return status;
        break;
    }
    branchList.push_back(std::move(entry));
    return 0;
}

std::string ZKNUnprotResourceCacheManager::dumpDB(const ZKNProxyUnprotResourceCacheDB& database) {
    std::string out = "URC Master Cache:";
    if (database.empty()) return out + "\n\tEMPTY";
    for (const auto& host : database) {
        out += "\n\tBranch Database for " + host.branch;
        for (const auto& e : host.branchDB) out += "\n\t\tEntry: " + e.objectName + " <" + e.unprotPerms + ">";
    }
    return out;
}

extern "C" void zkn_urc_policy_db_notify_cb(void*) {
    std::lock_guard<std::mutex> hold(managerLock());
    if (zkn_urc_manager_this != nullptr) zkn_urc_manager_this->updateMasterCache();
}
