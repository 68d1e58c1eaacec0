/* The junction definition record: how a junction is created, shown, stored,
 * exported and imported. Every text in it is separately allocated (malloc)
 * and owned by the record; jct_init zeroes a record and jct_destroy frees
 * every text in it, including those of the server entries.
 *
 * The local and the remote part are kept side by side rather than
 * overlapping: a record whose type changes while it is filled (a junction
 * file may name its type twice) can then never make the release routine
 * free one part's numbers as the other part's pointers. */
#ifndef JUNCTIONS_TARV_JCT_H
#define JUNCTIONS_TARV_JCT_H

#include <stdint.h>

#include "junctions/server_op.h"
#include "kv_uuid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Junction type codes. */
#define JCT_TYPE_TCP 1u
#define JCT_TYPE_SSL 2u
#define JCT_TYPE_LOCAL 3u
#define JCT_TYPE_TCP_PROXY 4u
#define JCT_TYPE_SSL_PROXY 5u
#define JCT_TYPE_MUTUAL 6u

/* Server entry flags. */
#define JCT_SERVER_CASE_INSENSITIVE 0x1u
#define JCT_SERVER_WIN32 0x2u

typedef struct tarv_jct_server_s {
    kv_uuid_t uuid;
    uint32_t type;
    char* host;
    int32_t port;
    char* proxy_host;
    int32_t proxy_port;
    char* virtual_host;
    char* query_contents_url;
    uint32_t flags;
    char* server_dn;
    uint32_t jct_flags;
    char* mutual_auth;
    char* local_address;
    int32_t mutual_ssl_port;
    char* mutual_ssl_virtual_host;
    /* Filled only from an active server; never stored in a junction file. */
    uint32_t server_state;
    uint32_t qc_state;
    uint32_t active_requests;
    uint32_t total_requests;
    uint32_t server_op; /* server_op_t */
    int64_t when_throttled;
} tarv_jct_server_s_t;

typedef struct tarv_extern_jct_s {
    int32_t server_count;
    tarv_jct_server_s_t* servers;
    uint32_t type;
    uint32_t flags;
    char* vyn_target;
    char* mutual_auth; /* user "\n" password, or a key label */
    char* ruvo_keyfile;
    char* ruvo_keyfile_pwd;
    char* fsso_conf_file;
    uint32_t request_encoding;
} tarv_extern_jct_s_t;

typedef struct tarv_local_jct_s {
    char* local_dir;
    uint32_t flags;
    char* virtual_host;
} tarv_local_jct_s_t;

typedef struct tarv_jct_s {
    char* jct_point;
    uint32_t type;
    int32_t soft_limit;
    int32_t hard_limit;
    int32_t active_workers;
    char* partner;
    char* replica_set;
    tarv_local_jct_s_t local; /* type 3 */
    tarv_extern_jct_s_t ext;  /* types 1, 2, 4, 5, 6 */
} tarv_jct_s_t;

/* 1 for the remote types 1, 2, 4, 5, 6; 1 for the local type 3; else 0. */
int JCT_EXTERN(int type);
int JCT_LOCAL(int type);

void jct_init(tarv_jct_s_t* record);
/* Frees every text of the record and the server array and zeroes it.
 * NULL is allowed. */
void jct_destroy(tarv_jct_s_t* record);

#ifdef __cplusplus
}
#endif
#endif
