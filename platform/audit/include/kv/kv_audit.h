/* Event logging and audit. A sink is attached by name for a server instance;
 * events are started on a sink, given their data, and committed, which
 * appends the event as one line to the sink's file.
 *
 * Sink files: "<directory>/<sink name>.log", created 0600 and only appended
 * to. The directory is KV_AUDIT_DIR when set, else "/var/kvweb/log/audit"
 * below the installation root. Each line is one JSON object with the fields
 * "time", "sink", "instance", "event", the performance data when given
 * ("name", "description", "count", "units", "max", "min", "value",
 * "aggregation"), the name/value pairs in order under "data", and, for raw
 * events, "text". Status out-parameters are always set: 0 on success. */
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

typedef struct kv_audit_sink kv_audit_sink_t;
typedef struct kv_audit_event kv_audit_event_t;

kv_audit_sink_t* DVAuditAttachSink2(const char* sinkName, int flags, int options, const char* codeset,
                                    const char* instanceName, unsigned long* status);
void DVAuditDetachSink(kv_audit_sink_t* sink, unsigned long* status);

kv_audit_event_t* DVAuditEventStart(kv_audit_sink_t* sink, int eventNumber, int flags,
                                    unsigned long* status);
void DVAuditEventAddPerfInfo(kv_audit_event_t* event, const char* name, const char* description,
                             unsigned int count, const char* units, unsigned int maximum,
                             unsigned int minimum, unsigned int value, const char* aggregation,
                             unsigned long* status);
void DVAuditEventSetNameValue(kv_audit_event_t* event, const char* name, const char* value,
                              unsigned long* status);
/* Raw event data (a request-log line, say) on a sink. */
kv_audit_event_t* KVLogEventStart(kv_audit_sink_t* sink, int flags, unsigned long* status);
void KVLogEventAddData(kv_audit_event_t* event, size_t length, const char* data, unsigned long* status);
/* Writes the event and frees it, whatever the outcome. */
void KVLogEventCommit(kv_audit_event_t* event, int flags, unsigned long* status);

/* The file a sink writes to (owned by the sink). */
const char* kv_audit_sink_path(const kv_audit_sink_t* sink);

#ifdef __cplusplus
}
#endif
#endif
