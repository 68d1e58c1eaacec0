/* What a captured response needs from the request pass that asked for it:
 * a private copy of the web-request question and the response commands the
 * pass queued. Kept in the user's session under a key of the virtual host,
 * local to this process (nothing of it is ever marshalled), restored once
 * when the captured response comes back. */
#ifndef ZKN_PROXY_RESPONSE_SESSION_DATA_H
#define ZKN_PROXY_RESPONSE_SESSION_DATA_H

#include <stdint.h>

#include "zkn/module/zkn_session_data.h"
#include "zkn/msg/zkn_web_trans_answer.h"
#include "zkn/proxyif/zkn_local_mem.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_list.h"

class ZKNProxyTransaction;
class ZKNSharedMemIterator;
class ZKNWebReqQuestionUnmarshaller;

class ZKNProxyResponseSessionData : public ZKNSessionData {
public:
    /* One stored answer command with its marshalled data (owned bytes). */
    class RspCmd {
    public:
        RspCmd(zkn_proxy_rsp_cmds_e id, unsigned char* bytes, int length) : m_id(id), m_bytes(bytes) {
            m_data.set(bytes, length);
        }
        RspCmd(const RspCmd&) = delete;
        RspCmd& operator=(const RspCmd&) = delete;
        ~RspCmd() { release(); }
        void release();
        zkn_proxy_rsp_cmds_e m_id;
        ZKNBuffer m_data;

    private:
        unsigned char* m_bytes;
    };

    static const ZKNStringRef m_type;      // "response"
    static const ZKNStringRef m_instance;  // "rh"

    explicit ZKNProxyResponseSessionData(ZKNAllocator* allocator);
    ~ZKNProxyResponseSessionData() override;

    ReplicationPriority getReplicationPriority() const override { return kNotReplicated; }
    uint32_t getData(ZKNSessionDataStrings&) const override { return 0; }
    uint32_t setData(const ZKNSessionDataStrings&) override { return 0; }

    /* At the end of a request pass whose response is captured: copies the
     * question and the response commands queued so far (every id above 20
     * but the capture request itself). The answer is left as it is. */
    uint32_t initialize(ZKNProxyTransaction* transaction);
    /* In the captured-response pass: the transaction's request is read from
     * the stored question through the caller's reader and question reader
     * (which must live as long as the transaction), the stored commands are
     * appended to its answer, and a HEAD request keeps the response pass
     * from setting a body. Runs once: the replayed commands are gone. */
    uint32_t restore(ZKNProxyTransaction* transaction, ZKNSharedMemIterator* reader,
                     ZKNWebReqQuestionUnmarshaller* question);

    int storedCommands() const { return m_commands.getCount(); }

private:
    static bool stored(int id) { return id > zkn_first_response_code && id != zkn_rsp_capture_rsp; }

    ZKNLocalMem m_question;
    int32_t m_offset;
    ZKNList<RspCmd> m_commands;
};

#endif
