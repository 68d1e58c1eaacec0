/* The registry adapter's calls that maintain the resource credentials of a
 * user (what the sign-on password programs use): a domain handle opened from
 * the reverse proxy's configuration file, user and credential records with
 * their authentication data, the list of a user's credentials and the change
 * of one of them.
 *
 * The handle serves the vault of the policy store that [aznapi-configuration]
 * db-file of the configuration file names (relative to the file's own
 * directory). A change is written as a whole new vault file (every password
 * sealed with the store's vault key) that replaces the old one in one
 * rename, under the vault's writers' lock (kv_vault_lock.h): two changes at
 * once both land, and a reader sees the vault before or after a change.
 *
 * Results are 0 or one of the adapter's library codes below. Programs show
 * a code as a status of the registry catalog, whose texts this library
 * defines (bexa_define_messages). */
#ifndef KV_BEXA_RESCREDS_ADMIN_H
#define KV_BEXA_RESCREDS_ADMIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    BEXA_RC_VAULT_UNREADABLE = 2,  /* the vault file or its key cannot be read */
    BEXA_RC_BAD_ARGUMENT = 4,      /* a record or handle is missing or incomplete */
    BEXA_RC_LOCK_FAILED = 5,       /* the vault's writers' lock cannot be taken */
    BEXA_RC_WRITE_FAILED = 11,     /* the new vault file cannot be written */
    BEXA_RC_NO_USER_ENTRY = 19,    /* the user has no credential at all */
    BEXA_RC_NO_RESOURCE = 24,      /* the user has no credential for the resource */
    BEXA_RC_BAD_RESOURCE = 28,     /* a typed resource name is not "r:..." or "g:..." */
    BEXA_RC_BAD_USER_ID = 29,      /* the new user ID cannot be kept in the vault */
    BEXA_RC_NO_STORE = 1001,       /* the named policy store cannot be opened */
    BEXA_RC_CONFIG_UNREADABLE = 1003, /* the configuration file cannot be read */
    BEXA_RC_CONFIG_NO_STORE = 1004,   /* the configuration names no policy store */
    BEXA_RC_BAD_LIST = 1005,       /* the list was never filled by bexa_get_rescredslist */
    BEXA_RC_LIST_END = 1006,       /* no more credentials in the list */
    BEXA_RC_BAD_AUTHN_TYPE = 1008, /* authentication data of another type than a password */
    BEXA_RC_BAD_PASSWORD = 1009,   /* the new password cannot be kept in the vault */
    BEXA_RC_NO_MEMORY = 1012
};

/* Authentication data types. */
#define BEXA_AUTHNDATA_PASSWORD 1

typedef struct bexa_domain_handle_s bexa_domain_handle_t;

/* A user: name and registry domain (texts owned by the record). */
typedef struct {
    char* name;
    char* domain;
} bexa_user_rec_t;

/* Authentication data: its type, and the value: `length` bytes and a zero
 * byte after them (a password holds no zero byte). */
typedef struct {
    int type;
    size_t length;
    char* value;
} bexa_authndata_t;

/* A resource credential: the typed resource name ("r:<resource>" or
 * "g:<resource group>"), the user ID at the resource and the authentication
 * data; null fields are not set. The record owns all three. */
typedef struct {
    char* resource;
    char* user_id;
    bexa_authndata_t* authndata;
} bexa_rescreds_rec_t;

typedef struct bexa_rescredslist_s bexa_rescredslist_t;

/* Opens the vault of the store the configuration file names, for the
 * registry domain (NULL: "Default"). */
int bexa_create_domain_handle(bexa_domain_handle_t** handle, const char* config_file, const char* domain);
int bexa_delete_domain_handle(bexa_domain_handle_t* handle);

/* New empty records (every field null); each free call takes null too. */
int bexa_alloc_user(bexa_user_rec_t** user);
void bexa_free_user(bexa_user_rec_t* user);
int bexa_alloc_rescreds(bexa_rescreds_rec_t** cred);
/* Frees the record, its texts and its authentication data (the value is
 * cleared first). */
void bexa_free_rescreds(bexa_rescreds_rec_t* cred);
int bexa_alloc_authndata(bexa_authndata_t** data);
void bexa_free_authndata(bexa_authndata_t* data);
/* A copy the records own (NULL for NULL or without memory). */
char* bexa_strdup(const char* text);

/* Changes the user's existing credential for cred->resource: the user ID
 * when cred->user_id is set, the password when cred->authndata is. Nothing
 * is created: a credential the user does not have is BEXA_RC_NO_RESOURCE
 * (BEXA_RC_NO_USER_ENTRY when the user has none at all). */
int bexa_modify_rescreds(bexa_domain_handle_t* handle, const bexa_user_rec_t* user, const bexa_rescreds_rec_t* cred);

/* The user's credentials as the vault holds them now, in file order. */
int bexa_alloc_rescredslist(bexa_rescredslist_t** list);
int bexa_get_rescredslist(bexa_domain_handle_t* handle, const bexa_user_rec_t* user, bexa_rescredslist_t* list);
/* Fills cred (its old contents freed) with the next credential of the list:
 * 0, or BEXA_RC_LIST_END past the last. With names_only set the record gets
 * no authentication data: the password stays inside the library. */
int bexa_next_rescreds(bexa_domain_handle_t* handle, bexa_rescredslist_t* list, bexa_rescreds_rec_t* cred,
                       int names_only);
void bexa_free_rescredslist(bexa_rescredslist_t* list);

/* Defines the texts of this library's statuses for the message look-up
 * (once; later calls do nothing). */
void bexa_define_messages(void);

#ifdef __cplusplus
}
#endif

#endif
