// Builds the unprotected-resource database of a cache-version answer.
#include "zkn/msg/zkn_urc_version_answer_unmarshaller.h"

#include <string.h>

#include <mutex>
#include <string>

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

std::string text_of(const ZKNStringRef& s) { return std::string(s.getData(), static_cast<size_t>(s.getLen())); }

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
    std::unique_lock<std::shared_mutex> lock(ctx->cache->lock);
    memcpy(ctx->cache->version, bytes, 20);
    ctx->cache->db = std::move(db);
    return 0;
}

unsigned long ZKNURCVersionAnswerUnmarshaller::getDB(std::unique_ptr<ZKNURCDatabase>* db) {
    db->reset();
    if (!nextBranchDBExists()) return 0;
    auto made = std::make_unique<ZKNURCDatabase>();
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
    ZKNURCBranchTable table;
    for (int32_t i = 0; i < count.get(); ++i) {
        if (unsigned long st = getNextBDBEntry(&table)) return st;
    }
    (*db)[text_of(name.get())] = std::move(table);
    return 0;
}

unsigned long ZKNURCVersionAnswerUnmarshaller::getNextBDBEntry(ZKNURCBranchTable* table) {
    ZKNProxyIFMsgNameValue entry;
    if (unsigned long st = readValue(*m_reader, &entry)) return st;
    ZKNUnprotResourceCacheBranchDBEntry e;
    std::string perms = text_of(entry.getValue());
    if (perms != "*") {
        e.type = zkn_urc_perm_type_some;
        e.actions = std::make_unique<ZKNActionGroupList>();
        if (unsigned long st = e.actions->initialize(perms)) return st;
    }
    (*table)[text_of(entry.getName())] = std::move(e);
    return 0;
}
