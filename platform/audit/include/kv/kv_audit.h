/* Event logging and audit.
 *
 * Audit sinks. A sink is attached by name for a server instance; events are
 * started on a sink, given their data, and committed, which appends the
 * event as one line to the sink's file "<directory>/<sink name>.log",
 * created 0600 and only appended to; once it holds the configuration's
 * [files] "max-size" bytes (default 2000000) it is renamed to
 * "<file>.<UTC time stamp>" and a new one started, and of the renamed files
 * the newest "max-rolled-files" (default 10) are kept, older ones deleted
 * (0 or less: never rolled, every one kept). The directory is KV_AUDIT_DIR when
 * set, else "/var/kvweb/log/audit" below the installation root; it is made
 * (0750) when missing. A program that names one audit file
 * (KVAuditConfigureFile) has every sink it attaches afterwards append to
 * that file instead, rolled by its own settings; a record's "sink" field
 * tells the sinks apart there. An audit file that cannot be opened (its
 * directory made) or written is counted (kv_audit_failure_counts) and told
 * to the program's failure reporter, once per file until it is written
 * again. Each line is one JSON object with the fields "time",
 * "sink", "instance", the application qualifier "qualifier" when one is set,
 * "event", "outcome" (component sinks), the performance data when given
 * ("name", "description", "count", "units", "max", "min", "value",
 * "aggregation"), the name/value pairs in order under "data", the event's
 * texts under "text", the credential's principal under "principal" and the
 * common record under "common" ("kind", "client", "status", "url").
 * Control bytes in any value are JSON-escaped, so a record is one line.
 * Lines keep the order of their commits and are never torn. A commit that
 * finds no other commit writing to the sink writes its line itself (and the
 * lines that arrive meanwhile) before it returns; one that finds another
 * writing hands its line to that commit, which writes it before it returns,
 * so that workers auditing every request do not wait for each other's
 * writes. Such a handed-over line whose write fails is reported by the
 * next commit on the sink; DVAuditDetachSink waits for a writing commit.
 *
 * Component sinks (DVAuditAttachSink3) record only the events wanted for
 * them (DVAuditEventCheck). What is wanted comes from the audit
 * configuration, a small stanza file read when the first component sink is
 * attached: KV_AUDIT_CONF when set, else "/opt/kvweb/etc/kvaudit.conf"
 * below the installation root. No file means: authentication sinks record
 * every event, HTTP sinks none.
 *
 *     [events]
 *     # <sink name> = <event numbers, blank- or comma-separated> | * | none
 *     http.successful = 109
 *     http.unsuccessful = 109
 *     [pools]
 *     # <pool name> = <log agent settings, as for KVLogConfigureAgent>
 *     audit.http.successful = file path=/var/log/http-ok.log,flush=5
 *     [files]
 *     max-size = 2000000
 *     max-rolled-files = 10
 *
 * The agents of [pools] live while any component sink is attached; their
 * lines are audit records, so a file of theirs that cannot be opened or
 * written is counted and told as a sink's is. Every
 * event committed on a component sink named S also reaches the observers
 * of the log pool "audit.S" as its line.
 *
 * Log pools and agents. A log agent writes the lines handed to its pool to
 * one file on a thread of its own: lines are gathered in buffers, a full
 * buffer is queued for the writer, a full queue makes the caller wait (a
 * committed line is never dropped), the partial buffer is written at least
 * every "flush" seconds, and when a line would take the file beyond
 * "rollover" bytes the file is first renamed to "<path>.<UTC time stamp>"
 * (with "-<n>" for a further file of the same second) and a new one started
 * (0 or less: never); of the rolled files the newest "rolled_files" (default
 * 10; 0 or less: all) are kept and older ones deleted. A pool has observers while an
 * agent of its name exists; a log sink (KVLogAttachSink) hands its raw
 * events to its pool.
 *
 * Status out-parameters are always set: 0 on success. */
