/* Event logging of the add-on libraries: a log agent configured for a pool
 * with a routing text, sinks attached to the pool, and events built as text
 * and committed to it, each as one line of the agent's file (created 0600,
 * only appended to).
 *
 * Routings (one per agent):
 *   "file path=P[,flush=S][,rollover=B]..."  the log-agent settings of
 *                                             KVLogConfigureAgent
 *   "FILE:P", "TEXTFILE:P", "UTF8FILE:P"     a file route of the
 *   (each also as KIND.GEN.LIMIT:P[:MODE])    serviceability routing
 *                                             strings; lines reach the file
 *                                             within a second
 *   "DISCARD:"                               events are dropped
 *   "remote ..."                             a remote log service: needs
 *                                             the remote environment made
 *                                             the default (MTSEnvironment);
 *                                             without it the agent is
 *                                             refused
 * Anything else is refused (NULL).
 *
 * An event is one record: a line feed inside its text is written as the two
 * characters "\n" and the record ends with one line feed. */
#ifndef KV_DV_LOG_H
#define KV_DV_LOG_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* There is no remote log service on this platform: loading the remote
 * environment fails with this status. */
#define KV_AUDIT_S_NO_REMOTE_LOG 0x308fc006ul

typedef struct dv_log_agent dv_log_agent_t;
typedef struct dv_log_sink dv_log_sink_t;
typedef struct dv_log_event dv_log_event_t;

/* NULL when the routing is refused or its file cannot be opened. */
dv_log_agent_t* DVLogConfigureAgent(const char* poolName, const char* routing);
/* NULL for an empty name. */
dv_log_sink_t* DVLogAttachSink(const char* poolName);
/* NULL for a NULL sink. */
dv_log_event_t* DVLogEventStart(dv_log_sink_t* sink);
/* Appends printf-formatted text; maxLength is the caller's estimate of the
 * result and never cuts it short. */
void DVLogEventAddText(dv_log_event_t* event, size_t maxLength, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void DVLogEventAddText_v(dv_log_event_t* event, size_t maxLength, const char* format, va_list args);
/* Sends the event to the sink's pool and frees it; *event becomes NULL and
 * *status 0 (non-zero for a NULL event). */
void DVLogEventCommit(dv_log_event_t** event, int flags, unsigned long* status);
void DVLogEventDiscard(dv_log_event_t** event);
void DVLogDetachSink(dv_log_sink_t** sink);
/* Writes out what the agent still holds, closes its file; *agent NULL. */
void DVLogDestroyAgent(dv_log_agent_t** agent);

#ifdef __cplusplus
}

/* The remote-logging environment: where a "remote" routing would send its
 * events. */
class MTSEnvironment {
public:
    MTSEnvironment() = default;
    /* 0, or a status when the environment cannot be loaded from the
     * configuration file (always KV_AUDIT_S_NO_REMOTE_LOG here). */
    unsigned long load(const char* configFile);
    bool loaded() const { return loaded_; }
    /* The environment "remote" routings use from now on (NULL: none). */
    static void setDefaultEnv(MTSEnvironment* environment);
    static MTSEnvironment* defaultEnv();

private:
    bool loaded_ = false;
};
#endif

#endif
