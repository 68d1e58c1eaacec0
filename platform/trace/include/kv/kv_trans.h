/* The transaction trace: a component records numbered events and named data
 * for the transaction running on the current thread; finalising writes the
 * transaction as one line and starts the next one empty.
 *
 * A component records only while enabled: at registration when its name is
 * in the comma-separated KV_TRANS_COMPONENTS ("*" enables all), or later by
 * kv_trans_set_enabled. Lines go to the writer when one is set, else are
 * appended to KV_TRANS_FILE (created 0600), else dropped. A line reads
 * "<component> events=<n>@<microseconds since the first event>,..." followed
 * by " <name>=<value>" per datum. */
#ifndef KV_TRANS_H
#define KV_TRANS_H

#ifdef __cplusplus
extern "C" {
#endif

#define KV_TRANS_S_OK 0x0ul
#define KV_TRANS_S_BAD_ARGUMENT 0x308fa101ul
#define KV_TRANS_S_ALREADY_REGISTERED 0x308fa102ul
#define KV_TRANS_S_NOT_FOUND 0x308fa103ul

typedef struct kv_trans_component kv_trans_component_t;
typedef void (*kv_trans_writer_t)(const char* line, void* context);

unsigned long kv_trans_register_component(const char* name, kv_trans_component_t** handle);
unsigned long kv_trans_deregister_component(kv_trans_component_t* handle);
/* The handle of a registered component (NULL and KV_TRANS_S_NOT_FOUND when
 * none is registered under the name). */
unsigned long kv_trans_get_handle(const char* name, kv_trans_component_t** handle);
int kv_trans_component_is_enabled(const kv_trans_component_t* handle);
void kv_trans_set_enabled(kv_trans_component_t* handle, int on);
void kv_trans_record_event(kv_trans_component_t* handle, int event);
void kv_trans_record_data_string(kv_trans_component_t* handle, const char* name, const char* value);
void kv_trans_record_data_number(kv_trans_component_t* handle, const char* name, long long value);
void kv_trans_finalize_transaction(kv_trans_component_t* handle);
void kv_trans_set_writer(kv_trans_writer_t writer, void* context);

#ifdef __cplusplus
}

#include <atomic>

namespace kv::trans {
// Nonzero while the component records (registered and enabled): read in
// place by a caller that records on every request, so that a component
// that is off costs that caller one load and a branch instead of a call.
// The word lives as long as the process (handles are never freed); null
// for a null handle.
const std::atomic<int>* recording_word(const kv_trans_component_t* handle);
}  // namespace kv::trans
#endif
#endif
