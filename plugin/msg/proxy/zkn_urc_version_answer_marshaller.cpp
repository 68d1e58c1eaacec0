// Writes the cache-version answer into the worker buffer.
#include "zkn/msg/zkn_urc_version_answer_marshaller.h"

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/msg/zkn_proxyif_msg_data.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_memory_types.h"

namespace {

// Writes the cache version and, if given, the branches as a run of values straight into the shared
// buffer. setData puts the 20-byte version first and then calls setBDB for each branch, which
// writes the name, the number of entries and the entries themselves. The order is the whole
// format, as no header describes it. Any failed write goes through no_room, which empties the
// writer, reports the error and hands the status back.
unsigned long no_room(ZKNSharedMemAllocator* writer, unsigned long st) {
    writer->reset();
    KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0544E);
    return st;
}

}  // namespace

unsigned long ZKNURCVersionAnswerMarshaller::setData(const unsigned char* version,
                                                     const std::vector<ZKNURCBranchData>* branches) {
    ZKNProxyIFMsgBuffer v;
    v.set(version, 20);
    if (unsigned long st = writeValue(*m_writer, v)) return no_room(m_writer, st);
    // A null list gives an answer of the version alone; an empty list gives the same bytes.
    if (branches == nullptr) return 0;
    for (const auto& b : *branches) {
        // setBDB has already been through no_room, so calling it again here would report the error
        // twice.
        if (unsigned long st = setBDB(b)) return st;
    }
    return 0;
}

unsigned long ZKNURCVersionAnswerMarshaller::setBDB(const ZKNURCBranchData& branch) {
    ZKNProxyIFMsgString name;
    name.set(branch.branch);
    if (unsigned long st = writeValue(*m_writer, name)) return no_room(m_writer, st);
    // The count goes before the entries so that a reader knows where the branch ends: three
    // entries make five writes, name and count included.
    if (unsigned long st = writeValue(*m_writer, ZKNProxyIFMsgInt(static_cast<int32_t>(branch.entries.size()))))
        return no_room(m_writer, st);
    for (const auto& e : branch.entries) {
        ZKNProxyIFMsgNameValue nv;
        nv.set(e.object, e.perms);
        if (unsigned long st = writeValue(*m_writer, nv)) return no_room(m_writer, st);
    }
    return 0;
}

unsigned long ZKNURCVersionAnswerMarshaller::marshal(ZKNSharedMemAllocator& writer) {
    ZKN_ASSERT(m_writer == &writer);
    return 0;
}

ZKNCodecAllocator& ZKNURCVersionAnswerMarshaller::classAllocator() {
    static ZKNCodecAllocator allocator(0x35f02fa8u, sizeof(ZKNURCVersionAnswerMarshaller));
    return allocator;
}
