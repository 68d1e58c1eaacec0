/* The credential vault calls: a binding to the vault of a security domain,
 * and the resource credential of a vault entry ("cn=<user>,<user DN>") for a
 * resource. The handle given to Vyn_open_sec_domain is what olq_handle_get
 * gives: the store directory (a C text), whose vault file then answers, or,
 * when the store's registry is a directory, a connection to it, and the
 * vault entries there answer: below the vault entry (objectClass kvVault),
 * one kvVaultCredential entry "cn=r:<resource>" or "cn=g:<group>" with the
 * resource user and the password sealed under the store's vault key (see
 * etc/ldap/kvweb.schema and vaultctl ldif). */
#ifndef KV_VYN_H
#define KV_VYN_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vyn_binding_s* Vyn_binding_t;

enum {
    VYN_S_OK = 0,
    VYN_S_CONNECTION_LOST = 2, /* the binding is unusable: close and reopen */
    VYN_S_NO_ENTRY = 19,       /* the user has no credential at all */
    VYN_S_NO_RESOURCE = 24,    /* the user has none for this resource */
    VYN_S_SEALED_BAD = 25      /* the stored password does not open under the key */
};

int Vyn_open_sec_domain(void* handle, const char* domain, Vyn_binding_t* binding);
/* *user and *password are new texts to give back with Vyn_memfree. The
 * resource is tried as a resource, then as a resource group. */
int Vyn_getCredential(Vyn_binding_t binding, const char* entry, const char* resource, char** user, char** password);
int Vyn_close(Vyn_binding_t binding);

/* The vault's target records of a vault entry, on a binding to the
 * store's directory: the typed name ("T:<resource>" for a resource,
 * "G:<group>" for a resource group), the resource user and, where asked
 * for, the password. Records are given back with the free calls. On a
 * binding to a store without a directory these answer
 * VYN_S_NOT_SUPPORTED. */
enum { VYN_S_NOT_SUPPORTED = 92 };
typedef struct Vyn_target_record_s {
    char* typed_name;
    char* user_id;
    char* password; /* only from Vyn_getTargetRecord; cleared when freed */
} Vyn_target_record_t;
typedef struct Vyn_target_records_s {
    int count;
    Vyn_target_record_t* records;
} Vyn_target_records_t;
/* Every record of the entry (without passwords), in directory order. */
int Vyn_getAllTargetRecord(Vyn_binding_t binding, const char* entry, Vyn_target_records_t** records);
void Vyn_freeTargetRecords(Vyn_target_records_t* records);
/* The record of one typed name, with its password. */
int Vyn_getTargetRecord(Vyn_binding_t binding, const char* entry, const char* typed_name,
                        Vyn_target_record_t** record);
/* Writes the record's user and password (sealed under the store's key)
 * to the credential of its typed name, which must exist. */
int Vyn_updateTargetRecord(Vyn_binding_t binding, const char* entry, const Vyn_target_record_t* record);
void Vyn_freeTargetRecord(Vyn_target_record_t* record);
/* For tests: the next count Vyn_getCredential calls (on any binding) find
 * their connection lost and answer VYN_S_CONNECTION_LOST. */
void Vyn_test_lose_connections(int count);
/* For tests: while on, Vyn_getCredential calls wait (counted as held)
 * until it is turned off again. */
void Vyn_test_hold_lookups(int on);
int Vyn_test_lookups_held(void);
/* Bindings opened so far (tests see whether one was reused). */
int Vyn_test_bindings_opened(void);
void Vyn_memfree(void* memory);

#ifdef __cplusplus
}
#endif

#endif
