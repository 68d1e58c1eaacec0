/* The core's one way to the daemon: send a question of one kind, get the
 * type of the answer and what it carried. The answer's reader has already
 * applied what it carried to the context given (the transaction, the
 * configuration targets, the cache) when a call returns, and the answer
 * object is released. */
#ifndef ZKN_DAEMON_LINK_H
#define ZKN_DAEMON_LINK_H

#include <stdint.h>

#include "zkn/msg/zkn_config_kind.h"
#include "zkn/zkn_buffer.h"
#include "zkn/zkn_epoch_version.h"
#include "zkn/zkn_strings.h"

class ZKNLog;
class ZKNTransaction;
struct ZKNConfigAnswerTargets;
struct ZKNURCAnswerContext;

/* Message types of the answers the core tells apart. */
enum zkn_daemon_answer_type_e {
    zkn_answer_none = -1,
    zkn_answer_error = 0,
    zkn_answer_web_trans = 3,
    zkn_answer_config = 4,
    zkn_answer_urc_version = 7
};

struct ZKNDaemonAnswer {
    int type = zkn_answer_none;
    /* Type 0: the status the daemon sent. */
    uint32_t errorStatus = 0;
    /* Type 3: the response code. */
    int rspCode = 0;
};

/* A captured response going back to the daemon. */
struct ZKNWebRspFacts {
    ZKNBuffer http;
    ZKNStringRef vhostId;
    ZKNStringRef sessionId;
    int secure = 0;
};

class ZKNDaemonLink {
public:
    virtual ~ZKNDaemonLink() = default;
    /* Connects to the daemon of serverId and registers the answer readers. */
    virtual unsigned long initialize(ZKNLog* log, const char* serverId) = 0;
    virtual unsigned long shutdown() = 0;
    /* Each returns the dispatch status and sets shouldRetry when the
     * interface wants the configuration fetched again. */
    virtual unsigned long askConfig(int kind, ZKNConfigAnswerTargets* targets, ZKNDaemonAnswer* answer,
                                    bool* shouldRetry) = 0;
    virtual unsigned long askWebRequest(ZKNTransaction* transaction, ZKNDaemonAnswer* answer,
                                        bool* shouldRetry) = 0;
    virtual unsigned long askWebResponse(const ZKNWebRspFacts& facts, ZKNTransaction* transaction,
                                         ZKNDaemonAnswer* answer, bool* shouldRetry) = 0;
    virtual unsigned long askURCVersion(const ZKNEpochVersion& version, ZKNURCAnswerContext* context,
                                        ZKNDaemonAnswer* answer, bool* shouldRetry) = 0;
};

#endif
