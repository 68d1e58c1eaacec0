/* The registry adapter's resource-credential look-up, over the local vault
 * file of the policy store. */
#ifndef KV_BEXA_RESCREDS_H
#define KV_BEXA_RESCREDS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bexa_handle_s bexa_handle_t;

/* Null until bexa_registry_open succeeded: no adapter configured. */
extern bexa_handle_t* bexa_registry_handle;

#define BEXA_S_NOT_FOUND 0x14c01430UL
#define BEXA_S_STORE_ERROR 0x14c01431UL
#define BEXA_S_BAD_ARGUMENT 0x14c01432UL

typedef struct {
    const char* name;
    const char* domain;
} bexa_user_t;

typedef struct {
    const char* resource; /* "r:<name>" or "g:<group name>" */
    char* user_id;        /* answers, new texts */
    char* password;
    size_t password_len;
} bexa_rescred_t;

/* Opens the vault of a policy store directory as the adapter's handle. A
 * file that cannot be read fails (the reason in *error_text, new text or
 * null; never a password). */
unsigned long bexa_registry_open(const char* directory, char** error_text);
void bexa_registry_close(void);

/* 0, BEXA_S_NOT_FOUND or BEXA_S_STORE_ERROR. The file is read again when it
 * changed since the last look-up. */
unsigned long bexa_get_rescreds(bexa_handle_t* handle, const bexa_user_t* user, bexa_rescred_t* cred);
/* Frees the answers of the record (the password is cleared first). */
void bexa_rescred_free(bexa_rescred_t* cred);

/* Resource groups of the store, from "resgroups.conf" of its directory:
 * one group a line, its name and then the names of its resources, split
 * at blanks; blank lines and lines starting with '#' are ignored. A group
 * holds a resource's credentials for every resource it lists. */
typedef struct {
    const char* name;
    const char* const* members; /* member_count names */
    int member_count;
} bexa_resgroup_t;
typedef struct bexa_resgroup_list_s bexa_resgroup_list_t;

/* The store's groups in file order (a missing file: none). 0,
 * BEXA_S_STORE_ERROR when the file cannot be read, BEXA_S_BAD_ARGUMENT. */
unsigned long bexa_get_resgroups(bexa_handle_t* handle, bexa_resgroup_list_t** list);
int bexa_resgroup_count(const bexa_resgroup_list_t* list);
/* The walk: the first group, then each next one; null past the last. */
const bexa_resgroup_t* bexa_first_resgroup(bexa_resgroup_list_t* list);
const bexa_resgroup_t* bexa_next_resgroup(bexa_resgroup_list_t* list);
void bexa_resgroups_free(bexa_resgroup_list_t* list);

#ifdef __cplusplus
}
#endif

#endif