#ifndef KV_AUDIT_H
#define KV_AUDIT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KV_AUDIT_S_OK 0x0ul
#define KV_AUDIT_S_BAD_ARGUMENT 0x308fc001ul
#define KV_AUDIT_S_CANNOT_OPEN 0x308fc002ul
#define KV_AUDIT_S_WRITE_FAILED 0x308fc003ul
#define KV_AUDIT_S_NOT_WANTED 0x308fc004ul
#define KV_AUDIT_S_BAD_SPEC 0x308fc005ul

typedef struct kv_audit_sink kv_audit_sink_t;
typedef struct kv_audit_event kv_audit_event_t;
typedef struct kv_log_pool kv_log_pool_t;
typedef struct kv_log_agent kv_log_agent_t;

/* The common record of a legacy audit event: what a request was, for whom
 * and with what result. Texts are copied when the record is added. */
typedef struct kv_audit_common {
    int kind;                   /* 5: an HTTP request */
    const char* client_address; /* the client's address text */
    unsigned long status;       /* the request's status code */
    unsigned long credential;   /* azn_creds_h_t of the request, 0 for none */
    const char* url;            /* the requested URL (wrapped text) */
} kv_audit_common_t;

/* ---- audit sinks and events ---- */

kv_audit_sink_t* DVAuditAttachSink2(const char* sinkName, int flags, int options, const char* codeset,
                                    const char* instanceName, unsigned long* status);
/* A sink of a component ("authn", "http"): records only wanted events. */
kv_audit_sink_t* DVAuditAttachSink3(const char* component, const char* sinkName, int flags, int options,
                                    const char* codeset, const char* instanceName, unsigned long* status);
void DVAuditDetachSink(kv_audit_sink_t* sink, unsigned long* status);
/* Non-zero when the sink records the event with that outcome (0 success,
 * 1 failure); 0 for no sink. */
int DVAuditEventCheck(kv_audit_sink_t* sink, int eventNumber, int outcome);
/* The application qualifier written into every later record (NULL or ""
 * removes it). */
void DVAuditSetAppQualifier(const char* qualifier);

/* NULL (status KV_AUDIT_S_NOT_WANTED) when a component sink does not want
 * the event. flags is the outcome: 0 success, 1 failure. */
kv_audit_event_t* DVAuditEventStart(kv_audit_sink_t* sink, int eventNumber, int flags,
                                    unsigned long* status);
/* A legacy event: legacyAction 1 HTTP, 2 HTTPS; outcome 0 or 1. */
kv_audit_event_t* KVAuditEventStart(kv_audit_sink_t* sink, int legacyAction, int outcome,
                                    unsigned long* status);
void DVAuditEventAddPerfInfo(kv_audit_event_t* event, const char* name, const char* description,
                             unsigned int count, const char* units, unsigned int maximum,
                             unsigned int minimum, unsigned int value, const char* aggregation,
                             unsigned long* status);
void DVAuditEventSetNameValue(kv_audit_event_t* event, const char* name, const char* value,
                              unsigned long* status);
/* A numeric value, written in decimal. */
void DVAuditEventSetNameVal(kv_audit_event_t* event, const char* name, long value, unsigned long* status);
/* Appends printf-formatted text to the event's text. size is the caller's
 * estimate of the result: the text is measured here, never cut short. */
void DVAuditEventAddText(kv_audit_event_t* event, unsigned long* status, size_t size, const char* format,
                         ...) __attribute__((format(printf, 4, 5)));
void KVAuditEventAddText(kv_audit_event_t* event, unsigned long* status, size_t size, const char* format,
                         ...) __attribute__((format(printf, 4, 5)));
void KVAuditEventAddCommon(kv_audit_event_t* event, const kv_audit_common_t* common, unsigned long* status);
/* The credential's principal name (azn_creds_h_t credential). */
void KVAuditEventSetCredInfo(kv_audit_event_t* event, unsigned long credential, unsigned long* status);
/* The resource access of an HTTP request: "url", "method" and
 * "responsecode" name/value pairs. */
