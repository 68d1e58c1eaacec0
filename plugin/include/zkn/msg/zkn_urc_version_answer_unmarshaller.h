/* The plug-in's reader of the cache-version answer: builds the database of
 * unprotected resources and installs it with the version. */
#ifndef ZKN_URC_VERSION_ANSWER_UNMARSHALLER_H
#define ZKN_URC_VERSION_ANSWER_UNMARSHALLER_H

#include <memory>

#include "zkn/urc/zkn_unprot_resource_cache.h"
#include "zkn/msg/zkn_proxyif_message.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"

/* Reading starts from the shared-memory iterator and climbs in steps: single values, then one
   branch's table of entries, then the database of branches. These steps share one reader pointer,
   so they depend on unmarshal having supplied it. */
class ZKNURCVersionAnswerUnmarshaller : public ZKNProxyIFMessage {
public:
    /* The context is a ZKNURCAnswerContext. */
    unsigned long unmarshal(ZKNSharedMemIterator& reader, void* context) override;
    /* The plug-in only reads this answer, so writing it is refused. */
    unsigned long marshal(ZKNSharedMemAllocator&) override { return 0x35f02001UL; }
    int getType() const override { return zkn_msg_urc_version_answer; }

    unsigned long getVersion(ZKNProxyIFMsgBuffer* v) { return readValue(*m_reader, v); }
    unsigned long getBranchName(ZKNProxyIFMsgString* v) { return readValue(*m_reader, v); }
    unsigned long getBDBSize(ZKNProxyIFMsgInt* v) { return readValue(*m_reader, v); }
    bool nextBranchDBExists() const;
    unsigned long getNextBDBEntry(ZKNURCBranchDB* table);
    unsigned long getBranchDB(ZKNURCDatabase* db);
    unsigned long getDB(std::unique_ptr<ZKNURCDatabase>* db);

private:
    /* Null until a reader is supplied; getVersion, getBranchName and getBDBSize dereference it
       untested, so none may be called before that. */
    ZKNSharedMemIterator* m_reader = nullptr;
};

using ZKNURCVersionAnswerFactory = ZKNProxyIFMsgFactoryT<ZKNURCVersionAnswerUnmarshaller, zkn_msg_urc_version_answer>;

#endif
