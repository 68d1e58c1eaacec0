// Builds the unprotected-resource database of a cache-version answer.
#include "zkn/msg/zkn_urc_version_answer_unmarshaller.h"

#include <string.h>


#include "pic_msgs.h"
#include "zkn/proxyif/zkn_ipc_layout.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"

namespace {

unsigned long log_status(ZKNLog* log, unsigned long status) {
    if (log != nullptr) {
        char text[256];
        zkn_ipc::statusText(status, text, sizeof text);
        log->log(ZKN_LOG_ERROR, __FILE__, __LINE__, "KVSarnik", text, static_cast<int>(strlen(text)));
    }
    return status;
}

ZKNString* new_key(const ZKNStringRef& s) {
    return new (static_cast<ZKNAllocator*>(nullptr)) ZKNString(s.getData(), s.getLen());
}

constexpr uint32_t kBranchBuckets = 20;
constexpr uint32_t kObjectBuckets = 100;

}  // namespace

bool ZKNURCVersionAnswerUnmarshaller::nextBranchDBExists() const {
    return m_reader != nullptr && m_reader->hasMoreElements();
}

unsigned long ZKNURCVersionAnswerUnmarshaller::unmarshal(ZKNSharedMemIterator& reader, void* context) {
    auto* ctx = static_cast<ZKNURCAnswerContext*>(context);
    m_reader = &reader;
    if (ctx == nullptr || ctx->cache == nullptr) return DVZIC0515E;
    ZKNProxyIFMsgBuffer version;
    unsigned long st = getVersion(&version);
    if (st == 0 && version.get().getLen() != 20) st = DVZIC0517E;
    if (st != 0) return log_status(ctx->log, st);
    unsigned char bytes[20];
    memcpy(bytes, version.get().getData(), 20);
    std::unique_ptr<ZKNURCDatabase> db;
    if ((st = getDB(&db)) != 0) return log_status(ctx->log, st);
    if (db == nullptr) return 0;
    if (ctx->cache->writeLock() != 0) return log_status(ctx->log, DVZIC0012E);
    ctx->cache->setDB(db.release());
    ctx->cache->setVersion(bytes);
    ctx->cache->unlock();
    return 0;
}

unsigned long ZKNURCVersionAnswerUnmarshaller::getDB(std::unique_ptr<ZKNURCDatabase>* db) {
    db->reset();
    if (!nextBranchDBExists()) return 0;
    std::unique_ptr<ZKNURCDatabase> made(new ZKNURCDatabase(nullptr, kBranchBuckets, true));
    while (nextBranchDBExists()) {
        if (unsigned long st = getBranchDB(made.get())) return st;
    }
    *db = std::move(made);
    return 0;
}

unsigned long ZKNURCVersionAnswerUnmarshaller::getBranchDB(ZKNURCDatabase* db) {
    ZKNProxyIFMsgString name;
    ZKNProxyIFMsgInt count;
    if (unsigned long st = getBranchName(&name)) return st;
    if (unsigned long st = getBDBSize(&count)) return st;
    if (count.get() < 0) return DVZIC0517E;
    std::unique_ptr<ZKNURCBranchDB> table(new ZKNURCBranchDB(nullptr, kObjectBuckets, true));
    for (int32_t i = 0; i < count.get(); ++i) {
        if (unsigned long st = getNextBDBEntry(table.get())) return st;
    }
    std::unique_ptr<ZKNString> key(new_key(name.get()));
    if (db->add(key.get(), table.get()) != 0) return DVZIC0012E;
    key.release();
    table.release();
    return 0;
}

unsigned long ZKNURCVersionAnswerUnmarshaller::getNextBDBEntry(ZKNURCBranchDB* table) {
    ZKNProxyIFMsgNameValue entry;
    if (unsigned long st = readValue(*m_reader, &entry)) return st;
    std::unique_ptr<ZKNUnprotResourceCacheBranchDBEntry> e(new ZKNUnprotResourceCacheBranchDBEntry());
    if (!entry.getValue().equals("*")) {
        e->type = zkn_urc_perm_type_some;
        e->permissions = new ZKNActionGroupList();
        if (unsigned long st = e->permissions->initialize(entry.getValue())) return st;
    }
    std::unique_ptr<ZKNString> key(new_key(entry.getName()));
    if (table->add(key.get(), e.get()) != 0) return DVZIC0012E;
    key.release();
    e.release();
    return 0;
}
