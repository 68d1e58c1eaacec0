/* The records the registry framework and its adapters exchange: users,
 * groups, the lists of a user's groups and of a group's members, and the
 * pieces they own. Every string and piece is allocated with the C
 * library's malloc family and released with free; the helpers below
 * release a record's fields (the record itself stays the caller's). */
#ifndef KV_BEXA_RECORDS_H
#define KV_BEXA_RECORDS_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A password: the first field is not read by adapters; length bytes of
 * data, which is also terminated text. */
typedef struct bexa_authndata {
    int32_t reserved;
    int32_t length;
    char* data;
} bexa_authndata;

/* Names, as a user's login types. */
typedef struct bexa_name_list {
    int32_t count;
    char** names;
} bexa_name_list;

typedef struct bexa_blob {
    int32_t length;
    unsigned char* data;
} bexa_blob;

/* One registry property: its name and values (type 0 text, 2 bytes). */
typedef struct BEXA_property {
    int32_t type;
    char* name;
    int32_t count;
    bexa_blob* values;
} BEXA_property;

/* The properties a caller asks for: names in, values out (count 0 in: all
 * properties of the object). */
typedef struct bexa_property_list {
    int32_t count;
    BEXA_property* items;
} bexa_property_list;

/* An entry of a user list or group list: kind 1 when value is a product
 * identifier, any other kind when it is a registry DN. */
typedef struct bexa_list_entry {
    struct bexa_list_entry* next;
    struct bexa_list_entry* prev;
    int32_t kind;
    char* value;
} bexa_list_entry;

/* A user's groups or a group's members. count -1: not counted yet; name and
 * registry_id name the user or group the list belongs to. After filling,
 * previous is the last entry and current none. */
typedef struct bexa_list {
    int32_t flag;
    int32_t count;
    char* name;
    char* registry_id;
    bexa_list_entry* first;
    bexa_list_entry* previous;
    bexa_list_entry* current;
} bexa_list;

/* A user. 1 true, 0 false, 2 unset for the two validity flags;
 * failed_logins -1 and the times 0 when not set. */
typedef struct bexa_user {
    char* user_id;
    char* domain;
    char* description;
    int32_t type;
    unsigned char uuid[16];
    char* uuid_string;
    int32_t account_valid;
    int32_t authn_data_valid;
    bexa_authndata* authn_data;
    bexa_name_list* login_types;
    char* given_name;
    char* middle_name;
    char* surname;
    char* registry_uid;
    bexa_list* group_list;
    int32_t failed_logins;
    int32_t pwd_last_changed;
    uint32_t last_login;
    int32_t last_failed_login;
    char* policy_id;
    char* cert_dn;
    char* cert_serial_number;
    bexa_property_list* properties;
    bexa_blob* blob;
} bexa_user;

/* A group; valid 1 true, 0 false, 2 unset. */
typedef struct bexa_group {
    char* group_id;
    char* domain;
    char* description;
    int32_t type;
    unsigned char uuid[16];
    char* uuid_string;
    int32_t valid;
    char* registry_gid;
    bexa_list* member_list;
    bexa_property_list* properties;
    bexa_blob* blob;
} bexa_group;

/* A login and password policy (the global one, "global_policy", or a
 * user's own), named by name on the way in. Numbers -1 and flags 2 when
 * the policy leaves them unset; the layout is the framework's (168 bytes). */
typedef struct bexa_policy {
    char* name;
    char* domain;
    char* description;
    int32_t type;
    int32_t reserved1;
    unsigned char uuid[16];
    char* uuid_string;
    int32_t valid;
    int32_t acct_expires;
    int32_t acct_life;
    int32_t acct_inactivity;
    int32_t acct_failed_lockout;
    int32_t acct_warn_days;
    int32_t max_failed_logins;
    int32_t pwd_min_age;
    int32_t pwd_max_age;
    int32_t pwd_min_len;
    int32_t pwd_max_len;
    int32_t pwd_max_repeat_char;
    int32_t pwd_reuse;
    int32_t pwd_min_alphas;
    int32_t pwd_min_non_alphas;
    int32_t pwd_min_diff_char;
    int32_t pwd_min_reuse_time;
    int32_t pwd_alpha_only;
    int32_t pwd_spaces_allowed;
    int32_t reserved2;
    char* login_restrictions;
    bexa_property_list* properties;
    bexa_blob* blob;
    int32_t max_cc_web_sessions;
    int32_t reserved3;
} bexa_policy;

