/*
 * Reads the names of the protected and unprotected hosts, then builds, checks and appends the
 * hosts one by one. Each passes through configuration, overlap check and first phase before it
 * joins the list, and finalize() later runs the second phase over the protected ones. A reload
 * repeats this sequence on an emptied list under the write lock. The lookups walk the list without
 * locking, so their callers must hold a ReadGuard.
 */
#include "zkn_virtual_host_list.h"

#include <string.h>

#include <memory>
#include <mutex>
#include <new>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_memory_types.h"
#include "zkn/zkn_trace.h"

namespace {

const char* protocols(const ZKNVirtualHost& host) {
    return host.http() && host.https() ? "both" : (host.https() ? "https" : "http");
}

const char* nameOf(const ZKNVirtualHost& host) {
    const ZKNString& utf8 = host.config().utf8Name();
    return utf8.getLen() > 0 ? utf8.getNullTermData() : host.config().name().getNullTermData();
}

}  // namespace

ZKNVirtualHostList::ZKNVirtualHostList(ZKNAllocator* allocator)
    : ZKNSearchableList<ZKNVirtualHost, ZKNVirtualHostKey>(allocator, true) {}

ZKNVirtualHostList::~ZKNVirtualHostList() { clear(); }

// Two hosts clash when their ids are equal and they share a protocol: "www" on http and "www" on
// https can coexist, but "www" on both clashes with either. The scan goes on after a clash so that
// each one is logged.
uint32_t ZKNVirtualHostList::checkOverlap(const ZKNVirtualHost& added) const {
    uint32_t status = 0;
    for (auto* node = getHead(); node != nullptr; node = node->next) {
        const ZKNVirtualHost& host = *node->element;
        const bool sameId = host.id().getLen() == added.id().getLen() &&
                            memcmp(host.id().getData(), added.id().getData(), static_cast<size_t>(added.id().getLen())) == 0;
        const bool shared = (host.http() && added.http()) || (host.https() && added.https());
        if (!sameId || !shared) continue;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_CONFIG_MGR, svc_c_sev_error, DVZIC0300E, nameOf(host), nameOf(added),
                   host.id().getNullTermData(), protocols(host), protocols(added));
        status = DVZIC0301E;
    }
    return status;
}

uint32_t ZKNVirtualHostList::initialize(ZKNConfigMgr* configMgr) {
    auto* schema = new (std::nothrow) ZKNConfigEntriesSchema("ZKNVirtualHostList");
    if (schema == nullptr) return DVZIC0012E;
    uint32_t status = 0;
    for (const char* key : {"virtual-host", "unprotected-virtual-host"}) {
        auto* entry = new (std::nothrow) ZKNConfigSchemaEntry;
        if (entry == nullptr) status = DVZIC0012E;
        if (status == 0) status = entry->set("kvweb-plugins", key, false, nullptr);
        if (status == 0) status = schema->addEntry(entry);
        if (status != 0) {
            delete entry;
            break;
        }
    }
    if (status == 0) status = configMgr->registerSchema(schema, nullptr, false);
    // Deleting the schema covers entries it has already accepted; the one that failed was deleted
    // in the loop.
    if (status != 0) {
        delete schema;
        return status;
    }
    ZKNConfigMVString names[2];
    ZKNConfigData* values[2] = {&names[0], &names[1]};
    status = schema->loadData(values, -1);
    if (status != 0) return status;

    uint32_t result = 0;
    for (int kind = 0; kind < 2; ++kind) {
        const bool unprotected = kind == 1;
        ZKNStringRef name;
        while (names[kind].next(&name)) {
            std::unique_ptr<ZKNVirtualHost> host(new (std::nothrow) ZKNVirtualHost(m_roadFactory, m_roadContext));
            status = host != nullptr ? 0 : DVZIC0012E;
            // The current count becomes the host's index, so a host left out uses up no number: if
            // the second of three fails, the others get 0 and 1.
            if (status == 0) status = host->loadConfiguration(name, configMgr, unprotected, getCount());
            // Checked before the first phase, so a clashing host is dropped without being
            // initialized.
            if (status == 0) status = checkOverlap(*host);
            if (status == 0) {
                ZKNTrace::setThreadVH(nameOf(*host));
                status = host->initialize(configMgr);
                // Cleared whatever the status, because the name belongs to a host that may be
                // destroyed at the end of this pass.
                ZKNTrace::setThreadVH(nullptr);
            }
            if (status == 0 && !append(host.get())) status = DVZIC0012E;
            // Ownership passes to the list only after a successful append; otherwise the
            // unique_ptr destroys the host.
            if (status == 0)
                host.release();
            else if (result == 0)
                result = status;
        }
    }
    return result;
}

// Stops at the first failure, leaving the hosts after it without their second phase.
uint32_t ZKNVirtualHostList::finalize() {
    for (auto* node = getHead(); node != nullptr; node = node->next) {
        ZKNVirtualHost& host = *node->element;
        if (host.unprotected()) continue;
        ZKNTrace::setThreadVH(nameOf(host));
        const uint32_t status = host.finalize();
        ZKNTrace::setThreadVH(nullptr);
        if (status != 0) return status;
    }
    return 0;
}

// Waits until the current ReadGuards are gone, so a thread holding one must not call this. An
// empty reconfigure counts as success.
uint32_t ZKNVirtualHostList::reload(ZKNConfigMgr* configMgr, const std::function<uint32_t()>& reconfigure) {
    std::unique_lock<ZKNReadMostlyLock> lock(m_reload);
    clear();
    uint32_t status = reconfigure ? reconfigure() : 0;
    if (status == 0) status = initialize(configMgr);
    if (status == 0) status = finalize();
    return status;
}

uint32_t ZKNVirtualHostList::findByName(const ZKNStringRef& name, ZKNVirtualHost** host) const {
    for (auto* node = getHead(); node != nullptr; node = node->next) {
        const ZKNLCPString& own = node->element->config().name();
        // Compares the name as configured, not its UTF-8 form. The pointer test settles two empty
        // names with null data before memcmp() could be given them. On a miss, *host is left
        // untouched.
        if (own.getLen() == name.getLen() &&
            (own.getData() == name.getData() || memcmp(own.getData(), name.getData(), static_cast<size_t>(name.getLen())) == 0)) {
            *host = node->element;
            return 0;
        }
    }
    return DVZIC0002E;
}

// Unprotected hosts do not count, even with the setting on; an empty list gives false.
bool ZKNVirtualHostList::popEnabled() const {
    for (auto* node = getHead(); node != nullptr; node = node->next)
        if (!node->element->unprotected() && node->element->popEnabled()) return true;
    return false;
}
