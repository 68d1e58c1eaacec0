/* The C interface of the session management server's administration client
 * (libdvdsess-admin-client). A caller initialises one manager with the
 * administration service's URLs (tried in turn), a time-out and optional TLS
 * settings, creates handles from it, runs operations on a handle (one
 * operation at a time per handle) with the administrator's identity, frees
 * each result with dv_vuruz_admin_free, releases the handles and shuts the
 * manager down. Functions return 0 or a status code of the session server's
 * catalog ("WMP...") unless they are void. */
#ifndef DVQLV_DV_VURUZ_ADMIN_H
#define DVQLV_DV_VURUZ_ADMIN_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dv_vuruz_admin_mv_string {
    int32_t count;
    char** values; /* NULL when count is 0 or less */
} dv_vuruz_admin_mv_string_t;

typedef struct dv_vuruz_admin_ssl_config {
    dv_vuruz_admin_mv_string_t server_dns; /* subjects the server's certificate may carry */
    char* key_file;
    char* stash_file;
    char* label; /* may be NULL */
    int32_t fips;
    int32_t nist;
} dv_vuruz_admin_ssl_config_t;

/* Each field may be NULL; a NULL field is not sent. */
typedef struct dv_vuruz_admin_sec_info {
    const char* user_name;
    const char* registry_name;
    const char* user_session;
    const char* password;
} dv_vuruz_admin_sec_info_t;

typedef struct dv_vuruz_admin_session_ident {
    const char* realm;
    const char* data_class;
    const char* data_instance;
    int32_t value_count;
    const char** values;
    int32_t session_name_count;
    const char** session_names; /* termination only */
} dv_vuruz_admin_session_ident_t;

typedef struct dv_vuruz_admin_key_info {
    char* key_id;
    uint64_t creation_time;
    uint64_t expiry_time; /* 0: never */
} dv_vuruz_admin_key_info_t;

typedef struct dv_vuruz_admin_realm_info {
    char* name;
    dv_vuruz_admin_mv_string_t replica_sets;
} dv_vuruz_admin_realm_info_t;

typedef struct dv_vuruz_admin_replica_info {
    char* name;
    uint64_t join_time;
} dv_vuruz_admin_replica_info_t;

typedef struct dv_vuruz_admin_session_info {
    char* session_index;
    char* session_name;
    uint64_t creation_time;
} dv_vuruz_admin_session_info_t;

/* Free kinds. */
#define DV_VURUZ_ADMIN_FREE_MV_STRING 0
#define DV_VURUZ_ADMIN_FREE_BLOCK 1
#define DV_VURUZ_ADMIN_FREE_REALMS 2
#define DV_VURUZ_ADMIN_FREE_REPLICAS 3
#define DV_VURUZ_ADMIN_FREE_SESSIONS 4
#define DV_VURUZ_ADMIN_FREE_STRING 5

typedef struct dv_vuruz_admin_free_info {
    int32_t kind;
    int32_t count;
    void* address;
} dv_vuruz_admin_free_info_t;

typedef void (*dv_vuruz_admin_trace_t)(unsigned long level, const char* format, ...);

unsigned long dv_vuruz_admin_initialize(int timeout, const dv_vuruz_admin_mv_string_t* urls,
                                        const dv_vuruz_admin_ssl_config_t* ssl, dv_vuruz_admin_trace_t trace,
                                        void** manager);
void dv_vuruz_admin_shutdown(void** manager);
unsigned long dv_vuruz_admin_create_handle(void* manager, void** handle);
void dv_vuruz_admin_release_handle(void* manager, void** handle);

unsigned long dv_vuruz_admin_get_cluster_info(void* handle, const dv_vuruz_admin_sec_info_t* who, int* realm_count,
                                              dv_vuruz_admin_realm_info_t** realms,
                                              dv_vuruz_admin_key_info_t* key);
unsigned long dv_vuruz_admin_get_replica_set_info(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                                  const char* replica_set, int* replica_count,
                                                  dv_vuruz_admin_replica_info_t** replicas);
unsigned long dv_vuruz_admin_list_sessions(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                           const dv_vuruz_admin_session_ident_t* selector, int max_results,
                                           int* matching, int* returned, dv_vuruz_admin_session_info_t** sessions);
unsigned long dv_vuruz_admin_terminate_sessions(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                                const dv_vuruz_admin_session_ident_t* selector);
unsigned long dv_vuruz_admin_refresh_sessions(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                              const dv_vuruz_admin_session_ident_t* selector);
unsigned long dv_vuruz_admin_generate_new_key(void* handle, const dv_vuruz_admin_sec_info_t* who,
                                              dv_vuruz_admin_key_info_t* key);
unsigned long dv_vuruz_admin_get_server_version(void* handle, dv_vuruz_admin_mv_string_t* versions);
unsigned long dv_vuruz_admin_get_trace_level(void* handle, const dv_vuruz_admin_sec_info_t* who, long* level);
unsigned long dv_vuruz_admin_set_trace_level(void* handle, const dv_vuruz_admin_sec_info_t* who, long level);

unsigned long dv_vuruz_admin_create_mv_string(int count, const char* const* values, dv_vuruz_admin_mv_string_t* out);
unsigned long dv_vuruz_admin_copy_mv_string(const dv_vuruz_admin_mv_string_t* source, dv_vuruz_admin_mv_string_t* out);
unsigned long dv_vuruz_admin_free(dv_vuruz_admin_free_info_t* info);

#ifdef __cplusplus
}
#endif
#endif
