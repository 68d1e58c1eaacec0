/* Serviceability handles, message and debug records, routing and the
 * library's start and stop. Every component of the system logs through a
 * handle registered here. */
#ifndef KV_SVC_H
#define KV_SVC_H

#include <stdarg.h>

#include "kv/kv_utc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Attributes word of a record. */
#define kv_svc_c_debug_mask 0x0000000fu /* debug level 1-9 of a debug record */
#define svc_c_sev_fatal 0x10u
#define svc_c_sev_error 0x20u
#define svc_c_sev_warning 0x30u
#define svc_c_sev_notice 0x40u
#define svc_c_sev_notice_verbose 0x50u
#define svc_c_sev_mask 0x1f0u
#define svc_c_action_abort 0x1000u
#define svc_c_action_exit_bad 0x2000u
#define svc_c_action_exit_ok 0x4000u
#define svc_c_action_brief 0x8000u
#define svc_c_action_stderr 0x10000u
#define svc_c_action_noroute 0x20000u

/* One row of a component's sub-component table; a row with a NULL name ends it. */
typedef struct kv_svc_subcomp {
    const char* sc_name;
    const char* sc_descr;
    unsigned int sc_descr_msgid;
    unsigned int sc_level;
} kv_svc_subcomp_t;

/* A table record for kv_svc__translate: done flag and the rows. */
typedef struct kv_svc_subcomp_table {
    int translated;
    kv_svc_subcomp_t* table;
} kv_svc_subcomp_table_t;

typedef struct kv_svc_handle_s* kv_svc_handle_t;
typedef struct kv_svc_record_s kv_svc_record_t;

/* The message record every route and filter sees. */
struct kv_svc_record_s {
    kv_svc_handle_t handle;
    kv_utc_t t;
    const char* argtypes;
    unsigned int table_index;
    unsigned int attributes;
    unsigned long code;
    const char* text;
    const char* file;
    char process[32];
    int line;
    unsigned long thread;
    int xml;
    int text_is_utf8; /* the text and inserts are UTF-8 (else local code page) */
};

typedef unsigned char (*kv_svc_filter_fn_t)(kv_svc_record_t* record, va_list args);
typedef void (*kv_svc_filter_ctl_fn_t)(const char* arg1, const char* arg2, unsigned long* status);
typedef void (*kv_svc_reg_cb_t)(const char* component, kv_svc_subcomp_t* table);
typedef void (*kv_svc_level_cb_t)(const char* component, const char* subcomp,
                                  unsigned int descr_msgid, unsigned int level);

typedef void (*kv_svc_route_open_fn_t)(const char* route_name, const char* route_args,
                                       void* user_data, void** open_data, int* success);
typedef void (*kv_svc_route_print_fn_t)(void* user_data, void* open_data,
                                        kv_svc_record_t* record, va_list args);
typedef void (*kv_svc_route_close_fn_t)(const char* route_name, void* user_data,
                                        void* open_data, int* result);

typedef struct kv_svc_string_array {
    unsigned int count;
    char** list;
} kv_svc_string_array_t;

typedef struct kv_svc_table_info {
    unsigned int count;
    kv_svc_subcomp_t* table;
} kv_svc_table_info_t;

/* Handles and callbacks. */
kv_svc_handle_t kv_svc_register(kv_svc_subcomp_t* table, const char* component,
                                unsigned long* status);
kv_svc_handle_t kv_svc_register2(kv_svc_subcomp_t* table, const char* component,
                                 unsigned long* status);
void kv_svc_unregister(kv_svc_handle_t handle, unsigned long* status);
void kv_svc_init(unsigned long magic, unsigned long* status);
void kv_svc_register_callbacks(kv_svc_reg_cb_t on_register, kv_svc_reg_cb_t on_unregister,
                               kv_svc_level_cb_t on_level, unsigned long* status);
void kv_svc_unregister_callbacks(kv_svc_reg_cb_t on_register, kv_svc_reg_cb_t on_unregister,
                                 kv_svc_level_cb_t on_level, unsigned long* status);
void kv_svc_define_filter(kv_svc_handle_t handle, kv_svc_filter_fn_t filter,
                          kv_svc_filter_ctl_fn_t control, unsigned long* status);
void kv_svc_filter(const char* component, const char* arg1, const char* arg2,
                   unsigned long* status);
void kv_svc_inq_components(kv_svc_string_array_t* out, unsigned long* status);
void kv_svc_inq_table(const char* component, kv_svc_table_info_t* out, unsigned long* status);
kv_svc_handle_t kv_svc__component_to_handle(const char* component);
kv_svc_handle_t kv_svc__table_to_handle(const kv_svc_subcomp_t* table);
void kv_svc__translate(kv_svc_subcomp_table_t* table, unsigned long* status);
const char* kv_svc_inq_sev_name(unsigned int attributes);
void kv_svc_set_progname(const char* name, unsigned long* status);
const char* kv_svc_get_progname(void);

