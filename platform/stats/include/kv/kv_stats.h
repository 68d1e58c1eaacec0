/* The statistics framework: components register, under the handle of their
 * trace component, a descriptor of functions that the framework calls to
 * switch them on and off, reset them and read their reports. The driver
 * calls at the end are how an administrator (or a test) drives them by name.
 *
 * Every descriptor function is called with the descriptor's context first.
 * Report texts (value type 2) belong to the component and are handed back
 * through its free function once printed. */
#ifndef KV_STATS_H
#define KV_STATS_H

#include <stddef.h>
#include <stdint.h>

#include "kv/kv_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KV_STATS_S_OK 0x0ul
#define KV_STATS_S_BAD_ARGUMENT 0x308fb001ul
#define KV_STATS_S_NOT_FOUND 0x308fb002ul
#define KV_STATS_S_ALREADY_REGISTERED 0x308fb003ul

#define KV_STATS_VALUE_NUMBER 0u
#define KV_STATS_VALUE_TEXT 2u

/* One report line: printed as printf(format, value). */
typedef struct kv_stats_record {
    uint32_t kind;
    const char* format;
    uint32_t type;  /* KV_STATS_VALUE_NUMBER or KV_STATS_VALUE_TEXT */
    int64_t value;  /* the number, or a char* for text */
} kv_stats_record_t;

typedef void* (*kv_stats_onoff_fn)(void* context);
typedef void (*kv_stats_reset_fn)(void* context);
typedef void (*kv_stats_get_fn)(void* context, kv_stats_record_t* lines, int* count);
typedef void (*kv_stats_free_fn)(void* context, char* text);

/* Seven pointer-sized words; a slot without a function is NULL. */
typedef struct kv_stats_descriptor {
    void* context;
    kv_stats_onoff_fn on;
    kv_stats_onoff_fn off;
    kv_stats_reset_fn reset;
    kv_stats_get_fn get;
    uintptr_t lines; /* room the get function may fill */
    kv_stats_free_fn free_text;
} kv_stats_descriptor_t;

/* Registers the component of the handle's name (the descriptor is copied). */
unsigned long kv_stats_register_component(kv_trace_component_public* handle,
                                          const kv_stats_descriptor_t* descriptor);
unsigned long kv_stats_unregister_component(kv_trace_component_public* handle);
/* Switches the component off through its off function. */
unsigned long kv_stats_off(kv_trace_component_public* handle);

/* Driver. */
int kv_stats_is_registered(const char* name);
unsigned long kv_stats_on_by_name(const char* name);
unsigned long kv_stats_off_by_name(const char* name);
unsigned long kv_stats_reset_by_name(const char* name);
/* The report: one line per report line, each ending in "\n"; a new string
 * the caller frees (NULL when the component is not registered). */
char* kv_stats_get_by_name(const char* name);
/* Names of the registered components, one per line; the caller frees. */
char* kv_stats_list(void);

#ifdef __cplusplus
}
#endif
#endif