static inline void bexa_free_blob(bexa_blob* blob) {
    if (blob == NULL) return;
    free(blob->data);
    free(blob);
}

static inline void bexa_free_property_list(bexa_property_list* list) {
    if (list == NULL) return;
    for (int32_t i = 0; i < list->count; ++i) {
        BEXA_property* p = &list->items[i];
        free(p->name);
        for (int32_t k = 0; k < p->count; ++k) free(p->values[k].data);
        free(p->values);
    }
    free(list->items);
    free(list);
}

/* The entries of the list (the list record stays, emptied). */
static inline void bexa_list_clear(bexa_list* list) {
    if (list == NULL) return;
    bexa_list_entry* e = list->first;
    while (e != NULL) {
        bexa_list_entry* next = e->next;
        free(e->value);
        free(e);
        e = next;
    }
    list->first = list->previous = list->current = NULL;
}

static inline void bexa_free_list(bexa_list* list) {
    if (list == NULL) return;
    bexa_list_clear(list);
    free(list->name);
    free(list->registry_id);
    free(list);
}

static inline void bexa_free_name_list(bexa_name_list* list) {
    if (list == NULL) return;
    for (int32_t i = 0; i < list->count; ++i) free(list->names[i]);
    free(list->names);
    free(list);
}

/* Releases every field and leaves the record empty (flags unset). */
static inline void bexa_user_clear(bexa_user* u) {
    if (u == NULL) return;
    free(u->user_id);
    free(u->domain);
    free(u->description);
    free(u->uuid_string);
    if (u->authn_data != NULL) {
        /* The password does not outlive the record in memory. */
        if (u->authn_data->data != NULL) memset(u->authn_data->data, 0, strlen(u->authn_data->data));
        free(u->authn_data->data);
        free(u->authn_data);
    }
    bexa_free_name_list(u->login_types);
    free(u->given_name);
    free(u->middle_name);
    free(u->surname);
    free(u->registry_uid);
    bexa_free_list(u->group_list);
    free(u->policy_id);
    free(u->cert_dn);
    free(u->cert_serial_number);
    bexa_free_property_list(u->properties);
    bexa_free_blob(u->blob);
    memset(u, 0, sizeof *u);
    u->account_valid = 2;
    u->authn_data_valid = 2;
    u->failed_logins = -1;
}

static inline void bexa_group_clear(bexa_group* g) {
    if (g == NULL) return;
    free(g->group_id);
    free(g->domain);
    free(g->description);
    free(g->uuid_string);
    free(g->registry_gid);
    bexa_free_list(g->member_list);
    bexa_free_property_list(g->properties);
    bexa_free_blob(g->blob);
    memset(g, 0, sizeof *g);
    g->valid = 2;
}

/* Releases every field but the name and leaves the rest unset. */
static inline void bexa_policy_clear(bexa_policy* p) {
    if (p == NULL) return;
    char* name = p->name;
    free(p->domain);
    free(p->description);
    free(p->uuid_string);
    free(p->login_restrictions);
    bexa_free_property_list(p->properties);
    bexa_free_blob(p->blob);
    memset(p, 0, sizeof *p);
    p->name = name;
    p->valid = 2;
    p->pwd_alpha_only = 2;
    p->pwd_spaces_allowed = 2;
    p->acct_life = p->acct_inactivity = p->acct_failed_lockout = p->acct_warn_days = -1;
    p->max_failed_logins = p->pwd_min_age = p->pwd_max_age = p->pwd_min_len = p->pwd_max_len = -1;
    p->pwd_max_repeat_char = p->pwd_reuse = p->pwd_min_alphas = p->pwd_min_non_alphas = -1;
    p->pwd_min_diff_char = p->pwd_min_reuse_time = p->max_cc_web_sessions = -1;
}

#ifdef __cplusplus
}
#endif
#endif