/* Writers. */
void kv_svc_printf_cs_withfile(kv_svc_handle_t handle, const char* codeset, const char* file,
                               int line, const char* argtypes, unsigned int table_index,
                               unsigned int attributes, unsigned long code, ...);
void kv_svc_vprintf_cs_withfile(kv_svc_handle_t handle, const char* codeset, const char* file,
                                int line, const char* argtypes, unsigned int table_index,
                                unsigned int attributes, unsigned long code, va_list args);
void kv_svc_printf_withfile(kv_svc_handle_t handle, const char* file, int line,
                            const char* argtypes, unsigned int table_index,
                            unsigned int attributes, unsigned long code, ...);
void kv_svc_vprintf_withfile(kv_svc_handle_t handle, const char* file, int line,
                             const char* argtypes, unsigned int table_index,
                             unsigned int attributes, unsigned long code, va_list args);
void kv_svc__debug(kv_svc_handle_t handle, unsigned int table_index, unsigned int level,
                   const char* format, ...);
void kv_svc__vdebug(kv_svc_handle_t handle, unsigned int table_index, unsigned int level,
                    const char* format, va_list args);
void kv_svc__debug_withfile(kv_svc_handle_t handle, const char* file, int line,
                            unsigned int table_index, unsigned int level, const char* format,
                            ...);
void kv_svc__debug_utf8(kv_svc_handle_t handle, unsigned int table_index, unsigned int level,
                        const char* format, ...);
void kv_svc__debug_utf8_withfile(kv_svc_handle_t handle, const char* file, int line,
                                 unsigned int table_index, unsigned int level,
                                 const char* format, ...);
int kv_svc__debug_fillin2(kv_svc_handle_t handle, unsigned int table_index);

/* Per-thread message save. */
unsigned long kv_svc_msgsave_start(unsigned int mask, int mode, int reserved);
void kv_svc_msgsave_stop(int clear);
void kv_svc_msgsave_clear(int all);
void kv_svc_msgsave_print(int all);

/* Routing. */
void kv_svc_routing(const char* spec_text, unsigned long* status);
void kv_svc_debug_routing(const char* spec_text, unsigned long* status);
void kv_svc_debug_routing_nocb(const char* spec_text, unsigned long* status);
void kv_svc_debug_set_levels(const char* spec_text, unsigned long* status);
void kv_svc_debug_set_levels_nocb(const char* spec_text, unsigned long* status);
void kv_svc_inq_routings(kv_svc_string_array_t* out, int debug, unsigned long* status);
void kv_svc_add_route(const char* name, void* user_data, kv_svc_route_open_fn_t open_fn,
                      kv_svc_route_print_fn_t print_fn, kv_svc_route_close_fn_t close_fn,
                      unsigned long* status);
void kv_svc_remove_route(const char* name, unsigned long* status);
/* Reads a routing file: each line a severity or debug routing string. */
void kv_svc_routing_file(const char* path, unsigned long* status);
/* The standard streams go to the file `path` (the caller sent them there):
 * once a record written to a standard-stream route leaves it holding
 * `max_size` bytes, it is renamed to "<path>.<UTC time stamp>", both
 * streams go on in a new file of that name, and of the renamed files the
 * newest `rolled_files` are kept (0 or less: all). NULL or a size of 0 or
 * less: the streams are never rolled. */
void kv_svc_output_file(const char* path, long long max_size, long rolled_files);

/* Start and stop. */
void kv_svc__init(void);
void kv_svc__fini(void);
void kv_svc__shutdown(void);
void kv_svc_shutdown(void);

/* The plug-in's own components. */
extern kv_svc_handle_t kv_zkn_svc_handle;
extern kv_svc_handle_t kv_zkn_config_svc_handle;
extern kv_svc_subcomp_t kv_zkn_svc_table[];
extern kv_svc_subcomp_t kv_zkn_config_svc_table[];

#ifdef __cplusplus
}
#endif

/* Convenience writers that pass the caller's file and line. */
#define KV_SVC_MSG(handle, subcomp, attrs, code, ...) \
    kv_svc_printf_withfile((handle), __FILE__, __LINE__, "", (subcomp), (attrs), (code), ##__VA_ARGS__)
#define KV_SVC_MSG_UTF8(handle, subcomp, attrs, code, ...)                                  \
    kv_svc_printf_cs_withfile((handle), "UTF8", __FILE__, __LINE__, "", (subcomp), (attrs), \
                              (code), ##__VA_ARGS__)
#define KV_SVC_DEBUG(handle, subcomp, level, ...) \
    kv_svc__debug_withfile((handle), __FILE__, __LINE__, (subcomp), (level), __VA_ARGS__)

#endif
