/* The session management client: a plain function interface to the session
 * management server for the proxy's remote session cache and the plug-in's
 * distributed-session module.
 *
 * Calling order: dv_vuruz_initialize once per process (a second call makes
 * a second, independent client), dv_vuruz_join_replica_set for every
 * (replica, replica set) served, then session operations on the replica-set
 * handles from any number of threads while the callbacks arrive;
 * dv_vuruz_leave_replica_set (optional) and dv_vuruz_shutdown, which also
 * shuts down every replica set still joined. Leave and shutdown are never
 * called from within a callback.
 *
 * Every function returns a status (0 = success). Internal session
 * identifiers travel in 55-byte arrays, external ones in 97-byte arrays. */
#ifndef DVVURUZ_DV_VURUZ_H
#define DVVURUZ_DV_VURUZ_H

#include "dvvuruz/dv_vuruz_data.h"
#include "dvvuruz/dv_vuruz_names.h"
#include "kv/kv_svc.h"
#include "kv/msg_table.h"
#include "webcore/kvw_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DV_VURUZ_INTERNAL_ID_SIZE 55
#define DV_VURUZ_EXTERNAL_ID_SIZE 97

/* Where the client reads its configuration: the caller's table of
 * configuration functions (of which it calls load entry and release entry,
 * always with flags 0), their context (the proxy passes its configuration
 * file), and the stanza and qualifier (or NULL) of the caller's entries. */
typedef struct dv_vuruz_config_interface {
    const kvw_config_interface_s* functions;
    const char* context;
    const char* stanza;
    const char* qualifier;
} dv_vuruz_config_interface_t;

/* A session of this replica set was ended on the server. */
typedef void (*dv_vuruz_logout_cb_t)(void* userData, const char* sessionId);
/* A session of this replica set was changed by another replica; the list
 * belongs to the client and is valid during the call only. */
typedef void (*dv_vuruz_changed_session_cb_t)(void* userData, const char* sessionId,
                                              const dv_vuruz_data_t* data, unsigned int version,
                                              int stackDepth);
/* The replica set has been joined; restarted is non-zero when the server
 * did not know this replica yet (its sessions may be lost). */
typedef void (*dv_vuruz_available_cb_t)(void* userData, int restarted);

typedef struct dv_vuruz_callbacks {
    void* userData;
    dv_vuruz_logout_cb_t logout;
    dv_vuruz_changed_session_cb_t changedSession;
    dv_vuruz_available_cb_t available;
} dv_vuruz_callbacks_t;

typedef struct dv_vuruz_client_s* dv_vuruz_client_t;
typedef struct dv_vuruz_rs_s* dv_vuruz_rs_t;

/* Termination reasons of dv_vuruz_terminate_session. */
#define DV_VURUZ_REASON_USER_LOGOUT 0x38c58096UL
#define DV_VURUZ_REASON_LIFETIME_EXPIRY 0x38c58097UL
#define DV_VURUZ_REASON_ADMIN_TERMINATION 0x38c58098UL
#define DV_VURUZ_REASON_ADMIN_REALM_TERMINATION 0x38c58099UL
#define DV_VURUZ_REASON_ADMIN_USER_TERMINATION 0x38c5809aUL
#define DV_VURUZ_REASON_IDLE_TIMEOUT 0x38c5809bUL
#define DV_VURUZ_REASON_DISPLACED 0x38c5809cUL
#define DV_VURUZ_REASON_CLIENT_SHUTDOWN 0x38c5809dUL
#define DV_VURUZ_REASON_REAUTH_FAILURE 0x38c580d3UL

/* The component of the client's messages, its table and handle. */
extern const kv_msg_table_row_t dvqlv_if_svc_g_table[];
extern kv_svc_subcomp_t dvqlv_if_svc_table[];
extern kv_svc_handle_t dvqlv_if_svc_handle;

unsigned long dv_vuruz_initialize(dv_vuruz_client_t* client);
void dv_vuruz_initialize_msg(void);
unsigned long dv_vuruz_shutdown(dv_vuruz_client_t* client);

/* keyTime: seconds a superseded signing key stays valid. The join with the
 * server may still be waiting in the call queue when this returns 0. */
unsigned long dv_vuruz_join_replica_set(dv_vuruz_client_t client, const char* replica,
                                        const char* replicaSet,
                                        const dv_vuruz_config_interface_t* config,
                                        const dv_vuruz_callbacks_t* callbacks, int keyTime,
                                        dv_vuruz_rs_t* rs);
unsigned long dv_vuruz_leave_replica_set(dv_vuruz_client_t client, dv_vuruz_rs_t* rs);

/* internalId empty: one is taken from the pool. externalId may be NULL. */
unsigned long dv_vuruz_create_session(dv_vuruz_rs_t rs, const dv_vuruz_data_t* data,
                                      int sessionLimit, char* internalId, char* externalId,
                                      unsigned int* version, int* clearOnRead);
unsigned long dv_vuruz_change_session(dv_vuruz_rs_t rs, const dv_vuruz_data_t* data,
                                      const char* internalId, unsigned int version, int push,
                                      int sessionLimit, char* externalId,
                                      unsigned int* newVersion, int* stackDepth,
                                      int* clearOnRead);
/* The list is freed with dv_vuruz_free_session. */
unsigned long dv_vuruz_get_session(dv_vuruz_rs_t rs, const char* internalId,
                                   const char* sourceType, const char* sourceName,
                                   dv_vuruz_data_t* data, unsigned int* version, int* stackDepth);
unsigned long dv_vuruz_free_session(dv_vuruz_data_t* data);
/* stackDepth and newVersion may be NULL. */
unsigned long dv_vuruz_terminate_session(dv_vuruz_rs_t rs, const char* internalId, int level,
                                         unsigned int version, unsigned long reason,
                                         int* stackDepth, unsigned int* newVersion);
unsigned long dv_vuruz_idle_timeout(dv_vuruz_rs_t rs, const char* internalId);
unsigned long dv_vuruz_register_auth_failure(dv_vuruz_rs_t rs, const char* userId,
                                             const char* reason);
/* The caller frees the realm with free(); NULL on failure. */
unsigned long dv_vuruz_get_realm_name(dv_vuruz_rs_t rs, char** realm);
unsigned long dv_vuruz_generate_session_id(dv_vuruz_rs_t rs, const char* internalId,
                                           unsigned int version, char* externalId);
/* internalId, version and oldKey may be NULL. */
unsigned long dv_vuruz_validate_session_id(dv_vuruz_rs_t rs, const char* externalId,
                                           int checkSignature, char* internalId,
                                           unsigned int* version, int* oldKey);
unsigned long dv_vuruz_validate_session_id_by_compare(dv_vuruz_rs_t rs, const char* externalA,
                                                      const char* externalB);
/* 0 while the server's cluster has an available member, else 0x38a0a138. */
unsigned long dv_vuruz_qlv_status(dv_vuruz_rs_t rs);

#ifdef __cplusplus
}
#endif
#endif
