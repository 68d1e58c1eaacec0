// Reads the web-request question: exactly the elements its flags announce.
#include "zkn/msg/zkn_web_req_question_unmarshaller.h"

#include <string.h>

#include "pic_msgs.h"
#include "zkn/proxyif/zkn_shared_mem_iterator.h"
#include "zkn/zkn_assert.h"

// Decodes a web request whose leading flags word says which parts follow. unmarshal walks the
// parts in a fixed order and keeps them in members, and give hands out a string only if its flag
// was set. The reader passed to unmarshal is remembered for copyRaw, so it must outlive that use,
// and copyRaw can't be called before unmarshal.
unsigned long ZKNWebReqQuestionUnmarshaller::give(const ZKNProxyIFMsgString& v, int32_t bit, ZKNStringRef& s) const {
    if ((m_flags & bit) == 0) {
        s.clear();
        return DVZIC0002E;
    }
    s = v.get();
    return 0;
}

unsigned long ZKNWebReqQuestionUnmarshaller::unmarshal(ZKNSharedMemIterator& reader, void*) {
    m_reader = &reader;
    ZKNProxyIFMsgInt flags;
    if (unsigned long st = readValue(reader, &flags)) return st;
    m_flags = flags.get();
    int32_t length = 0;
    unsigned char* data = nullptr;
    if (m_flags & zkn_wrq_http) {
        if (unsigned long st = nextElement(reader, &length, &data)) return st;
        m_http.set(data, length);
    }
    // These strings share one element, which is present if at least one of the flags is set.
    if (m_flags & (zkn_wrq_client_ip | zkn_wrq_uri | zkn_wrq_query | zkn_wrq_conn_id | zkn_wrq_wsa_user)) {
        if (unsigned long st = nextElement(reader, &length, &data)) return st;
        const struct {
            int32_t bit;
            // The order of this table is the order of the strings in the element; changing it
            // would assign the bytes to the wrong members.
            ZKNProxyIFMsgString* value;
        } strings[] = {{zkn_wrq_client_ip, &m_clientIP},
                       {zkn_wrq_uri, &m_uri},
                       {zkn_wrq_query, &m_query},
                       {zkn_wrq_conn_id, &m_connectionID},
                       {zkn_wrq_wsa_user, &m_wsaUser}};
        int at = 0;
        for (const auto& e : strings) {
            if ((m_flags & e.bit) == 0) continue;
            // Each string starts where the last one ended. With only the URI and the connection id
            // announced in 30 bytes, a URI that uses 12 leaves the id to be read from byte 12 with
            // 18 left.
            int used = e.value->unmarshal(data + at, length - at);
            if (used < 0) return DVZIC0517E;
            at += used;
        }
    }
    if (m_flags & zkn_wrq_server) {
        if (unsigned long st = nextElement(reader, &length, &data)) return st;
        if (m_server.unmarshal(data, length) < 0) return DVZIC0517E;
    }
    // Cleared first, so an object used again doesn't keep the answer of an earlier request that
    // came over SSL.
    m_secure = false;
    if (m_flags & zkn_wrq_ssl) {
        if (unsigned long st = nextElement(reader, &length, &data)) return st;
        if (m_ssl.unmarshal(data, length) < 0) return DVZIC0517E;
        m_secure = true;
    }
    return 0;
}

unsigned long ZKNWebReqQuestionUnmarshaller::copyRaw(ZKNSharedMem* target, int32_t* offset, int32_t* size) const {
    ZKN_ASSERT(m_reader);
    return m_reader->copyRaw(target, size, offset);
}

ZKNCodecAllocator& ZKNWebReqQuestionUnmarshaller::classAllocator() {
    static ZKNCodecAllocator allocator(0x35f02f89u, sizeof(ZKNWebReqQuestionUnmarshaller));
    return allocator;
}
