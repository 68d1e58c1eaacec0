/* Small configuration readers of the daemon programs and modules: a table of
 * typed items filled from a stanza file in one call, the security domain's
 * names from the base configuration, and the authorization server's name. */
#ifndef ZKN_CONFIG_ITEMS_H
#define ZKN_CONFIG_ITEMS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    zknconfig_item_string = 0,     /* char*: heap copy, null when missing */
    zknconfig_item_text = 1,       /* the same */
    zknconfig_item_short = 2,      /* int16_t: 0 when missing */
    zknconfig_item_short_keep = 3, /* int16_t: unchanged when missing */
    zknconfig_item_int = 4,        /* int32_t */
    zknconfig_item_long = 5,       /* int64_t */
    zknconfig_item_bool = 6,       /* int32_t: 1 for yes, y, true, t, 1 */
    zknconfig_item_list = 7,       /* char**: the values of consecutive entries of the key, null-ended */
    zknconfig_item_stanza = 8      /* zknconfig_stanza_t: the whole stanza */
};

typedef struct zknconfig_entry {
    char* key;
    char* value;
    int32_t key_length;
    int32_t value_length;
} zknconfig_entry_t;

typedef struct zknconfig_stanza {
    int32_t count;
    zknconfig_entry_t* entries;
    zknconfig_entry_t* cursor; /* just past the last filled entry */
} zknconfig_stanza_t;

typedef struct zknconfig_item {
    int32_t type;
    const char* stanza;
    const char* key;
    void* target;     /* null: read and checked, not stored */
    int32_t optional; /* 0: required */
} zknconfig_item_t;

/* 1 when every row was loaded, 0 after a logged failure (rows before it
 * stay loaded). */
int zknconfig_item_load(const char* path, zknconfig_item_t* items, int count);
/* Frees what a type-7 row or a type-8 row stored. */
void zknconfig_free_list(char** list);
void zknconfig_free_stanza(zknconfig_stanza_t* stanza);

/* The UTF-8 names of [ssl] "ssl-local-domain" and [management]
 * "management-domain" of the base configuration "<root>/etc/kv.conf",
 * read once; the empty text when the file or the entry is missing. */
const char* zkn_get_dv_domain_name(void);
const char* zkn_get_dv_management_domain_name(void);
/* [aznapi-configuration] "azn-server-name" of the daemon's configuration
 * file, read once; null when it could not be read. */
const char* zkn_get_azn_server_name(void);

#ifdef __cplusplus
}
#endif
#endif
