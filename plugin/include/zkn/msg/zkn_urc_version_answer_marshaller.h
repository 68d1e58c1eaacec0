/* The daemon's writer of the cache-version answer: its master version and,
 * when the plug-in's differs, every branch database. */
#ifndef ZKN_URC_VERSION_ANSWER_MARSHALLER_H
#define ZKN_URC_VERSION_ANSWER_MARSHALLER_H

#include <vector>

#include "zkn/msg/zkn_proxyif_message.h"
#include "zkn/zkn_strings.h"
#include "zkn/msg/zkn_codec_allocator.h"

/* Entries pair a resource string with its permissions, branches group those entries, and the
   message below takes either the version with a whole list of branches or one branch at a time. */
struct ZKNURCBranchEntryData {
    ZKNStringRef object;
    ZKNStringRef perms;
};

struct ZKNURCBranchData {
    ZKNStringRef branch;
    std::vector<ZKNURCBranchEntryData> entries;
};

class ZKNURCVersionAnswerMarshaller : public ZKNProxyIFMessage {
    ZKN_CODEC_CLASS_ALLOCATOR

public:
    explicit ZKNURCVersionAnswerMarshaller(ZKNSharedMemAllocator* writer) : m_writer(writer) {}
    /* The daemon only writes this answer, so reading is refused with a fixed status. */
    unsigned long unmarshal(ZKNSharedMemIterator&, void*) override { return 0x35f02001UL; }
    unsigned long marshal(ZKNSharedMemAllocator& writer) override;
    int getType() const override { return zkn_msg_urc_version_answer; }
    unsigned long setData(const unsigned char* version, const std::vector<ZKNURCBranchData>* branches);
    unsigned long setBDB(const ZKNURCBranchData& branch);

private:
    /* The constructor only stores this pointer, so the caller keeps ownership. */
    ZKNSharedMemAllocator* m_writer;
};

#endif
