// The worker side of the queue and threads statistics components: the
// callbacks every pool registers at start and the per-pool report lines.
#ifndef KX_HTTP_SERVER_KX_QUEUE_STATS_H
#define KX_HTTP_SERVER_KX_QUEUE_STATS_H

#include <cstdint>

#include "kv/kv_stats.h"

// Registers every callback below with the statistics library (which keeps
// the first registration of each).
void kx_queue_stats_register();

extern "C" {
void work_list_get_active(int32_t* out);
void work_list_get_total(int32_t* out);
void work_list_get_perworklist(kv_stats_record_t* records, int* index);
void work_list_free_string(char* text);
void queue_stats_enable(void* context);
void queue_stats_disable(void* context);
void queue_stats_reset(void* context);
void queue_get_perworklist(kv_stats_record_t* records, int* index);
void queue_free_string(char* text);
}

#endif
