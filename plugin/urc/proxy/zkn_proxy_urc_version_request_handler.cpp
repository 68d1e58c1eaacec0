#include "zkn_proxy_urc_version_request_handler.h"

#include <string.h>

#include <new>
#include <vector>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_urc_version_answer_marshaller.h"
#include "zkn/msg/zkn_urc_version_question.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_memory_types.h"
#include "zkn_unprot_resource_cache_manager.h"
#include "zkn_urc_svc.h"

int ZKNProxyURCVersionRequestHandler::initialize(int, const ZKNProxyUnprotResourceCache* cache,
                                                 ZKNProxyIFMsgFactory* factory) {
    ZKN_ASSERT(!m_cache);
    ZKNProxyIFRequestHandler::initialize(factory);
    m_cache = cache;
    return 0;
}

unsigned long ZKNProxyURCVersionRequestHandler::handleRequest(ZKNProxyIFMessage* question,
                                                              ZKNProxyIFMessage** answer,
                                                              ZKNSharedMemAllocator* writer) {
    if (m_cache == nullptr) return DVZIC0016E;
    unsigned char theirs[ZKNEpochVersion::Size];
    {
        ZKNEpochVersion version;
        static_cast<ZKNURCVersionQuestion*>(question)->getVersion(version);
        version.get(theirs);
    }
    auto* out = new (std::nothrow) ZKNURCVersionAnswerMarshaller(writer);
    if (out == nullptr) {
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0012E);
        return DVZIC0012E;
    }
    if (int status = m_cache->readLock()) {
        out->deleteMe();
        return static_cast<unsigned long>(status);
    }
    unsigned char master[ZKNEpochVersion::Size];
    m_cache->version().get(master);
    // Identifier and counter both equal: the plug-in holds this database.
    // Before the first build there is no database to send, only the version.
    const ZKNProxyUnprotResourceCacheDB* db = m_cache->getDB();
    const bool send = db != nullptr && memcmp(theirs, master, sizeof master) != 0;
    std::vector<ZKNURCBranchData> branches;
    if (send) {
        branches.reserve(db->size());
        for (const auto& host : *db) {
            ZKNURCBranchData data;
            data.branch.set(host.branch.data(), static_cast<int>(host.branch.size()));
            data.entries.reserve(host.branchDB.size());
            for (const auto& e : host.branchDB) {
                ZKNURCBranchEntryData entry;
                entry.object.set(e.objectName.data(), static_cast<int>(e.objectName.size()));
                entry.perms.set(e.unprotPerms.data(), static_cast<int>(e.unprotPerms.size()));
                data.entries.push_back(entry);
            }
            branches.push_back(std::move(data));
        }
    }
    // The read lock is kept while the database is copied into the answer.
    const unsigned long written = out->setData(master, send ? &branches : nullptr);
    const int released = m_cache->unlock();
    if (written != 0) {
        out->deleteMe();
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_URC, svc_c_sev_error, DVZIC1155E);
        return written;
    }
    if (released != 0) {
        out->deleteMe();
        return static_cast<unsigned long>(released);
    }
    *answer = out;
    return 0;
}