void DVAuditAddResourceAccessHTTPURL(kv_audit_event_t* event, const char* url, const char* method,
                                     unsigned int responseCode, int flags, int options, unsigned long* status);

/* ---- log pools, agents and raw events ---- */

/* Starts the agent of that name with the settings "file path=P,
 * flush=SECONDS,rollover=BYTES[,log=NAME][,buffer_size=N][,queue_size=N]
 * [,rolled_files=N]".
 * NULL and a status when the settings are malformed, the name is
 * taken or the file cannot be opened. */
kv_log_agent_t* KVLogConfigureAgent(const char* name, const char* spec, unsigned long* status);
/* Writes out every line handed to it, closes its file and ends it. */
void KVLogDestroyAgent(kv_log_agent_t* agent);
/* The pool of that name (made on first use; lives as long as the process). */
kv_log_pool_t* KVLogPool(const char* name);
int KVLogPoolHasObservers(kv_log_pool_t* pool);
/* printf-formatted text handed to the pool's agents; size as for
 * DVAuditEventAddText. */
void KVLogEvent(kv_log_pool_t* pool, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
/* A sink whose raw events go to the pool of that name. */
kv_audit_sink_t* KVLogAttachSink(const char* poolName, unsigned long* status);
void KVLogDetachSink(kv_audit_sink_t* sink, unsigned long* status);

/* Raw event data (a request-log line, say) on a sink. */
kv_audit_event_t* KVLogEventStart(kv_audit_sink_t* sink, int flags, unsigned long* status);
void KVLogEventAddData(kv_audit_event_t* event, size_t length, const char* data, unsigned long* status);
/* Writes the event and frees it, whatever the outcome. */
void KVLogEventCommit(kv_audit_event_t* event, int flags, unsigned long* status);
/* Frees the event unwritten. */
void KVLogEventDiscard(kv_audit_event_t* event, unsigned long* status);
/* Raw data on a log sink at once, as an event with that data alone would
 * be, without making one (the request-log line of every request). */
void KVLogSinkWrite(kv_audit_sink_t* sink, size_t length, const char* data, unsigned long* status);

/* The file a sink writes to (owned by the sink; NULL for a log sink). */
const char* kv_audit_sink_path(const kv_audit_sink_t* sink);

/* ---- the audit file a program names, and lost records ---- */

/* Every audit sink attached afterwards writes to the one file the settings
 * name, in the form of a log agent's settings: "file path=P[,rollover=BYTES]
 * [,rolled_files=N][,log_id=NAME][,flush=SECONDS][,buffer_size=N]
 * [,queue_size=N]". The file is rolled once it holds rollover bytes (0 or
 * less: never), keeping the newest rolled_files rolled files (default 10; 0
 * or less: all); a record is written as its event is committed, so flush,
 * buffer_size and queue_size change nothing, and log_id names nothing here.
 * A relative path is taken from the working directory. NULL gives the sinks
 * attached afterwards their own files in the audit directory again. Either
 * way files that failed before are told of again when they fail again.
 * KV_AUDIT_S_BAD_SPEC, and nothing changed, for settings that do not parse. */
void KVAuditConfigureFile(const char* spec, unsigned long* status);

/* Told that an audit file could not be opened (writing 0) or written
 * (writing 1): its path and the system error number. Called once per file
 * until a record reaches the file again, on the thread that met the
 * failure, with no lock of the library held. NULL: nobody is told. */
typedef void (*kv_audit_failure_fn)(const char* path, int error, int writing);
void kv_audit_set_failure_reporter(kv_audit_failure_fn report);

/* Since the process started: the audit files that could not be opened (each
 * a sink that was not attached, or an agent of [pools] that did not start)
 * and the records that could not be written. */
void kv_audit_failure_counts(unsigned long long* unopened, unsigned long long* unwritten);

#ifdef __cplusplus
}
#endif
#endif
