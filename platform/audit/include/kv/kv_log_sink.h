// Raw data on a log sink written in place: the C++ side of the log sinks
// of kv_audit.h.
#ifndef KV_LOG_SINK_H
#define KV_LOG_SINK_H

#include "kv/kv_audit.h"
#include "kv/kv_log_text.h"

// Raw data on a log sink as KVLogSinkWrite would write it, written by
// fill in place into the text the sink's agent keeps for the calling
// thread: a
// request-log line is written where it waits for the file, with no copy of
// its own. fill must not park (it runs holding the thread's buffer) and
// appends whole lines; one that throws leaves nothing behind.
void KVLogSinkWriteWith(kv_audit_sink_t* sink, void (*fill)(KVLogText& out, void* context), void* context,
                        unsigned long* status);

#endif
