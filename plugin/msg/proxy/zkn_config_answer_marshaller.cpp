// Writes the configuration answer into the worker buffer.
#include "zkn/msg/zkn_config_answer_marshaller.h"

#include <string.h>

#include "kv/kv_svc.h"
#include "pic_msgs.h"
#include "zkn/proxyif/zkn_shared_mem_allocator.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_memory_types.h"

// Builds the answer in place, element by element, in the allocator's memory. The constructor
// reserves four bytes at the front for the entry count, addConfigData and addData append elements
// through append, and marshal fills in the count last, when it is known. When an element finds no
// room, the whole answer is dropped and m_header becomes null, which makes marshal refuse from
// then on.
ZKNConfigAnswerMarshaller::ZKNConfigAnswerMarshaller(ZKNSharedMemAllocator* writer) : m_writer(writer) {
    unsigned char* mem = nullptr;
    m_writer->allocate(4, &mem);
    ZKN_ASSERT(mem);
    m_header = mem;
}

unsigned long ZKNConfigAnswerMarshaller::append(const int32_t* type, const ZKNProxyIFMsgData* value) {
    // Called with a null buffer, marshal only reports the size. A 12-byte value takes 16 bytes
    // with a type, its data starting at byte 4, and 12 bytes without one.
    int size = (type != nullptr ? 4 : 0) + value->marshal(nullptr, 0);
    unsigned char* mem = nullptr;
    if (unsigned long st = m_writer->allocate(size, &mem)) {
        m_writer->reset();
        // The header lay in the memory just given back, so marshal must not write through it any
        // more.
        m_header = nullptr;
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_COMMON, svc_c_sev_error, DVZIC0544E);
        return st;
    }
    int at = 0;
    if (type != nullptr) {
        memcpy(mem, type, 4);
        at = 4;
    }
    value->marshal(mem + at, size - at);
    return 0;
}

unsigned long ZKNConfigAnswerMarshaller::addConfigData(zkn_config_question_kind_e type,
                                                       const ZKNProxyIFMsgData* value) {
    int32_t t = type;
    if (unsigned long st = append(&t, value)) return st;
    // Counts typed entries only, and only once they are written.
    m_count.increment();
    return 0;
}

// Adds a further element to the entry before it: no type, and no change to the count.
unsigned long ZKNConfigAnswerMarshaller::addData(const ZKNProxyIFMsgData* value) { return append(nullptr, value); }

unsigned long ZKNConfigAnswerMarshaller::marshal(ZKNSharedMemAllocator& writer) {
    ZKN_ASSERT(m_writer == &writer);
    if (m_header == nullptr) return DVZIC0544E;
    int32_t count = m_count.get();
    memcpy(m_header, &count, 4);
    return 0;
}

ZKNCodecAllocator& ZKNConfigAnswerMarshaller::classAllocator() {
    static ZKNCodecAllocator allocator(0x35f02f8bu, sizeof(ZKNConfigAnswerMarshaller));
    return allocator;
}
